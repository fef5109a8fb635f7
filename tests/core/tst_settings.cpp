/*
 * Writes settings as text, loads them with LoadSettings and checks the typed values that arrive in
 * AppSettings, along with what is left in the settings file. Plain settings pass through the
 * store, while passwords go through a separate secrets object and must not show up in the file.
 * Every test body builds its own TestEnvironment, which supplies the store, the secrets and the
 * directories, so no value leaks from one test or row into the next. Where a value has to survive
 * a restart, reopenStore stands between the writing and a load into a new AppSettings.
 */
#include "core/AppError.h"
#include "core/AppSettings.h"
#include "core/SettingsStore.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

// A function ending in _data fills the table for the test of the same name, and QtTest runs that
// test once for each row. The column names and types must match the QFETCH lines of the test.
class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshUserGetsEveryDefault();
    void yesNoReadingRules_data();
    void yesNoReadingRules();
    void numbersAndBooleans_data();
    void numbersAndBooleans();
    void unreadableNumberFailsTheRead_data();
    void unreadableNumberFailsTheRead();
    void extensionsOffReadAsWritten();
    void passwordRoundTripLeavesNothingInTheClear();
    void clearPasswordOfEarlierInstallationIsUsedThenMoved();
    void fillPasswordHasItsOwnSecretEntry();
    void defaultStoreIsGrabwellConfInTheConfigDirectory();
    void iniFileOfAnEarlierVersionIsTakenUpOnce_data();
    void iniFileOfAnEarlierVersionIsTakenUpOnce();
};

// Nothing is written before the load, so each value here is what an absent key gives. That differs
// from a key stored as empty text: RemovePartsOn is on here but off when stored empty, and
// RemovePartsDays is 14 here but fails the load when stored empty.
void TestSettings::freshUserGetsEveryDefault() {
    TestEnvironment env;
    AppSettings s;
    // The returned text is empty when there is nothing to report.
    QVERIFY(LoadSettings(s, env.store(), env.secrets(), env.programDir()).isEmpty());
    QCOMPARE(s.FirstRun, true);
    // PartsDir ends with a slash and DownloadPath does not. Code that appends a file name has to
    // allow for the difference.
    QCOMPARE(s.PartsDir, env.programDir() + QStringLiteral("/Parts/"));
    QCOMPARE(s.DownloadPath, env.programDir() + QStringLiteral("/Downloads"));
    QCOMPARE(s.DupeChecking, true);
    QCOMPARE(s.CrossPostThreshold, 10);
    QCOMPARE(s.MinutesToWaitBeforeReset, 2);
    QCOMPARE(s.RemovePartsOn, true);
    QCOMPARE(s.RemovePartsDays, 14);
    QCOMPARE(s.RotateGroupsOn, true);
    QCOMPARE(s.RotateGroupsNo, 5);
    QCOMPARE(s.ShowPics, true);
    QCOMPARE(s.DownloadMovies, true);
    QCOMPARE(s.DownloadImages, true);
    QCOMPARE(s.NewsServer, QStringLiteral("Enter your news server here."));
    QCOMPARE(s.PasswordRequired, false);
    QCOMPARE(s.UserName, QString());
    QCOMPARE(s.Password, QString());
    QCOMPARE(s.Connections, 1);
    QCOMPARE(s.SaveHeaders, false);
    QCOMPARE(s.ExtensionsOff, QStringList());
    QCOMPARE(s.Compress, true);
    // Reading writes nothing back.
    QVERIFY(!QFile::exists(env.settingsFile()));
}

