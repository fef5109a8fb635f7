#include "FileProbes.h"
#include "PipelineFixture.h"
#include "SampleEncoders.h"
#include "ViewerFakes.h"

#include "pipeline/FlushGroup.h"
#include "pipeline/PartsMove.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace {

// A yEnc file of random bytes, and its parts.
struct YencFileParts {
    QByteArray data;
    QList<QByteArray> parts;
    YencFileParts(quint32 seed, qsizetype size, const QByteArray& name, int count)
        : data(SampleEncoders::randomBytes(seed, size))
        , parts(SampleEncoders::yencParts(data, name, count)) {}
};

} // namespace

class TestMultiPart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void names_data();
    void names();
    void lifeOfAThreePartFile();
    void lastPartIsJoinedOffTheThread();
    void decodesRunTogetherAndAreToldInTurn();
    void yencDecodeThreadIntoAMovie();
    void rowDecidesTheNumberOfParts();
    void bookkeepingLooksOnlyAtTheStoredParts_data();
    void bookkeepingLooksOnlyAtTheStoredParts();
    void sameBaseNameIsOneFile();
    void aStrangersYencPartKeepsApart_data();
    void aStrangersYencPartKeepsApart();
    void aYencPartOfAnotherSplitKeepsApart();
    void yencPartsAreDecodedInPlace_data();
    void yencPartsAreDecodedInPlace();
    void aYencPartThatDoesNotFitIsTold_data();
    void aYencPartThatDoesNotFitIsTold();
    void partFileIsTheTextByteForByte();
    void aPartThatCannotBeReadIsToldAndThePartsStay();
    void partsMoveReplacesAnEarlierMovesLeftover();
    void deletePartsReportsAMissingPart();
    void missingPartsDirectoryEndsTheRun();
    void missingSaveDirectoryEndsTheRunAndKeepsTheParts();
    void fullSaveDiskEndsTheRunAndLeavesNoFile();
};

void TestMultiPart::names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("partNo");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("partFile");
    // The base name is what stands before the first dot, plus .txt, and the extension is all that
    // follows that dot. So my.cat.gif gives my.txt and cat.gif, not my.cat.txt and gif.
    QTest::newRow("plain") << QStringLiteral("sunset.jpg") << 3 << QStringLiteral("sunset.txt")
                           << QStringLiteral("jpg") << QStringLiteral("003sunset.txt");
    QTest::newRow("two dots") << QStringLiteral("my.cat.gif") << 12 << QStringLiteral("my.txt")
                              << QStringLiteral("cat.gif") << QStringLiteral("012my.txt");
    QTest::newRow("three digits") << QStringLiteral("a.mpg") << 123 << QStringLiteral("a.txt")
                                  << QStringLiteral("mpg") << QStringLiteral("123a.txt");
    // Three digits is the least width, not a limit: 3 becomes 003, while 1000 keeps its four
    // digits and no digit is cut off.
    QTest::newRow("four digits stay") << QStringLiteral("a.mpg") << 1000 << QStringLiteral("a.txt")
                                      << QStringLiteral("mpg") << QStringLiteral("1000a.txt");
}

void TestMultiPart::names() {
    QFETCH(QString, name);
    QFETCH(int, partNo);
    QFETCH(QString, baseName);
    QFETCH(QString, extension);
    QFETCH(QString, partFile);
    QCOMPARE(BaseName(name), baseName);
    QCOMPARE(PartExtension(name), extension);
    QCOMPARE(PartFileName(partNo, baseName), partFile);
}

