// The headless scanner over a database that cannot take its records: a
// read-only file, a read-only file system, a full disk, another program's
// write transaction held for a few seconds or for longer than the busy
// timeout, a lock file planted as a link. Each run ends by itself or goes
// on, with a message that says why; a file saved without its record is at
// most the one in flight, and the next run, once the fault is gone, does
// not fetch again what the first one saved.

#include "ReliabilityRig.h"

#include "core/SettingsStore.h"
#include "headless/HeadlessScan.h"

#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <set>

#include <unistd.h>

namespace {

constexpr int kWait = 60000;
constexpr int kPictures = 6;
const QByteArray kGroup = "alt.binaries.pictures";

QString pictureName(int n) {
    return QStringLiteral("pic%1.jpg").arg(n);
}

// pic1.jpg .. pic6.jpg, one article each.
FakeGroup pictures() {
    std::vector<FakeArticle> posts;
    for (int n = 1; n <= kPictures; ++n)
        posts.push_back(samplePost(n, pictureName(n).toLatin1(), QStringLiteral("uu_single.txt")));
    return groupOf(std::move(posts));
}

bool run(const QString& program, const QStringList& arguments) {
    return QProcess::execute(program, arguments) == 0;
}

// The sqlite3 command line as another program holding a write transaction
// on the database (it writes a table of its own in it). It takes the lock
// as soon as the scanner lets go between two commits.
class OtherProgram final {
public:
    // Holds the lock for the seconds given, or, with 0, until release().
    bool hold(const QString& database, int seconds) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("sqlite3"), {database});
        if (!m_process.waitForStarted())
            return false;
        m_process.write(".timeout 30000\nBEGIN EXCLUSIVE;\nCREATE TABLE IF NOT EXISTS OtherProgram (x);\n"
                        "INSERT INTO OtherProgram VALUES (1);\nSELECT 'held';\n");
        if (seconds > 0)
            m_process.write(".shell sleep " + QByteArray::number(seconds) + "\nCOMMIT;\n.quit\n");
        QByteArray said;
        while (!said.contains("held") && m_process.waitForReadyRead(30000))
            said += m_process.readAll();
        return said.contains("held");
    }
    void release() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("COMMIT;\n.quit\n");
        if (!m_process.waitForFinished(10000))
            m_process.kill(); // its own PID
        m_process.waitForFinished(5000);
    }
    ~OtherProgram() { release(); }

private:
    QProcess m_process;
};

// One grabwell --scan --until-idle process in the world of GRABWELL_HOME.
class HeadlessRun final {
public:
    explicit HeadlessRun(const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GRABWELL_HOME"), home);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(GRABWELL_EXE),
                        {QStringLiteral("--scan"), QStringLiteral("--until-idle")});
    }
    ~HeadlessRun() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill(); // its own PID
            m_process.waitForFinished(5000);
        }
    }
    // The exit code once the run has ended by itself; -1 when it has not
    // within kWait (it hangs).
    int exitCode() {
        if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, kWait))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

private:
    QProcess m_process;
};

enum class Fault { ReadOnlyFile, ReadOnlyFileSystem, FullDisk, LockedBriefly, LockedTooLong, PlantedLock };

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestDatabaseFaults final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void aFaultUnderTheDatabaseEndsOrRetries_data();
    void aFaultUnderTheDatabaseEndsOrRetries();
    void theWindowsRunEndsOnALockedDatabase();

private:
    QString home() const { return m_dir->path() + QStringLiteral("/home"); }
    QString saveDir() const { return m_dir->path() + QStringLiteral("/save/"); }
    QString database() const { return home() + QStringLiteral("/Grabwell.mdb"); }
    QString profile() const { return m_dir->path() + QStringLiteral("/profile"); }
    // Settings and database in home(), one group that saves outside it.
    void makeWorld();
    // The fault, before the first run; false when it cannot be made here.
    bool makeFault(Fault fault);
    void mendFault(Fault fault);
    // Hist's file names, each with how many times it was found.
    std::map<QString, int> historyRows();
    // The article numbers asked for with ARTICLE from the command at index from on.
    std::set<int> fetchedSince(qsizetype from) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeNntpServer> m_server;
    std::unique_ptr<SmallDisk> m_disk;
    OtherProgram m_other;
    bool m_otherHolds = false;
    bool m_boundReadOnly = false;
};

