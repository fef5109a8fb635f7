// The whole pipeline against a real news server: a corpus posted into a
// private INN, scanned in two runs by the engine with the pipeline in it.
#include "PipelineFixture.h"
#include "SampleEncoders.h"
#include "ViewerFakes.h"

#include "engine/EngineRig.h"
#include "engine/NewsClient.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/GroupFilter.h"
#include "support/DelayProxy.h"
#include "support/InnServer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QPainter>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

namespace {

// Milliseconds. The waits poll and end as soon as their condition holds, so the full time passes
// only on failure.
constexpr int kWait = 60000;

const QByteArray kPictures = "alt.binaries.pictures.grabwell";
const QByteArray kMovies = "alt.binaries.movies.grabwell";

// Pads to two digits: 1 gives x01 and 10 gives x10.
QByteArray crossGroup(int n) {
    return "alt.test.grabwell.x" + QByteArray::number(n).rightJustified(2, '0');
}

// A real JPEG picture (the viewer loads every saved picture), different for each seed.
QByteArray jpeg(int seed, int width, int height) {
    // Red and green are ramps shifted by the seed and blue is random, which keeps the picture from
    // shrinking to almost nothing. The seeded generator gives the same pixels for the same
    // arguments.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 holds a pixel in 32 bits, so a scan line can be written as QRgb values.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * seed) & 255, (y * 3 + seed) & 255, int(random.bounded(256)));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// A picture in the given format, of one colour or of random pixels.
QByteArray picture(const char* format, int seed, bool noisy) {
    // A plain picture is 90 + seed wide, so seed 1 gives 91 by 60, the size todaysFormats() looks
    // for in the viewer. Noisy ones are 48 by 48.
    QImage image(noisy ? 48 : 90 + seed, noisy ? 48 : 60, QImage::Format_RGB32);
    image.fill(qRgb(seed * 40, 90, 160));
    QRandomGenerator random{quint32(seed)};
    // The test of noisy in the loop condition leaves plain pictures with the single colour filled
    // in above.
    for (int y = 0; noisy && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A format Qt has no writer for leaves the array empty, so callers with an optional format
    // must check for that.
    image.save(&buffer, format);
    return bytes;
}

// The array starts uninitialised and the loop sets every byte; the seed makes the content
// repeatable.
QByteArray randomBytes(int seed, int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random{quint32(seed)};
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

QByteArray sha1(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// The files of a directory with the checksums of their contents.
std::map<QString, QByteArray> checksums(const QString& dir) {
    // A sorted map compared as a whole shows missing and surplus files as well as changed ones.
    // The directory must end in a slash, since names are appended directly.
    std::map<QString, QByteArray> sums;
    for (const QString& name : filesIn(dir))
        sums[name] = sha1(fileBytes(dir + name));
    return sums;
}

// One picture group of the INN under test, scanned by the engine with the
// pipeline in it in a private world.
struct OneGroupScan {
    // Members are destroyed in reverse order, so rig has to stay first: shown is built from its
    // app, and posts refers to the engine it owns.
    EngineRig rig;
    FakePipelineView viewer;
    FakeViewer shown{rig.app}; // what the window's viewer shows
    int group = 0;
    ScanEngine* engine = nullptr;
    std::unique_ptr<BinaryPostHandler> posts; // goes before the engine
    QString dir;                              // the group's save-to directory, with its slash

    // Only the group and the server are set here. The engine waits for make(), so that a test can
    // change settings or store filters in between; until then engine is null and dir empty.
    explicit OneGroupScan(const QString& server) {
        group = rig.addGroup(QString::fromLatin1(kPictures));
        rig.app.AppSettings.RotateGroupsOn = false;
        rig.view.server = server;
    }
    // After the settings and filters are in place.
    void make() {
        // The random part gives each table a name of its own, as one process makes several scans.
        rig.site = std::make_unique<NewsgroupTable>(rig.app.DatabasePath(),
                                                    QStringLiteral("site-") +
                                                        QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The order matters: the engine is given the table by reference, and the handler below is
        // given the engine.
        rig.engine = std::make_unique<ScanEngine>(rig.app, *rig.site, rig.view);
        engine = rig.engine.get();
        posts = std::make_unique<BinaryPostHandler>(rig.app, *engine, viewer);
        posts->pipeline().setLastFileView(&shown.presenter);
        QSqlQuery dirs =
            Database::run(rig.app.AppDatabase, QStringLiteral("SELECT Save_To_Dir FROM Channel"));
        // A failure here leaves only make(), with dir still empty. One row is enough, as there is
        // one group.
        QVERIFY(dirs.next());
        dir = dirs.value(0).toString() + QLatin1Char('/');
    }
    // Scans until the group's position reaches last, then stops.
    void runTo(int last) {
        // The click only starts the scan; the waits below run the event loop in which it proceeds.
        engine->Scan_Click();
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastMessageID(group).toInt() == last, kWait);
        engine->cbStopNow_Click();
        // Waiting for Idle lets a second runTo() start from rest and keeps a scan from running on
        // while the test reads its results.
        QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::Idle, kWait);
    }
};

} // namespace

// Each test posts its articles first, then builds a rig, scans until the stored position of each
// group reaches the number of its last article, stops, and compares files, labels and tables. The
// private server is held by the test class, so the articles of a second run go into the same
// groups and only those beyond the stored position are new. m_last is the link between the two
// halves: post() raises it and the waits read it, so an article posted by another way must raise
// it too.
class TestInnPipeline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void twoRunsOverTwoGroups();
    void todaysFormats();
    void groupFilters();
    void compressedConnection();

private:
    // Posts to the groups and counts the article numbers each group gets.
    void post(const QList<QByteArray>& groups, const QByteArray& subject, const QByteArray& body) {
        // The joined names make this one article crossposted to all the groups, not a copy posted
        // to each.
        const QString failed = m_inn->post(groups.join(','), subject, body);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // Each group numbers the article for itself, so every one of them moves on by one.
        for (const QByteArray& group : groups)
            ++m_last[group];
    }
    // Waits for both scanned groups, in whichever order the engine takes them. The position must
    // be exactly the last number, so a wrong count in m_last ends in a timeout.
    void runUntilAllSeen(ScanEngine& engine, EngineRig& rig, int pictures, int movies) {
        engine.Scan_Click();
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastMessageID(pictures).toInt() == m_last[kPictures] &&
                                     rig.lastMessageID(movies).toInt() == m_last[kMovies],
                                 kWait);
        engine.cbStopNow_Click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::Idle, kWait);
    }

