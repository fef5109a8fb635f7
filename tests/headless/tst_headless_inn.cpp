// The headless scanner (grabwell --scan) as a process of its own against a
// private INN: a harvest to the end, a stop by SIGTERM in the middle of a
// run, and the scan lock that the window respects.
#include "PipelineFixture.h"
#include "SampleEncoders.h"

#include "core/AppData.h"
#include "core/Database.h"
#include "core/ScanLock.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "engine/EngineRig.h"
#include "engine/ScanEngine.h"
#include "headless/HeadlessScan.h"
#include "support/DelayProxy.h"
#include "support/InnServer.h"
#include "support/MessageRecorder.h"
#include "ui/main/MainWindow.h"
#include "ui/windows/SharedWindows.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

namespace {

// In milliseconds. This is the longest a wait may last and not a fixed delay: the waits end as
// soon as their condition holds.
constexpr int kWait = 60000;
const QString kGroup = QStringLiteral("alt.binaries.pictures.headless");

// Makes a small one-colour picture whose width and colour follow from the seed. Seed 8 gives width
// 49, red 40 (296 & 255) and green 88. The colours differ for all seeds used here, so a file saved
// under the wrong name shows up in its checksum.
QByteArray jpeg(int seed) {
    QImage image(48 + seed % 7, 32, QImage::Format_RGB32);
    image.fill(qRgb((seed * 37) & 255, (seed * 11) & 255, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

QByteArray sha1(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// "Counters: 12 articles, 3 images, ..." of the last counters line.
int countedArticles(const QByteArray& output) {
    static const QRegularExpression counters(QStringLiteral("Counters: (\\d+) articles, (\\d+) images"));
    int articles = -1;
    auto it = counters.globalMatch(QString::fromUtf8(output));
    while (it.hasNext())
        articles = it.next().captured(1).toInt();
    // Stays -1 when no counters line was printed, which keeps that case apart from a run that
    // counted 0 articles.
    return articles;
}

// One grabwell --scan process in the world of GRABWELL_HOME.
class Scanner final {
public:
    Scanner(const QString& home, const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GRABWELL_HOME"), home);
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // it needs none
        m_process.setProcessEnvironment(env);
        // Both output channels land in one buffer, so the tests can look for a text without
        // knowing which channel it was written to.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(GRABWELL_EXE), QStringList{QStringLiteral("--scan")} + arguments);
    }
    // A failed QVERIFY returns from the test at once, possibly with the scanner still polling.
    // Killing it here keeps it from outliving the test and its home directory.
    ~Scanner() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill(); // its own PID
            m_process.waitForFinished(5000);
        }
    }
    // readAll empties the process's buffer, so the text is collected in m_output and each call
    // returns everything since the start.
    QByteArray output() {
        m_output += m_process.readAll();
        return m_output;
    }
    bool waitForOutput(const QByteArray& text) {
        // The wait also ends when the process does, so a scanner that dies early fails the test
        // without using up kWait. The output is read once more afterwards, because the last text
        // may have come in between the read and the check of the state.
        return waitUntil([&] { return output().contains(text) || m_process.state() == QProcess::NotRunning; },
                         kWait) &&
               output().contains(text);
    }
    // The exit code once it has ended by itself; -1 when it did not within kWait.
    int finish() {
        if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, kWait))
            return -1;
        output();
        // A process ended by a signal counts as a crash and gives -1. An expected
        // HeadlessExit::Stopped after SIGTERM therefore shows that the scanner caught the signal
        // and left by itself.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class TestHeadlessInn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void harvestsToTheEndThenFindsNothing();
    void fourConnectionsSaveWhatOneSaves();
    void fillServerBringsWhatTheServerLacks_data();
    void fillServerBringsWhatTheServerLacks();
    void sigtermStoresPositionsAndTheNextRunResumes();
    void windowRefusesWhileTheScannerHoldsTheLock();
    void failedAndMisunderstoodRunsSaySo();
    void fullSaveDiskFailsTheRun();

private:
    // The headless world: settings and database in m_home, one group.
    void makeWorld(const QString& server) {
        SettingsStore store(home() + QStringLiteral("/Grabwell.conf"));
        store.write(SettingsKey::FirstRun, QStringLiteral("No"));
        store.write(SettingsKey::NewsServer, server);
        store.write(SettingsKey::PartsDir, home() + QStringLiteral("/parts/"));
        QDir().mkpath(home() + QStringLiteral("/parts"));
        m_saveDir = home() + QStringLiteral("/save/");
        QDir().mkpath(m_saveDir);
        QSqlDatabase db =
            Database::openAppDatabase(home() + QStringLiteral("/Grabwell.mdb"), QStringLiteral("world"));
        Database::UpgradeDatabase(db);
        Database::run(db, QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                      {kGroup, m_saveDir});
    }
    void setServer(const QString& server) {
        SettingsStore(home() + QStringLiteral("/Grabwell.conf")).write(SettingsKey::NewsServer, server);
    }
    qint64 storedPosition() {
        QSqlQuery query = Database::run(QSqlDatabase::database(QStringLiteral("world")),
                                        QStringLiteral("SELECT LastMessageID FROM Channel"));
        return query.next() ? query.value(0).toLongLong() : -1;
    }
    QStringList histRows() {
        QSqlQuery query =
            Database::run(QSqlDatabase::database(QStringLiteral("world")),
                          QStringLiteral("SELECT FileName, NoOfTimesFound FROM Hist ORDER BY 1"));
        QStringList rows;
        while (query.next())
            rows << query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString();
        return rows;
    }
    // Posts to the server, and to the fill server when there is one.
    QString postEverywhere(const QByteArray& subject, const QByteArray& body) {
        QString failed = m_inn->post(kGroup.toLatin1(), subject, body);
        if (failed.isEmpty() && m_fill)
            failed = m_fill->post(kGroup.toLatin1(), subject, body);
        return failed;
    }
    // Posts pictures, with a text post after every fourth; returns the files by name.
    std::map<QString, QByteArray> postPictures(int count) {
        std::map<QString, QByteArray> files;
        for (int n = 1; n <= count; ++n) {
            const QByteArray name = "pic" + QByteArray::number(n) + ".jpg";
            const QByteArray bytes = jpeg(n);
            if (const QString failed = postEverywhere(name, SampleEncoders::uuencode(bytes, name));
                !failed.isEmpty())
                qFatal("post: %s", qPrintable(failed));
            files[QString::fromLatin1(name)] = sha1(bytes);
            ++m_posted;
            if (n % 4 == 0) {
                postEverywhere("Nice ones, thanks", "More please.\r\n");
                ++m_posted;
            }
        }
        return files;
    }
    // A movie in parts of about 250 KB, posted out of order; returns its file.
    std::pair<QString, QByteArray> postMovie(int parts) {
        const QByteArray film = SampleEncoders::randomBytes(31, qint64(parts) * 250000);
        const QList<QByteArray> texts = SampleEncoders::yencParts(film, "film.mpg", parts);
        for (int i = 0; i < parts; ++i) {
            const int n = (i * 3) % parts; // parts is no multiple of 3: each once
            const QByteArray subject =
                "\"film.mpg\" yEnc (" + QByteArray::number(n + 1) + "/" + QByteArray::number(parts) + ")";
            if (const QString failed = postEverywhere(subject, texts[n]); !failed.isEmpty())
                qFatal("post: %s", qPrintable(failed));
            ++m_posted;
        }
        return {QStringLiteral("film.mpg"), sha1(film)};
    }
    // A fresh world (settings, database, save-to directory) on the same server.
    void freshWorld() {
        QSqlDatabase::database(QStringLiteral("world")).close();
        QSqlDatabase::removeDatabase(QStringLiteral("world"));
        m_homeDir = std::make_unique<QTemporaryDir>();
        makeWorld(m_inn->address());
    }
    std::map<QString, QByteArray> saved() {
        std::map<QString, QByteArray> sums;
        for (const QString& name : filesIn(m_saveDir))
            sums[name] = sha1(fileBytes(m_saveDir + name));
        return sums;
    }

    QString home() const { return m_homeDir->path(); }

    std::unique_ptr<InnServer> m_inn;
    std::unique_ptr<InnServer> m_fill; // a second server with the same posts
    std::unique_ptr<QTemporaryDir> m_homeDir;
    QString m_saveDir;
    // Articles in the group so far. The group starts empty, so this is also the number of its last
    // article, and the tests compare it with the stored position.
    int m_posted = 0;
};

void TestHeadlessInn::init() {
    // Without a usable INN the tests are skipped and do not fail.
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_inn = std::make_unique<InnServer>();
    const QString failed = m_inn->start({kGroup});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_homeDir = std::make_unique<QTemporaryDir>();
    m_posted = 0;
    // Comes after the start of the server and the making of the directory, since the settings need
    // the address of one and the path of the other.
    makeWorld(m_inn->address());
}

void TestHeadlessInn::cleanup() {
    if (QSqlDatabase::contains(QStringLiteral("world"))) {
        QSqlDatabase::database(QStringLiteral("world")).close();
        QSqlDatabase::removeDatabase(QStringLiteral("world"));
    }
    m_inn.reset();
    m_fill.reset();
    m_homeDir.reset();
}

void TestHeadlessInn::harvestsToTheEndThenFindsNothing() {
    const std::map<QString, QByteArray> files = postPictures(6);
    Scanner first(home(), {QStringLiteral("--until-idle")});
    QCOMPARE(first.finish(), HeadlessExit::Idle);
    const QByteArray out = first.output();
    QVERIFY2(out.contains("Finished: nothing new in a whole round."), out.constData());
    QCOMPARE(countedArticles(out), m_posted);
    QCOMPARE(saved(), files);
    QCOMPARE(storedPosition(), qint64(m_posted));
    // Every line carries its time.
    static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S"));
    // The output channels are merged, so Qt's own QStandardPaths warnings, which carry no time,
    // can appear among the lines.
    for (const QByteArray& line : out.trimmed().split('\n'))
        if (!line.startsWith("QStandardPaths:"))
            QVERIFY2(stamped.match(QString::fromUtf8(line)).hasMatch(), line.constData());

    // The second run starts from the stored position 7 and has nothing to fetch. The Hist counts
    // staying at 1 confirm that no picture was found again.
    Scanner second(home(), {QStringLiteral("--until-idle")});
    QCOMPARE(second.finish(), HeadlessExit::Idle);
    QCOMPARE(countedArticles(second.output()), 0);
    QVERIFY(!second.output().contains("Downloading: "));
    QCOMPARE(saved(), files);
    QCOMPARE(storedPosition(), qint64(m_posted));
    QStringList once;
    for (const auto& file : files)
        once << file.first + QStringLiteral(" 1");
    once.sort();
    QCOMPARE(histRows(), once);
}

// The same posts harvested with one connection and, in a fresh world, with
// four, through a line with a round trip of 20 ms: the same files byte for
// byte, the same stored position, the same articles counted, and no more
// bytes from the server than a few group selections more.
void TestHeadlessInn::fourConnectionsSaveWhatOneSaves() {
    std::map<QString, QByteArray> files = postPictures(24);
    files.insert(postMovie(10));
    struct Run {
        std::map<QString, QByteArray> files;
        qint64 position = 0;
        int articles = 0;
        qint64 bytes = 0;
        int connections = 0;
    };
    auto harvest = [&](int connections, Run& run) {
        SettingsStore(home() + QStringLiteral("/Grabwell.conf"))
            .write(SettingsKey::Connections, QString::number(connections));
        DelayProxy line(m_inn->port(), 20);
        QVERIFY(line.port() != 0);
        setServer(line.address());
        Scanner scanner(home(), {QStringLiteral("--until-idle")});
        QCOMPARE(scanner.finish(), HeadlessExit::Idle);
        run = {saved(), storedPosition(), countedArticles(scanner.output()), line.bytesToClients(),
               line.connections()};
    };
    Run one;
    harvest(1, one);
    if (QTest::currentTestFailed())
        return;
    freshWorld();
    Run four;
    harvest(4, four);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(one.files, files);
    QCOMPARE(four.files, files);
    QCOMPARE(one.position, qint64(m_posted));
    QCOMPARE(four.position, one.position);
    QCOMPARE(four.articles, one.articles);
    QCOMPARE(one.connections, 1);
    QCOMPARE(four.connections, 4);
    QVERIFY2(four.bytes <= one.bytes + 16 * 1024,
             qPrintable(QStringLiteral("%1 bytes with four, %2 with one").arg(four.bytes).arg(one.bytes)));
}

// Two servers with the same posts; the news server lost the bodies of a
// tenth of its articles (the spool files, its overview still lists them).
// The fill server brings each: every file is saved byte for byte, the
// position is the group's end and the counters say how many came from it.
// A fill server that is down: the run goes on as without one, told once.
void TestHeadlessInn::fillServerBringsWhatTheServerLacks_data() {
    QTest::addColumn<bool>("fillDown");
    QTest::newRow("bodies gone, the fill server has them") << false;
    QTest::newRow("bodies gone, the fill server is down") << true;
}

void TestHeadlessInn::fillServerBringsWhatTheServerLacks() {
    QFETCH(bool, fillDown);
    m_inn->setMessageIdTag("same");
    m_fill = std::make_unique<InnServer>();
    m_fill->setMessageIdTag("same");
    const QString failed = m_fill->start({kGroup});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    std::map<QString, QByteArray> files = postPictures(16);
    files.insert(postMovie(10));
    // Every tenth article, pictures, text posts and movie parts alike.
    QList<int> lost;
    for (int n = 5; n <= m_posted; n += 10) {
        QVERIFY(QFile::remove(m_inn->spoolFile(kGroup, n)));
        lost << n;
    }
    const QString fillAddress = m_fill->address();
    if (fillDown)
        m_fill->stop();
    SettingsStore(home() + QStringLiteral("/Grabwell.conf")).write(SettingsKey::FillServer, fillAddress);

    Scanner scanner(home(), {QStringLiteral("--until-idle")});
    QCOMPARE(scanner.finish(), HeadlessExit::Idle);
    const QByteArray out = scanner.output();
    QCOMPARE(storedPosition(), qint64(m_posted));
    const QByteArray counters = out.mid(out.lastIndexOf("Counters: ")).split('\n').first();
    if (!fillDown) {
        QCOMPARE(saved(), files);
        QVERIFY2(
            counters.contains(", " + QByteArray::number(lost.size()) + " articles from the fill server;"),
            counters.constData());
        QVERIFY2(!out.contains("fill server ("), out.constData());
    } else {
        QVERIFY(saved() != files);
        QVERIFY2(counters.contains(", 0 articles from the fill server;"), counters.constData());
        QCOMPARE(out.count("The fill server (" + fillAddress.toUtf8() + ") cannot be reached"), 1);
    }
}

void TestHeadlessInn::sigtermStoresPositionsAndTheNextRunResumes() {
    const std::map<QString, QByteArray> files = postPictures(40);
    // A slow line to the server, so that the run is still under way when
    // the signal comes.
    DelayProxy slow(m_inn->port(), 150);
    QVERIFY(slow.port() != 0);
    setServer(slow.address());
    Scanner first(home(), {QStringLiteral("--until-idle")});
    // A signal before the first stored position would leave nothing to resume from, so the test
    // waits until the database shows one.
    QVERIFY(waitUntil([&] { return storedPosition() > 0; }, kWait));
    ::kill(pid_t(first.process().processId()), SIGTERM); // its own PID
    QCOMPARE(first.finish(), HeadlessExit::Stopped);
    const QByteArray out = first.output();
    QVERIFY2(out.contains("Asked to stop: disconnecting."), out.constData());
    QVERIFY2(out.contains("Finished: stopped."), out.constData());
    const qint64 stopped = storedPosition();
    QVERIFY2(stopped > 0 && stopped < m_posted, qPrintable(QString::number(stopped)));
    // Not an equality: the run may have counted articles beyond the last position it stored.
    QCOMPARE(countedArticles(out) >= stopped, true);
    // What was saved is what lies at or before the stored position.
    const std::map<QString, QByteArray> before = saved();
    QVERIFY(!before.empty());
    QVERIFY(before.size() < files.size());

    setServer(m_inn->address());
    Scanner second(home(), {QStringLiteral("--until-idle")});
    QCOMPARE(second.finish(), HeadlessExit::Idle);
    // It began after the stored position: every later article once, no earlier one.
    QCOMPARE(countedArticles(second.output()), int(m_posted - stopped));
    QVERIFY(second.output().contains("0 duplicates"));
    QCOMPARE(saved(), files);
    QCOMPARE(storedPosition(), qint64(m_posted));
    for (const QString& row : histRows())
        QVERIFY2(row.endsWith(QStringLiteral(" 1")), qPrintable(row));
}

void TestHeadlessInn::windowRefusesWhileTheScannerHoldsTheLock() {
    postPictures(2);
    // Without --until-idle it polls until it is stopped.
    Scanner scanner(home(), {});
    QVERIFY2(scanner.waitForOutput("Got headers."), scanner.output().constData());

    MessageRecorder messages;
    SystemClock clock;
    SettingsStore store(home() + QStringLiteral("/Grabwell.conf"));
    MemorySecretStore secrets;
    AppContext context{{}, {}, false, ProgramPaths(home(), home()), store, secrets, messages, clock};
    OpenAppData(context, QStringLiteral("window"));
    {
        SharedWindows shared(messages);
        MainWindow window(context, shared);
        window.newsgroups().moveFirst();
        auto* scan = window.findChild<QPushButton*>(QStringLiteral("Scan"));
        scan->click();
        QVERIFY(!context.Scanning);
        QCOMPARE(messages.informations.size(), 1);
        const QString refused = messages.informations.first();
        QVERIFY2(refused.startsWith(QStringLiteral("Another scan is using the database ") +
                                    context.DatabasePath() + QStringLiteral(": grabwell --scan, process ") +
                                    QString::number(scanner.process().processId()) + QStringLiteral(" on ")),
                 qPrintable(refused));
        QVERIFY(scan->isEnabled());

        // Stopped, the scanner lets the lock go, and the window may scan.
        ::kill(pid_t(scanner.process().processId()), SIGTERM);
        QCOMPARE(scanner.finish(), HeadlessExit::Stopped);
        messages.clear();
        scan->click();
        QVERIFY(context.Scanning);
        QCOMPARE(messages.informations, QStringList());
        // Now the window holds it: a headless scan is refused and says who.
        Scanner refusedScan(home(), {QStringLiteral("--until-idle")});
        QCOMPARE(refusedScan.finish(), HeadlessExit::Busy);
        QVERIFY2(refusedScan.output().contains(": Grabwell window, process "),
                 refusedScan.output().constData());
        window.engine().cbStopNow_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!context.Scanning, kWait);
    }
    // A scanner killed outright leaves no lock behind.
    // Its first line is printed with the lock held; the group is at its end.
    Scanner killed(home(), {});
    QVERIFY(killed.waitForOutput(" Scanning "));
    ScanLock lock(context.DatabasePath(), QStringLiteral("test"));
    QVERIFY(!lock.tryLock());
    killed.process().kill(); // SIGKILL to its own PID
    QVERIFY(killed.process().waitForFinished(kWait));
    QVERIFY2(lock.tryLock(), qPrintable(lock.holderText()));

    const QString name = context.AppDatabase.connectionName();
    context.AppDatabase.close();
    context.AppDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

void TestHeadlessInn::failedAndMisunderstoodRunsSaySo() {
    // Nothing listens on port 1 of this machine: the server cannot be contacted.
    setServer(QStringLiteral("127.0.0.1:1"));
    Scanner unreachable(home(), {QStringLiteral("--until-idle")});
    QCOMPARE(unreachable.finish(), HeadlessExit::Failed);
    QVERIFY2(unreachable.output().contains("Unable to contact your news server."),
             unreachable.output().constData());
    QVERIFY(unreachable.output().contains("Finished: the scan failed."));

    // A missing save-to directory: the run does not start.
    setServer(m_inn->address());
    QVERIFY(QDir(m_saveDir).removeRecursively());
    Scanner missing(home(), {QStringLiteral("--until-idle")});
    QCOMPARE(missing.finish(), HeadlessExit::Failed);
    QVERIFY2(missing.output().contains("Message: The directory " + m_saveDir.toUtf8() +
                                       " was not found. Please restore it before scanning."),
             missing.output().constData());

    Scanner misunderstood(home(), {QStringLiteral("--until-idel")});
    QCOMPARE(misunderstood.finish(), HeadlessExit::Usage);
    QVERIFY(misunderstood.output().contains("unknown option --until-idel"));
}

// The save-to directory on a 4 KiB disk: the first picture takes its one
// page, the next finds the disk full. The run ends on it, with the failure
// status, whatever the round had found by then.
void TestHeadlessInn::fullSaveDiskFailsTheRun() {
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    SmallDisk disk(m_saveDir, QStringLiteral("4k"));
    if (!disk.mounted())
        QSKIP("tmpfs cannot be mounted here");
    postPictures(6);
    Scanner full(home(), {QStringLiteral("--until-idle")});
    QCOMPARE(full.finish(), HeadlessExit::Failed);
    const QByteArray out = full.output();
    QVERIFY2(out.contains(" Disk full."), out.constData());
    QVERIFY2(out.contains("Finished: the scan failed."), out.constData());
    QVERIFY(!out.contains("Finished: nothing new"));
    qInfo("case | full save-to disk, headless | the save-to directory on a 4 KiB tmpfs, 6 pictures posted to "
          "INN, "
          "--until-idle | \" Disk full.\"; exit 1 | \"Finished: the scan failed.\", never \"nothing new\"");
}

QTEST_MAIN(TestHeadlessInn)
#include "tst_headless_inn.moc"
