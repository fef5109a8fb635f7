// The news client's read-ahead, of headers and of whole articles, is
// invisible to the engine: the same scan of a scripted server, whose errors
// fall inside the read-ahead window, gives the same status texts, messages,
// stored position, history and saved files with any depth as with none.
#include "pipeline/PipelineFakes.h"
#include "pipeline/SampleEncoders.h"

#include "engine/EngineRig.h"
#include "perf/CyclingRun.h"
#include "pipeline/BinaryPostHandler.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

namespace {

const QByteArray kGroup = "alt.binaries.readahead";

QByteArray bytes(int seed, int size) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
    return data;
}

// 24 articles: text between single-part and multi-part files in yEnc,
// uuencode and Base64.
FakeGroup corpus() {
    const QByteArray clip = bytes(1, 9000), reel = bytes(2, 20000), film = bytes(3, 16000),
                     shot = bytes(4, 3000);
    const QList<QByteArray> reelParts = SampleEncoders::uuencodeParts(reel, "reel.avi", 3);
    const QList<QByteArray> filmParts = SampleEncoders::yencParts(film, "film.mpg", 2);
    const QList<std::pair<QByteArray, QByteArray>> posts{
        {"Hello all", "Anyone here?\r\n"},
        {"\"clip.mpg\" yEnc (1/1)", SampleEncoders::yenc(clip, "clip.mpg")},
        {"Re: Hello all", "Yes.\r\n"},
        {"reel.avi (1/3)", reelParts[0]},
        {"lost one", "never served\r\n"}, // 5: HEAD refused
        {"reel.avi (2/3)", reelParts[1]},
        {"Question", "How do I join files?\r\n"},
        {"shot.mov", SampleEncoders::base64(shot)},
        {"\"film.mpg\" yEnc (1/2)", filmParts[0]},
        {"gone", "expired\r\n"},                   // 10: HEAD refused, other code
        {"\"film.mpg\" yEnc (2/2)", filmParts[1]}, // 11: ARTICLE refused on the third connection
        {"reel.avi (3/3)", reelParts[2]},
    };
    FakeGroup group;
    group.first = 1;
    std::int64_t number = 0;
    for (const auto& [subject, body] : posts)
        group.articles.push_back({++number, subject, body, "poster@example.com", {}, -1});
    while (number < 24) {
        ++number;
        group.articles.push_back({number,
                                  "Chatter " + QByteArray::number(number),
                                  "More words.\r\n",
                                  "poster@example.com",
                                  {},
                                  -1});
    }
    group.last = number;
    return group;
}

// What a person or a later run can see of one scan.
struct Seen {
    std::map<ScanLabel, QStringList> statusTexts;
    QStringList errBox;
    QStringList informations;
    QVariant lastMessageID;
    QStringList history;
    QStringList parts;
    std::map<QString, QByteArray> saved;
    // The header after the refused one was asked for before the article
    // before it: the refusal fell inside the read-ahead window.
    bool headerAhead = false;
    // Article 11 was asked for whole ahead, refused, and its header asked for after.
    bool refusedWholeAhead = false;
    // Article 2 came whole without its header asked for.
    bool cameWhole = false;
    QString imagesSaved, moviesSaved, partsSaved, bytesSaved;
};

// depth 0: no read-ahead at all; wholeBytes 0: headers only.
Seen scan(int depth, qint64 wholeBytes) {
    EngineRig rig;
    rig.server.groups[kGroup] = corpus();
    // Refused headers and articles are skipped on the one connection,
    // whatever was read ahead.
    auto groupsOn = std::make_shared<std::map<int, int>>();
    rig.server.script = [groupsOn](const QByteArray& command, int connection) -> std::optional<FakeReply> {
        if (command == "HEAD 5")
            return FakeReply::line("430 no such article");
        if (command == "HEAD 10")
            return FakeReply::line("423 no article with that number");
        if (command == "ARTICLE 11")
            return FakeReply::line("430 no such article");
        // The group is done with: the engine selects it again on the same
        // connection (a reconnection starts a connection of its own). No
        // answer ends the run at the same point each time.
        if (command.startsWith("GROUP ") && ++(*groupsOn)[connection] == 2)
            return FakeReply{"", FakeReply::After::Silence, 0, 0};
        return std::nullopt;
    };
    const int id = rig.addGroup(QString::fromLatin1(kGroup));
    rig.app.AppSettings.RotateGroupsOn = false;
    FakePipelineView viewer;
    rig.site = std::make_unique<NewsgroupTable>(rig.app.DatabasePath(),
                                                QStringLiteral("site-readahead-") + QString::number(depth));
    rig.engine = std::make_unique<ScanEngine>(rig.app, *rig.site, rig.view);
    ScanEngine& engine = *rig.engine;
    BinaryPostHandler posts(rig.app, engine, viewer);
    engine.setReadAhead(depth);
    if (wholeBytes == 0)
        engine.setWholeArticleHint({});
    else
        engine.setArticleReadAheadBytes(wholeBytes);

    engine.Scan_Click();
    // The stored position reaches the end once the files before it are saved.
    const bool done = waitUntil([&] {
        return std::any_of(groupsOn->cbegin(), groupsOn->cend(),
                           [](const auto& entry) { return entry.second == 2; }) &&
               rig.lastMessageID(id).toInt() == 24;
    });
    Seen seen;
    if (!done)
        return seen;
    posts.flushWrites(); // the joins under way, as at the end of a run
    for (const auto& [label, texts] : rig.view.history) {
        // Byte counts, rates and the overview's progress follow how the
        // replies happen to be cut into packets.
        if (label == ScanLabel::lbBytes || label == ScanLabel::lbThroughput ||
            label == ScanLabel::lbPeakThroughput)
            continue;
        QStringList kept;
        for (const QString& text : texts)
            if (!text.startsWith(QStringLiteral("Downloading headers: ")))
                kept << QString(text).replace(rig.server.address(), QStringLiteral("<server>"));
        // Files are saved off the window's thread: when a file's texts come
        // between the next article's follows how fast the disk is.
        kept.sort();
        seen.statusTexts[label] = kept;
    }
    seen.errBox = rig.view.errBox + viewer.errBox;
    seen.informations = rig.env.messages().informations;
    seen.lastMessageID = rig.lastMessageID(id);
    QSqlQuery hist = Database::run(
        rig.app.AppDatabase, QStringLiteral("SELECT FileName, NoOfTimesFound FROM Hist ORDER BY FileName"));
    while (hist.next())
        seen.history << hist.value(0).toString() + QLatin1Char(' ') + hist.value(1).toString();
    QSqlQuery parts =
        Database::run(rig.app.AppDatabase,
                      QStringLiteral("SELECT FileName, PartsFound, Done FROM Parts ORDER BY FileName"));
    while (parts.next())
        seen.parts << parts.value(0).toString() + QLatin1Char(' ') + parts.value(1).toString() +
                          QLatin1Char(' ') + parts.value(2).toString();
    QDirIterator files(rig.env.root(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.contains(QStringLiteral("/save/")) && !path.contains(QStringLiteral("/parts/")))
            continue;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        seen.saved[path.mid(rig.env.root().size())] =
            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
    }
    const QList<QByteArray>& sent = rig.server.commands;
    seen.headerAhead = sent.indexOf("HEAD 10") < sent.indexOf("ARTICLE 9");
    seen.refusedWholeAhead =
        sent.contains("ARTICLE 11") && sent.indexOf("ARTICLE 11") < sent.indexOf("HEAD 11");
    seen.cameWhole = sent.contains("ARTICLE 2") && !sent.contains("HEAD 2");
    seen.imagesSaved = viewer.label(PipelineLabel::lbImagesSaved);
    seen.moviesSaved = viewer.label(PipelineLabel::lbMoviesSaved);
    seen.partsSaved = viewer.label(PipelineLabel::lbPartsSaved);
    seen.bytesSaved = viewer.label(PipelineLabel::lbBytesSaved);
    return seen;
}

} // namespace