    // A fresh INN with the picture group alone.
    bool startPictureGroup() {
        m_inn = std::make_unique<InnServer>();
        // A new server numbers its articles from 1 again, so counts kept from an earlier test
        // would never be reached.
        m_last.clear();
        const QString failed = m_inn->start({QString::fromLatin1(kPictures)});
        if (!failed.isEmpty())
            qWarning("%s", qPrintable(failed));
        // Returned rather than checked here, so that the QVERIFY of the caller ends the test
        // itself.
        return failed.isEmpty();
    }

    std::unique_ptr<InnServer> m_inn;
    std::map<QByteArray, int> m_last;
};

void TestInnPipeline::twoRunsOverTwoGroups() {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_inn = std::make_unique<InnServer>();
    QStringList groups{QString::fromLatin1(kPictures), QString::fromLatin1(kMovies)};
    // These ten groups are never scanned; they exist to be named in crossposts.
    for (int n = 1; n <= 10; ++n)
        groups << QString::fromLatin1(crossGroup(n));
    const QString failed = m_inn->start(groups);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    const QByteArray sunrise = jpeg(1, 320, 240), ocean = jpeg(2, 200, 300), ok = jpeg(3, 64, 64);
    const QByteArray big = jpeg(4, 800, 600), beach = sampleBytes(QStringLiteral("beach.gif"));
    const QByteArray movie = randomBytes(5, 30000), clip = randomBytes(6, 12000),
                     film = randomBytes(7, 150000);
    const QList<QByteArray> bigParts = SampleEncoders::uuencodeParts(big, "big.jpg", 4);
    const QList<QByteArray> filmParts = SampleEncoders::yencParts(film, "film.mpg", 5);
    // The two lists end up with 11 and 12 groups. ok.jpg, in 11, is saved and spam.jpg, in 12, is
    // refused, so the limit on crossposts lies between them.
    QList<QByteArray> okGroups{kPictures, kMovies}, spamGroups{kPictures, kMovies};
    for (int n = 1; n <= 9; ++n)
        okGroups << crossGroup(n);
    spamGroups = okGroups;
    spamGroups << crossGroup(10);
    const QByteArray words = "Does anyone have more of these?\r\n\r\nThanks\r\n";
    const QList<QByteArray> a{kPictures}, b{kMovies};

    // First run's articles, interleaved between the groups.
    post(a, "Weekly pictures thread", words);
    post(b, "movie1.avi", SampleEncoders::uuencode(movie, "movie1.avi"));
    post(a, "sunrise.jpg", "Taken this morning.\r\n\r\n" + SampleEncoders::uuencode(sunrise, "sunrise.jpg"));
    // The parts of big.jpg come out of order and over both groups, and the fourth is held back for
    // the second run.
    post(a, "big.jpg (3/4)", bigParts[2]);
    post(b, "big.jpg (2/4)", bigParts[1]);
    post(a, "Re: C:\\pics\\cat.gif", SampleEncoders::uuencode(ok, "cat.gif"));
    post(a, "\"film.mpg\" yEnc (5/5)", filmParts[4]);
    // The encoder is given no file name, so ocean.jpg has to come from the subject.
    post(a, "ocean.jpg", SampleEncoders::base64(ocean));
    post(b, "\"film.mpg\" yEnc (4/5)", filmParts[3]);
    post(a, "big.jpg (1/4)", bigParts[0]);
    // Carries a decodable picture, yet girl.jpg is not among the files expected below; the same
    // goes for cat.gif.
    post(a, "Get Grabwell now girl.jpg", SampleEncoders::uuencode(ok, "girl.jpg"));
    post(a, "\"film.mpg\" yEnc (2/5)", filmParts[1]);
    post(okGroups, "ok.jpg", SampleEncoders::uuencode(ok, "ok.jpg"));
    post(spamGroups, "spam.jpg", SampleEncoders::uuencode(ok, "spam.jpg"));
    // The subject speaks of three parts but the body is one complete file, which is saved at once
    // and leaves nothing among the parts.
    post(b, "clip.mpeg [1/3]", SampleEncoders::yenc(clip, "clip.mpeg"));
    // A part numbered 0 leaves neither a saved file nor a stored part.
    post(a, "holiday.jpg (0/4)", SampleEncoders::uuencode(ok, "holiday.jpg"));
    post(b, "beach.gif", SampleEncoders::base64(beach));
    // The same bytes as beach.gif under a name with an apostrophe; of the two only beach.gif is
    // expected.
    post(b, "Ann's.gif", SampleEncoders::base64(beach));

    EngineRig rig;
    const int pictures = rig.addGroup(QString::fromLatin1(kPictures));
    const int movies = rig.addGroup(QString::fromLatin1(kMovies));
    rig.app.AppSettings.RotateGroupsOn = false; // one group after the other
    rig.view.server = m_inn->address();
    FakePipelineView viewer;
    rig.site = std::make_unique<NewsgroupTable>(
        rig.app.DatabasePath(), QStringLiteral("site-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    rig.engine = std::make_unique<ScanEngine>(rig.app, *rig.site, rig.view);
    ScanEngine& engine = *rig.engine;
    FakeViewer shown(rig.app); // what the window's viewer shows
    // Declared last so that it is destroyed first, before the viewer and before the engine held by
    // rig.
    BinaryPostHandler posts(rig.app, engine, viewer);
    posts.pipeline().setLastFileView(&shown.presenter);
    // Ordered by ID, the picture group comes first because it was added first.
    QSqlQuery dirs =
        Database::run(rig.app.AppDatabase, QStringLiteral("SELECT Save_To_Dir FROM Channel ORDER BY ID"));
    QVERIFY(dirs.next());
    const QString dirA = dirs.value(0).toString() + QLatin1Char('/');
    QVERIFY(dirs.next());
    const QString dirB = dirs.value(0).toString() + QLatin1Char('/');

    runUntilAllSeen(engine, rig, pictures, movies);
    QCOMPARE(rig.view.errBox, QStringList());
    QCOMPARE(rig.env.messages().informations, QStringList());
    const std::map<QString, QByteArray> firstA{{QStringLiteral("ocean.jpg"), sha1(ocean)},
                                               {QStringLiteral("ok.jpg"), sha1(ok)},
                                               {QStringLiteral("sunrise.jpg"), sha1(sunrise)}};
    QCOMPARE(checksums(dirA), firstA);
    // Not const, because the second run adds to it. ok.jpg is missing here: it was saved for the
    // first group and is a duplicate in this one.
    std::map<QString, QByteArray> expectedB{{QStringLiteral("beach.gif"), sha1(beach)},
                                            {QStringLiteral("clip.mpeg"), sha1(clip)},
                                            {QStringLiteral("movie1.avi"), sha1(movie)}};
    QCOMPARE(checksums(dirB), expectedB);
    // Both groups share one directory of parts, with the part number in three digits before the
    // name: 1, 2 and 3 of big.jpg's four, and 2, 4 and 5 of film.mpg's five.
    QCOMPARE(filesIn(rig.app.AppSettings.PartsDir),
             (QStringList{QStringLiteral("001big.txt"), QStringLiteral("002big.txt"),
                          QStringLiteral("002film.txt"), QStringLiteral("003big.txt"),
                          QStringLiteral("004film.txt"), QStringLiteral("005film.txt")}));
    // The one article spam.jpg counts twice, once in each scanned group.
    QCOMPARE(viewer.label(PipelineLabel::lbCross), QStringLiteral("2"));
    QCOMPARE(viewer.label(PipelineLabel::lbDupes), QStringLiteral("1")); // ok.jpg again in the second group

    // Second run: the missing parts come, all in the second group (the run
    // may begin with either group), with reposts.
    post(b, "\"film.mpg\" yEnc (1/5)", filmParts[0]);
    post(a, "sunrise.jpg", SampleEncoders::uuencode(sunrise, "sunrise.jpg"));
    post(b, "big.jpg (4/4)", bigParts[3]);
    post(a, "Nice ones", words);
    // With part 1 already in, this part completes film.mpg, so the same part posted again belongs
    // to a finished file and counts as a duplicate.
    post(b, "\"film.mpg\" yEnc (3/5)", filmParts[2]);
    post(b, "\"film.mpg\" yEnc (3/5)", filmParts[2]);
    runUntilAllSeen(engine, rig, pictures, movies);

    QCOMPARE(rig.view.errBox, QStringList());
    QCOMPARE(rig.env.messages().informations, QStringList());
    QCOMPARE(checksums(dirA), firstA);
    // big.jpg was begun in the first group but is saved in the directory of the group that brought
    // its last part.
    expectedB[QStringLiteral("big.jpg")] = sha1(big);
    expectedB[QStringLiteral("film.mpg")] = sha1(film);
    QCOMPARE(checksums(dirB), expectedB);
    // Joining a file removes its stored parts.
    QCOMPARE(filesIn(rig.app.AppSettings.PartsDir), QStringList());
    // The labels add up over both runs: ocean, ok, sunrise, beach and big are the five pictures,
    // and movie1, clip and film the three movies.
    QCOMPARE(viewer.label(PipelineLabel::lbImagesSaved), QStringLiteral("5"));
    QCOMPARE(viewer.label(PipelineLabel::lbMoviesSaved), QStringLiteral("3"));
    // Four parts of big.jpg and five of film.mpg; the part posted twice counts once.
    QCOMPARE(viewer.label(PipelineLabel::lbPartsSaved), QStringLiteral("9"));
    // ok.jpg in the second group, sunrise.jpg posted again and the repeated part 3 of film.mpg.
    QCOMPARE(viewer.label(PipelineLabel::lbDupes), QStringLiteral("3"));
    QCOMPARE(viewer.label(PipelineLabel::lbCross), QStringLiteral("2"));
    QCOMPARE(shown.picture, ViewerSign::movie()); // the last file joined: film.mpg

    QSqlQuery hist = Database::run(
        rig.app.AppDatabase, QStringLiteral("SELECT FileName, NoOfTimesFound FROM Hist ORDER BY FileName"));
    QStringList rows;
    while (hist.next())
        rows << hist.value(0).toString() + QLatin1Char(' ') + hist.value(1).toString();
    // Files joined from parts have no row here; the Parts table below keeps them.
    QCOMPARE(rows, (QStringList{QStringLiteral("beach.gif 1"), QStringLiteral("clip.mpeg 1"),
                                QStringLiteral("movie1.avi 1"), QStringLiteral("ocean.jpg 1"),
                                QStringLiteral("ok.jpg 2"), QStringLiteral("sunrise.jpg 2")}));
    QSqlQuery parts =
        Database::run(rig.app.AppDatabase,
                      QStringLiteral("SELECT FileName, PartsFound, Done FROM Parts ORDER BY FileName"));
    rows.clear();
    while (parts.next())
        rows << parts.value(0).toString() + QLatin1Char(' ') + parts.value(1).toString() + QLatin1Char(' ') +
                    parts.value(2).toString();
    // Five parts found although six articles carried parts of film.mpg, and Done is 1 for both
    // files.
    QCOMPARE(rows, (QStringList{QStringLiteral("big.txt 4 1"), QStringLiteral("film.txt 5 1")}));
}

// PNG, WebP and the four movie containers of today, single and in parts;
// one extension turned off on the Settings window is passed over.
void TestInnPipeline::todaysFormats() {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(startPictureGroup());

    const QByteArray png = picture("PNG", 1, false), webp = picture("WEBP", 2, false),
                     skipped = picture("WEBP", 3, false);
    // Writing WebP needs a plugin of Qt. Without it the arrays would be empty, and the test should
    // end here and not at a puzzling checksum.
    QVERIFY(!webp.isEmpty());
    const QByteArray mp4 = randomBytes(11, 20000), mkv = randomBytes(12, 9000), m4v = randomBytes(13, 7000);
    const QByteArray webm = randomBytes(14, 60000);
    const QList<QByteArray> webmParts = SampleEncoders::yencParts(webm, "loop.webm", 2);
    const QList<QByteArray> a{kPictures};
    post(a, "screen.png", SampleEncoders::uuencode(png, "screen.png"));
    post(a, "\"trip.mp4\" yEnc (1/1)", SampleEncoders::yenc(mp4, "trip.mp4"));
    // The second part is posted before the first, so joining has to go by the part number and not
    // by arrival.
    post(a, "\"loop.webm\" yEnc (2/2)", webmParts[1]);
    post(a, "cat.webp", SampleEncoders::base64(webp));
    post(a, "show.mkv", SampleEncoders::uuencode(mkv, "show.mkv"));
    post(a, "dog.webp and dog.png", SampleEncoders::uuencode(skipped, "dog.webp"));
    post(a, "\"loop.webm\" yEnc (1/2)", webmParts[0]);
    post(a, "clip.m4v", SampleEncoders::yenc(m4v, "clip.m4v"));

    OneGroupScan scan(m_inn->address());
    // .png is off: "dog.webp and dog.png" names dog.webp, and screen.png is not taken.
    scan.rig.app.AppSettings.ExtensionsOff = {QStringLiteral(".png"), QStringLiteral(".mkv")};
    scan.make();
    scan.runTo(m_last[kPictures]);
    EngineRig& rig = scan.rig;
    FakePipelineView& viewer = scan.viewer;
    const QString& dir = scan.dir;

    QCOMPARE(rig.env.messages().informations, QStringList());
    // A picture the viewer could not load would have been removed.
    const std::map<QString, QByteArray> expected{{QStringLiteral("cat.webp"), sha1(webp)},
                                                 {QStringLiteral("clip.m4v"), sha1(m4v)},
                                                 {QStringLiteral("dog.webp"), sha1(skipped)},
                                                 {QStringLiteral("loop.webm"), sha1(webm)},
                                                 {QStringLiteral("trip.mp4"), sha1(mp4)}};
    QCOMPARE(checksums(dir), expected);
    // cat.webp and dog.webp are the pictures; trip, loop and clip are the movies, show.mkv being
    // turned off.
    QCOMPARE(viewer.label(PipelineLabel::lbImagesSaved), QStringLiteral("2"));
    QCOMPARE(viewer.label(PipelineLabel::lbMoviesSaved), QStringLiteral("3"));
    QCOMPARE(scan.shown.picture, ViewerSign::movie()); // the last file, clip.m4v

    // With .png on again, the next run takes a new screen.png.
    rig.app.AppSettings.ExtensionsOff.clear();
    // Posted again because the group's position is already past the first screen.png, which the
    // next run will not look at.
    post(a, "screen.png", SampleEncoders::uuencode(png, "screen.png"));
    scan.runTo(m_last[kPictures]);
    QCOMPARE(fileBytes(dir + QStringLiteral("screen.png")), png);
    // Read off the window's thread once the file is saved.
    QTRY_COMPARE_WITH_TIMEOUT(scan.shown.picture.size(), QSize(91, 60), 5000);
}

// A group's own filters on the articles the recogniser wants: size bounds
// from the overview, subjects to take and to skip, posters to skip; a bad
// pattern stored by hand is said once and matches nothing.
void TestInnPipeline::groupFilters() {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(startPictureGroup());

    // Noisy, so that each is a few kilobytes whatever its format.
    const QByteArray holiday = picture("JPG", 1, true), screen = picture("PNG", 2, true),
                     later = picture("JPG", 3, true);
    // uuencode turns three bytes into four characters, so 60000 bytes grow past 80000, above the
    // maximum of 40000, while 300 become some 400 and stay below the minimum of 2000 with their
    // headers.
    const QByteArray tiny = randomBytes(4, 300), big = randomBytes(5, 60000);
    const QList<QByteArray> a{kPictures};
    // Stands in for post() where the poster matters: it sets the From header and must raise the
    // article count itself.
    auto postFrom = [&](const QByteArray& subject, const QByteArray& body, const QByteArray& from) {
        const QString refused = m_inn->post(kPictures, subject, body, {"From: " + from});
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        ++m_last[kPictures];
    };
    post(a, "holiday1.jpg", SampleEncoders::uuencode(holiday, "holiday1.jpg"));
    // Subject and size would pass, so only the poster keeps this one out, and in another case than
    // the pattern is written in.
    postFrom("holiday2.jpg", SampleEncoders::uuencode(holiday, "holiday2.jpg"),
             "Spam King <SPAMMER@bad.invalid>");
    // Matches "^holiday" as well as the skip pattern, so it shows skipping winning over taking in
    // the whole pipeline.
    post(a, "Holiday Sample.jpg", SampleEncoders::uuencode(holiday, "Sample.jpg"));
    post(a, "beach.jpg", SampleEncoders::uuencode(holiday, "beach.jpg"));
    post(a, "screen.png", SampleEncoders::uuencode(screen, "screen.png"));
    post(a, "holiday3.jpg", SampleEncoders::uuencode(tiny, "holiday3.jpg"));
    post(a, "holiday4.jpg", SampleEncoders::uuencode(big, "holiday4.jpg"));
    post(a, "holiday plans, anyone?", "Where to go?\r\n");

    OneGroupScan scan(m_inn->address());
    EngineRig& rig = scan.rig;
    const int group = scan.group;
    GroupFilterSettings filters;
    filters.MinBytes = 2000;
    filters.MaxBytes = 40000;
    // Three lines: the middle one is blank and ignored, and the last is trimmed to "\.png$", which
    // is what takes screen.png.
    filters.TakeSubjects = QStringLiteral("^holiday\n\n  \\.png$  ");
    filters.SkipSubjects = QStringLiteral("SAMPLE");
    filters.SkipPosters = QStringLiteral("spammer@");
    QCOMPARE(filters.problem(), QString());
    // Stored under the group's ID before make(), so the engine finds the filters in the database
    // as it would in the program.
    filters.store(rig.app.AppDatabase, group);
    scan.make();
    const QString& dir = scan.dir;
    BinaryPostHandler& posts = *scan.posts;
    // Captures by reference, so each call waits for the count of articles as it stands then.
    auto run = [&] { scan.runTo(m_last[kPictures]); };
    run();
    QCOMPARE(rig.env.messages().informations, QStringList());
    QCOMPARE(rig.view.errBox, QStringList());
    QCOMPARE(checksums(dir), (std::map<QString, QByteArray>{{QStringLiteral("holiday1.jpg"), sha1(holiday)},
                                                            {QStringLiteral("screen.png"), sha1(screen)}}));
    // Poster, skip pattern, no take pattern, too small, too large; the text
    // post is no file and is not counted.
    QCOMPARE(scan.viewer.label(PipelineLabel::lbFiltered), QStringLiteral("5"));
    // The handler's own counter must agree with the label.
    QCOMPARE(posts.fields().Filtered, 5);
    QSqlQuery hist = Database::run(rig.app.AppDatabase, QStringLiteral("SELECT count(*) FROM Hist"));
    QVERIFY(hist.next());
    // Only the two saved files enter the history; a filtered post leaves no row and would not
    // count as had later.
    QCOMPARE(hist.value(0).toInt(), 2);

    // A pattern stored by hand that is none: said once, matching nothing,
    // the group's other filters still in force.
    Database::run(rig.app.AppDatabase, QStringLiteral("UPDATE Channel SET SkipSubjects = ? WHERE ID = ?"),
                  {QStringLiteral("sample\n([a-z"), group});
    post(a, "holiday5.jpg", SampleEncoders::uuencode(later, "holiday5.jpg"));
    // Still refused by the valid first line, which takes the filtered count from 5 to 6.
    post(a, "holiday sample2.jpg", SampleEncoders::uuencode(later, "sample2.jpg"));
    post(a, "holiday6.jpg", SampleEncoders::uuencode(later, "holiday6.jpg"));
    // The change made in the database is picked up by the next run, with the same engine and
    // handler.
    run();
    // Three posts were judged with the bad pattern, but it is reported once.
    QCOMPARE(rig.view.errBox.size(), 1);
    // Only the start and the end of the message are checked; the reason given by the expression
    // engine in between is left open.
    QVERIFY2(rig.view.errBox.first().startsWith(
                 QStringLiteral("The filters of ") + QString::fromLatin1(kPictures) +
                 QStringLiteral(": Subjects to skip, line 2: \"([a-z\" is not a "
                                "valid pattern: ")),
             qPrintable(rig.view.errBox.first()));
    QVERIFY(rig.view.errBox.first().endsWith(QStringLiteral(" It matches nothing.")));
    QVERIFY(QFile::exists(dir + QStringLiteral("holiday5.jpg")));
    QVERIFY(QFile::exists(dir + QStringLiteral("holiday6.jpg")));
    QVERIFY(!QFile::exists(dir + QStringLiteral("sample2.jpg")));
    QCOMPARE(posts.fields().Filtered, 6);
}

// The same group scanned twice, in fresh worlds, with compression off and on,
// through a proxy that counts the server's bytes: every file is the same
// byte for byte, and with compression the server sent far fewer bytes.
void TestInnPipeline::compressedConnection() {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(startPictureGroup());
    const QByteArray sunrise = jpeg(1, 320, 240), movie = randomBytes(5, 60000), clip = randomBytes(6, 20000);
    const QList<QByteArray> clipParts = SampleEncoders::yencParts(clip, "clip.mpg", 2);
    const QList<QByteArray> a{kPictures};
    const QByteArray words = "Does anyone have more of these? The last ones were great.\r\n";
    // Forty nearly equal text posts give the compression something to work on. The random bytes in
    // the yEnc bodies hardly shrink, which is why the saving asked for at the end is modest.
    for (int n = 0; n < 40; ++n)
        post(a, "Weekly pictures thread", words);
    post(a, "sunrise.jpg", SampleEncoders::uuencode(sunrise, "sunrise.jpg"));
    post(a, "\"movie.mpg\" yEnc (1/1)", SampleEncoders::yenc(movie, "movie.mpg"));
    post(a, "\"clip.mpg\" yEnc (2/2)", clipParts[1]);
    post(a, "\"clip.mpg\" yEnc (1/2)", clipParts[0]);
    const std::map<QString, QByteArray> expected{{QStringLiteral("clip.mpg"), sha1(clip)},
                                                 {QStringLiteral("movie.mpg"), sha1(movie)},
                                                 {QStringLiteral("sunrise.jpg"), sha1(sunrise)}};

    // Indexed by the compress flag: 0 is the run with it off, 1 the run with it on.
    qint64 wire[2] = {0, 0};
    for (const bool compress : {false, true}) {
        // A new proxy in each round starts its byte count at zero. It is declared before the scan,
        // so it outlives the scan's connection.
        DelayProxy proxy(m_inn->port(), 0, 120000, 4);
        QVERIFY(proxy.port() != 0);
        OneGroupScan scan(proxy.address());
        // Has to be set before make() builds the engine and the scan connects.
        scan.rig.app.AppSettings.Compress = compress;
        scan.make();
        // The steps of runTo() are written out here because compressing() must be asked while the
        // connection is up, between reaching the last article and stopping.
        scan.engine->Scan_Click();
        QTRY_VERIFY_WITH_TIMEOUT(scan.rig.lastMessageID(scan.group).toInt() == m_last[kPictures], kWait);
        // INN offered COMPRESS DEFLATE and took it; with the setting off it was never asked.
        QCOMPARE(scan.engine->client().compressing(), compress);
        scan.engine->cbStopNow_Click();
        QTRY_COMPARE_WITH_TIMEOUT(scan.rig.context().State, SessionState::Idle, kWait);
        QCOMPARE(scan.rig.view.errBox, QStringList());
        QCOMPARE(scan.rig.env.messages().informations, QStringList());
        QCOMPARE(checksums(scan.dir), expected);
        // A single connection means that the bytes counted belong to a session wholly in the mode
        // being measured.
        QCOMPARE(proxy.connections(), 1);
        // Read once the engine is idle, so that the whole run is in the count.
        wire[compress] = proxy.bytesToClients();
    }
    qInfo("server bytes on the wire: %lld uncompressed, %lld compressed", wire[0], wire[1]);
    // Compressed traffic must stay below nine tenths of the plain: for 200000 bytes uncompressed,
    // below 180000.
    QVERIFY2(wire[1] < wire[0] * 9 / 10,
             qPrintable(QString::number(wire[1]) + QLatin1Char('/') + QString::number(wire[0])));
}

// Unlike the guiless main, this one makes a GUI application when Qt GUI is linked, which suits a
// test that draws pictures and shows them in a viewer.
QTEST_MAIN(TestInnPipeline)
#include "tst_inn_pipeline.moc"
