// The news password, typed into the real settings window, through a scan
// run: it reaches the secret store and the server's AUTHINFO PASS, and
// nowhere else. Not the settings file, not the database, not any other file
// the program writes (save-to and parts directories included), not the
// files of the secret store in plain text, not the command line or the
// environment of the process. Tried twice: beside a real gnome-keyring
// (tools/with-keyring), and in a child process of this test with no D-Bus
// session, where no secret store answers and the password lives in memory.

#include "core/AppData.h"
#include "core/UserWorld.h"
#include "pipeline/PipelineEngineRig.h"
#include "ui/windows/Prefs.h"
#include "ui/windows/SharedWindows.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTemporaryDir>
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

// grabwell --scan --until-idle in the world of home, to its end: the exit
// code (-1 when it did not end by itself) and what it printed.
std::pair<int, QByteArray> runScanner(const QString& home) {
    QProcess scanner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GRABWELL_HOME"), home);
    scanner.setProcessEnvironment(environment);
    scanner.setProcessChannelMode(QProcess::MergedChannels);
    scanner.start(QStringLiteral(GRABWELL_EXE), {QStringLiteral("--scan"), QStringLiteral("--until-idle")});
    const bool ended = waitUntil([&] { return scanner.state() == QProcess::NotRunning; }, kWait);
    if (!ended) {
        scanner.kill(); // its own PID
        scanner.waitForFinished(5000);
    }
    const QByteArray output = scanner.readAll();
    return {ended && scanner.exitStatus() == QProcess::NormalExit ? scanner.exitCode() : -1, output};
}

} // namespace

class TestSecrets final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void passwordGoesOnlyToTheStoreAndTheServer();
    void passwordWithNoSecretStore();
    void homeWorldPasswordReachesItsHeadlessScanner();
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
                {QStringLiteral("passwordGoesOnlyToTheStoreAndTheServer"),
                 QStringLiteral("homeWorldPasswordReachesItsHeadlessScanner")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : TestSecrets::passwordGoesOnlyToTheStoreAndTheServer()"),
             output.constData());
    QVERIFY2(output.contains("PASS   : TestSecrets::homeWorldPasswordReachesItsHeadlessScanner()"),
             output.constData());
    // The child's lines for docs/reliability.md.
    int lines = 0;
    for (qsizetype at = output.indexOf("case | "); at >= 0; at = output.indexOf("case | ", at + 1), ++lines)
        qInfo("%s", output.mid(at, output.indexOf('\n', at) - at).constData());
    QCOMPARE(lines, 2);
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

