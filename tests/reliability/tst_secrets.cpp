// The news password, typed into the real settings window, through a scan
// run: it reaches the secret store and the server's AUTHINFO PASS, and
// nowhere else. Not the settings file, not the database, not any other file
// the program writes (save-to and parts directories included), not the
// files of the secret store in plain text, not the command line or the
// environment of the process. Tried twice: beside a real gnome-keyring
// (tools/with-keyring), and in a child process of this test with no D-Bus
// session, where no secret store answers and the password lives in memory.

#include "pipeline/PipelineEngineRig.h"
#include "ui/windows/Prefs.h"
#include "ui/windows/SharedWindows.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTest>

namespace {

constexpr int kWait = 20000;
const QByteArray kGroup = "alt.binaries.pictures";
// ASCII only: QTest::keyClicks types nothing else.
const QString kPassword = QStringLiteral("Zq7-pass'w\"rd-4412");

const char* const kNoStoreVariable = "GRABWELL_NO_SECRET_STORE";

bool noSecretStore() {
    return qEnvironmentVariableIsSet(kNoStoreVariable);
}

// The places under dir whose bytes hold the password or a long part of it,
// in UTF-8 or UTF-16 (as a program might keep a QString).
QStringList filesHolding(const QString& dir) {
    const QByteArray utf8 = kPassword.toUtf8();
    const QByteArray part = utf8.left(10);
    const QByteArray utf16(reinterpret_cast<const char*>(kPassword.utf16()), kPassword.size() * 2);
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = fileBytes(path);
        if (bytes.contains(utf8) || bytes.contains(part) || bytes.contains(utf16))
            found << path;
    }
    return found;
}

int filesUnder(const QString& dir) {
    int count = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

QByteArray procFile(const char* name) {
    QFile file(QString::fromLatin1("/proc/self/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestSecrets final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void passwordGoesOnlyToTheStoreAndTheServer();
    void passwordWithNoSecretStore();
};

// The same, in a child process whose D-Bus session address leads nowhere.
void TestSecrets::passwordWithNoSecretStore() {
    if (noSecretStore())
        QSKIP("this is the child process");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kNoStoreVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/grabwell-no-bus"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("passwordGoesOnlyToTheStoreAndTheServer")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : TestSecrets::passwordGoesOnlyToTheStoreAndTheServer()"),
             output.constData());
    // The child's line for docs/reliability.md.
    const qsizetype at = output.indexOf("case | ");
    QVERIFY(at >= 0);
    qInfo("%s", output.mid(at, output.indexOf('\n', at) - at).constData());
}

void TestSecrets::passwordGoesOnlyToTheStoreAndTheServer() {
    PipelineEngineRig p;
    AppContext& app = p.rig.app;
    p.rig.server.requiresLogin = true;
    p.rig.server.groups[kGroup] = groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt")),
                                           samplePost(2, "sky.jpg (1/2)", QStringLiteral("uu_multi_1.txt"))});
    const int id = p.rig.addGroup(QString::fromLatin1(kGroup));

    // Typed into the settings window, as the user does.
    SharedWindows shared(p.rig.env.messages());
    auto prefs = std::make_unique<Prefs>(app, shared, [](const QString&) {});
    prefs->show();
    prefs->tabs()->setCurrentIndex(2);
    prefs->passwordBox()->click();
    QTest::keyClicks(prefs->userNameBox(), QStringLiteral("reader"));
    QTest::keyClicks(prefs->passwordTextBox(), kPassword);
    QCOMPARE(app.AppSettings.Password, kPassword);
    prefs.reset();

    const SecretStore::Result secret = p.rig.env.secrets().read(SettingsKey::Password);
    QString world;
    if (noSecretStore()) {
        // Said once, plainly; the password is kept in memory for this run.
        QVERIFY(!secret.ok);
        QCOMPARE(p.rig.env.messages().informations.size(), 1);
        QVERIFY2(p.rig.env.messages().informations.first().contains(QStringLiteral("kept in memory")),
                 qPrintable(p.rig.env.messages().informations.first()));
        world = QStringLiteral("no secret store");
    } else {
        QVERIFY2(secret.ok, qPrintable(secret.error));
        QCOMPARE(secret.value, kPassword);
        QVERIFY(p.rig.env.messages().informations.isEmpty());
        world = QStringLiteral("gnome-keyring");
    }

    // A scan run that logs in with it, saves a picture and stores a part.
    ScanEngine& engine = p.make();
    engine.Scan_Click();
    QVERIFY(waitUntil([&] { return p.rig.lastMessageID(id).toInt() == 2; }, kWait));
    engine.cbStopNow_Click();
    QVERIFY(waitUntil([&] { return !app.Scanning; }, kWait));
    QCOMPARE(p.rig.server.commandsStartingWith("AUTHINFO PASS "),
             QList<QByteArray>{"AUTHINFO PASS " + kPassword.toUtf8()});
    QCOMPARE(filesIn(p.saveDir(id)), QStringList{QStringLiteral("sunset.jpg")});
    QCOMPARE(filesIn(app.AppSettings.PartsDir), QStringList{QStringLiteral("001sky.txt")});

    // Nowhere else: every file of the program's world (settings file,
    // database and its journals, save-to and parts directories) ...
    QVERIFY(QFileInfo::exists(p.rig.env.settingsFile()));
    QVERIFY(p.rig.env.settingsFile().startsWith(p.rig.env.root()));
    QVERIFY(QFileInfo::exists(app.DatabasePath()));
    QCOMPARE(filesHolding(p.rig.env.root()), QStringList());
    // ... nor the secret store's own files, in plain text ...
    const QString storeFiles = qEnvironmentVariable("XDG_DATA_HOME");
    if (!storeFiles.isEmpty())
        QCOMPARE(filesHolding(storeFiles), QStringList());
    // ... nor the process's command line or environment.
    QVERIFY(!procFile("cmdline").contains(kPassword.toUtf8().left(10)));
    QVERIFY(!procFile("environ").contains(kPassword.toUtf8().left(10)));
    // Nor a table of the database, read through SQL.
    for (const QString& table : app.AppDatabase.tables()) {
        QSqlQuery rows = Database::run(app.AppDatabase, QStringLiteral("SELECT * FROM \"%1\"").arg(table));
        while (rows.next()) {
            for (int column = 0; column < rows.record().count(); ++column)
                QVERIFY2(!rows.value(column).toString().contains(kPassword.left(10)), qPrintable(table));
        }
    }

    qInfo("case | password through the settings window, %s | typed into Prefs, then a scan that logs in, "
          "saves a picture and stores a part | %s | AUTHINFO PASS sent once; %d files under the program's "
          "world%s, /proc/self/cmdline, /proc/self/environ and every database row hold no part of it",
          qPrintable(world),
          noSecretStore() ? "one message: the secret store did not answer, the password is kept in memory"
                          : "none needed: the password is in the keyring",
          filesUnder(p.rig.env.root()),
          storeFiles.isEmpty()
              ? ""
              : qPrintable(QStringLiteral(" and %1 of the secret store").arg(filesUnder(storeFiles))));
}

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