void TestDatabaseFaults::init() {
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the other program is the sqlite3 command line (Debian's sqlite3), which is not installed");
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<FakeNntpServer>();
    m_server->groups[kGroup] = pictures();
    m_boundReadOnly = false;
    m_otherHolds = false;
}

void TestDatabaseFaults::cleanup() {
    m_other.release();
    if (m_boundReadOnly)
        run(QStringLiteral("umount"), {database()});
    m_disk.reset();
    m_server.reset();
    m_dir.reset();
}

void TestDatabaseFaults::makeWorld() {
    QDir().mkpath(home() + QStringLiteral("/parts"));
    QDir().mkpath(saveDir());
    SettingsStore store(home() + QStringLiteral("/Grabwell.conf"));
    store.write(SettingsKey::FirstRun, QStringLiteral("No"));
    store.write(SettingsKey::NewsServer, m_server->address());
    store.write(SettingsKey::PartsDir, home() + QStringLiteral("/parts/"));
    {
        QSqlDatabase db = Database::openAppDatabase(database(), QStringLiteral("world"));
        Database::UpgradeDatabase(db);
        Database::run(db, QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                      {QString::fromLatin1(kGroup), saveDir()});
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("world"));
}

bool TestDatabaseFaults::makeFault(Fault fault) {
    if (fault == Fault::ReadOnlyFileSystem || fault == Fault::FullDisk) {
        m_disk = std::make_unique<SmallDisk>(home(), QStringLiteral("512k"));
        if (!m_disk->mounted())
            return false;
    }
    makeWorld();
    switch (fault) {
    case Fault::ReadOnlyFile:
        // Root writes through permission bits: the file is bound read-only
        // over itself, its directory stays writable.
        m_boundReadOnly = run(QStringLiteral("mount"), {QStringLiteral("--bind"), database(), database()});
        return m_boundReadOnly && run(QStringLiteral("mount"),
                                      {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), database()});
    case Fault::ReadOnlyFileSystem:
        return run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), home()});
    case Fault::FullDisk: {
        QFile filler(home() + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
    }
    case Fault::LockedBriefly:
    case Fault::LockedTooLong:
        // From the moment the second picture is asked for.
        m_server->script = [this, fault](const QByteArray& command, int) -> std::optional<FakeReply> {
            if (command == "ARTICLE 2" && !m_otherHolds)
                m_otherHolds = m_other.hold(database(), fault == Fault::LockedBriefly ? 2 : 0);
            return std::nullopt;
        };
        return true;
    case Fault::PlantedLock: {
        QFile file(profile());
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("export PATH=$HOME/bin:$PATH\n");
        file.close();
        return QFile::link(profile(), database() + QStringLiteral(".lock"));
    }
    }
    return false;
}

void TestDatabaseFaults::mendFault(Fault fault) {
    switch (fault) {
    case Fault::ReadOnlyFile:
        QVERIFY(run(QStringLiteral("umount"), {database()}));
        m_boundReadOnly = false;
        break;
    case Fault::ReadOnlyFileSystem:
        QVERIFY(run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,rw"), home()}));
        break;
    case Fault::FullDisk:
        QVERIFY(QFile::remove(home() + QStringLiteral("/filler")));
        break;
    case Fault::LockedBriefly:
    case Fault::LockedTooLong:
        m_other.release();
        break;
    case Fault::PlantedLock:
        QVERIFY(QFile::remove(database() + QStringLiteral(".lock")));
        break;
    }
}

std::map<QString, int> TestDatabaseFaults::historyRows() {
    std::map<QString, int> rows;
    {
        QSqlDatabase db = Database::openConnection(database(), QStringLiteral("history"));
        QSqlQuery query = Database::run(db, QStringLiteral("SELECT FileName, NoOfTimesFound FROM Hist"));
        while (query.next())
            rows[query.value(0).toString()] += query.value(1).toInt();
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("history"));
    return rows;
}

std::set<int> TestDatabaseFaults::fetchedSince(qsizetype from) const {
    std::set<int> numbers;
    for (qsizetype i = from; i < m_server->commands.size(); ++i)
        if (m_server->commands[i].startsWith("ARTICLE "))
            numbers.insert(m_server->commands[i].mid(8).toInt());
    return numbers;
}

void TestDatabaseFaults::aFaultUnderTheDatabaseEndsOrRetries_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("fault_text"); // for the report
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told"); // what the run's lines say, after the database's path
    QTest::newRow("read-only database file")
        << Fault::ReadOnlyFile << QStringLiteral("Grabwell.mdb bound read-only over itself") << 1
        << QStringLiteral(" cannot be written: the file is read-only");
    QTest::newRow("read-only file system")
        << Fault::ReadOnlyFileSystem << QStringLiteral("GRABWELL_HOME on a tmpfs remounted read-only") << 1
        << QStringLiteral(".lock cannot be written: the database's file system is mounted read-only.");
    QTest::newRow("full disk under the database")
        << Fault::FullDisk << QStringLiteral("GRABWELL_HOME on a 512 KiB tmpfs filled up") << 1
        << QStringLiteral(" cannot be written");
    QTest::newRow("locked by another program for 2 seconds")
        << Fault::LockedBriefly
        << QStringLiteral("sqlite3 holds BEGIN EXCLUSIVE with a write for 2 s from ARTICLE 2") << 0
        << QString();
    QTest::newRow("locked by another program past the busy timeout")
        << Fault::LockedTooLong
        << QStringLiteral("sqlite3 holds BEGIN EXCLUSIVE with a write from ARTICLE 2 to the run's end") << 1
        << QStringLiteral(" is locked by another program, which did not let go of it within 5 seconds. The "
                          "scan stops.");
    QTest::newRow("lock file planted as a symbolic link")
        << Fault::PlantedLock << QStringLiteral("Grabwell.mdb.lock -> a file of the user's") << 1
        << QStringLiteral(".lock is a link or not a plain file, so Grabwell does not use it.");
}

