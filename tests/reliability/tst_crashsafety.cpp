// The scanning process is killed (SIGKILL) at random moments of a long scan
// with downloads, twenty times over, and started again each time.

#include "ReliabilityRig.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <map>
#include <set>

namespace {

constexpr int kKills = 20;

// Files the scan makes: single pictures and movies, and pictures in three
// parts that arrive in the order 2, 1, 3.
struct Corpus {
    FakeGroup group;
    std::map<QString, QByteArray> files;     // name in the save-to directory -> bytes
    std::map<QString, QByteArray> partTexts; // name in the parts directory -> bytes

    Corpus() {
        std::vector<FakeArticle> articles;
        int n = 100;
        for (int i = 1; i <= 12; ++i) {
            const QByteArray k = QByteArray::number(i).rightJustified(2, '0');
            articles.push_back(samplePost(++n, "pic" + k + ".jpg", QStringLiteral("uu_single.txt")));
            articles.push_back(samplePost(++n, "Just talk " + k, QString()));
            articles.push_back(
                samplePost(++n, "\"film" + k + ".mpg\" yEnc", QStringLiteral("yenc_single.txt")));
            for (const int part : {2, 1, 3}) {
                const QString sample = QStringLiteral("uu_multi_%1.txt").arg(part);
                articles.push_back(
                    samplePost(++n, "set" + k + ".jpg (" + QByteArray::number(part) + "/3)", sample));
                partTexts[QStringLiteral("00%1set%2.txt").arg(part).arg(QString::fromLatin1(k))] =
                    sampleBytes(sample);
            }
            // The joined text, renamed into place whole, stays when the
            // process ends before the decode has deleted it.
            partTexts[QStringLiteral("set%1.txt").arg(QString::fromLatin1(k))] =
                sampleBytes(QStringLiteral("uu_multi_1.txt")) +
                sampleBytes(QStringLiteral("uu_multi_2.txt")) + sampleBytes(QStringLiteral("uu_multi_3.txt"));
            files[QStringLiteral("pic%1.jpg").arg(QString::fromLatin1(k))] =
                sampleBytes(QStringLiteral("sunset.jpg"));
            files[QStringLiteral("film%1.mpg").arg(QString::fromLatin1(k))] =
                sampleBytes(QStringLiteral("clip.mpg"));
            files[QStringLiteral("set%1.jpg").arg(QString::fromLatin1(k))] =
                sampleBytes(QStringLiteral("sunset.jpg"));
        }
        group = groupOf(std::move(articles));
    }
};

} // namespace

class TestCrashSafety final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedTwentyTimesLosesNothing();
    void partsLeftByAnEndedProcessAreJoined_data();
    void partsLeftByAnEndedProcessAreJoined();
};

void TestCrashSafety::partsLeftByAnEndedProcessAreJoined_data() {
    QTest::addColumn<int>("partsCounted");
    QTest::addColumn<bool>("joinedFileLeft");
    // Part 3 written, the process ended before its row counted it: the row
    // says 2 of 3, every part file is there.
    QTest::newRow("last part not counted") << 2 << false;
    // Ended between the join and the decode: the row says 3 of 3 and not done.
    QTest::newRow("join not decoded") << 3 << true;
}

