/*
 * Runs the real executable as a child process, with the display variables removed and its home,
 * config, data, cache and runtime paths pointed into a temporary folder, then judges it from
 * outside by exit code, output and the files it leaves. Both data-driven tests go through run(),
 * which hands back a Run by value. One passes arguments that are answered or refused at once and
 * compares folder listings; the other starts a headless scan whose home folder is missing.
 * GRABWELL_EXE and GRABWELL_VERSION must be defined as string literals by the build.
 */
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The grabwell executable started as a user starts it from a shell with no
// display: what it prints, its exit code, and which files it leaves behind.
class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersWithoutADisplayAndMakesNoFile_data();
    void answersWithoutADisplayAndMakesNoFile();
    void missingHomeFolderIsMadeOrTold_data();
    void missingHomeFolderIsMadeOrTold();

private:
    struct Run {
        // These defaults describe a failed run. run() returns them untouched when the process does
        // not start or does not finish in time, so a timeout fails the NormalExit comparison
        // instead of passing for exit code 0.
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QString out;
        QString err;
    };
    // Runs grabwell with no display, on a world of its own in home.
    static Run run(const QStringList& arguments, const QString& root, const QString& home);
};

namespace {
// Every file and folder below dir.
QStringList entriesBelow(const QString& dir) {
    QStringList entries;
    // Hidden and System make dot files and special entries count as well. The paths begin with dir
    // exactly as passed, so they can be compared with paths built from the same string.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    return entries;
}

QString exeDir() {
    return QFileInfo(QStringLiteral(GRABWELL_EXE)).absolutePath();
}
} // namespace

TestCommandLine::Run TestCommandLine::run(const QStringList& arguments, const QString& root,
                                          const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a value such as "offscreen", set for the test run itself, would
    // let the child start a GUI where a bare shell could not.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    // These paths all lie under root, so a file written to any of them shows up in the listing of
    // root.
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("GRABWELL_HOME"), home);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(GRABWELL_EXE), arguments);
    Run result;
    // False on a timeout, but also when the executable could not be started at all.
    if (!process.waitForFinished(30000)) {
        process.kill(); // the process this test started, by its own handle
        // Waits for the killed child to be gone before the QProcess object is destroyed.
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void TestCommandLine::answersWithoutADisplayAndMakesNoFile_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a text stdout holds
    QTest::addColumn<QString>("err"); // a text stderr holds
    const QString usage = QStringLiteral("Usage: grabwell");
    const QString version = QStringLiteral("Grabwell " GRABWELL_VERSION);
    const QString tryHelp = QStringLiteral("Try \"grabwell --help\".");
    // An empty out or err column is not compared, so each row checks one of the two streams.
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << usage << QString();
    QTest::newRow("--scan --help") << QStringList{QStringLiteral("--scan"), QStringLiteral("--help")} << 0
                                   << usage << QString();
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << version << QString();
    // Without --scan a toolkit option and its value are passed over; the row with --scan further
    // down expects the same kind of option to be refused with 2.
    QTest::newRow("toolkit option, then --version")
        << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--version")} << 0
        << version << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--colour")} << 2 << QString()
                                    << QStringLiteral("unknown option --colour");
    QTest::newRow("unknown short option") << QStringList{QStringLiteral("-x")} << 2 << QString() << tryHelp;
    QTest::newRow("unknown option with --scan")
        << QStringList{QStringLiteral("--scan"), QStringLiteral("--colour")} << 2 << QString() << tryHelp;
    QTest::newRow("toolkit option with --scan")
        << QStringList{QStringLiteral("--scan"), QStringLiteral("-platform"), QStringLiteral("offscreen")}
        << 2 << QString() << QStringLiteral("unknown option -platform");
    QTest::newRow("a word") << QStringList{QStringLiteral("scan")} << 2 << QString()
                            << QStringLiteral("unexpected argument scan");
    QTest::newRow("--until-idle alone") << QStringList{QStringLiteral("--until-idle")} << 2 << QString()
                                        << QStringLiteral("--until-idle needs --scan");
}

void TestCommandLine::answersWithoutADisplayAndMakesNoFile() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString home = root.path() + QStringLiteral("/world");
    QVERIFY(QDir().mkpath(home));
    // Taken before the run, because the build folder already holds files; only a difference
    // counts. The world folder is made beforehand too, which leaves it as the one entry expected
    // under root.
    const QStringList besideExe = entriesBelow(exeDir());
    const Run result = run(arguments, root.path(), home);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, exitCode);
    if (!out.isEmpty())
        QVERIFY2(result.out.contains(out), qPrintable(result.out));
    if (!err.isEmpty())
        QVERIFY2(result.err.contains(err), qPrintable(result.err));
    // Nothing in the world, the home folder or beside the executable.
    QCOMPARE(entriesBelow(root.path()), QStringList{home});
    // The lists are compared in order and in full, so another process writing to this folder
    // during the run would fail the test.
    QCOMPARE(entriesBelow(exeDir()), besideExe);
    qInfo("case | command line %s | no display, fresh home | exit %d, %s | no file made",
          qPrintable(arguments.join(QLatin1Char(' '))), result.exitCode,
          exitCode == 0 ? "answer printed" : "usage error printed");
}

void TestCommandLine::missingHomeFolderIsMadeOrTold_data() {
    QTest::addColumn<bool>("canBeMade");
    QTest::newRow("can be made") << true;
    QTest::newRow("a file is in the way") << false;
}

// A headless scan on a world whose folder is missing: with no server entered
// it ends with 1 either way, after saying which.
void TestCommandLine::missingHomeFolderIsMadeOrTold() {
    QFETCH(bool, canBeMade);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Two levels are missing, "new" and "world", so making the folder means making its parent as
    // well.
    QString home = root.path() + QStringLiteral("/new/world");
    if (!canBeMade) {
        // A plain file where a folder is needed stops even root, which a permission bit would not,
        // and gives the "Not a directory" text expected below.
        QFile blocker(root.path() + QStringLiteral("/new"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const Run result = run({QStringLiteral("--scan"), QStringLiteral("--until-idle")}, root.path(), home);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    if (canBeMade) {
        QVERIFY(QFileInfo(home).isDir());
        // The database file shows that the world was opened, not just that its folder was made.
        QVERIFY2(QFileInfo::exists(home + QStringLiteral("/Grabwell.mdb")),
                 qPrintable(result.out + result.err));
        QVERIFY2(!result.err.contains(QStringLiteral("GRABWELL_HOME")), qPrintable(result.err));
    } else {
        // Trimming drops the final newline, which would otherwise count as a second, empty line.
        // Empty output also splits into one item, so only the text comparison below catches a
        // silent failure.
        const QStringList lines = result.err.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first(),
                 QStringLiteral("grabwell: GRABWELL_HOME names the folder ") + home +
                     QStringLiteral(", which does not exist and cannot be made: Not a directory."));
        QVERIFY(result.out.isEmpty());
    }
    qInfo("case | GRABWELL_HOME missing, %s | --scan | %s | exit 1, %s",
          canBeMade ? "parent writable" : "a file in the way",
          canBeMade ? "folder made, world opened" : "one line naming the folder",
          canBeMade ? "database made" : "nothing else printed");
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
