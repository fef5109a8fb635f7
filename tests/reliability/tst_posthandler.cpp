// The post handler's judgement under hostile or extreme posts: a filter
// pattern the regular expression engine gives up on, byte counts and
// article numbers past 2^31, and a repost seen while the first copy is
// still being decoded when that decode fails.

#include "ReliabilityRig.h"

#include <QSqlQuery>
#include <QTest>

namespace {

constexpr int kWait = 20000;
const QByteArray kGroup = "alt.binaries.pictures";

void report(const QString& name, const QString& input, const QString& reaction, const QString& checked) {
    qInfo("case | %s | %s | %s | %s", qPrintable(name), qPrintable(input), qPrintable(reaction),
          qPrintable(checked));
}

// The engine of the main window with the pipeline in it, against the fake
// server, over one group.
struct OneGroup : ReliabilityRig {
    int id = 0;
    explicit OneGroup(std::vector<FakeArticle> articles) {
        rig.server.groups[kGroup] = groupOf(std::move(articles));
        id = rig.addGroup(QString::fromLatin1(kGroup));
    }
    // Runs until the group's position has reached its last article, then stops.
    bool run() {
        make();
        engine->Scan_Click();
        const std::int64_t last = rig.server.groups[kGroup].last;
        return waitUntil([&] { return rig.lastMessageID(id).toLongLong() == last; }, kWait) && stop();
    }
};

} // namespace

class TestPostHandler final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void patternGivenUpOnIsToldOnce_data();
    void patternGivenUpOnIsToldOnce();
    void sizePast2GiBIsRefusedBySizeBound_data();
    void sizePast2GiBIsRefusedBySizeBound();
    void articleNumberPast2To31IsToldWhole();
    void repostOfACopyWhoseDecodeFailsIsSaved();
};

void TestPostHandler::patternGivenUpOnIsToldOnce_data() {
    QTest::addColumn<QString>("take");
    QTest::addColumn<QString>("skip");
    QTest::addColumn<QList<int>>("fetched");
    QTest::addColumn<QString>("told");
    const QString told = QStringLiteral(
        ": \"(a+)+$\" is too costly to match on a subject of 312 characters: the regular expression engine "
        "gave up. Such a post counts as ");
    QTest::newRow("skip") << QString() << QStringLiteral("(a+)+$") << QList<int>()
                          << QStringLiteral("Subjects to skip, line 1") + told +
                                 QStringLiteral("matching it, and is skipped.");
    QTest::newRow("take") << QStringLiteral("(a+)+$\nbeach") << QString() << QList<int>{2}
                          << QStringLiteral("Subjects to take, line 1") + told +
                                 QStringLiteral("not matching it.");
}

// Long subjects on which a pattern reaches the regular expression engine's
// match limit: the pattern never lets through what it may have kept out,
// and is told once in the message window.
void TestPostHandler::patternGivenUpOnIsToldOnce() {
    QFETCH(QString, take);
    QFETCH(QString, skip);
    QFETCH(QList<int>, fetched);
    QFETCH(QString, told);
    const QByteArray letters(300, 'a');
    OneGroup r({
        samplePost(1, letters + "! sunset.jpg", QStringLiteral("uu_single.txt")),
        samplePost(2, letters + "!  beach.gif", QStringLiteral("bare_base64.txt"),
                   {"Content-Transfer-Encoding: base64"}),
    });
    GroupFilterSettings filters;
    filters.TakeSubjects = take;
    filters.SkipSubjects = skip;
    filters.store(r.rig.app.AppDatabase, r.id);
    QVERIFY(r.run());
    QCOMPARE(r.fetched(), fetched);
    QCOMPARE(r.posts->fields().Filtered, 2 - int(fetched.size()));
    const QString message = QStringLiteral("The filters of alt.binaries.pictures: ") + told;
    QCOMPARE(r.rig.view.errBox, QStringList{message});
    const QString patterns = skip.isEmpty() ? take : skip;
    report(
        QStringLiteral("filter pattern given up on, ") + QString::fromLatin1(QTest::currentDataTag()),
        QStringLiteral("%1 patterns \"%2\"; two posts whose subjects are 300 a's, \"!\" and a file name")
            .arg(skip.isEmpty() ? QStringLiteral("take") : QStringLiteral("skip"),
                 patterns.split(u'\n').join(QStringLiteral("\", \""))),
        QStringLiteral("ErrBox, once: ") + message,
        QStringLiteral("%1 of 2 articles fetched, %2 filtered").arg(fetched.size()).arg(2 - fetched.size()));
}

