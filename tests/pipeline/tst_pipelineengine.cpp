#include "PipelineEngineRig.h"

#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <unistd.h>

using L = ScanLabel;

namespace {

constexpr int kWait = 20000;

// The engine with the pipeline in it, as a scan run holds them, against the fake server.
struct PipelineRig : PipelineEngineRig {
    // Runs until every group's position has reached its last article, then stops.
    void runUntil(const std::map<int, int>& lastArticles) {
        engine->Scan_Click();
        auto allSeen = [&] {
            for (const auto& [id, last] : lastArticles) {
                if (rig.lastMessageID(id).toInt() != last)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allSeen(), kWait);
        engine->cbStopNow_Click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::Idle, kWait);
    }
    QStringList articlesFetched() const {
        QStringList fetched;
        for (int i = 0; i < rig.server.commands.size(); ++i) {
            if (rig.server.commands[i].startsWith("ARTICLE "))
                fetched << QString::fromLatin1(rig.server.commands[i]);
        }
        return fetched;
    }
};

} // namespace

class TestPipelineEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runSavesEveryWantedFileAndNothingElse();
    void runTellsWhatHappenedInOrder();
    void statusLinesInTheOrderThingsHappened();
    void fullDiskEndsTheRunAndTheFileIsFetchedNextTime();
    void vanishedSaveDirectoryEndsTheRun();
    void subjectInLatin1NamesTheFile();
    void headerStepFailureSkipsThePost();
};