// The parts of sunset.jpg seen in the order 2, 1, 2 again, 3, then once more.
void TestMultiPart::lifeOfAThreePartFile() {
    PipelineFixture f;
    FakeViewer viewer(f.context);
    f.pipeline->setLastFileView(&viewer.presenter);
    const QString name = QStringLiteral("sunset.jpg");
    const QString base = QStringLiteral("sunset.txt");
    const QString image = QStringLiteral("Image");
    auto partsLeft = [&] { return f.host.partsLeftShown.isEmpty() ? -1 : f.host.partsLeftShown.last(); };
    const QByteArray part1 = sampleBytes(QStringLiteral("uu_multi_1.txt"));
    const QByteArray part2 = sampleBytes(QStringLiteral("uu_multi_2.txt"));
    const QByteArray part3 = sampleBytes(QStringLiteral("uu_multi_3.txt"));

    QVERIFY(f.pipeline->CheckPart(name, 2, 3));
    QCOMPARE(partsLeft(), 2);
    QCOMPARE(f.partsRows(base), QStringList());

    f.partArrives(name, 2, 3, part2, image);
    QCOMPARE(f.partsRows(base), QStringList{QStringLiteral("3 1 0 jpg")});
    QCOMPARE(filesIn(f.partsDir()), QStringList{QStringLiteral("002sunset.txt")});
    QCOMPARE(partsLeft(), 2);
    QCOMPARE(f.view.label(PipelineLabel::lbPartsSaved), QStringLiteral("1"));
    QCOMPARE(f.view.label(PipelineLabel::lbLastFile), name);
    QCOMPARE(f.view.lastFileToolTip, f.saveDir + name);
    QCOMPARE(viewer.picture, ViewerSign::part());

    QVERIFY(f.pipeline->CheckPart(name, 1, 3));
    QCOMPARE(partsLeft(), 1);
    f.partArrives(name, 1, 3, part1, image);
    QCOMPARE(f.partsRows(base), QStringList{QStringLiteral("3 2 0 jpg")});
    QCOMPARE(filesIn(f.partsDir()),
             (QStringList{QStringLiteral("001sunset.txt"), QStringLiteral("002sunset.txt")}));

    QVERIFY(!f.pipeline->CheckPart(name, 2, 3));
    QCOMPARE(f.fields.DupesSkipped, 1);
    QCOMPARE(f.view.label(PipelineLabel::lbDupes), QStringLiteral("1"));
    QCOMPARE(partsLeft(), 1);
    QCOMPARE(f.partsRows(base), QStringList{QStringLiteral("3 2 0 jpg")});

    QVERIFY(f.pipeline->CheckPart(name, 3, 3));
    QCOMPARE(partsLeft(), 0);
    f.partArrives(name, 3, 3, part3, image);
    QCOMPARE(f.partsRows(base), QStringList{QStringLiteral("3 3 1 jpg")});
    QCOMPARE(filesIn(f.partsDir()), QStringList());
    QCOMPARE(filesIn(f.saveDir), QStringList{name});
    QCOMPARE(fileBytes(f.saveDir + name), sampleBytes(name));
    QCOMPARE(f.host.filesSaved.last(), QStringLiteral("sunset.jpg"));
    QCOMPARE(f.view.label(PipelineLabel::lbImagesSaved), QStringLiteral("1"));
    QCOMPARE(f.view.label(PipelineLabel::lbPartsSaved), QStringLiteral("3"));
    QCOMPARE(f.fields.BytesSaved, qint64(part1.size() + part2.size() + part3.size()));
    QCOMPARE(f.view.label(PipelineLabel::lbBytesSaved), QStringLiteral(".01"));
    QCOMPARE(f.host.groupFiles, 3);
    // The article that completed the file was held for the join, then let go.
    QVERIFY(f.host.held.empty());
    QCOMPARE(f.host.strayReleases, 0);
    QTRY_COMPARE(viewer.picture.size(), QSize(200, 150)); // read off the window's thread
    QVERIFY(viewer.pictureVisible);
    QCOMPARE(f.env.messages().informations, QStringList());

    QVERIFY(!f.pipeline->CheckPart(name, 1, 3));
    QCOMPARE(f.fields.DupesSkipped, 2);
    QCOMPARE(partsLeft(), 0);
}

// The last part returns at once: the file is joined on the joiner's thread,
// and its record (Done) and counts come on this thread's event loop. A
// repost of one of its parts meanwhile is not fetched.
void TestMultiPart::lastPartIsJoinedOffTheThread() {
    PipelineFixture f;
    const QString name = QStringLiteral("sunset.jpg");
    const QString base = QStringLiteral("sunset.txt");
    const QString image = QStringLiteral("Image");
    f.partArrives(name, 1, 2, sampleBytes(QStringLiteral("uu_multi_1.txt")), image);
    f.host.current.text =
        sampleBytes(QStringLiteral("uu_multi_2.txt")) + sampleBytes(QStringLiteral("uu_multi_3.txt"));
    QVERIFY(f.pipeline->StorePart(name, 2, 2));
    f.view.labels[PipelineLabel::lbLastFile] = QStringLiteral("saved-meanwhile.jpg");
    QCOMPARE(f.partsRows(base), QStringList{QStringLiteral("2 2 0 jpg")});
    QCOMPARE(f.view.label(PipelineLabel::lbImagesSaved), QString());
    QCOMPARE(f.pipeline->partNeed(name, 2), BinaryPipeline::PartNeed::Have);
    QTRY_COMPARE_WITH_TIMEOUT(f.partsRows(base), QStringList{QStringLiteral("2 2 1 jpg")}, 5000);
    QCOMPARE(fileBytes(f.saveDir + name), sampleBytes(name));
    QCOMPARE(filesIn(f.partsDir()), QStringList());
    QCOMPARE(f.view.label(PipelineLabel::lbImagesSaved), QStringLiteral("1"));
    QCOMPARE(f.host.filesSaved.last(), QStringLiteral("sunset.jpg"));
    // The label over the viewer names the file the viewer is given.
    QCOMPARE(f.view.label(PipelineLabel::lbLastFile), name);
    QCOMPARE(f.view.lastFileToolTip, f.saveDir + name);
}

// A long join does not hold up the files after it: they are decoded
// meanwhile, on threads of their own, and told once it is told, in the
// order they were added.
void TestMultiPart::decodesRunTogetherAndAreToldInTurn() {
    // Everything the lambdas use is captured by reference, so finish() must have returned before
    // these locals are read or go out of scope.
    DecodeThreads decodes;
    std::mutex mutex;
    std::condition_variable changed;
    int laterDone = 0;
    bool firstWaitedForTheRest = false;
    QList<int> told;
    decodes.add(
        [&] {
            // The first decode ends only after all the others have. Were they run one after
            // another, the others could never start, the wait would give up after 10 seconds and
            // the flag would stay false. The condition is looked at before sleeping, so a
            // notification sent before this thread gets here is not lost.
            std::unique_lock lock(mutex);
            firstWaitedForTheRest = changed.wait_for(
                lock, std::chrono::seconds(10), [&] { return laterDone == DecodeThreads::kThreads - 1; });
            return DecodeThreads::Outcome{};
        },
        [&](const DecodeThreads::Outcome&) { told << 0; });
    for (int n = 1; n < DecodeThreads::kThreads; ++n)
        decodes.add(
            [&] {
                {
                    // The count is changed under the mutex, so the waiting thread cannot miss it
                    // between its look at the count and its sleep. The inner block lets the mutex
                    // go before the notification, so the woken thread need not wait for it.
                    std::lock_guard lock(mutex);
                    ++laterDone;
                }
                changed.notify_all();
                // The lambda after this one takes n by value because it is called later, when the
                // loop has moved on; by reference it would not tell the number it was added with.
                return DecodeThreads::Outcome{};
            },
            [&told, n](const DecodeThreads::Outcome&) { told << n; });
    // Comes back only when each decode has been told, which is why the flag and the list can be
    // read below without the mutex.
    decodes.finish();
    QVERIFY(firstWaitedForTheRest);
    QList<int> inTurn;
    for (int n = 0; n < DecodeThreads::kThreads; ++n)
        inTurn << n;
    // Decode 0 was the last to end and must still be told first, so the order follows add() and
    // not completion.
    QCOMPARE(told, inTurn);
}