void TestPostHandler::sizePast2GiBIsRefusedBySizeBound_data() {
    QTest::addColumn<qint64>("bytes");
    // In 32 bits the first is negative (unknown, within any bounds), the
    // second 5000 (within these).
    QTest::newRow("2^31 + 5000") << (qint64(1) << 31) + 5000;
    QTest::newRow("2^32 + 5000") << (qint64(1) << 32) + 5000;
}

// The overview's byte count of a post past 2 GiB is judged whole by the
// group's size bounds.
void TestPostHandler::sizePast2GiBIsRefusedBySizeBound() {
    QFETCH(qint64, bytes);
    FakeArticle huge = samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt"));
    huge.overviewBytes = bytes;
    OneGroup r({huge});
    GroupFilterSettings filters;
    filters.MinBytes = 1000;
    filters.MaxBytes = 40000;
    filters.store(r.rig.app.AppDatabase, r.id);
    QVERIFY(r.run());
    QCOMPARE(r.fetched(), QList<int>());
    QCOMPARE(r.posts->fields().Filtered, 1);
    QCOMPARE(filesIn(r.saveDir(r.id)), QStringList());
    report(QStringLiteral("byte count past 2^31"),
           QStringLiteral("overview byte count %1 under size bounds 1000..40000").arg(bytes),
           QStringLiteral("none needed"), QStringLiteral("the article filtered, not fetched"));
}

// An article number past 2^31 in the message about a refused file name.
void TestPostHandler::articleNumberPast2To31IsToldWhole() {
    const std::int64_t number = 3000000007;
    OneGroup r({samplePost(number, "..jpg", QStringLiteral("uu_single.txt"))});
    QVERIFY(r.run());
    const QString message = QStringLiteral(
        "Skipped article 3000000007, file name \"..jpg\": it is only dots before its extension.");
    QCOMPARE(r.rig.view.errBox, QStringList{message});
    QCOMPARE(r.fetched(), QList<int>());
    report(QStringLiteral("article number past 2^31"), QStringLiteral("article 3000000007 naming \"..jpg\""),
           QStringLiteral("ErrBox: ") + message, QStringLiteral("the number told whole, nothing fetched"));
}

// A single-part file is decoded off the window's thread; its outcome comes
// back through the event loop, so until that runs the first copy is still
// in flight. A repost seen then is no duplicate while the copy is not saved:
// when its decode fails (a CRC error), the repost is fetched and saved.
void TestPostHandler::repostOfACopyWhoseDecodeFailsIsSaved() {
    PipelineFixture f;
    f.fields.FileKind = QStringLiteral("Movie");
    const QString path = f.saveDir + QStringLiteral("clip.mpg");
    f.pipeline->SaveFile(sampleBytes(QStringLiteral("broken_yenc_crc.txt")), QStringLiteral("x-uuencode"),
                         QStringLiteral("clip.mpg"), path);
    QVERIFY(f.pipeline->inHistory(QStringLiteral("clip.mpg"))); // not read ahead meanwhile
    QVERIFY(!f.pipeline->CheckHistory(QStringLiteral("clip.mpg")));
    QCOMPARE(f.fields.DupesSkipped, 0);
    f.pipeline->SaveFile(sampleBytes(QStringLiteral("yenc_single.txt")), QStringLiteral("x-uuencode"),
                         QStringLiteral("clip.mpg"), path);
    f.pipeline->flushWrites();
    const QString told = QStringLiteral("GotArticle\n\n20012 - CRC error in the decoded data");
    QCOMPARE(f.view.errBox, QStringList{told});
    QCOMPARE(fileBytes(path), sampleBytes(QStringLiteral("clip.mpg")));
    QSqlQuery hist =
        Database::run(f.context.AppDatabase, QStringLiteral("SELECT FileName, NoOfTimesFound FROM Hist"));
    QVERIFY(hist.next());
    QCOMPARE(hist.value(0).toString(), QStringLiteral("clip.mpg"));
    QCOMPARE(hist.value(1).toInt(), 1);
    QVERIFY(!hist.next());
    QVERIFY(f.host.held.empty());
    report(QStringLiteral("repost while the first copy is decoded, and that decode fails"),
           QStringLiteral("clip.mpg with a CRC error, then a good repost before the first decode's outcome"),
           QStringLiteral("ErrBox: ") + told.simplified(),
           QStringLiteral("the repost is no duplicate, is fetched and saved byte for byte; one history row"));
}

QTEST_MAIN(TestPostHandler)
#include "tst_posthandler.moc"