// Two groups; the parts of film.mpg and sky.jpg are spread over both and
// arrive out of order; a repost, an advertisement, a damaged article and a
// part numbered 0 are among them.
void TestPipelineEngine::runSavesEveryWantedFileAndNothingElse() {
    PipelineRig p;
    const QString none;
    p.rig.server.groups["alt.binaries.pictures"] = groupOf({
        samplePost(1, "Hello everyone", none),
        samplePost(2, "sunset.jpg", QStringLiteral("uu_single.txt")),
        samplePost(3, "\"film.mpg\" yEnc (2/3)", QStringLiteral("yenc_multi_2.txt")),
        samplePost(4, "beach.gif", QStringLiteral("bare_base64.txt"), {"Content-Transfer-Encoding: base64"}),
        samplePost(5, "\"film.mpg\" yEnc (3/3)", QStringLiteral("yenc_multi_3.txt")),
        samplePost(6, "Get Grabwell now girl.jpg", QStringLiteral("uu_single.txt")),
        samplePost(7, "sky.jpg (1/3)", QStringLiteral("uu_multi_1.txt")),
        samplePost(8, "clip.mpg", QStringLiteral("yenc_single.txt")),
    });
    p.rig.server.groups["alt.binaries.movies"] = groupOf({
        samplePost(11, "sky.jpg (3/3)", QStringLiteral("uu_multi_3.txt")),
        samplePost(12, "\"film.mpg\" yEnc (1/3)", QStringLiteral("yenc_multi_1.txt")),
        samplePost(13, "SUNSET.JPG", QStringLiteral("uu_single.txt")),
        samplePost(14, "sky.jpg (2/3)", QStringLiteral("uu_multi_2.txt")),
        samplePost(15, "broken.jpg", QStringLiteral("broken_yenc_crc.txt")),
        samplePost(16, "sky.jpg (2/3)", QStringLiteral("uu_multi_2.txt")),
        samplePost(17, "pic.jpg (0/4)", QStringLiteral("uu_multi_1.txt")),
    });
    const int pictures = p.rig.addGroup(QStringLiteral("alt.binaries.pictures"));
    const int movies = p.rig.addGroup(QStringLiteral("alt.binaries.movies"));
    p.rig.app.AppSettings.RotateGroupsOn =
        false; // one group after the other: the last part decides the directory
    p.make();
    p.runUntil({{pictures, 8}, {movies, 17}});

    const QString a = p.saveDir(pictures), b = p.saveDir(movies);
    QCOMPARE(filesIn(a), (QStringList{QStringLiteral("beach.gif"), QStringLiteral("clip.mpg"),
                                      QStringLiteral("sunset.jpg")}));
    QCOMPARE(filesIn(b), (QStringList{QStringLiteral("film.mpg"), QStringLiteral("sky.jpg")}));
    QCOMPARE(fileBytes(a + QStringLiteral("sunset.jpg")), sampleBytes(QStringLiteral("sunset.jpg")));
    QCOMPARE(fileBytes(a + QStringLiteral("beach.gif")), sampleBytes(QStringLiteral("beach.gif")));
    QCOMPARE(fileBytes(a + QStringLiteral("clip.mpg")), sampleBytes(QStringLiteral("clip.mpg")));
    QCOMPARE(fileBytes(b + QStringLiteral("film.mpg")), sampleBytes(QStringLiteral("clip.mpg")));
    QCOMPARE(fileBytes(b + QStringLiteral("sky.jpg")), sampleBytes(QStringLiteral("sunset.jpg")));
    QCOMPARE(filesIn(p.rig.app.AppSettings.PartsDir), QStringList());

    QCOMPARE(p.articlesFetched(), (QStringList{QStringLiteral("ARTICLE 2"), QStringLiteral("ARTICLE 3"),
                                               QStringLiteral("ARTICLE 4"), QStringLiteral("ARTICLE 5"),
                                               QStringLiteral("ARTICLE 7"), QStringLiteral("ARTICLE 8"),
                                               QStringLiteral("ARTICLE 11"), QStringLiteral("ARTICLE 12"),
                                               QStringLiteral("ARTICLE 14"), QStringLiteral("ARTICLE 15")}));
    QCOMPARE(p.pictures.label(PipelineLabel::lbImagesSaved), QStringLiteral("3"));
    QCOMPARE(p.pictures.label(PipelineLabel::lbMoviesSaved), QStringLiteral("2"));
    QCOMPARE(p.pictures.label(PipelineLabel::lbPartsSaved), QStringLiteral("6"));
    QCOMPARE(p.pictures.label(PipelineLabel::lbDupes), QStringLiteral("2"));
    // Told in the message window, which holds nothing up.
    QCOMPARE(p.rig.env.messages().informations, QStringList());
    QCOMPARE(p.rig.view.errBox,
             QStringList{QStringLiteral("GotArticle\n\n20012 - CRC error in the decoded data")});
    const QStringList status2 = p.rig.view.history[L::lbStatus2];
    QVERIFY(status2.contains(QStringLiteral("Downloading: film.mpg (part 2 of 3)")));
    QVERIFY(status2.contains(QStringLiteral("Downloading: beach.gif")));
    QVERIFY(status2.contains(QStringLiteral("Finished downloading sky.jpg")));
    QVERIFY(p.rig.view.history[L::lbPartsLeft].contains(QStringLiteral("(Last part!)")));

    QSqlQuery hist = Database::run(
        p.rig.app.AppDatabase,
        QStringLiteral("SELECT FileName, FileSize, NoOfTimesFound FROM Hist ORDER BY FileName"));
    QStringList rows;
    while (hist.next())
        rows << hist.value(0).toString() + QLatin1Char(' ') + hist.value(1).toString() + QLatin1Char(' ') +
                    hist.value(2).toString();
    QCOMPARE(rows, (QStringList{QStringLiteral("beach.gif 824 1"), QStringLiteral("clip.mpg 4000 1"),
                                QStringLiteral("sunset.jpg 5742 2")}));
    QCOMPARE(p.posts->fields().BytesSaved,
             qint64(824 + 4000 + 5742 + sampleBytes(QStringLiteral("yenc_multi_1.txt")).size() +
                    sampleBytes(QStringLiteral("yenc_multi_2.txt")).size() +
                    sampleBytes(QStringLiteral("yenc_multi_3.txt")).size() +
                    sampleBytes(QStringLiteral("uu_multi_1.txt")).size() +
                    sampleBytes(QStringLiteral("uu_multi_2.txt")).size() +
                    sampleBytes(QStringLiteral("uu_multi_3.txt")).size()));
}

// A save-to directory on a 4 KiB disk: the 5742-byte picture does not fit.
// The run ends with "Disk full.", nothing half-written stays, and the
// article is not recorded (nor anything since the last commit), so the next