void TestMultiPart::yencDecodeThreadIntoAMovie() {
    PipelineFixture f;
    FakeViewer viewer(f.context);
    f.pipeline->setLastFileView(&viewer.presenter);
    const QString name = QStringLiteral("clip.mpg");
    for (int n : {3, 1, 2})
        f.partArrives(name, n, 3, sampleBytes(QStringLiteral("yenc_multi_%1.txt").arg(n)),
                      QStringLiteral("Movie"));
    QCOMPARE(fileBytes(f.saveDir + name), sampleBytes(name));
    QCOMPARE(f.view.label(PipelineLabel::lbMoviesSaved), QStringLiteral("1"));
    QCOMPARE(f.view.label(PipelineLabel::lbImagesSaved), QString());
    QCOMPARE(viewer.picture, ViewerSign::movie());
    QCOMPARE(filesIn(f.partsDir()), QStringList());
}

// A part whose subject says (2/5) while the row says 3 parts is judged by the row.
void TestMultiPart::rowDecidesTheNumberOfParts() {
    PipelineFixture f;
    const QString name = QStringLiteral("sunset.jpg");
    const QString image = QStringLiteral("Image");
    f.partArrives(name, 1, 3, sampleBytes(QStringLiteral("uu_multi_1.txt")), image);
    f.partArrives(name, 3, 3, sampleBytes(QStringLiteral("uu_multi_3.txt")), image);
    QVERIFY(!f.pipeline->CheckPart(name, 4, 5)); // beyond the row's three parts: not fetched, not a duplicate
    QCOMPARE(f.fields.DupesSkipped, 0);
    QVERIFY(f.pipeline->CheckPart(name, 2, 5));
    QCOMPARE(f.host.partsLeftShown.last(), 0);
    f.partArrives(name, 2, 5, sampleBytes(QStringLiteral("uu_multi_2.txt")), image);
    QCOMPARE(f.partsRows(QStringLiteral("sunset.txt")), QStringList{QStringLiteral("3 3 1 jpg")});
    QCOMPARE(fileBytes(f.saveDir + name), sampleBytes(name));
}

// sunset.jpg and sunset.gif share sunset.txt: their parts count together, and
// the name of the part that completes the file is the name saved.
void TestMultiPart::bookkeepingLooksOnlyAtTheStoredParts_data() {
    QTest::addColumn<int>("announced");
    QTest::newRow("(k/32767), three stored") << 32767;
    QTest::newRow("(k/3), joined") << 3;
}

// Parts 2, 1 and 3 of a file, each checked, stored and checked again as a
// repost: the files looked at in the parts directory are a few for each
// part stored, however many parts the posts announce. A file of three
// parts is joined; one of 32767 is kept with its three parts until the
// stale-parts expiry removes it, and then starts afresh.
void TestMultiPart::bookkeepingLooksOnlyAtTheStoredParts() {
    QFETCH(int, announced);
    if (!FileProbes::available())
        QSKIP("the file probes are not counted under AddressSanitizer");
    PipelineFixture f;
    const QString name = QStringLiteral("sunset.jpg");
    const QString base = QStringLiteral("sunset.txt");
    const QString image = QStringLiteral("Image");
    FileProbes probes(f.partsDir());
    constexpr long kProbesPerPart = 8;
    long mostProbes = 0;
    for (const int n : {2, 1, 3}) {
        QVERIFY(f.pipeline->CheckPart(name, n, announced));
        QVERIFY(
            f.partArrives(name, n, announced, sampleBytes(QStringLiteral("uu_multi_%1.txt").arg(n)), image));
        QVERIFY(!f.pipeline->CheckPart(name, n, announced));
        QVERIFY2(probes.seen() <= kProbesPerPart, qPrintable(QString::number(probes.seen())));
        mostProbes = std::max(mostProbes, probes.seen());
        probes.reset();
    }
    QCOMPARE(f.fields.DupesSkipped, 3);
    QCOMPARE(f.env.messages().informations, QStringList());
    qInfo("case | parts announced as (k/%d) | parts 2, 1 and 3 of sunset.jpg, each checked, stored and "
          "reposted | "
          "none needed | at most %ld files looked at in the parts directory for a part; %s",
          announced, mostProbes, announced == 3 ? "joined whole" : "kept, then expired when stale");
    if (announced == 3) {
        QCOMPARE(fileBytes(f.saveDir + name), sampleBytes(name));
        QCOMPARE(filesIn(f.partsDir()), QStringList());
        QCOMPARE(f.partsRows(base), QStringList{QStringLiteral("3 3 1 jpg")});
        return;
    }
    QCOMPARE(filesIn(f.saveDir), QStringList());
    const QStringList parts{QStringLiteral("001sunset.txt"), QStringLiteral("002sunset.txt"),
                            QStringLiteral("003sunset.txt")};
    QCOMPARE(filesIn(f.partsDir()), parts);
    QCOMPARE(f.partsRows(base), QStringList{QStringLiteral("32767 3 0 jpg")});

    // Kept while it grows, removed once stale; a part after that is the
    // first of a new file.
    f.context.AppSettings.RemovePartsOn = true;
    f.env.clock().set(f.env.clock().now().addDays(f.context.AppSettings.RemovePartsDays));
    f.pipeline->ExpireParts();
    QCOMPARE(filesIn(f.partsDir()), parts);
    f.env.clock().set(f.env.clock().now().addDays(1));
    f.pipeline->ExpireParts();
    QCOMPARE(filesIn(f.partsDir()), QStringList());
    QCOMPARE(f.partsRows(base), QStringList());
    QVERIFY(f.pipeline->CheckPart(name, 2, announced));
    QCOMPARE(f.host.partsLeftShown.last(), 32766);
}