// Nothing hangs: the run ends by itself, with the failure status and a
// message that names what is wrong (never "Another scan"), or it waits for
// a lock held briefly and goes on. Each file saved has its history row but
// for at most the one in flight; once the fault is gone the next run
// fetches no file the first one saved, and every picture is there once.
void TestDatabaseFaults::aFaultUnderTheDatabaseEndsOrRetries() {
    QFETCH(Fault, fault);
    QFETCH(QString, fault_text);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    if (geteuid() != 0)
        QSKIP("the faults are real mounts (a read-only bind, tmpfs): run the suite as root (CI does)");
    if (!makeFault(fault))
        QSKIP("the fault cannot be made here (mount refused)");
    const QByteArray profileBefore = fileBytes(profile());

    HeadlessRun first(home());
    QCOMPARE(first.exitCode(), exitCode);
    const QString said = first.output();
    if (!told.isEmpty())
        QVERIFY2(said.contains(database() + told), qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("Another scan")), qPrintable(said));
    if (fault == Fault::LockedBriefly || fault == Fault::LockedTooLong)
        QVERIFY(m_otherHolds);
    QCOMPARE(fileBytes(profile()), profileBefore);
    const QStringList savedFirst = filesIn(saveDir());

    mendFault(fault);
    const std::map<QString, int> recorded = historyRows();
    QStringList unrecorded;
    for (const QString& name : savedFirst)
        if (!recorded.count(name))
            unrecorded << name;
    QVERIFY2(unrecorded.size() <= 1, qPrintable(unrecorded.join(QLatin1Char(' '))));
    if (exitCode == 0)
        QCOMPARE(savedFirst.size(), kPictures);

    const qsizetype before = m_server->commands.size();
    HeadlessRun second(home());
    QCOMPARE(second.exitCode(), 0);
    const std::set<int> fetchedAgain = fetchedSince(before);
    for (int n = 1; n <= kPictures; ++n)
        QVERIFY2(!(savedFirst.contains(pictureName(n)) && fetchedAgain.count(n)),
                 qPrintable(pictureName(n) + QStringLiteral(" fetched again")));
    QStringList all;
    std::map<QString, int> once;
    for (int n = 1; n <= kPictures; ++n) {
        all << pictureName(n);
        once[pictureName(n)] = 1;
        QCOMPARE(fileBytes(saveDir() + pictureName(n)), sampleBytes(QStringLiteral("sunset.jpg")));
    }
    all.sort();
    QCOMPARE(filesIn(saveDir()), all);
    QCOMPARE(historyRows(), once);

    const QString reaction = exitCode == 0 ? QStringLiteral("waits, goes on; exit 0")
                                           : QStringLiteral("\"") + told.trimmed() +
                                                 QStringLiteral("\"; exit ") + QString::number(exitCode);
    qInfo("case | database: %s | %s | %s | run ended by itself; %lld saved, %lld without a history row; "
          "the next run fetched none of them again and saved every picture once",
          QTest::currentDataTag(), qPrintable(fault_text), qPrintable(reaction), qlonglong(savedFirst.size()),
          qlonglong(unrecorded.size()));
}

// The window's engine and pipeline, in this process: another program
// holds the database past the busy timeout from the second picture on. The
// message window says why, once; the run ends by itself (Scan can be
// pressed again) and nothing asks for an OK.
void TestDatabaseFaults::theWindowsRunEndsOnALockedDatabase() {
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = pictures();
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    const QString db = r.rig.app.DatabasePath();
    r.rig.server.script = [&](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "ARTICLE 2" && !m_otherHolds)
            m_otherHolds = m_other.hold(db, 0);
        return std::nullopt;
    };
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return m_otherHolds && r.idle(); }, kWait));
    const QString told = QStringLiteral("3218 - The database ") + db +
                         QStringLiteral(" is locked by another program, which did not let go of it within 5 "
                                        "seconds. The scan stops.");
    QCOMPARE(r.rig.view.errBox, QStringList{told});
    QCOMPARE(r.rig.env.messages().informations, QStringList());
    QVERIFY(r.rig.view.isEnabled(ScanControl::Scan));
    const QStringList saved = filesIn(r.saveDir(id));
    m_other.release();
    QSqlQuery rows = Database::run(r.rig.app.AppDatabase, QStringLiteral("SELECT count(*) FROM Hist"));
    QVERIFY(rows.next());
    QVERIFY2(saved.size() - rows.value(0).toInt() <= 1, qPrintable(saved.join(QLatin1Char(' '))));
    qInfo("case | database locked during a window's scan | sqlite3 holds BEGIN EXCLUSIVE with a write from "
          "ARTICLE 2 on | ErrBox, once: %s; the run ends | Scan enabled again, no box to answer; %lld saved, "
          "at most one without a history row",
          qPrintable(told), qlonglong(saved.size()));
}

QTEST_GUILESS_MAIN(TestDatabaseFaults)
#include "tst_databasefaults.moc"