// What the view is told of a run, as events rather than texts: each article
// examined in turn, each part stored, each file saved, and the run's end once.
void TestPipelineEngine::runTellsWhatHappenedInOrder() {
    PipelineRig p;
    p.rig.server.groups["alt.binaries.pictures"] = groupOf({
        samplePost(21, "sky.jpg (2/3)", QStringLiteral("uu_multi_2.txt")),
        samplePost(22, "sunset.jpg", QStringLiteral("uu_single.txt")),
        samplePost(23, "sky.jpg (1/3)", QStringLiteral("uu_multi_1.txt")),
        samplePost(24, "Hello everyone", QString()),
        samplePost(25, "sky.jpg (3/3)", QStringLiteral("uu_multi_3.txt")),
    });
    const int group = p.rig.addGroup(QStringLiteral("alt.binaries.pictures"));
    p.make();
    p.runUntil({{group, 25}});

    const QString dir = p.saveDir(group);
    QCOMPARE(p.rig.view.examined, (QList<std::int64_t>{0, 1, 2, 3, 4}));
    QCOMPARE(
        p.rig.view.partsStored,
        (QStringList{
            QStringLiteral("sky.jpg 2/3 %1").arg(sampleBytes(QStringLiteral("uu_multi_2.txt")).size()),
            QStringLiteral("sky.jpg 1/3 %1").arg(sampleBytes(QStringLiteral("uu_multi_1.txt")).size()),
            QStringLiteral("sky.jpg 3/3 %1").arg(sampleBytes(QStringLiteral("uu_multi_3.txt")).size())}));
    QCOMPARE(p.rig.view.filesSaved,
             (QStringList{dir + QStringLiteral("sunset.jpg"), dir + QStringLiteral("sky.jpg")}));
    QCOMPARE(p.rig.view.runsEnded, 1);
    // The window's texts are made from the same events.
    QCOMPARE(p.rig.view.label(L::lbStatus), QStringLiteral("Not scanning."));
    QVERIFY(p.rig.view.history[L::lbStatus].contains(QStringLiteral("4 articles in group. Currently on 5.")));
    QVERIFY(p.rig.view.history[L::lbStatus2].contains(QStringLiteral("Finished downloading sky.jpg")));
}