void TestMultiPart::aStrangersYencPartKeepsApart_data() {
    QTest::addColumn<int>("strangersPart");
    QTest::addColumn<QByteArray>("strangersName");
    QTest::addColumn<int>("strangersSize");
    QTest::newRow("part 1 of another size") << 1 << QByteArray("clip.mpg") << 9000;
    QTest::newRow("part 2 of another size") << 2 << QByteArray("clip.mpg") << 9000;
    QTest::newRow("part 3 of another name") << 3 << QByteArray("other.mpg") << 24000;
}

// Someone else's yEnc part under the same subject name comes before the
// file's own three parts:
//   subject "clip.mpg (2/3)", body "=ybegin part=2 total=3 line=128
//   size=9000 name=clip.mpg" ... where the file's own say size=24000.
// The file's own parts are fetched, even the one of the stranger's number
// (a lone part of a set proves nothing yet), and kept in a set of their
// own, so the file is joined byte for byte; the stranger is told once, and
// its part waits in its set for the stale-parts expiry.
void TestMultiPart::aStrangersYencPartKeepsApart() {
    QFETCH(int, strangersPart);
    QFETCH(QByteArray, strangersName);
    QFETCH(int, strangersSize);
    PipelineFixture f;
    const QString name = QStringLiteral("clip.mpg");
    const QString movie = QStringLiteral("Movie");
    const QByteArray data = SampleEncoders::randomBytes(7, 24000);
    const QList<QByteArray> parts = SampleEncoders::yencParts(data, "clip.mpg", 3);
    const QList<QByteArray> strangers =
        SampleEncoders::yencParts(SampleEncoders::randomBytes(8, strangersSize), strangersName, 3);

    QVERIFY(f.pipeline->CheckPart(name, strangersPart, 3));
    QVERIFY(f.partArrives(name, strangersPart, 3, strangers[strangersPart - 1], movie));
    for (const int n : {1, 2, 3}) {
        QVERIFY2(f.pipeline->CheckPart(name, n, 3), qPrintable(QString::number(n)));
        QVERIFY(f.partArrives(name, n, 3, parts[n - 1], movie));
    }
    QCOMPARE(fileBytes(f.saveDir + name), data);
    QCOMPARE(f.view.errBox.size(), 1);
    QVERIFY2(
        f.view.errBox[0].startsWith(QStringLiteral("The parts of clip.mpg are of different files: %1 bytes "
                                                   "named %2, then 24000 bytes named clip.mpg.")
                                        .arg(strangersSize)
                                        .arg(QString::fromLatin1(strangersName))),
        qPrintable(f.view.errBox[0]));
    QCOMPARE(f.partsRows(QStringLiteral("clip.txt")), QStringList{QStringLiteral("3 1 0 mpg")});
    QCOMPARE(f.partsRows(QStringLiteral("clip.24000.txt")), QStringList{QStringLiteral("3 3 1 mpg")});
    // The stranger's part is decoded in place in a set of its own, listed
    // under its part number.
    QCOMPARE(filesIn(f.partsDir()), QStringList{PartsStore::setFileName(QStringLiteral("clip.txt"))});
    QCOMPARE(PartsStore::partNames(f.context.AppDatabase, f.partsDir(), QStringLiteral("clip.txt")),
             QStringList{PartFileName(strangersPart, QStringLiteral("clip.txt"))});
    // Joined: any part of that name is a duplicate from now on.
    QVERIFY(!f.pipeline->CheckPart(name, strangersPart == 2 ? 1 : 2, 3));
    QCOMPARE(f.env.messages().informations, QStringList());
    qInfo(
        "case | a stranger's yEnc part first: %s | part %d of clip.mpg whose =ybegin says %d bytes named %s, "
        "then the real parts 1-3 | ErrBox, once: \"The parts of clip.mpg are of different files: ...\" | "
        "clip.mpg joined byte for byte; the stranger's part kept apart for the expiry",
        QTest::currentDataTag(), strangersPart, strangersSize, strangersName.constData());
}

