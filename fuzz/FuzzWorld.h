#pragma once

#include "core/AppContext.h"
#include "core/Database.h"
#include "core/NewsgroupTable.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "support/FakeClock.h"
#include "support/FakeScanView.h"
#include "support/MessageRecorder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

// What the engine and the pipeline need around them inside a fuzz target:
// settings and database in a temporary directory, messages recorded (and
// dropped between inputs), a clock that stands still. Made once per process.
class FuzzWorld {
public:
    FuzzWorld()
        : m_store(m_dir.path() + QStringLiteral("/Grabwell.conf"))
        , context{{},      {},        false,    ProgramPaths(m_dir.path(), m_dir.path()),
                  m_store, m_secrets, messages, m_clock} {
        context.AppDatabase =
            Database::openAppDatabase(context.DatabasePath(), QStringLiteral("AppDatabase"));
        Database::UpgradeDatabase(context.AppDatabase);
        site = std::make_unique<NewsgroupTable>(context.DatabasePath(), QStringLiteral("SiteData"));
    }

    // The one application object libFuzzer's process gets.
    static QCoreApplication& application() {
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        return app;
    }

private:
    class NoSecrets final : public SecretStore {
    public:
        Result read(const QString&) override { return {true, false, {}, {}}; }
        QString write(const QString&, const QString&) override { return {}; }
    };

    QTemporaryDir m_dir;
    SettingsStore m_store;
    NoSecrets m_secrets;
    FakeClock m_clock;

public:
    MessageRecorder messages;
    AppContext context;
    FakeScanView view;
    std::unique_ptr<NewsgroupTable> site;
};