// Files saved off the engine's thread: each "Finished downloading" still
// comes before the next download's line and before the rest between rounds,
// which the status line tells; the skipped articles and refused names are
// counted where the window shows them.
void TestPipelineEngine::statusLinesInTheOrderThingsHappened() {
    PipelineRig p;
    p.rig.server.groups["alt.binaries.pictures"] = groupOf({
        samplePost(31, "sunset.jpg", QStringLiteral("uu_single.txt")),
        samplePost(32, "sky.jpg (1/3)", QStringLiteral("uu_multi_1.txt")),
        samplePost(33, "Gone", QString()),
        samplePost(34, "sky.jpg (2/3)", QStringLiteral("uu_multi_2.txt")),
        samplePost(35, "..jpg", QStringLiteral("uu_single.txt")),
        samplePost(36, "sky.jpg (3/3)", QStringLiteral("uu_multi_3.txt")),
        samplePost(37, "beach.gif", QStringLiteral("bare_base64.txt"), {"Content-Transfer-Encoding: base64"}),
    });
    p.rig.server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "HEAD 33")
            return FakeReply::line("423 No article with that number");
        return std::nullopt;
    };
    p.rig.addGroup(QStringLiteral("alt.binaries.pictures"));
    p.rig.app.AppSettings.RotateGroupsOn = false;
    p.make().Scan_Click();
    // The first round found them; the second finds nothing and rests.
    QTRY_VERIFY_WITH_TIMEOUT(p.engine->idleWaiting(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(p.rig.view.filesSaved.size(), 3, kWait);
    p.engine->Timer_Timer();

    // Each line as it was shown, a step's "Not downloading." between groups aside.
    const QStringList& shown = p.rig.view.history[L::lbStatus2];
    QStringList downloads;
    for (const QString& line : shown) {
        if (line.startsWith(QStringLiteral("Downloading: ")) || line.startsWith(QStringLiteral("Finished ")))
            downloads << line;
    }
    QCOMPARE(downloads, (QStringList{QStringLiteral("Downloading: sunset.jpg"),
                                     QStringLiteral("Finished downloading sunset.jpg"),
                                     QStringLiteral("Downloading: sky.jpg (part 1 of 3)"),
                                     QStringLiteral("Downloading: sky.jpg (part 2 of 3)"),
                                     QStringLiteral("Downloading: sky.jpg (part 3 of 3)"),
                                     QStringLiteral("Finished downloading sky.jpg"),
                                     QStringLiteral("Downloading: beach.gif"),
                                     QStringLiteral("Finished downloading beach.gif")}));
    // The rest began after the last file was told.
    QVERIFY(shown.lastIndexOf(QStringLiteral("Finished downloading beach.gif")) <
            shown.lastIndexOf(QStringLiteral("Not downloading.")));
    QCOMPARE(shown.last(), QStringLiteral("Not downloading."));
    QCOMPARE(p.rig.view.label(L::lbStatus), QStringLiteral("Waiting for new posts. Next check in 1:00"));
    QCOMPARE(p.rig.view.label(L::lbTimer), QStringLiteral("No new posts. Next check in 1:00"));
    QCOMPARE(p.rig.view.label(L::lbSkipped), QStringLiteral("1"));
    QCOMPARE(p.pictures.label(PipelineLabel::lbRefused), QStringLiteral("1"));

    // The rest over, the next round begins: the status line says so.
    p.rig.env.clock().advanceSeconds(60);
    p.engine->Timer_Timer();
    QCOMPARE(p.rig.view.label(L::lbStatus), QStringLiteral("Checking for new posts."));
    p.engine->cbStopNow_Click();
    QTRY_COMPARE_WITH_TIMEOUT(p.rig.context().State, SessionState::Idle, kWait);
}

// run fetches it again.
void TestPipelineEngine::fullDiskEndsTheRunAndTheFileIsFetchedNextTime() {
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    PipelineRig p;
    p.rig.server.groups["alt.binaries.pictures"] = groupOf({
        samplePost(1, "beach.gif", QStringLiteral("mime_base64.txt")),
        samplePost(2, "sunset.jpg", QStringLiteral("uu_single.txt")),
        samplePost(3, "later.jpg", QStringLiteral("uu_single.txt")),
    });
    const int id = p.rig.addGroup(QStringLiteral("alt.binaries.pictures"));
    const QString dir = p.saveDir(id);
    SmallDisk disk(dir, QStringLiteral("4k"));
    if (!disk.mounted())
        QSKIP("tmpfs cannot be mounted here");
    p.make();
    p.engine->Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(p.rig.view.errBox.value(0).section(u'\n', 0, 0), QStringLiteral("Disk full."),
                              kWait);
    // Which disk, and what to do.
    QVERIFY2(p.rig.view.errBox.value(0).contains(QStringLiteral("The disk that holds ") + dir),
             qPrintable(p.rig.view.errBox.value(0)));
    QTRY_COMPARE_WITH_TIMEOUT(p.rig.context().State, SessionState::Idle, kWait);
    // The picture read ahead after it may have met the full disk too, before
    // the run ended: told the same way.
    for (const QString& told : std::as_const(p.rig.view.errBox))
        QCOMPARE(told, p.rig.view.errBox.value(0));
    QVERIFY(!p.rig.app.Scanning);
    // beach.gif fits alone; decoded beside sunset.jpg, it may have met the
    // full disk too. Whatever is there is whole, and nothing after it is
    // recorded.
    const QStringList saved = filesIn(dir);
    QVERIFY2(saved.isEmpty() || saved == QStringList{QStringLiteral("beach.gif")},
             qPrintable(saved.join(QLatin1Char(' '))));
    if (!saved.isEmpty())
        QCOMPARE(fileBytes(dir + QStringLiteral("beach.gif")), sampleBytes(QStringLiteral("beach.gif")));
    QVERIFY(p.rig.lastMessageID(id).toInt() <= (saved.isEmpty() ? 0 : 1));
    // The run asked for 1 and 2; what was read ahead of them is not saved.
    QCOMPARE(p.articlesFetched().mid(0, 2),
             (QStringList{QStringLiteral("ARTICLE 1"), QStringLiteral("ARTICLE 2")}));
    QSqlQuery hist = Database::run(p.rig.app.AppDatabase, QStringLiteral("SELECT COUNT(*) FROM Hist"));
    QVERIFY(hist.next());
    QVERIFY(hist.value(0).toInt() <= (saved.isEmpty() ? 0 : 1));
}

// The save-to directory disappears while the article is on its way.
void TestPipelineEngine::vanishedSaveDirectoryEndsTheRun() {
    PipelineRig p;
    p.rig.server.groups["alt.binaries.pictures"] =
        groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt"))});
    const int id = p.rig.addGroup(QStringLiteral("alt.binaries.pictures"));
    const QString dir = p.saveDir(id);
    p.rig.server.script = [dir](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command.startsWith("ARTICLE "))
            QDir(dir).removeRecursively();
        return std::nullopt;
    };
    p.make();
    p.engine->Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(p.rig.view.errBox,
                              QStringList{QStringLiteral("Sorry, can't find ") + dir + QStringLiteral(".")},
                              kWait);
    QTRY_COMPARE_WITH_TIMEOUT(p.rig.context().State, SessionState::Idle, kWait);
    // The stored position stays before the article (none, or 0 once the
    // scan's rest has committed the positions held before it): the next run
    // fetches it again.
    QVERIFY2(p.rig.lastMessageID(id).toLongLong() < 1, qPrintable(p.rig.lastMessageID(id).toString()));
}