// Parts 1 and 2 of clip.mpg, 24000 bytes in three parts, are stored; then
// comes part 3 of a post of 24000 bytes named clip.mpg in four parts:
//   "=ybegin part=3 total=4 line=128 size=24000 name=clip.mpg"
//   "=ypart begin=12001 end=18000"
// over bytes the set's part 2 (8001-16000) holds already. It is kept apart
// in a set of its own, and the file's own part 3 makes the file.
void TestMultiPart::aYencPartOfAnotherSplitKeepsApart() {
    PipelineFixture f;
    const QString name = QStringLiteral("clip.mpg");
    const QString movie = QStringLiteral("Movie");
    const YencFileParts clip(14, 24000, "clip.mpg", 3);
    const QByteArray& data = clip.data;
    const QList<QByteArray>& parts = clip.parts;
    const QList<QByteArray> otherSplit = YencFileParts(15, 24000, "clip.mpg", 4).parts;
    QVERIFY(f.partArrives(name, 1, 3, parts[0], movie));
    QVERIFY(f.partArrives(name, 2, 3, parts[1], movie));
    QVERIFY(f.pipeline->CheckPart(name, 3, 4));
    QVERIFY(f.partArrives(name, 3, 4, otherSplit[2], movie));
    QCOMPARE(f.partsRows(QStringLiteral("clip.txt")), QStringList{QStringLiteral("3 2 0 mpg")});
    QCOMPARE(f.partsRows(QStringLiteral("clip.24000.txt")), QStringList{QStringLiteral("4 1 0 mpg")});
    QVERIFY(f.partArrives(name, 3, 3, parts[2], movie));
    QCOMPARE(fileBytes(f.saveDir + name), data);
    QCOMPARE(f.partsRows(QStringLiteral("clip.txt")), QStringList{QStringLiteral("3 3 1 mpg")});
    QCOMPARE(PartsStore::partNames(f.context.AppDatabase, f.partsDir(), QStringLiteral("clip.24000.txt")),
             QStringList{QStringLiteral("003clip.24000.txt")});
    QCOMPARE(f.view.errBox.size(), 2); // the totals disagree, and the ranges
    QVERIFY2(
        f.view.errBox[1].startsWith(QStringLiteral("The parts of clip.mpg are of different files: 24000 "
                                                   "bytes named clip.mpg, then 24000 bytes named clip.mpg.")),
        qPrintable(f.view.errBox[1]));
    qInfo("case | a yEnc part of another split | parts 1-2 of clip.mpg (24000 bytes in 3), then part 3 of 4 "
          "of a post of the same name and size, over bytes part 2 holds | ErrBox, once: \"The parts of "
          "clip.mpg "
          "are of different files: ...\" | the stranger's part kept apart in clip.24000.txt; clip.mpg joined "
          "byte for byte from its own part 3");
}

void TestMultiPart::yencPartsAreDecodedInPlace_data() {
    QTest::addColumn<QString>("between");
    QTest::newRow("stored, then joined") << QStringLiteral("nothing");
    QTest::newRow("parts directory moved") << QStringLiteral("move");
    QTest::newRow("stale, expired") << QStringLiteral("expiry");
    // The file is copied into the save-to directory rather than named there.
    QTest::newRow("save-to directory on another file system") << QStringLiteral("other file system");
}

// Parts 3 and 1 of a yEnc file are decoded into the set's one file in the
// parts directory, which holds no more than the file's bytes; they are
// listed as stored and are duplicates when posted again. Then, with the
// parts directory moved or the set expired in between, part 2 comes.
void TestMultiPart::yencPartsAreDecodedInPlace() {
    QFETCH(QString, between);
    PipelineFixture f;
    const QString name = QStringLiteral("clip.mpg");
    const QString base = QStringLiteral("clip.txt");
    const QString movie = QStringLiteral("Movie");
    const YencFileParts clip(11, 30000, "clip.mpg", 3);
    const QByteArray& data = clip.data;
    const QList<QByteArray>& parts = clip.parts;
    for (const int n : {3, 1}) {
        QVERIFY(f.pipeline->CheckPart(name, n, 3));
        QVERIFY(f.partArrives(name, n, 3, parts[n - 1], movie));
    }
    QCOMPARE(filesIn(f.partsDir()), QStringList{PartsStore::setFileName(base)});
    QVERIFY(QFileInfo(f.partsDir() + PartsStore::setFileName(base)).size() <= data.size());
    QCOMPARE(PartsStore::partNames(f.context.AppDatabase, f.partsDir(), base),
             (QStringList{QStringLiteral("001clip.txt"), QStringLiteral("003clip.txt")}));
    QCOMPARE(f.partsRows(base), QStringList{QStringLiteral("3 2 0 mpg")});
    QVERIFY(!f.pipeline->CheckPart(name, 3, 3));
    QCOMPARE(f.fields.DupesSkipped, 1);

    std::optional<SmallDisk> otherDisk;
    if (between == QLatin1String("other file system")) {
        otherDisk.emplace(f.saveDir, QStringLiteral("1M"));
        if (!otherDisk->mounted())
            QSKIP("mounting a file system needs root; run the suite as root (CI does)");
    } else if (between == QLatin1String("move")) {
        const QString to = f.env.programDir() + QStringLiteral("/Moved/");
        QVERIFY(QDir().mkpath(to));
        const PartsMove::Outcome moved = PartsMove::moveFiles(
            f.partsDir(), to, PartsMove::filesToMove(f.partsDir()), [](int) { return true; });
        QCOMPARE(int(moved.result), int(PartsMove::Outcome::Result::Moved));
        f.context.AppSettings.PartsDir = to;
    } else if (between == QLatin1String("expiry")) {
        f.context.AppSettings.RemovePartsOn = true;
        f.env.clock().set(f.env.clock().now().addDays(f.context.AppSettings.RemovePartsDays + 1));
        f.pipeline->ExpireParts();
        QVERIFY(f.pipeline->flushWrites());
        QCOMPARE(filesIn(f.partsDir()), QStringList());
        QCOMPARE(PartsStore::partNames(f.context.AppDatabase, f.partsDir(), base), QStringList());
        QCOMPARE(f.partsRows(base), QStringList());
        QVERIFY(f.pipeline->CheckPart(name, 2, 3));
        QCOMPARE(f.host.partsLeftShown.last(), 2); // the expired parts 1 and 3 are to get again
        return;
    }
    QVERIFY(f.pipeline->CheckPart(name, 2, 3));
    QVERIFY(f.partArrives(name, 2, 3, parts[1], movie));
    QCOMPARE(fileBytes(f.saveDir + name), data);
    QCOMPARE(filesIn(f.partsDir()), QStringList());
    QCOMPARE(f.partsRows(base), QStringList{QStringLiteral("3 3 1 mpg")});
    QCOMPARE(PartsStore::partNames(f.context.AppDatabase, f.partsDir(), base), QStringList());
    QVERIFY(!f.pipeline->CheckPart(name, 1, 3));
    QCOMPARE(f.view.label(PipelineLabel::lbMoviesSaved), QStringLiteral("1"));
    QCOMPARE(f.view.errBox, QStringList());
    QCOMPARE(f.env.messages().informations, QStringList());
}