// The match is exact, including case, and what other text means depends on the key. ShowPics and
// DownloadMovies stay on unless the text is "No", so "no" and "NO" leave them on. RotateGroupsOn
// needs "Yes", so "yes" leaves it off, although it is on when the key is absent.
void TestSettings::yesNoReadingRules_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("expected");
    QTest::newRow("ShowPics empty is on") << SettingsKey::ShowPics << QString() << true;
    QTest::newRow("ShowPics lower-case no is on") << SettingsKey::ShowPics << QStringLiteral("no") << true;
    QTest::newRow("ShowPics No is off") << SettingsKey::ShowPics << QStringLiteral("No") << false;
    QTest::newRow("DownloadMovies NO is on") << SettingsKey::DownloadMovies << QStringLiteral("NO") << true;
    QTest::newRow("DownloadImages No is off") << SettingsKey::DownloadImages << QStringLiteral("No") << false;
    QTest::newRow("RotateGroupsOn lower-case yes is off")
        << SettingsKey::RotateGroupsOn << QStringLiteral("yes") << false;
    QTest::newRow("RotateGroupsOn Yes is on") << SettingsKey::RotateGroupsOn << QStringLiteral("Yes") << true;
    QTest::newRow("RemovePartsOn empty is off") << SettingsKey::RemovePartsOn << QString() << false;
    QTest::newRow("PasswordRequired Yes is on")
        << SettingsKey::PasswordRequired << QStringLiteral("Yes") << true;
    QTest::newRow("Compress No is off") << SettingsKey::Compress << QStringLiteral("No") << false;
    QTest::newRow("Compress Yes is on") << SettingsKey::Compress << QStringLiteral("Yes") << true;
    // An absent FirstRun reads as true, yet both stored texts tried here, even "True", read as
    // off.
    QTest::newRow("FirstRun No is off") << SettingsKey::FirstRun << QStringLiteral("No") << false;
    QTest::newRow("FirstRun True is off") << SettingsKey::FirstRun << QStringLiteral("True") << false;
}

void TestSettings::yesNoReadingRules() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(bool, expected);
    TestEnvironment env;
    env.store().write(key, stored);
    AppSettings s;
    LoadSettings(s, env.store(), env.secrets(), env.programDir());
    // Every field is collected and the row's key picks the one to compare. A row with a key that
    // is not in this map makes at() throw, so a new key needs an entry here too.
    const std::map<QString, bool> got = {
        {SettingsKey::ShowPics, s.ShowPics},
        {SettingsKey::DownloadMovies, s.DownloadMovies},
        {SettingsKey::DownloadImages, s.DownloadImages},
        {SettingsKey::RotateGroupsOn, s.RotateGroupsOn},
        {SettingsKey::RemovePartsOn, s.RemovePartsOn},
        {SettingsKey::PasswordRequired, s.PasswordRequired},
        {SettingsKey::FirstRun, s.FirstRun},
        {SettingsKey::Compress, s.Compress},
    };
    QCOMPARE(got.at(key), expected);
}

// Booleans share the int column as 0 and 1. DupeChecking is stored as a number, where anything but
// zero counts as on, so 5 is expected as 1, while SaveHeaders is stored as the words True and
// False.
void TestSettings::numbersAndBooleans_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("threshold") << SettingsKey::CrossPostThreshold << QStringLiteral("3") << 3;
    // Blanks around a number are ignored: " 7 " reads as 7.
    QTest::newRow("minutes with spaces")
        << SettingsKey::MinutesToWaitBeforeReset << QStringLiteral(" 7 ") << 7;
    QTest::newRow("days") << SettingsKey::RemovePartsDays << QStringLiteral("365") << 365;
    QTest::newRow("rotate count") << SettingsKey::RotateGroupsNo << QStringLiteral("12") << 12;
    QTest::newRow("silent server minutes") << SettingsKey::SilentServerMinutes << QStringLiteral("90") << 90;
    QTest::newRow("dupe checking 0 is off") << SettingsKey::DupeChecking << QStringLiteral("0") << 0;
    QTest::newRow("dupe checking 5 is on") << SettingsKey::DupeChecking << QStringLiteral("5") << 1;
    QTest::newRow("save headers True") << SettingsKey::SaveHeaders << QStringLiteral("True") << 1;
    QTest::newRow("save headers False") << SettingsKey::SaveHeaders << QStringLiteral("False") << 0;
    QTest::newRow("connections") << SettingsKey::Connections << QStringLiteral("20") << 20;
    QTest::newRow("connections at most") << SettingsKey::Connections << QStringLiteral("50") << 50;
    // Outside 1..50 (written by hand): one connection, as a fresh user has.
    QTest::newRow("connections 0 is 1") << SettingsKey::Connections << QStringLiteral("0") << 1;
    QTest::newRow("connections 51 is 1") << SettingsKey::Connections << QStringLiteral("51") << 1;
    QTest::newRow("fill connections") << SettingsKey::FillConnections << QStringLiteral("8") << 8;
    QTest::newRow("fill connections 0 is 1") << SettingsKey::FillConnections << QStringLiteral("0") << 1;
}