// A subject that is not UTF-8 (here Latin-1) still names a file, read as Latin-1.
void TestPipelineEngine::subjectInLatin1NamesTheFile() {
    PipelineRig p;
    p.rig.server.groups["alt.binaries.pictures"] = groupOf({
        samplePost(1, "Caf\xe9 \"d\xe9j\xe0.jpg\" (1/2)", QStringLiteral("uu_multi_1.txt")),
        samplePost(2, "Caf\xe9 \"d\xe9j\xe0.jpg\" (2/2)",
                   QString()), // replaced below: the rest of the uuencoded picture
        samplePost(3, "na\xefve.gif", QStringLiteral("bare_base64.txt")),
    });
    p.rig.server.groups["alt.binaries.pictures"].articles[1].body =
        sampleBytes(QStringLiteral("uu_multi_2.txt")) + sampleBytes(QStringLiteral("uu_multi_3.txt"));
    const int id = p.rig.addGroup(QStringLiteral("alt.binaries.pictures"));
    p.make();
    p.runUntil({{id, 3}});
    const QString dir = p.saveDir(id);
    QCOMPARE(filesIn(dir),
             (QStringList{QStringLiteral("d\u00e9j\u00e0.jpg"), QStringLiteral("na\u00efve.gif")}));
    QCOMPARE(fileBytes(dir + QStringLiteral("d\u00e9j\u00e0.jpg")),
             sampleBytes(QStringLiteral("sunset.jpg")));
    QCOMPARE(fileBytes(dir + QStringLiteral("na\u00efve.gif")), sampleBytes(QStringLiteral("beach.gif")));
    QCOMPARE(filesIn(p.rig.app.AppSettings.PartsDir), QStringList());
}

// GotHeader fails for one post (table Parts is gone, so CheckPart cannot
// look the part up): told in the message window, the post recorded as
// handled, and the scan goes on with the next one.
void TestPipelineEngine::headerStepFailureSkipsThePost() {
    PipelineRig p;
    p.rig.server.groups["alt.binaries.pictures"] = groupOf({
        samplePost(1, "sky.jpg (1/3)", QStringLiteral("uu_multi_1.txt")),
        samplePost(2, "sunset.jpg", QStringLiteral("uu_single.txt")),
    });
    const int id = p.rig.addGroup(QStringLiteral("alt.binaries.pictures"));
    Database::run(p.rig.app.AppDatabase, QStringLiteral("DROP TABLE Parts"));
    p.make();
    p.runUntil({{id, 2}});
    QCOMPARE(p.rig.view.errBox.size(), 1);
    QVERIFY2(p.rig.view.errBox.first().startsWith(QStringLiteral("GotHeader\n\n")),
             qPrintable(p.rig.view.errBox.first()));
    QCOMPARE(p.rig.env.messages().informations, QStringList());
    QCOMPARE(p.articlesFetched(), QStringList{QStringLiteral("ARTICLE 2")});
    QCOMPARE(filesIn(p.saveDir(id)), QStringList{QStringLiteral("sunset.jpg")});
}

QTEST_MAIN(TestPipelineEngine)
#include "tst_pipelineengine.moc"