void TestMultiPart::aYencPartThatDoesNotFitIsTold_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("flushGroup"); // the parts decoded on its thread
    for (const bool group : {false, true}) {
        const char* with = group ? ", flush group" : "";
        QTest::addRow("its CRC does not match%s", with)
            << QStringLiteral("byte") << QStringLiteral("SavePartFile\n\n20012 - ") << group;
        QTest::addRow("it ends past the file's end%s", with)
            << QStringLiteral("end") << QStringLiteral("SavePartFile\n\n20014 - ") << group;
        QTest::addRow("another file's bytes of the same size%s", with)
            << QStringLiteral("other file") << QStringLiteral("StorePart\n\n20012 - ") << group;
    }
}

// Part 2 of a yEnc file in three parts of 10000 bytes is damaged:
//   "=ypart begin=10001 end=20000" ... "=yend size=10000 part=2 pcrc32=..."
// with a CRC that does not match its bytes, or an end past the file's
// 30000 bytes: it is told and not stored, and the file's own part 2 makes
// the file. Or it is another file's part 2, whole and of the same name and
// size: stored, and the file the three parts make fails the whole file's
// CRC that part 3 gives ("crc32="); it is told, and nothing is saved.
void TestMultiPart::aYencPartThatDoesNotFitIsTold() {
    QFETCH(QString, damage);
    QFETCH(QString, report);
    QFETCH(bool, flushGroup);
    const bool otherFile = damage == QLatin1String("other file");
    PipelineFixture f;
    std::unique_ptr<FlushGroup> group;
    if (flushGroup) {
        group = std::make_unique<FlushGroup>(f.context.AppDatabase, nullptr);
        f.pipeline->setFlushGroup(group.get());
    }
    const QString name = QStringLiteral("clip.mpg");
    const QString movie = QStringLiteral("Movie");
    const YencFileParts clip(12, 30000, "clip.mpg", 3);
    const QByteArray& data = clip.data;
    const QList<QByteArray>& parts = clip.parts;
    QByteArray damaged = parts[1];
    if (otherFile) {
        damaged = YencFileParts(13, 30000, "clip.mpg", 3).parts[1];
    } else if (damage == QLatin1String("end")) {
        damaged.replace(" end=20000", " end=40000");
    } else {
        // One data character another, neither an escape nor escaped.
        qsizetype at = damaged.indexOf("\r\n", damaged.indexOf("=ypart")) + 10;
        while (damaged[at] == '=' || damaged[at - 1] == '=' || damaged[at] == '\r' || damaged[at] == '\n')
            ++at;
        damaged[at] = damaged[at] == 'a' ? 'b' : 'a';
    }
    QVERIFY(f.partArrives(name, 1, 3, parts[0], movie));
    QVERIFY(f.partArrives(name, 2, 3, damaged, movie));
    if (!otherFile) {
        QCOMPARE(f.view.errBox.size(), 1);
        QVERIFY2(f.view.errBox[0].startsWith(report), qPrintable(f.view.errBox[0]));
        QCOMPARE(f.partsRows(QStringLiteral("clip.txt")), QStringList{QStringLiteral("3 1 0 mpg")});
        QVERIFY(f.pipeline->CheckPart(name, 2, 3));
        QVERIFY(f.partArrives(name, 2, 3, parts[1], movie));
    }
    QVERIFY(f.partArrives(name, 3, 3, parts[2], movie));
    QCOMPARE(f.host.disconnects, 0);
    QCOMPARE(f.env.messages().informations, QStringList());
    if (!otherFile) {
        QCOMPARE(fileBytes(f.saveDir + name), data);
        QCOMPARE(f.view.errBox.size(), 1);
        return;
    }
    QCOMPARE(f.view.errBox.size(), 1);
    QVERIFY2(f.view.errBox[0].startsWith(report), qPrintable(f.view.errBox[0]));
    QCOMPARE(filesIn(f.saveDir), QStringList());
    QCOMPARE(f.partsRows(QStringLiteral("clip.txt")), QStringList{QStringLiteral("3 3 0 mpg")});
}