// A world of its own (GRABWELL_HOME) whose settings file held the password
// in the clear, its headless scanner's only source: a new password typed
// into its settings window goes to the secret store under that world's own
// service, where its headless scanner finds it; with no secret store the
// window says it will not be kept. Never into the settings file.
void TestSecrets::homeWorldPasswordReachesItsHeadlessScanner() {
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    const QString saveDir = home + QStringLiteral("/save");
    QDir().mkpath(saveDir);
    QDir().mkpath(home + QStringLiteral("/parts"));
    FakeNntpServer server;
    server.requiresLogin = true;
    server.groups[kGroup] = groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt"))});
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command.startsWith("AUTHINFO PASS ") && command != "AUTHINFO PASS " + kPassword.toUtf8() &&
            command != "AUTHINFO PASS old-clear")
            return FakeReply::line("481 wrong password");
        return std::nullopt;
    };
    {
        SettingsStore store(home + QStringLiteral("/Grabwell.conf"));
        store.write(SettingsKey::FirstRun, QStringLiteral("No"));
        store.write(SettingsKey::NewsServer, server.address());
        store.write(SettingsKey::PartsDir, home + QStringLiteral("/parts/"));
        store.write(SettingsKey::PasswordRequired, QStringLiteral("Yes"));
        store.write(SettingsKey::UserName, QStringLiteral("reader"));
        store.write(SettingsKey::Password, QStringLiteral("old-clear"));
    }
    const SecretStore::Result ownBefore = KeychainSecretStore(kProgramTitle).read(SettingsKey::Password);

    qputenv("GRABWELL_HOME", QFile::encodeName(home));
    UserWorld world = UserWorld::fromEnvironment();
    qunsetenv("GRABWELL_HOME");
    MessageRecorder messages;
    SystemClock clock;
    AppContext app{{}, {}, false, world.paths, *world.store, *world.secrets, messages, clock};
    OpenAppData(app, QStringLiteral("home-world"));
    Database::run(app.AppDatabase,
                  QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                  {QString::fromLatin1(kGroup), saveDir});
    QCOMPARE(app.AppSettings.Password, QStringLiteral("old-clear"));
    // The clear password was that world's headless scanner's source, with
    // a secret store and without one.
    const auto [clearCode, clearOutput] = runScanner(home);
    QVERIFY2(clearCode == 0, clearOutput.constData());
    QCOMPARE(server.commandsStartingWith("AUTHINFO PASS "), QList<QByteArray>{"AUTHINFO PASS old-clear"});
    QCOMPARE(filesIn(saveDir), QStringList{QStringLiteral("sunset.jpg")});
    {
        SharedWindows shared(messages);
        Prefs prefs(app, shared, [](const QString&) {});
        prefs.show();
        prefs.tabs()->setCurrentIndex(2);
        prefs.passwordTextBox()->selectAll();
        QTest::keyClicks(prefs.passwordTextBox(), kPassword);
    }
    QCOMPARE(app.AppSettings.Password, kPassword);
    const QByteArray settings = fileBytes(home + QStringLiteral("/Grabwell.conf"));
    QVERIFY2(!settings.contains("Password="), settings.constData());
    QCOMPARE(filesHolding(home), QStringList());

    const auto [code, output] = runScanner(home);
    const SecretStore::Result secret = world.secrets->read(SettingsKey::Password);
    if (noSecretStore()) {
        // Said once, plainly: kept for this run of the window only.
        QVERIFY(!secret.ok);
        QCOMPARE(messages.informations.size(), 1);
        QVERIFY2(messages.informations.first().contains(QStringLiteral("kept in memory")) &&
                     messages.informations.first().contains(
                         QStringLiteral("A scan without a window (grabwell --scan) will not have it.")),
                 qPrintable(messages.informations.first()));
        QCOMPARE(code, 1);
        QVERIFY2(output.contains("The desktop secret store did not answer"), output.constData());
        QCOMPARE(server.commandsStartingWith("AUTHINFO PASS "), QList<QByteArray>{"AUTHINFO PASS old-clear"});
    } else {
        QVERIFY2(secret.ok && secret.found, qPrintable(secret.error));
        QCOMPARE(secret.value, kPassword);
        QCOMPARE(messages.informations, QStringList());
        QVERIFY2(code == 0, output.constData());
        QCOMPARE(server.commandsStartingWith("AUTHINFO PASS "),
                 (QList<QByteArray>{"AUTHINFO PASS old-clear", "AUTHINFO PASS " + kPassword.toUtf8()}));
    }
    // The user's own password, outside this world, is untouched.
    const SecretStore::Result ownAfter = KeychainSecretStore(kProgramTitle).read(SettingsKey::Password);
    QCOMPARE(ownAfter.found, ownBefore.found);
    QCOMPARE(ownAfter.value, ownBefore.value);
    QCOMPARE(filesHolding(home), QStringList());

    app.AppDatabase.close();
    app.AppDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("home-world"));

    qInfo("case | password through the settings window of a GRABWELL_HOME world, %s | a clear Password in "
          "its settings file, a new one typed into Prefs, then grabwell --scan --until-idle of that world | "
          "%s | %s",
          noSecretStore() ? "no secret store" : "gnome-keyring",
          noSecretStore()
              ? "one message: not kept, the headless scan will not have it; the scan says the secret "
                "store did not answer and exits 1"
              : "none needed: the headless scan logs in and exits 0",
          noSecretStore() ? "settings file without the password; no AUTHINFO PASS sent"
                          : "the world's own keyring entry holds it; AUTHINFO PASS sent once with it; the "
                            "settings file and the world's files hold no part of it; the user's own entry "
                            "untouched");
}

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