// The state a killed process leaves, set up directly: the header of part 3
// comes again (its article was never recorded), is fetched once more, and
// storing it joins the file.
void TestCrashSafety::partsLeftByAnEndedProcessAreJoined() {
    QFETCH(int, partsCounted);
    QFETCH(bool, joinedFileLeft);
    PipelineFixture f;
    QByteArray joined;
    for (int n = 1; n <= 3; ++n) {
        const QByteArray text = sampleBytes(QStringLiteral("uu_multi_%1.txt").arg(n));
        joined += text;
        QFile part(f.partsDir() + PartFileName(n, QStringLiteral("sky.txt")));
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(text);
    }
    if (joinedFileLeft) {
        QFile file(f.partsDir() + QStringLiteral("sky.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(joined);
    }
    Database::run(
        f.context.AppDatabase,
        QStringLiteral("INSERT INTO Parts (FileName, FirstFound, LastFound, TotalParts, PartsFound, Done, "
                       "Extension) VALUES ('sky.txt', ?, ?, 3, ?, 0, 'jpg')"),
        {f.env.clock().now(), f.env.clock().now(), partsCounted});

    QVERIFY(f.pipeline->CheckPart(QStringLiteral("sky.jpg"), 3, 3));
    QVERIFY(f.partArrives(QStringLiteral("sky.jpg"), 3, 3, sampleBytes(QStringLiteral("uu_multi_3.txt")),
                          kKindImage));
    QCOMPARE(fileBytes(f.saveDir + QStringLiteral("sky.jpg")), sampleBytes(QStringLiteral("sunset.jpg")));
    QCOMPARE(filesIn(f.partsDir()), QStringList());
    QCOMPARE(f.partsRows(QStringLiteral("sky.txt")), QStringList{QStringLiteral("3 3 1 jpg")});
    QVERIFY(f.env.messages().informations.isEmpty());
}

// After every kill: the database opens and is intact; what the save-to and
// parts directories hold is whole (a finished file, or a part's exact text);
// the next process resumes after the last recorded article, and the only
// article it fetches again is the one that was under work. After the last
// run every file is there, byte for byte.
void TestCrashSafety::killedTwentyTimesLosesNothing() {
    EngineRig rig;
    const Corpus corpus;
    rig.server.groups["alt.binaries.pictures"] = corpus.group;
    rig.server.chunkSize = 512; // an article takes several reads: kills land inside downloads
    rig.server.chunkDelayMs = 4;
    // The scanning process's own world: database, parts and save-to directory.
    const QString dataDir = rig.env.root() + QStringLiteral("/driver");
    const QString saveDir = dataDir + QStringLiteral("/save/");
    QVERIFY(QDir().mkpath(saveDir));
    const QString database = dataDir + QStringLiteral("/Grabwell.mdb");
    int id = 0;
    {
        QSqlDatabase db = Database::openAppDatabase(database, QStringLiteral("setup"));
        Database::UpgradeDatabase(db);
        QSqlQuery row = Database::run(
            db, QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
            {QStringLiteral("alt.binaries.pictures"), saveDir});
        id = row.lastInsertId().toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    const QString partsDir = dataDir + QStringLiteral("/parts/");

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("kill moments from seed %u", seed);
    QRandomGenerator random(seed);

    auto stored = [&]() -> int {
        const QString name = QStringLiteral("check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        int value = -1;
        {
            QSqlDatabase db = Database::openAppDatabase(database, name);
            QSqlQuery check = Database::run(db, QStringLiteral("PRAGMA integrity_check"), {});
            if (check.next() && check.value(0).toString() == QStringLiteral("ok")) {
                QSqlQuery row =
                    Database::run(db, QStringLiteral("SELECT LastMessageID FROM Channel WHERE ID = ?"), {id});
                value = row.next() ? row.value(0).toInt() : -1;
            }
        }
        QSqlDatabase::removeDatabase(name);
        return value;
    };
    auto wholeFilesOnly = [&]() -> QString {
        for (const QString& name : filesIn(saveDir)) {
            const auto expected = corpus.files.find(name);
            if (expected == corpus.files.end() || fileBytes(saveDir + name) != expected->second)
                return saveDir + name;
        }
        for (const QString& name : filesIn(partsDir)) {
            const auto expected = corpus.partTexts.find(name);
            if (expected == corpus.partTexts.end() || fileBytes(partsDir + name) != expected->second)
                return partsDir + name;
        }
        return {};
    };
    // Runs one scanning process; kill() ends it when the moment comes.
    auto runDriver = [&](const std::function<bool()>& killNow) {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(QStringLiteral(GRABWELL_PIPELINE_DRIVER), {dataDir, rig.server.address()});
        const bool started = driver.waitForStarted(5000);
        const bool due = started && waitUntil(killNow, 30000);
        driver.kill(); // SIGKILL to this driver's own PID
        driver.waitForFinished(5000);
        return due;
    };
    auto articlesOf = [&](int connectionsBefore) {
        QList<int> numbers;
        for (int i = 0; i < rig.server.commands.size(); ++i) {
            if (rig.server.commandConnections[i] > connectionsBefore &&
                rig.server.commands[i].startsWith("ARTICLE "))
                numbers << rig.server.commands[i].mid(8).toInt();
        }
        return numbers;
    };
    // The first article asked for, as a header or whole.
    auto firstAskedOf = [&](int connectionsBefore) {
        for (int i = 0; i < rig.server.commands.size(); ++i) {
            const QByteArray& command = rig.server.commands[i];
            if (rig.server.commandConnections[i] > connectionsBefore &&
                (command.startsWith("HEAD ") || command.startsWith("ARTICLE ")))
                return command.mid(command.indexOf(' ') + 1).toInt();
        }
        return -1;
    };

    const int last = corpus.group.last;
    int position = 0;            // LastMessageID after the previous kill
    std::set<int> fetchedBefore; // every article fetched by an earlier process
    int underWork = -1;          // the last article the previous process asked for
    int killsInDownloads = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        QVERIFY2(position < last, "the scan ended before the twentieth kill");
        const int before = rig.server.connectionCount();
        const int delayMs = random.bounded(20, 150);
        QElapsedTimer sinceFirstHead;
        QVERIFY(runDriver([&] {
            if (firstAskedOf(before) < 0)
                return false;
            if (!sinceFirstHead.isValid())
                sinceFirstHead.start();
            return sinceFirstHead.elapsed() >= delayMs;
        }));
        const QString name = QStringLiteral("kill %1 after %2 ms").arg(kill + 1).arg(delayMs);
        // Resumed after the last recorded article.
        QCOMPARE(firstAskedOf(before), position == 0 ? corpus.group.first : position + 1);
        const QList<int> fetched = articlesOf(before);
        // Fetched again only what earlier processes asked for (the article
        // under work and those read ahead of it) and did not record.
        for (const int n : fetched) {
            if (fetchedBefore.count(n))
                QVERIFY2(n > position,
                         qPrintable(name + QStringLiteral(": fetched again: ") + QString::number(n)));
            fetchedBefore.insert(n);
        }
        const int now = stored();
        QVERIFY2(now >= 0, qPrintable(name + QStringLiteral(": database damaged")));
        QVERIFY2(now >= position, qPrintable(name));
        position = now;
        underWork = fetched.isEmpty() ? -1 : fetched.last();
        if (underWork > position)
            ++killsInDownloads;
        const QString broken = wholeFilesOnly();
        QVERIFY2(broken.isEmpty(), qPrintable(name + QStringLiteral(": not whole: ") + broken));
    }
    QVERIFY(killsInDownloads > 0);
    const int done = position - corpus.group.first + 1, total = last - corpus.group.first + 1;

    // The last process scans to the end.
    QVERIFY(runDriver([&] { return stored() == last; }));
    std::map<QString, QByteArray> saved;
    for (const QString& name : filesIn(saveDir))
        saved[name] = fileBytes(saveDir + name);
    QCOMPARE(saved, corpus.files);
    // A process that ended between deleting the parts of a joined file and
    // marking its row done fetches that last part once more and keeps it:
    // a whole part file of a row the stale-parts expiry removes in time.
    const QString broken = wholeFilesOnly();
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    qInfo(
        "case | SIGKILL during a scan, %d times | a scanning process with downloads killed at random moments "
        "(seed %u); "
        "%d kills inside a download, %d of %d articles recorded by then | none: the next process carries on "
        "| the "
        "database opens intact after each kill; the next process resumes after the last recorded article and "
        "fetches again only articles the killed one had asked for and not recorded; save-to and parts "
        "directories hold only whole files; at "
        "the end all %d files byte for byte",
        kKills, seed, killsInDownloads, done, total, int(corpus.files.size()));
}

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