// sunset.jpg and sunset.gif share sunset.txt: their parts count together, and
// the name of the part that completes the file is the name saved.
void TestMultiPart::sameBaseNameIsOneFile() {
    PipelineFixture f;
    const QString image = QStringLiteral("Image");
    f.partArrives(QStringLiteral("sunset.gif"), 1, 3, sampleBytes(QStringLiteral("uu_multi_1.txt")), image);
    f.partArrives(QStringLiteral("sunset.jpg"), 2, 3, sampleBytes(QStringLiteral("uu_multi_2.txt")), image);
    // Part 1 came in as sunset.gif, yet it fills 001sunset.txt for both names, so the same number
    // under the other name is a duplicate.
    QVERIFY(!f.pipeline->CheckPart(QStringLiteral("sunset.jpg"), 1, 3));
    f.partArrives(QStringLiteral("sunset.jpg"), 3, 3, sampleBytes(QStringLiteral("uu_multi_3.txt")), image);
    // The row keeps the extension of the part that created it, gif, while the saved file takes the
    // name of the last part, so the two differ here.
    QCOMPARE(f.partsRows(QStringLiteral("sunset.txt")), QStringList{QStringLiteral("3 3 1 gif")});
    QCOMPARE(filesIn(f.saveDir), QStringList{QStringLiteral("sunset.jpg")});
}

void TestMultiPart::partFileIsTheTextByteForByte() {
    PipelineFixture f;
    // The length has to be given: without it the text would end at the zero byte in its middle.
    // The other bytes are ones that text handling tends to change: bytes above 127, CRLF, a line
    // with a lone dot, and an end without a newline.
    const QByteArray text("caf\xe9\r\n\x00\xff line\r\n.\r\nno newline at the end", 40);
    f.host.current.text = text;
    QCOMPARE(f.pipeline->SavePartFile(7, QStringLiteral("odd.txt")), BinaryPipeline::PartSaved::Written);
    QCOMPARE(fileBytes(f.partsDir() + QStringLiteral("007odd.txt")), text);
    QCOMPARE(f.fields.BytesSaved, qint64(text.size()));
}

// A part file that is there but cannot be read when the file is joined (a
// file the kernel refuses to read, bound over the part file) is told under
// the join's ConcatenateFiles step, and the decoder finds the text cut short
// there. The scan goes on, and every part stays for another try.
void TestMultiPart::aPartThatCannotBeReadIsToldAndThePartsStay() {
    const QString unreadable = QStringLiteral("/proc/%1/clear_refs").arg(::getpid());
    if (!QFileInfo::exists(unreadable))
        QSKIP("this kernel has no /proc/<pid>/clear_refs");
    if (geteuid() != 0)
        QSKIP("binding a file over a part file needs root; run the suite as root (CI does)");
    PipelineFixture f;
    const QString name = QStringLiteral("sunset.jpg");
    const QString image = QStringLiteral("Image");
    QVERIFY(f.partArrives(name, 1, 3, sampleBytes(QStringLiteral("uu_multi_1.txt")), image));
    const QString part2 = f.partsDir() + QStringLiteral("002sunset.txt");
    QVERIFY(QFile(part2).open(QIODevice::WriteOnly));
    QCOMPARE(::mount(QFile::encodeName(unreadable).constData(), QFile::encodeName(part2).constData(), nullptr,
                     MS_BIND, nullptr),
             0);
    struct Unbind {
        QString path;
        ~Unbind() { ::umount2(QFile::encodeName(path).constData(), 0); }
    } unbind{part2};
    QVERIFY(f.partArrives(name, 3, 3, sampleBytes(QStringLiteral("uu_multi_3.txt")), image));
    // In the message window: a scan run is not held up by it.
    QCOMPARE(f.env.messages().informations, QStringList());
    QCOMPARE(f.view.errBox.size(), 2);
    QVERIFY2(f.view.errBox[0].startsWith(QStringLiteral("ConcatenateFiles\n\n75 - ")),
             qPrintable(f.view.errBox[0]));
    QVERIFY(f.view.errBox[0].contains(QStringLiteral("002sunset.txt")));
    QVERIFY2(f.view.errBox[1].startsWith(QStringLiteral("StorePart\n\n20011 - ")),
             qPrintable(f.view.errBox[1]));
    QCOMPARE(f.host.disconnects, 0);
    QCOMPARE(f.partsRows(QStringLiteral("sunset.txt")), QStringList{QStringLiteral("3 3 0 jpg")});
    QCOMPARE(filesIn(f.partsDir()),
             (QStringList{QStringLiteral("001sunset.txt"), QStringLiteral("002sunset.txt"),
                          QStringLiteral("003sunset.txt")}));
    QCOMPARE(filesIn(f.saveDir), QStringList());
}

