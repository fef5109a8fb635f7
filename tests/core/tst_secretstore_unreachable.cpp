/*
 * Checks that a password survives in memory, and nowhere else, when the secret store gives no
 * answer. LoadSettings reports the problem but still delivers the clear-text entry, and
 * storePassword then replaces it in AppSettings.
 */
#include "core/AppSettings.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTest>

// Runs with no D-Bus session (see CMakeLists): the secret store cannot answer.
class TestSecretStoreUnreachable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void passwordStaysInMemoryOnly() {
        TestEnvironment env;
        env.store().write(SettingsKey::Password, QStringLiteral("oldclear"));
        AppSettings s;
        const QString readProblem = LoadSettings(s, env.store(), env.secrets(), env.programDir());
        QVERIFY(!readProblem.isEmpty());
        QCOMPARE(s.Password, QStringLiteral("oldclear"));

        // Even this failed save must remove the old clear-text entry, as the file check below
        // shows.
        const QString message = storePassword(s, env.store(), env.secrets(), QStringLiteral("typed-in"));
        QVERIFY(message.startsWith(QStringLiteral("The desktop secret store did not answer")));
        QVERIFY(message.contains(QStringLiteral("kept in memory")));
        QCOMPARE(s.Password, QStringLiteral("typed-in"));

        // Raw bytes are searched, so a password left under another key would be found too.
        QFile file(env.settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains("typed-in"));
        QVERIFY(!bytes.contains("oldclear"));
    }
};

QTEST_GUILESS_MAIN(TestSecretStoreUnreachable)
#include "tst_secretstore_unreachable.moc"
