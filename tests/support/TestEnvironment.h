#pragma once

#include "core/AppContext.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "support/FakeClock.h"
#include "support/MessageRecorder.h"

#include <QTemporaryDir>

#include <memory>

// A private world for one test: a temporary program directory whose name holds
// an apostrophe, its own settings file (the program's default store, with
// XDG_CONFIG_HOME pointing into the world), its own entry in the secret store, a
// message recorder and a fake clock. The database is opened on demand.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();

    QString root() const { return m_dir.path(); }
    QString programDir() const;
    QString configHome() const;
    QString settingsFile() const;

    SettingsStore& store() { return *m_store; }
    KeychainSecretStore& secrets() { return *m_secrets; }
    MessageRecorder& messages() { return m_messages; }
    FakeClock& clock() { return m_clock; }

    // The context with AppSettings loaded and AppDatabase open (created when missing).
    AppContext& context();
    // Reopens the settings file, as a new start of the program would.
    void reopenStore();

private:
    QTemporaryDir m_dir;
    QString m_secretService;
    QString m_connectionName;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<KeychainSecretStore> m_secrets;
    MessageRecorder m_messages;
    FakeClock m_clock;
    std::unique_ptr<AppContext> m_context;
};
