// The scanning process is killed (SIGKILL) at random moments of a long scan
// with downloads, twenty times over, and started again each time. Against a
// real INN, the kills are followed by what a power cut at that moment would
// do to the files the process had not yet brought to the disk.

#include "ReliabilityRig.h"

#include "pipeline/SampleEncoders.h"
#include "support/DelayProxy.h"
#include "support/InnServer.h"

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
    void killedTwentyTimesLosesNothing_data();
    void killedTwentyTimesLosesNothing();
    void partsLeftByAnEndedProcessAreJoined_data();
    void partsLeftByAnEndedProcessAreJoined();
    void powerCutsLoseNothingRecorded();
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

void TestCrashSafety::killedTwentyTimesLosesNothing_data() {
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    // The articles come over three more connections, many at once.
    QTest::newRow("four connections") << 4;
    QTest::newRow("twenty connections") << 20;
}

// After every kill: the database opens and is intact; what the save-to and
// parts directories hold is whole (a finished file, or a part's exact text);
// the next process resumes after the last recorded article, and the only
// article it fetches again is the one that was under work. After the last
// run every file is there, byte for byte.
void TestCrashSafety::killedTwentyTimesLosesNothing() {
    QFETCH(int, connections);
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GRABWELL_CONNECTIONS"), QString::number(connections));
        driver.setProcessEnvironment(env);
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
    // The lowest article asked for, as a header or whole (with several
    // connections the first to ask need not ask for the first article).
    auto firstAskedOf = [&](int connectionsBefore) {
        int first = -1;
        for (int i = 0; i < rig.server.commands.size(); ++i) {
            const QByteArray& command = rig.server.commands[i];
            if (rig.server.commandConnections[i] > connectionsBefore &&
                (command.startsWith("HEAD ") || command.startsWith("ARTICLE "))) {
                const int article = command.mid(command.indexOf(' ') + 1).toInt();
                first = first < 0 ? article : std::min(first, article);
            }
        }
        return first;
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
    // With several connections each process fetched over more than one.
    std::set<int> fetchingConnections;
    for (int i = 0; i < rig.server.commands.size(); ++i)
        if (rig.server.commands[i].startsWith("ARTICLE "))
            fetchingConnections.insert(rig.server.commandConnections[i]);
    if (connections > 1)
        QVERIFY2(int(fetchingConnections.size()) > kKills + 1,
                 qPrintable(QString::number(fetchingConnections.size())));
    // A process that ended between deleting the parts of a joined file and
    // marking its row done fetches that last part once more and keeps it:
    // a whole part file of a row the stale-parts expiry removes in time.
    const QString broken = wholeFilesOnly();
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    qInfo(
        "case | SIGKILL during a scan, %d times, %d connection(s) | a scanning process with downloads killed "
        "at "
        "random moments "
        "(seed %u); "
        "%d kills inside a download, %d of %d articles recorded by then | none: the next process carries on "
        "| the "
        "database opens intact after each kill; the next process resumes after the last recorded article and "
        "fetches again only articles the killed one had asked for and not recorded; save-to and parts "
        "directories hold only whole files; at "
        "the end all %d files byte for byte",
        kKills, connections, seed, killsInDownloads, done, total, int(corpus.files.size()));
}

namespace {

// yEnc movies in parts, several posted interleaved and shuffled, single-part
// clips between them, and text posts: article n is posts[n - 1].
struct MovieCorpus {
    struct Post {
        QByteArray subject, body;
        QString file;     // the file it makes in the save-to directory; empty for text
        QString partFile; // its part file; empty for a single-part file or text
    };
    std::vector<Post> posts;
    std::map<QString, QByteArray> files;     // save-to directory name -> bytes
    std::map<QString, QByteArray> partTexts; // parts directory name -> bytes

    MovieCorpus() {
        QRandomGenerator random(19);
        quint32 seed = 19;
        auto bytes = [&](qsizetype size) { return SampleEncoders::randomBytes(++seed, size); };
        std::vector<Post> movieParts, clips;
        for (int m = 1; m <= 216; ++m) {
            const QByteArray name = "movie" + QByteArray::number(m).rightJustified(2, '0') + ".mpg";
            const QByteArray data = bytes(8 * 45000 - m * 500);
            const QList<QByteArray> parts = SampleEncoders::yencParts(data, name, 8);
            for (int n = 1; n <= 8; ++n) {
                const QString partFile = PartFileName(n, BaseName(QString::fromLatin1(name)));
                movieParts.push_back({"\"" + name + "\" yEnc (" + QByteArray::number(n) + "/8)", parts[n - 1],
                                      QString::fromLatin1(name), partFile});
                partTexts[partFile] = parts[n - 1];
            }
            files[QString::fromLatin1(name)] = data;
        }
        for (int c = 1; c <= 540; ++c) {
            const QByteArray name = "clip" + QByteArray::number(c).rightJustified(2, '0') + ".mov";
            const QByteArray data = bytes(20000 + c * 500);
            clips.push_back({"\"" + name + "\" yEnc (1/1)",
                             SampleEncoders::yenc(data, name),
                             QString::fromLatin1(name),
                             {}});
            files[QString::fromLatin1(name)] = data;
        }
        // Three movies at a time, their parts shuffled together; a clip and
        // a text post between every few parts.
        size_t clip = 0;
        int text = 0;
        for (size_t first = 0; first < movieParts.size(); first += 24) {
            std::vector<Post> batch(movieParts.begin() + qsizetype(first),
                                    movieParts.begin() + qsizetype(std::min(first + 24, movieParts.size())));
            for (size_t i = batch.size(); i > 1; --i)
                std::swap(batch[i - 1], batch[random.bounded(quint32(i))]);
            for (size_t i = 0; i < batch.size(); ++i) {
                posts.push_back(batch[i]);
                if (i % 3 == 2 && clip < clips.size())
                    posts.push_back(clips[clip++]);
                if (i % 4 == 3)
                    posts.push_back({"Talk " + QByteArray::number(++text), "Just words.\r\n", {}, {}});
            }
        }
        while (clip < clips.size())
            posts.push_back(clips[clip++]);
    }
};

} // namespace

// A scanning process against a real INN is killed at random moments, and
// after each kill every file it had written that no finished flush covers
// is deleted, as a power cut could lose it. After each such cut: the
// database opens intact; whatever it records as done (the stored position,
// the history, the Parts rows' counts and Done) is whole on the disk; and
// what the disk holds is whole. The next process carries on, and the last
// one leaves every file byte for byte.
void TestCrashSafety::powerCutsLoseNothingRecorded() {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    constexpr int kCuts = 15;
    const QByteArray groupName = "alt.binaries.movies.cut";
    InnServer inn;
    const QString failed = inn.start({QString::fromLatin1(groupName)});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const MovieCorpus corpus;
    for (const MovieCorpus::Post& post : corpus.posts) {
        const QString refused = inn.post(groupName, post.subject, post.body);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
    }
    const int last = int(corpus.posts.size());
    // A round trip of 10 ms spreads the scan over a second or two.
    DelayProxy proxy(inn.port(), 10, 5 * 60 * 1000);
    QVERIFY(proxy.port() != 0);

    TestEnvironment env;
    const QString dataDir = env.root() + QStringLiteral("/driver");
    const QString saveDir = dataDir + QStringLiteral("/save/");
    const QString partsDir = dataDir + QStringLiteral("/parts/");
    const QString journal = dataDir + QStringLiteral("/flushed.txt");
    const QString database = dataDir + QStringLiteral("/Grabwell.mdb");
    // A data directory with the group on, saving into its own save/.
    auto setUp = [&](const QString& dir) {
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/save/")));
        {
            QSqlDatabase db =
                Database::openAppDatabase(dir + QStringLiteral("/Grabwell.mdb"), QStringLiteral("setup"));
            Database::UpgradeDatabase(db);
            Database::run(db,
                          QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                          {QString::fromLatin1(groupName), dir + QStringLiteral("/save/")});
        }
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    };
    setUp(dataDir);

    // What the database records, read as the next process would.
    struct Recorded {
        bool intact = false;
        int position = 0;
        QStringList history;
        struct PartsRow {
            QString base, extension;
            int found;
            bool done;
        };
        std::vector<PartsRow> parts;
    };
    auto recorded = [&] {
        Recorded r;
        const QString name = QStringLiteral("check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QSqlDatabase db = Database::openAppDatabase(database, name);
            QSqlQuery check = Database::run(db, QStringLiteral("PRAGMA integrity_check"), {});
            r.intact = check.next() && check.value(0).toString() == QStringLiteral("ok");
            QSqlQuery channel = Database::run(db, QStringLiteral("SELECT LastMessageID FROM Channel"), {});
            r.position = channel.next() ? channel.value(0).toInt() : -1;
            QSqlQuery hist = Database::run(db, QStringLiteral("SELECT FileName FROM Hist"), {});
            while (hist.next())
                r.history << hist.value(0).toString();
            QSqlQuery parts = Database::run(
                db, QStringLiteral("SELECT FileName, Extension, PartsFound, Done FROM Parts"), {});
            while (parts.next())
                r.parts.push_back({parts.value(0).toString(), parts.value(1).toString(),
                                   parts.value(2).toInt(), parts.value(3).toInt() != 0});
        }
        QSqlDatabase::removeDatabase(name);
        return r;
    };
    // The power cut: every file no finished flush has covered goes.
    auto cutPower = [&] {
        QFile file(journal);
        std::set<QString> flushed;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                flushed.insert(QString::fromUtf8(line));
        int lost = 0;
        for (const QString& dir : {saveDir, partsDir})
            for (const QString& name : filesIn(dir))
                if (!flushed.count(dir + name) && QFile::remove(dir + name))
                    ++lost;
        return lost;
    };
    auto whole = [&](const QString& dir, const std::map<QString, QByteArray>& expected, const QString& name) {
        const auto at = expected.find(name);
        return at != expected.end() && QFileInfo(dir + name).isFile() && fileBytes(dir + name) == at->second;
    };
    // Empty when the disk holds everything recorded, and only whole files.
    auto fault = [&](const Recorded& r) -> QString {
        if (!r.intact)
            return QStringLiteral("database damaged");
        for (const QString& name : filesIn(saveDir))
            if (!whole(saveDir, corpus.files, name))
                return QStringLiteral("not whole: ") + saveDir + name;
        for (const QString& name : filesIn(partsDir))
            if (!whole(partsDir, corpus.partTexts, name))
                return QStringLiteral("not whole: ") + partsDir + name;
        for (int n = 1; n <= r.position; ++n) {
            const MovieCorpus::Post& post = corpus.posts[size_t(n - 1)];
            if (post.file.isEmpty() || whole(saveDir, corpus.files, post.file))
                continue;
            if (post.partFile.isEmpty() || !whole(partsDir, corpus.partTexts, post.partFile))
                return QStringLiteral("article %1 recorded, %2 not on the disk").arg(n).arg(post.file);
        }
        for (const QString& name : r.history)
            if (!whole(saveDir, corpus.files, name))
                return QStringLiteral("history names %1, not on the disk").arg(name);
        for (const Recorded::PartsRow& row : r.parts) {
            const QString file = row.base.chopped(4) + QLatin1Char('.') + row.extension;
            if (whole(saveDir, corpus.files, file))
                continue;
            if (row.done)
                return QStringLiteral("%1 done, not on the disk").arg(file);
            int present = 0;
            for (int n = 1; n <= 8; ++n)
                present += whole(partsDir, corpus.partTexts, PartFileName(n, row.base)) ? 1 : 0;
            if (present < row.found)
                return QStringLiteral("%1: %2 parts counted, %3 on the disk")
                    .arg(row.base)
                    .arg(row.found)
                    .arg(present);
        }
        return {};
    };
    // With holdAfter, the process stops inside its flush after that many
    // and makes <dir>/held (see the driver).
    auto runDriverIn = [&](const QString& dir, const std::function<bool()>& killNow, int holdAfter = -1) {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{dir, proxy.address(), dir + QStringLiteral("/flushed.txt")};
        if (holdAfter >= 0)
            args << QString::number(holdAfter);
        driver.start(QStringLiteral(GRABWELL_PIPELINE_DRIVER), args);
        const bool due = driver.waitForStarted(5000) && waitUntil(killNow, 60000);
        driver.kill(); // SIGKILL to this driver's own PID
        driver.waitForFinished(5000);
        return due;
    };
    auto runDriver = [&](const std::function<bool()>& killNow, int holdAfter = -1) {
        return runDriverIn(dataDir, killNow, holdAfter);
    };
    const QString heldMarker = dataDir + QStringLiteral("/held");
    // How long a whole scan takes, in a directory of its own: the cuts come
    // within a fraction of that span, however fast the scan is.
    auto positionIn = [&](const QString& dir) {
        const QString name = QStringLiteral("span-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        int at = -1;
        {
            QSqlDatabase db = Database::openAppDatabase(dir + QStringLiteral("/Grabwell.mdb"), name);
            QSqlQuery channel = Database::run(db, QStringLiteral("SELECT LastMessageID FROM Channel"), {});
            at = channel.next() ? channel.value(0).toInt() : -1;
        }
        QSqlDatabase::removeDatabase(name);
        return at;
    };
    const QString spanDir = env.root() + QStringLiteral("/span");
    setUp(spanDir);
    QElapsedTimer span;
    span.start();
    QVERIFY(runDriverIn(spanDir, [&] { return positionIn(spanDir) == last; }));
    const int spanMs = int(std::max<qint64>(span.elapsed(), 100));

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("kill moments from seed %u", seed);
    QRandomGenerator random(seed);
    int position = 0, cuts = 0, cutsThatLost = 0, lostFiles = 0, cutsInTheScan = 0, cutsAfterProgress = 0;
    int heldCuts = 0, heldCutsThatLost = 0;
    for (; cuts < kCuts && position < last; ++cuts) {
        // The second and the fifth cut come inside a flush, after its files
        // are written and named and before it ends, however loaded the
        // machine is (early, while the scan has files left to write). Every third comes a little after the
        // process's first commit, whenever that is, so that cuts fall where
        // something was recorded; the others at a random moment, mostly
        // before it.
        const bool insideAFlush = cuts == 1 || cuts == 4;
        const bool afterARecord = cuts % 3 == 2;
        const int delayMs = random.bounded(spanMs / 20, spanMs / 8);
        const int pastRecordMs = random.bounded(0, spanMs / 20 + 1);
        QElapsedTimer since;
        since.start();
        qint64 recordedAt = -1;
        QFile::remove(heldMarker);
        QVERIFY(runDriver(
            [&] {
                if (insideAFlush)
                    return QFileInfo::exists(heldMarker);
                if (!afterARecord)
                    return since.elapsed() >= delayMs;
                if (recordedAt < 0 && positionIn(dataDir) > position)
                    recordedAt = since.elapsed();
                return recordedAt >= 0 && since.elapsed() >= recordedAt + pastRecordMs;
            },
            insideAFlush ? int(random.bounded(0, 4)) : -1));
        const int lost = cutPower();
        lostFiles += lost;
        cutsThatLost += lost > 0 ? 1 : 0;
        heldCuts += insideAFlush ? 1 : 0;
        heldCutsThatLost += insideAFlush && lost > 0 ? 1 : 0;
        const Recorded now = recorded();
        const QString problem = fault(now);
        QVERIFY2(
            problem.isEmpty(),
            qPrintable(QStringLiteral("cut %1 after %2 ms: ").arg(cuts + 1).arg(since.elapsed()) + problem));
        QVERIFY(now.position >= position);
        position = now.position;
        cutsInTheScan += position < last ? 1 : 0;
        cutsAfterProgress += position > 0 && position < last ? 1 : 0;
    }
    // The cuts fell inside the scan, where files were written and not yet
    // flushed, one at least after something was recorded.
    QVERIFY(cutsInTheScan >= kCuts / 2);
    QVERIFY(cutsAfterProgress >= 1);
    QVERIFY(heldCuts > 0);
    QCOMPARE(heldCutsThatLost, heldCuts);
    const int reached = position;

    // The last process scans to the end; a cut after it loses nothing.
    QVERIFY(runDriver([&] { return recorded().position == last; }));
    QCOMPARE(cutPower(), 0);
    const QString problem = fault(recorded());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    std::map<QString, QByteArray> saved;
    for (const QString& name : filesIn(saveDir))
        saved[name] = fileBytes(saveDir + name);
    QCOMPARE(saved, corpus.files);
    qInfo("case | SIGKILL and a power cut, %d times | a scanning process against INN (10 ms round trip) "
          "killed at random moments (seed %u), %d of them inside the scan, then every file no finished flush "
          "covered deleted: %d files in %d of the cuts (%d held inside a flush, between its writes and its "
          "end); %d of %d articles recorded by the last cut | none: the "
          "next process carries on | after each cut the database opens intact and everything it records as "
          "done (position, history, parts counted, done) is whole on the disk; at the end all %d files byte "
          "for byte",
          cuts, seed, cutsInTheScan, lostFiles, cutsThatLost, heldCuts, reached, last,
          int(corpus.files.size()));
}

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