class TestReadAhead : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameAsWithout_data();
    void sameAsWithout();
    void cyclingKeepsWhatWasReadAhead();
};

void TestReadAhead::sameAsWithout_data() {
    QTest::addColumn<int>("depth");
    QTest::addColumn<qint64>("wholeBytes");
    QTest::newRow("headers, 1") << 1 << qint64(0);
    QTest::newRow("headers, 3") << 3 << qint64(0);
    QTest::newRow("headers, whole batch") << 101 << qint64(0);
    // Every article of this corpus counts as the smallest cost.
    QTest::newRow("articles, one at a time") << 101 << qint64(1);
    QTest::newRow("articles, three") << 3 << NewsClient::kMinArticleCost * 3;
    QTest::newRow("articles, default") << 101 << NewsClient::kDefaultArticleReadAheadBytes;
}

void TestReadAhead::sameAsWithout() {
    QFETCH(int, depth);
    QFETCH(qint64, wholeBytes);
    const Seen without = scan(0, 0);
    QCOMPARE(without.lastMessageID, QVariant(24));
    // The run itself is what the errors make of it: the files saved, the
    // refused article and the refused headers skipped silently, on the one
    // connection.
    QCOMPARE(without.saved.size(), size_t(4)); // clip.mpg, reel.avi, shot.mov, film.mpg
    QVERIFY2(without.errBox.isEmpty(), qPrintable(without.errBox.join(QStringLiteral("|"))));

    QVERIFY(!without.headerAhead);
    QVERIFY(!without.refusedWholeAhead);
    QVERIFY(!without.cameWhole);

    const Seen with = scan(depth, wholeBytes);
    if (wholeBytes == 0) {
        QVERIFY(with.headerAhead);
    } else {
        QVERIFY(with.refusedWholeAhead);
        QVERIFY(with.cameWhole);
    }
    for (const auto& [label, texts] : without.statusTexts) {
        const QStringList other = with.statusTexts.count(label) ? with.statusTexts.at(label) : QStringList();
        if (other != texts)
            qWarning() << "label" << int(label) << "without read-ahead:" << texts << "with:" << other;
    }
    QCOMPARE(with.statusTexts, without.statusTexts);
    QCOMPARE(with.errBox, without.errBox);
    QCOMPARE(with.informations, without.informations);
    QCOMPARE(with.lastMessageID, without.lastMessageID);
    QCOMPARE(with.history, without.history);
    QCOMPARE(with.parts, without.parts);
    QCOMPARE(with.saved, without.saved);
    QCOMPARE(with.imagesSaved, without.imagesSaved);
    QCOMPARE(with.moviesSaved, without.moviesSaved);
    QCOMPARE(with.partsSaved, without.partsSaved);
    QCOMPARE(with.bytesSaved, without.bytesSaved);
}

// With the default cycling (on, 5 files) over three groups the engine
// leaves each group with whole articles read ahead; they are used when it
// comes back, never asked for again.
void TestReadAhead::cyclingKeepsWhatWasReadAhead() {
    const CyclingRun run = runCycling(24);
    QVERIFY(run.finished);
    QCOMPARE(run.askedAgain, 0);
    QCOMPARE(run.saved, run.posts);
    qInfo("three groups of 24 posts, cycling every 5 files: %lld bytes sent for %lld used (%.3f)", run.sent,
          run.distinct, run.ratio());
}

QTEST_MAIN(TestReadAhead)
#include "tst_readahead.moc"
