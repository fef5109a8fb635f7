/*
 * Builds a complete engine environment from a data directory and a server address. The constructor
 * opens and upgrades the application database, creates the parts folder, gives the same server
 * text to the settings and the view, and opens the newsgroup table. Callers work with the public
 * context, view and site, while the objects that context is built from stay private. Questions
 * asked through the messages are answered No.
 */
#pragma once

#include "core/AppContext.h"
#include "core/Clock.h"
#include "core/Database.h"
#include "core/Messages.h"
#include "core/NewsgroupTable.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "support/FakeScanView.h"

#include <QDir>

#include <cstdio>
#include <memory>

// Everything an engine needs outside a test case (a scanning process of its
// own, a benchmark): settings and database in one directory, the real
// clock, messages printed to stderr, no secret store.
class HeadlessWorld {
public:
    HeadlessWorld(const QString& dataDir, const QString& server)
        : m_store(dataDir + QStringLiteral("/Grabwell.conf"))
        , context{{}, {}, false, ProgramPaths(dataDir, dataDir), m_store, m_secrets, m_messages, m_clock} {
        // Counts the worlds of this process so that each gets names of its own: the first uses
        // AppDatabase1 and SiteData1, the second AppDatabase2 and SiteData2.
        static int worlds = 0;
        const QString suffix = QString::number(++worlds);
        context.AppDatabase =
            Database::openAppDatabase(context.DatabasePath(), QStringLiteral("AppDatabase") + suffix);
        Database::UpgradeDatabase(context.AppDatabase);
        context.AppSettings.PartsDir = dataDir + QStringLiteral("/parts/");
        QDir().mkpath(context.AppSettings.PartsDir);
        context.AppSettings.NewsServer = server;
        view.server = server;
        view.keepHistory = false;
        site = std::make_unique<NewsgroupTable>(context.DatabasePath(), QStringLiteral("SiteData") + suffix);
    }

private:
    class NoSecrets final : public SecretStore {
    public:
        Result read(const QString&) override { return {true, false, {}, {}}; }
        QString write(const QString&, const QString&) override { return {}; }
    };
    class PrintedMessages final : public Messages {
    public:
        bool question(const QString&) override { return false; }
        void beep() override {}

    protected:
        void showInformation(const QString& text) override {
            std::fprintf(stderr, "message: %s\n", qPrintable(text));
        }
    };

    // These four must stay above context, whose initializer takes them: members are built in
    // declaration order and destroyed in reverse.
    SettingsStore m_store;
    NoSecrets m_secrets;
    PrintedMessages m_messages;
    SystemClock m_clock;

public:
    AppContext context;
    FakeScanView view;
    std::unique_ptr<NewsgroupTable> site;
};