void TestSettings::numbersAndBooleans() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(int, expected);
    TestEnvironment env;
    env.store().write(key, stored);
    AppSettings s;
    LoadSettings(s, env.store(), env.secrets(), env.programDir());
    // The two booleans are turned into 0 or 1 to fit the int column. As in the yes and no test,
    // the key of each row must be listed here.
    const std::map<QString, int> got = {
        {SettingsKey::CrossPostThreshold, s.CrossPostThreshold},
        {SettingsKey::MinutesToWaitBeforeReset, s.MinutesToWaitBeforeReset},
        {SettingsKey::RemovePartsDays, s.RemovePartsDays},
        {SettingsKey::RotateGroupsNo, s.RotateGroupsNo},
        {SettingsKey::SilentServerMinutes, s.SilentServerMinutes},
        {SettingsKey::DupeChecking, s.DupeChecking ? 1 : 0},
        {SettingsKey::SaveHeaders, s.SaveHeaders ? 1 : 0},
        {SettingsKey::Connections, s.Connections},
        {SettingsKey::FillConnections, s.FillConnections},
    };
    QCOMPARE(got.at(key), expected);
}

// The error number tells two failures apart: text that is no number or boolean, the empty text
// included, gives 13, while 70000 is a proper number too large for 16 bits and gives 6. This is
// stricter than an out of range connection count, which is replaced by 1 without an error.
void TestSettings::unreadableNumberFailsTheRead_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("errorNumber");
    QTest::newRow("letters") << SettingsKey::CrossPostThreshold << QStringLiteral("abc") << 13;
    QTest::newRow("empty") << SettingsKey::RemovePartsDays << QString() << 13;
    QTest::newRow("dupe checking text") << SettingsKey::DupeChecking << QStringLiteral("on") << 13;
    QTest::newRow("beyond 16 bits") << SettingsKey::RotateGroupsNo << QStringLiteral("70000") << 6;
    QTest::newRow("boolean text") << SettingsKey::SaveHeaders << QStringLiteral("perhaps") << 13;
}

void TestSettings::unreadableNumberFailsTheRead() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(int, errorNumber);
    TestEnvironment env;
    env.store().write(key, stored);
    // Taken after the write and before the load, so that the comparison at the end shows whether
    // the failed load changed the file.
    const QByteArray before = readFileBytes(env.settingsFile());
    AppSettings s;
    try {
        LoadSettings(s, env.store(), env.secrets(), env.programDir());
        // Reached only if LoadSettings returns without throwing. QFAIL records the failure and
        // leaves the test function.
        QFAIL("the read should fail");
    } catch (const AppError& error) {
        QCOMPARE(error.number(), errorNumber);
        // The message has to name the key, so that a user with many settings can tell which one to
        // correct.
        QVERIFY(error.description().contains(key));
    }
    QCOMPARE(readFileBytes(env.settingsFile()), before);
}

