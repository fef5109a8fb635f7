/*
 * Builds the surroundings of one test under a temporary directory. The constructor prepares the
 * directory, the settings store and the secret store; context() adds the loaded settings and the
 * database on its first call and returns the same object afterwards. Random names for the secret
 * service and the database connection keep several environments apart.
 */
#include "support/TestEnvironment.h"

#include "core/Database.h"

#include <QDir>
#include <QFile>
#include <QUuid>

TestEnvironment::TestEnvironment()
    : m_secretService(QStringLiteral("Grabwell-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_connectionName(QStringLiteral("AppDatabase-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QDir().mkpath(programDir());
    reopenStore();
    m_secrets = std::make_unique<KeychainSecretStore>(m_secretService);
}

// The context goes before removeDatabase(), because Qt wants no QSqlDatabase object left on a
// connection that is being removed.
TestEnvironment::~TestEnvironment() {
    if (m_context) {
        m_context->AppDatabase.close();
        m_context.reset();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

QString TestEnvironment::programDir() const {
    return m_dir.path() + QStringLiteral("/O'Brien's Grabwell");
}

QString TestEnvironment::configHome() const {
    return m_dir.path() + QStringLiteral("/config");
}

QString TestEnvironment::settingsFile() const {
    return configHome() + QStringLiteral("/Grabwell/Grabwell.conf");
}

void TestEnvironment::reopenStore() {
    // The program's own default store, moved into this world through the
    // variable that names the user's configuration directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    m_store = std::make_unique<SettingsStore>();
    // Aborts the test rather than let it read or change the settings of the user running it.
    if (m_store->filePath() != settingsFile())
        qFatal("the default settings store is not at %s", qPrintable(settingsFile()));
}

AppContext& TestEnvironment::context() {
    if (!m_context) {
        ProgramPaths paths(programDir(), programDir());
        m_context.reset(new AppContext{{}, {}, false, paths, *m_store, *m_secrets, m_messages, m_clock});
        LoadSettings(m_context->AppSettings, *m_store, *m_secrets, programDir());
        m_context->AppDatabase = Database::openAppDatabase(paths.databasePath(), m_connectionName);
        Database::UpgradeDatabase(m_context->AppDatabase);
    }
    return *m_context;
}