void TestMultiPart::deletePartsReportsAMissingPart() {
    PipelineFixture f;
    // 002a.txt is left out to make the gap, and a.txt has the base name without a number, so it is
    // no part of the file.
    for (const char* name : {"001a.txt", "003a.txt", "a.txt"}) {
        QFile file(f.partsDir() + QString::fromLatin1(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Goes up from part 1 and stops at the first one missing: 001a.txt is deleted, 002a.txt gives
    // the one message, and 003a.txt stays.
    f.pipeline->DeleteParts(QStringLiteral("a.txt"), 3);
    QCOMPARE(f.env.messages().informations, QStringList());
    QCOMPARE(f.view.errBox.size(), 1);
    QVERIFY(f.view.errBox[0].startsWith(QStringLiteral("DeleteParts\n\n53 - ")));
    QCOMPARE(filesIn(f.partsDir()), (QStringList{QStringLiteral("003a.txt"), QStringLiteral("a.txt")}));
}

void TestMultiPart::missingPartsDirectoryEndsTheRun() {
    PipelineFixture f;
    QVERIFY(QDir(f.partsDir()).removeRecursively());
    QVERIFY(!f.partArrives(QStringLiteral("sunset.jpg"), 1, 3, sampleBytes(QStringLiteral("uu_multi_1.txt")),
                           QStringLiteral("Image")));
    QCOMPARE(f.view.errBox,
             QStringList{QStringLiteral("Sorry, can't find ") + f.partsDir() + QStringLiteral(".")});
    QCOMPARE(f.host.disconnects, 1);
    // Neither the row nor the count may speak of a part that was not written, or it would be
    // refused as a duplicate on the next run.
    QCOMPARE(f.partsRows(QStringLiteral("sunset.txt")), QStringList());
    QCOMPARE(f.fields.PartsSaved, 0);
}

void TestMultiPart::missingSaveDirectoryEndsTheRunAndKeepsTheParts() {
    PipelineFixture f;
    const QString image = QStringLiteral("Image");
    f.partArrives(QStringLiteral("sunset.jpg"), 1, 2, sampleBytes(QStringLiteral("uu_multi_1.txt")), image);
    QVERIFY(QDir(f.saveDir).removeRecursively());
    // The last part is stored and counted before the join fails, so the row below reads 2 of 2
    // with the done flag still 0.
    QVERIFY(!f.partArrives(QStringLiteral("sunset.jpg"), 2, 2,
                           sampleBytes(QStringLiteral("uu_multi_2.txt")) +
                               sampleBytes(QStringLiteral("uu_multi_3.txt")),
                           image));
    QCOMPARE(f.view.errBox, QStringList{QStringLiteral("Sorry, can't find one of these directories:\n") +
                                        f.saveDir + QStringLiteral("\n") + f.partsDir()});
    QCOMPARE(f.host.disconnects, 1);
    QCOMPARE(f.partsRows(QStringLiteral("sunset.txt")), QStringList{QStringLiteral("2 2 0 jpg")});
    // Only the parts: anything else left behind would never be removed
    // (the expiry removes part files only).
    QCOMPARE(filesIn(f.partsDir()),
             (QStringList{QStringLiteral("001sunset.txt"), QStringLiteral("002sunset.txt")}));
}

void TestMultiPart::fullSaveDiskEndsTheRunAndLeavesNoFile() {
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    PipelineFixture f;
    const QString small = f.env.root() + QStringLiteral("/small/");
    SmallDisk disk(small, QStringLiteral("4k"));
    if (!disk.mounted())
        QSKIP("tmpfs cannot be mounted here");
    f.host.saveDir = small;
    const QString image = QStringLiteral("Image");
    for (int n : {1, 2})
        QVERIFY(f.partArrives(QStringLiteral("sunset.jpg"), n, 3,
                              sampleBytes(QStringLiteral("uu_multi_%1.txt").arg(n)), image));
    QVERIFY(!f.partArrives(QStringLiteral("sunset.jpg"), 3, 3, sampleBytes(QStringLiteral("uu_multi_3.txt")),
                           image));
    // The program's text, then which disk and what to do.
    QCOMPARE(f.view.errBox.size(), 1);
    QVERIFY2(f.view.errBox.first().startsWith(QStringLiteral("Disk full.\nThe disk that holds ")),
             qPrintable(f.view.errBox.first()));
    QVERIFY2(f.view.errBox.first().contains(small), qPrintable(f.view.errBox.first()));
    QCOMPARE(f.host.disconnects, 1);
    QCOMPARE(f.host.held.size(), size_t(1)); // the last part's article: fetched again next time
    QVERIFY(f.host.positionsKept);
    QCOMPARE(filesIn(small), QStringList());
    QCOMPARE(f.partsRows(QStringLiteral("sunset.txt")), QStringList{QStringLiteral("3 3 0 jpg")});
}

// A move killed while it copied left 002a.txt.moving in the new directory:
// the next move copies that file again over the leftover, and every file
// ends whole in the new directory and gone from the old one.
void TestMultiPart::partsMoveReplacesAnEarlierMovesLeftover() {
    PipelineFixture f;
    const QString from = f.partsDir();
    const QString to = f.env.root() + QStringLiteral("/moved/");
    QVERIFY(QDir().mkpath(to));
    // An ordinary part, one far longer than the leftover, and an empty one, which must be moved as
    // well although there is nothing to copy.
    const QList<QByteArray> texts{QByteArray("part one\r\n"), QByteArray(70000, 'x'), QByteArray()};
    const QStringList names{QStringLiteral("001a.txt"), QStringLiteral("002a.txt"),
                            QStringLiteral("003a.txt")};
    for (int i = 0; i < names.size(); ++i) {
        QFile file(from + names[i]);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(texts[i]);
    }
    QFile leftover(to + QStringLiteral("002a.txt") + PartsMove::kMovingSuffix);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("half a co");
    // Closing writes the buffered bytes out, so the move finds the leftover with its content and
    // not an empty file.
    leftover.close();

    QList<int> numbers;
    const PartsMove::Outcome outcome =
        PartsMove::moveFiles(from, to, PartsMove::filesToMove(from), [&](int number) {
            numbers << number;
            return true;
        });
    QCOMPARE(int(outcome.result), int(PartsMove::Outcome::Result::Moved));
    QCOMPARE(numbers, (QList<int>{1, 2, 3}));
    // Equal lists also show that no file with the moving suffix is left beside the finished ones.
    QCOMPARE(filesIn(to), names);
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(fileBytes(to + names[i]), texts[i]);
    QCOMPARE(filesIn(from), QStringList());
}

// Supplies main() with the application object that the event loop waits need. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file; without it the
// class's meta-object would be missing at link time.
QTEST_MAIN(TestMultiPart)
#include "tst_multipart.moc"