void TestSettings::extensionsOffReadAsWritten() {
    TestEnvironment env;
    const QStringList off{QStringLiteral(".webp"), QStringLiteral(".mkv")};
    // extensionsText makes the stored form, so this half checks that writer and reader agree,
    // including on the order of the list.
    env.store().write(SettingsKey::ExtensionsOff, extensionsText(off));
    AppSettings s;
    LoadSettings(s, env.store(), env.secrets(), env.programDir());
    QCOMPARE(s.ExtensionsOff, off);
    // Written by hand: case, missing dots, repeats and extra blanks.
    env.store().write(SettingsKey::ExtensionsOff, QStringLiteral("  WEBP .mkv  webp "));
    // "WEBP" becomes ".webp", ".mkv" stays as it is, and the last "webp" is dropped as a repeat of
    // the first. The order of first appearance is kept, which gives the same list as before.
    LoadSettings(s, env.store(), env.secrets(), env.programDir());
    QCOMPARE(s.ExtensionsOff, off);
}

void TestSettings::passwordRoundTripLeavesNothingInTheClear() {
    TestEnvironment env;
    AppSettings s;
    // The accented letters check that text beyond ASCII comes back unchanged.
    const QString secret = QStringLiteral("s3cr3t-\u00e9t\u00e9");
    // storePassword reports success as empty text and also updates the settings in memory, so the
    // new password counts without another load.
    QCOMPARE(storePassword(s, env.store(), env.secrets(), secret), QString());
    QCOMPARE(s.Password, secret);

    // The load below goes through a reopened store and into a new AppSettings, so the password
    // cannot come from the object that stored it.
    env.reopenStore();
    AppSettings next;
    QCOMPARE(LoadSettings(next, env.store(), env.secrets(), env.programDir()), QString());
    QCOMPARE(next.Password, secret);
    QVERIFY(!readFileBytes(env.settingsFile()).contains(secret.toUtf8()));
    // The plain ASCII beginning is looked for as well, because QSettings escapes other characters
    // in INI files and a password written there might not match the UTF-8 bytes above.
    QVERIFY(!readFileBytes(env.settingsFile()).contains("s3cr3t"));

    // An empty password is stored as empty.
    QCOMPARE(storePassword(s, env.store(), env.secrets(), QString()), QString());
    // next still holds the secret from the load above, so an empty result shows that the load
    // replaced it.
    LoadSettings(next, env.store(), env.secrets(), env.programDir());
    QCOMPARE(next.Password, QString());
}

// Both passwords are stored before either is read back. If they shared one entry, the second would
// replace the first and one of the two comparisons would fail.
void TestSettings::fillPasswordHasItsOwnSecretEntry() {
    TestEnvironment env;
    AppSettings s;
    env.store().write(SettingsKey::FillServer, QStringLiteral("nntps://fill.example:563"));
    env.store().write(SettingsKey::FillUserName, QStringLiteral("filler"));
    QCOMPARE(storePassword(s, env.store(), env.secrets(), QStringLiteral("mainpass")), QString());
    // storeFillPassword is not given the settings store, only the secrets. Server and user name
    // are ordinary settings and are written to the store directly.
    QCOMPARE(storeFillPassword(s, env.secrets(), QStringLiteral("fillpass-\u00e9")), QString());

    env.reopenStore();
    AppSettings next;
    QCOMPARE(LoadSettings(next, env.store(), env.secrets(), env.programDir()), QString());
    QCOMPARE(next.FillServer, QStringLiteral("nntps://fill.example:563"));
    QCOMPARE(next.FillUserName, QStringLiteral("filler"));
    QCOMPARE(next.FillPassword, QStringLiteral("fillpass-\u00e9"));
    QCOMPARE(next.Password, QStringLiteral("mainpass"));
    // Only the ASCII part is searched for, since the accented letter could be escaped in the file.
    QVERIFY(!readFileBytes(env.settingsFile()).contains("fillpass"));
}

void TestSettings::clearPasswordOfEarlierInstallationIsUsedThenMoved() {
    TestEnvironment env;
    // Written straight to the store, past storePassword, to stand for a password kept in the
    // clear.
    env.store().write(SettingsKey::Password, QStringLiteral("oldclear"));
    AppSettings s;
    LoadSettings(s, env.store(), env.secrets(), env.programDir());
    QCOMPARE(s.Password, QStringLiteral("oldclear"));

    // Storing a new password also removes the clear one. If the old key stayed, the file would go
    // on showing "oldclear", even though the new password is kept elsewhere.
    QCOMPARE(storePassword(s, env.store(), env.secrets(), QStringLiteral("newsecret")), QString());
    QVERIFY(!env.store().contains(SettingsKey::Password));
    const QByteArray file = readFileBytes(env.settingsFile());
    QVERIFY(!file.contains("oldclear"));
    QVERIFY(!file.contains("newsecret"));

    env.reopenStore();
    AppSettings next;
    LoadSettings(next, env.store(), env.secrets(), env.programDir());
    // With the clear key gone, this value can only have come from the secrets.
    QCOMPARE(next.Password, QStringLiteral("newsecret"));
}

void TestSettings::defaultStoreIsGrabwellConfInTheConfigDirectory() {
    TestEnvironment env;
    const QString expected = env.configHome() + QStringLiteral("/Grabwell/Grabwell.conf");
    QCOMPARE(qEnvironmentVariable("XDG_CONFIG_HOME"), env.configHome());
    QCOMPARE(SettingsStore::defaultFilePath(), expected);
    QCOMPARE(env.store().filePath(), expected);
    env.store().write(SettingsKey::NewsServer, QStringLiteral("news.example.net"));
    // What the README and the Manual tell a user to edit by hand.
    const QByteArray text = readFileBytes(expected);
    QVERIFY(text.contains("[TheSection]"));
    QVERIFY(text.contains("NewsServer=news.example.net"));
    // The directory listing must hold this one file, so a second settings file or a leftover
    // beside it would fail the test.
    QVERIFY(QDir(env.configHome() + QStringLiteral("/Grabwell")).entryList(QDir::Files) ==
            QStringList{QStringLiteral("Grabwell.conf")});
    // A value edited in the file by hand is read by the next start.
    QFile file(expected);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[TheSection]\nNewsServer=news.by-hand.net\n");
    // A user edits the file some time after the program wrote it. Within one
    // tick of the file system's clock and at the same size, the settings
    // cache of this process would take the file as unchanged.
    QVERIFY(file.flush());
    // The flush has to come before this line. Bytes still buffered would be written at close, and
    // that write would set the modification time back to the present.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    env.reopenStore();
    AppSettings s;
    LoadSettings(s, env.store(), env.secrets(), env.programDir());
    QCOMPARE(s.NewsServer, QStringLiteral("news.by-hand.net"));
}

void TestSettings::iniFileOfAnEarlierVersionIsTakenUpOnce_data() {
    QTest::addColumn<bool>("confExists");
    QTest::newRow("only the ini file") << false;
    QTest::newRow("both: the conf file wins") << true;
}

// The ini file is taken up only where no conf file exists. With both present, the conf value is
// read and the ini file is left alone.
void TestSettings::iniFileOfAnEarlierVersionIsTakenUpOnce() {
    QFETCH(bool, confExists);
    TestEnvironment env;
    const QString dir = env.configHome() + QStringLiteral("/Grabwell");
    QVERIFY(QDir().mkpath(dir));
    // The file is closed when the lambda returns, so its text is on disk before the store is
    // reopened.
    const auto writeFile = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    writeFile(dir + QStringLiteral("/Grabwell.ini"), "[TheSection]\nNewsServer=news.from-ini.net\n");
    if (confExists)
        writeFile(dir + QStringLiteral("/Grabwell.conf"), "[TheSection]\nNewsServer=news.from-conf.net\n");
    // env was built before these files existed, so the store is opened again to make it find them.
    env.reopenStore();
    QCOMPARE(env.store().read(SettingsKey::NewsServer, {}),
             confExists ? QStringLiteral("news.from-conf.net") : QStringLiteral("news.from-ini.net"));
    // An ini file that was taken up is gone afterwards, so a later start cannot take it up again.
    // One that was passed over remains, so in both rows its presence equals confExists.
    QCOMPARE(QFile::exists(dir + QStringLiteral("/Grabwell.ini")), confExists);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
