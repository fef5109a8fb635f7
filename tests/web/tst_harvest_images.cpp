// The image phase: size by HEAD, body by GET, saved into the save directory,
// retried and given up; against a scriptable server on a real socket.
#include "FakeHttpServer.h"
#include "HarvestHarness.h"

using Counter = HarvesterView::Counter;
using Behaviour = FakeHttpServer::Behaviour;

// Runs the harvester against a local scriptable server and compares the status lines, counters,
// saved files and received requests with what is expected. Each test first makes the server
// listen, because its port becomes part of the address that siteWith returns; it then sets the
// view's boxes and the routes, calls run once and checks the results afterwards. Slots ending in
// _data supply the rows for the slot of the same name, and each row gets a new server and harness,
// so no state passes between rows.
class TestHarvestImages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the two slots by name, so they must be renamed together: without its rows the
    // test slot has nothing for QFETCH to read.
    void sizeAgainstThreshold_data();
    void sizeAgainstThreshold();
    void sizeThatCannotBeDetermined_data();
    void sizeThatCannotBeDetermined();
    void bodyOfWrongLengthIsRetriedThenGivenUp_data();
    void bodyOfWrongLengthIsRetriedThenGivenUp();
    void zeroAttemptsStillSavesTheFirstBody();
    void droppedConnectionIsRetriedWithinTheAttemptLimit();
    void silentServerTimesOut();
    void missingSaveDirectoryGivesUpEachImage_data();
    void missingSaveDirectoryGivesUpEachImage();
    void sameFileNameTwice_data();
    void sameFileNameTwice();
    void existingLongerFileEndsWithTheNewBytes();
    void unwantedExtensionIsSkippedWithoutRequest_data();
    void unwantedExtensionIsSkippedWithoutRequest();
    void imageLimitCountsSavedFilesOnly();
    void redirectsStayOnTheHost();
    void endlessRedirectsEnd();
    void bodyPastTheAnnouncedLengthIsCutOff_data();
    void bodyPastTheAnnouncedLengthIsCutOff();
    void linksAreJudgedAsTheyAreSent_data();
    void linksAreJudgedAsTheyAreSent();
};

namespace {
// A body whose content depends on position: the byte at i is seed plus i % 23. As 23 does not
// divide 1024, a lost or repeated block of 1024 bytes shifts the rest by 12 steps and the
// comparison fails. Different seeds tell two files apart even where their lengths would not.
QByteArray bytes(int size, char seed = 'a') {
    // The array starts uninitialized, so the loop has to write every byte.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i % 23);
    return data;
}

// A site whose start page refers to the given files, one IMG tag each.
QString siteWith(FakeHttpServer& server, const QStringList& files) {
    QByteArray page;
    // The names go into the page unescaped, so "%2e%2e" and backslashes reach the harvester
    // exactly as a test wrote them.
    for (const QString& file : files)
        page += "<img src=\"" + file.toUtf8() + "\">";
    server.page(QStringLiteral("/s/"), page);
    return server.hostAndPort() + QStringLiteral("/s/");
}

// The lines of the image phase only.
QStringList imageLines(const QStringList& status) {
    // When the marker line is missing, the whole log is returned, so that a run that never reached
    // the image phase shows its lines in the failed comparison instead of an empty list.
    const qsizetype at = status.indexOf(QStringLiteral("Site scanned. Downloading image files..."));
    return at < 0 ? status : status.mid(at + 1);
}

// The lines without those that tell why a request failed; how many there were.
QStringList withoutReasons(const QStringList& status, qsizetype* reasons) {
    QStringList kept;
    for (const QString& line : status) {
        if (!line.startsWith(QStringLiteral("The request for ")))
            kept.append(line);
    }
    *reasons = status.size() - kept.size();
    return kept;
}

// An ordinary route for body, with only its behaviour replaced, so that a test changes one thing
// about the answer at a time.
FakeHttpServer::Route behaving(const QByteArray& body, Behaviour behaviour) {
    FakeHttpServer::Route route = FakeHttpServer::body(body);
    route.behaviour = behaviour;
    return route;
}
} // namespace

void TestHarvestImages::sizeAgainstThreshold_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("saved");

    // An image must be larger than the threshold, not equal to it: 10000 bytes are skipped and
    // 10001 are saved.
    QTest::newRow("equal is below") << 10000 << false;
    QTest::newRow("one byte more") << 10001 << true;
    // These two rows are about lengths at and just past 1024 bytes. They lie far under the usual
    // threshold, so the test lowers it to 1000 for them.
    QTest::newRow("1025 bytes") << 1025 << true;
    QTest::newRow("one piece exactly") << 1024 << true;
}

void TestHarvestImages::sizeAgainstThreshold() {
    QFETCH(int, size);
    QFETCH(bool, saved);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {QStringLiteral("pic.jpg")});
    // Without the lower threshold the 1024 and 1025 byte rows would be skipped before their bodies
    // were ever fetched.
    if (size < 10000)
        h.view.size = QStringLiteral("1000");
    server.file(QStringLiteral("/s/pic.jpg"), bytes(size));
    QVERIFY(h.run());

    const QString url = QStringLiteral("HTTP://%1/s/pic.jpg").arg(server.hostAndPort());
    // The header line comes in both cases, since the size has to be known before the choice.
    // "Getting" and "Saving" follow only for an image that passes.
    QStringList expected = {QStringLiteral("Getting header for ") + url + QStringLiteral("...")};
    if (saved)
        expected << QStringLiteral("Getting ") + url << QStringLiteral("Saving pic.jpg");
    else
        expected << QStringLiteral("Skipping pic.jpg; below threshold.");
    // A run that reaches the end of its list closes with this line and an empty one; a run stopped
    // by the image limit closes differently, see imageLimitCountsSavedFilesOnly.
    expected << QStringLiteral("****** All Done ******") << QString();
    QCOMPARE(imageLines(h.view.status), expected);
    // For a skipped image the expected content is empty, and the two counters must split the
    // single image between them: one of them is 1 and the other 0.
    QCOMPARE(h.saved(QStringLiteral("pic.jpg")), saved ? bytes(size) : QByteArray());
    QCOMPARE(h.counter(Counter::tbDownloaded), saved ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(h.counter(Counter::tbSkipped), saved ? QStringLiteral("0") : QStringLiteral("1"));
}

void TestHarvestImages::sizeThatCannotBeDetermined_data() {
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<bool>("announceLength");

    // The comparison can fail from either side: the server gives no length, or the box gives no
    // usable threshold. 3000000000 is a number, but it exceeds 2147483647, the largest signed
    // 32-bit value, and is treated like "big".
    QTest::newRow("no content-length") << "10000" << false;
    QTest::newRow("threshold not a number") << "big" << true;
    QTest::newRow("threshold beyond 32 bits") << "3000000000" << true;
}

void TestHarvestImages::sizeThatCannotBeDetermined() {
    QFETCH(QString, threshold);
    QFETCH(bool, announceLength);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    // Two images, so that the test also shows the run going on to the second after the first could
    // not be judged.
    h.view.matchPath = siteWith(server, {QStringLiteral("a.jpg"), QStringLiteral("b.gif")});
    h.view.size = threshold;
    const Behaviour behaviour = announceLength ? Behaviour::Normal : Behaviour::NoContentLength;
    server.route(QStringLiteral("/s/a.jpg"), behaving(bytes(20000), behaviour));
    server.route(QStringLiteral("/s/b.gif"), behaving(bytes(30000), behaviour));
    QVERIFY(h.run());

    QVERIFY(h.view.status.contains(QStringLiteral("Skipping a.jpg; can't determine size.")));
    QVERIFY(h.view.status.contains(QStringLiteral("Skipping b.gif; can't determine size.")));
    // These skips are not counted: the history holds the single value "0", so the counter was set
    // once and never raised, unlike for an image below the threshold.
    QCOMPARE(h.view.counterHistory.value(Counter::tbSkipped), QStringList{QStringLiteral("0")});
    QVERIFY(h.savedFiles().isEmpty());
    // An image of unknown size must not be fetched just to find out how large it is.
    QVERIFY(!server.requests.contains(QStringLiteral("GET /s/a.jpg")));
}

void TestHarvestImages::bodyOfWrongLengthIsRetriedThenGivenUp_data() {
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<qint64>("headLength");

    // The body has 20000 bytes in all rows. A HEAD length of 15000 makes it too long and 25000
    // makes it too short, though the GET itself is consistent; in the first row the GET
    // contradicts its own header.
    QTest::newRow("body shorter than its content-length") << int(Behaviour::ShortBody) << qint64(-1);
    QTest::newRow("body longer than announced by HEAD") << int(Behaviour::Normal) << qint64(15000);
    QTest::newRow("body shorter than announced by HEAD") << int(Behaviour::Normal) << qint64(25000);
}

// A body of the wrong length must leave no file behind, not even a partial one, and the image
// counts once as skipped however many attempts it took.
void TestHarvestImages::bodyOfWrongLengthIsRetriedThenGivenUp() {
    QFETCH(int, behaviour);
    QFETCH(qint64, headLength);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {QStringLiteral("a.jpg")});
    h.view.maxDown = QStringLiteral("3");
    FakeHttpServer::Route route = behaving(bytes(20000), Behaviour(behaviour));
    route.headLength = headLength;
    server.route(QStringLiteral("/s/a.jpg"), route);
    QVERIFY(h.run());

    const QString url = QStringLiteral("HTTP://%1/s/a.jpg").arg(server.hostAndPort());
    const QString header = QStringLiteral("Getting header for ") + url + QStringLiteral("...");
    const QString get = QStringLiteral("Getting ") + url;
    const QString error = QStringLiteral("Download error on a.jpg. Will try again.");
    // With a limit of 3 there are four rounds. Rounds one to three each save and fail, and from
    // the second on the line carries the attempt number. The fourth still asks for the header and
    // the body, and only then finds the limit used up, so the server sees one GET more than the
    // limit.
    const QStringList expected = {
        header,
        get,
        QStringLiteral("Saving a.jpg"),
        error,
        header,
        get,
        QStringLiteral("Saving a.jpg. Attempt Number: 2"),
        error,
        header,
        get,
        QStringLiteral("Saving a.jpg. Attempt Number: 3"),
        error,
        header,
        get,
        QStringLiteral("Giving up on a.jpg after 3 attempts."),
        QStringLiteral("****** All Done ******"),
        QString(),
    };
    QCOMPARE(imageLines(h.view.status), expected);
    QVERIFY2(h.savedFiles().isEmpty(), qPrintable(h.savedFiles().join(u' ')));
    QCOMPARE(h.counter(Counter::tbSkipped), QStringLiteral("1"));
    QCOMPARE(h.counter(Counter::tbDownloaded), QStringLiteral("0"));
}

// A limit of 0 does not mean that nothing is downloaded. The limit is applied only after a
// failure: good.jpg is saved on its first body, while bad.jpg fails once and is given up in the
// next round, "after 0 attempts".
void TestHarvestImages::zeroAttemptsStillSavesTheFirstBody() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {QStringLiteral("good.jpg"), QStringLiteral("bad.jpg")});
    h.view.maxDown = QStringLiteral("0");
    server.file(QStringLiteral("/s/good.jpg"), bytes(12000));
    server.route(QStringLiteral("/s/bad.jpg"), behaving(bytes(12000), Behaviour::ShortBody));
    QVERIFY(h.run());

    QCOMPARE(h.saved(QStringLiteral("good.jpg")), bytes(12000));
    QCOMPARE(h.view.status.count(QStringLiteral("Download error on bad.jpg. Will try again.")), 1);
    QVERIFY(h.view.status.contains(QStringLiteral("Giving up on bad.jpg after 0 attempts.")));
    QCOMPARE(h.savedFiles(), QStringList{QStringLiteral("good.jpg")});
}

// The connection breaks while the header is asked for, so no "Getting" line appears. With a limit
// of 2 the third failure ends the attempts, and the next image is still fetched.
void TestHarvestImages::droppedConnectionIsRetriedWithinTheAttemptLimit() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    h.view.maxDown = QStringLiteral("2");
    server.route(QStringLiteral("/s/a.jpg"), behaving(bytes(20000), Behaviour::DropConnection));
    server.file(QStringLiteral("/s/b.jpg"), bytes(20001));
    QVERIFY(h.run());

    const QString header =
        QStringLiteral("Getting header for HTTP://%1/s/a.jpg...").arg(server.hostAndPort());
    const QString error = QStringLiteral("Connection error. Will try again.");
    // The third failure is the last: no "Will try again" before giving up.
    const QStringList expected = {header,
                                  error,
                                  header,
                                  error,
                                  header,
                                  QStringLiteral("Connection error."),
                                  QStringLiteral("Giving up on a.jpg after 2 attempts.")};
    qsizetype reasons = 0;
    // Only the start of the log is compared, because the lines for b.jpg follow those for a.jpg.
    QCOMPARE(withoutReasons(imageLines(h.view.status), &reasons).mid(0, expected.size()), expected);
    // One reason line for each of the three failed requests, the last one included.
    QCOMPARE(reasons, 3);
    QCOMPARE(h.savedFiles(), QStringList{QStringLiteral("b.jpg")});
    QCOMPARE(h.counter(Counter::tbSkipped), QStringLiteral("1"));
    QCOMPARE(h.counter(Counter::tbDownloaded), QStringLiteral("1"));
}

// The header is answered and the body is not, so each round reaches "Getting" before it fails. A
// limit of 1 gives two rounds, and both end by the timeout.
void TestHarvestImages::silentServerTimesOut() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    // Has to be set before the run. At 300 ms the two waits cost well under a second, and the
    // value shows up again in the reason line as "0.3 seconds".
    h.transfer.setTimeout(std::chrono::milliseconds(300));
    h.view.matchPath = siteWith(server, {QStringLiteral("a.jpg")});
    h.view.maxDown = QStringLiteral("1");
    server.route(QStringLiteral("/s/a.jpg"), behaving(bytes(50000), Behaviour::GoSilent));
    QVERIFY(h.run());

    const QString url = QStringLiteral("HTTP://%1/s/a.jpg").arg(server.hostAndPort());
    const QString header = QStringLiteral("Getting header for ") + url + QStringLiteral("...");
    const QString get = QStringLiteral("Getting ") + url;
    const QString error = QStringLiteral("Connection error. Will try again.");
    const QStringList expected = {header,
                                  get,
                                  error,
                                  header,
                                  get,
                                  QStringLiteral("Connection error."),
                                  QStringLiteral("Giving up on a.jpg after 1 attempts."),
                                  QStringLiteral("****** All Done ******"),
                                  QString()};
    qsizetype reasons = 0;
    // The whole image phase is compared here, as the site has a single image and nothing follows
    // it.
    QCOMPARE(withoutReasons(imageLines(h.view.status), &reasons), expected);
    QCOMPARE(reasons, 2);
    QVERIFY2(h.view.status.contains(
                 QStringLiteral("The request for %1 failed: no answer within 0.3 seconds.").arg(url)),
             qPrintable(h.view.status.join(u'\n')));
    QVERIFY(h.savedFiles().isEmpty());
}

void TestHarvestImages::missingSaveDirectoryGivesUpEachImage_data() {
    QTest::addColumn<bool>("empty");
    QTest::newRow("missing directory") << false;
    // An empty box joined with "/" and a file name would give "/a.jpg", a path in the root
    // directory of the file system.
    QTest::newRow("empty box, not the root") << true;
}

// A file that cannot be written is retried like a bad download, under the text "Timeout error".
// The limit starts afresh for each image: both get two failures and their own giving-up line.
void TestHarvestImages::missingSaveDirectoryGivesUpEachImage() {
    QFETCH(bool, empty);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    h.view.save = empty ? QString() : h.root.path() + QStringLiteral("/missing");
    h.view.maxDown = QStringLiteral("2");
    server.file(QStringLiteral("/s/a.jpg"), bytes(20000));
    server.file(QStringLiteral("/s/b.jpg"), bytes(20000));
    QVERIFY(h.run());

    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}) {
        QCOMPARE(h.view.status.count(QStringLiteral("Timeout error on %1. Will try again.").arg(name)), 2);
        QVERIFY(h.view.status.contains(QStringLiteral("Saving %1. Attempt Number: 2").arg(name)));
        QVERIFY(h.view.status.contains(QStringLiteral("Giving up on %1 after 2 attempts.").arg(name)));
    }
    QCOMPARE(h.counter(Counter::tbSkipped), QStringLiteral("2"));
    // The run must not create a directory that the user did not make, nor fall back to the root
    // directory when the box is empty.
    QVERIFY(!QFileInfo::exists(h.root.path() + QStringLiteral("/missing")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/a.jpg")));
}

void TestHarvestImages::sameFileNameTwice_data() {
    QTest::addColumn<bool>("alwaysDownload");
    QTest::newRow("kept") << false;
    QTest::newRow("replaced") << true;
}

// Two addresses that end in the same name compete for one file. Length and seed both differ, so
// the saved bytes show which one won: the first (15000, 'a') when existing files are kept, the
// second (16000, 'b') when they are replaced.
void TestHarvestImages::sameFileNameTwice() {
    QFETCH(bool, alwaysDownload);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {QStringLiteral("one/pic.gif"), QStringLiteral("two/pic.gif")});
    h.view.alwaysDownload = alwaysDownload;
    server.file(QStringLiteral("/s/one/pic.gif"), bytes(15000, 'a'));
    server.file(QStringLiteral("/s/two/pic.gif"), bytes(16000, 'b'));
    QVERIFY(h.run());

    QCOMPARE(h.saved(QStringLiteral("pic.gif")), alwaysDownload ? bytes(16000, 'b') : bytes(15000, 'a'));
    QCOMPARE(h.view.status.contains(QStringLiteral("Skipping pic.gif. File already exists.")),
             !alwaysDownload);
    // A replaced file counts as a second download, though only one file is left in the directory.
    QCOMPARE(h.counter(Counter::tbDownloaded), alwaysDownload ? QStringLiteral("2") : QStringLiteral("1"));
    QCOMPARE(h.counter(Counter::tbSkipped), alwaysDownload ? QStringLiteral("0") : QStringLiteral("1"));
    QCOMPARE(h.savedFiles(), QStringList{QStringLiteral("pic.gif")});
}

// If the new bytes were written over the start of the old file, 90000 - 12345 = 77655 old bytes
// would remain at its end.
void TestHarvestImages::existingLongerFileEndsWithTheNewBytes() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {QStringLiteral("pic.jpg")});
    // Without this the existing file would make the harvester skip the image, and the old content
    // would stay.
    h.view.alwaysDownload = true;
    {
        // The block closes the file before the run, so that its buffered bytes are on disk when
        // the harvester meets it.
        QFile old(h.saveDir() + QStringLiteral("/pic.jpg"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(bytes(90000, 'z'));
    }
    server.file(QStringLiteral("/s/pic.jpg"), bytes(12345));
    QVERIFY(h.run());
    QCOMPARE(h.saved(QStringLiteral("pic.jpg")), bytes(12345));
}

void TestHarvestImages::unwantedExtensionIsSkippedWithoutRequest_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("extensionsOff");
    QTest::addColumn<bool>("movies");

    // Three separate reasons for one outcome: a type the table does not know, a known type
    // switched off by its extension, and a movie type switched off as a group.
    QTest::newRow("not in the table") << "photo.bmp" << QStringList() << true;
    QTest::newRow("turned off on the Settings window")
        << "photo.png" << QStringList{QStringLiteral(".png")} << true;
    QTest::newRow("movies turned off") << "clip.mp4" << QStringList() << false;
}

// The news side's extension table and its switches decide, read when the
// image comes up.
void TestHarvestImages::unwantedExtensionIsSkippedWithoutRequest() {
    QFETCH(QString, name);
    QFETCH(QStringList, extensionsOff);
    QFETCH(bool, movies);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.settings.ExtensionsOff = extensionsOff;
    h.settings.DownloadMovies = movies;
    h.view.matchPath = siteWith(server, {name});
    server.file(QStringLiteral("/s/") + name, bytes(20000));
    QVERIFY(h.run());

    // The name alone decides, so there is no "Getting header" line. The spelling of the message is
    // compared as it stands.
    QCOMPARE(imageLines(h.view.status),
             (QStringList{QStringLiteral("Skipping %1. Undesirable file extenstion.").arg(name),
                          QStringLiteral("****** All Done ******"), QString()}));
    // The start page is the only request: not even a HEAD goes out for an unwanted type.
    QCOMPARE(server.requests, QStringList{QStringLiteral("GET /s/")});
    QCOMPARE(h.counter(Counter::tbSkipped), QStringLiteral("1"));
}

// The limit is 2 and small.jpg lies between the first two good files. At 100 bytes it is skipped
// without using up the limit, so 2.jpg is still saved; then the run stops.
void TestHarvestImages::imageLimitCountsSavedFilesOnly() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, lines({"1.jpg", "small.jpg", "2.jpg", "3.jpg", "4.jpg"}));
    h.view.maxImages = QStringLiteral("2");
    for (const QString& name : lines({"1.jpg", "2.jpg", "3.jpg", "4.jpg"}))
        server.file(QStringLiteral("/s/") + name, bytes(11000));
    server.file(QStringLiteral("/s/small.jpg"), bytes(100));
    QVERIFY(h.run());

    QCOMPARE(h.savedFiles(), lines({"1.jpg", "2.jpg"}));
    // This closing line is the very last entry, with no empty line after it, and it must appear
    // once only.
    QCOMPARE(h.view.status.last(), QStringLiteral("****** 2 images downloaded. All Done ******"));
    QCOMPARE(h.view.status.count(QStringLiteral("****** 2 images downloaded. All Done ******")), 1);
    QVERIFY(h.view.status.contains(QStringLiteral("Skipping small.jpg; below threshold.")));
    // The limit is checked before the next image is asked for, so 3.jpg does not even cost a HEAD.
    QVERIFY(!server.requests.contains(QStringLiteral("HEAD /s/3.jpg")));
    QCOMPARE(h.messages.beeps, 0);
}

void TestHarvestImages::redirectsStayOnTheHost() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    // Both images answer with a 302 and both targets exist with enough bytes, so the host in the
    // Location header is what separates them.
    h.view.matchPath = siteWith(server, {QStringLiteral("here.jpg"), QStringLiteral("away.jpg")});
    FakeHttpServer::Route here = FakeHttpServer::body("moved", 302);
    // The target lies outside "/s/", the start address, and is still followed: for a redirect the
    // host counts, not the path.
    here.extraHeaders = {"Location: /store/here.jpg"};
    server.route(QStringLiteral("/s/here.jpg"), here);
    server.file(QStringLiteral("/store/here.jpg"), bytes(30000));
    // The same server under another host name: not followed.
    FakeHttpServer::Route away = FakeHttpServer::body("moved", 302);
    away.extraHeaders = {"Location: http://localhost:" + QByteArray::number(server.port()) +
                         "/store/away.jpg"};
    server.route(QStringLiteral("/s/away.jpg"), away);
    server.file(QStringLiteral("/store/away.jpg"), bytes(30000));
    QVERIFY(h.run());

    QCOMPARE(h.saved(QStringLiteral("here.jpg")), bytes(30000));
    // A redirect that is not followed becomes the final answer, and its status is reported as the
    // reason for the failure.
    QVERIFY(h.view.status.contains(
        QStringLiteral("Download of away.jpg failed: the server answered 302 Whatever.")));
    QVERIFY(!server.requests.contains(QStringLiteral("HEAD /store/away.jpg")));
    QVERIFY(!server.requests.contains(QStringLiteral("GET /store/away.jpg")));
}

void TestHarvestImages::endlessRedirectsEnd() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {QStringLiteral("loop.jpg")});
    FakeHttpServer::Route loop = FakeHttpServer::body("again", 301);
    // The address points to itself, so only the harvester's own limit can end the chain.
    loop.extraHeaders = {"Location: /s/loop.jpg"};
    server.route(QStringLiteral("/s/loop.jpg"), loop);
    QVERIFY(h.run());

    // The last redirect is taken for the answer: a five-byte response.
    QCOMPARE(server.requests.count(QStringLiteral("HEAD /s/loop.jpg")), 1 + HttpTransfer::kMaxRedirects);
    QVERIFY(h.view.status.contains(
        QStringLiteral("Download of loop.jpg failed: the server answered 301 Whatever.")));
}

void TestHarvestImages::bodyPastTheAnnouncedLengthIsCutOff_data() {
    QTest::addColumn<int>("behaviour");
    QTest::newRow("GET announces the longer length") << int(Behaviour::Normal);
    QTest::newRow("GET announces no length") << int(Behaviour::LengthOnHeadOnly);
}

// The HEAD announces 20,000 bytes, the GET streams 1 GiB: each attempt stops
// as soon as more than 20,000 bytes have arrived and counts as a failed
// download; the attempt that is refused takes in nothing. The file saved
// earlier under that name stays as it was, and no temporary file is left.
void TestHarvestImages::bodyPastTheAnnouncedLengthIsCutOff() {
    QFETCH(int, behaviour);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {QStringLiteral("stream.jpg")});
    // Two attempts fail and a third GET is refused, which gives the three GET requests counted
    // below.
    h.view.maxDown = QStringLiteral("2");
    // Needed because stream.jpg already exists: otherwise it would be skipped and nothing would be
    // streamed.
    h.view.alwaysDownload = true;
    {
        QFile earlier(h.saveDir() + QStringLiteral("/stream.jpg"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(bytes(12345, 'e'));
    }
    FakeHttpServer::Route route;
    route.behaviour = Behaviour(behaviour);
    // Above the size threshold, so the image passes the header check and the body is really
    // requested.
    route.headLength = 20000;
    route.generatedSize = qint64(1) << 30;
    server.route(QStringLiteral("/s/stream.jpg"), route);
    QVERIFY(h.run());

    const QString error = QStringLiteral("Download error on stream.jpg. Will try again.");
    QCOMPARE(h.view.status.count(error), 2);
    QVERIFY(h.view.status.contains(QStringLiteral("Saving stream.jpg. Attempt Number: 2")));
    QVERIFY(h.view.status.contains(QStringLiteral("Giving up on stream.jpg after 2 attempts.")));
    QCOMPARE(server.requests.count(QStringLiteral("GET /s/stream.jpg")), 3);
    QCOMPARE(h.savedFiles(), QStringList{QStringLiteral("stream.jpg")});
    QCOMPARE(h.saved(QStringLiteral("stream.jpg")), bytes(12345, 'e'));
    // What the loopback's socket buffers hold at most, three times over; far
    // from the gigabyte on offer.
    QVERIFY2(server.streamedBytes < qint64(64) << 20, qPrintable(QString::number(server.streamedBytes)));
}

void TestHarvestImages::linksAreJudgedAsTheyAreSent_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("request"); // empty: skipped, never requested
    QTest::addColumn<QString>("fileName");

    // Below "/s/" this becomes /s/pics/../../evil2.jpg, which resolves to /evil2.jpg, outside the
    // start address.
    QTest::newRow("%2e%2e out") << "pics/%2e%2e/%2e%2e/evil2.jpg"
                                << ""
                                << "";
    QTest::newRow("%2E%2E upper case out") << "pics/%2E%2E/%2E%2E/evil2.jpg"
                                           << ""
                                           << "";
    // Split at plain slashes, "..%2F..%2Fup.jpg" is a single name and seems to stay inside. A
    // server that decodes %2F reads /s/x/../../up.jpg, which is /up.jpg, so the link has to be
    // refused.
    QTest::newRow("..%2F that the server decodes") << "x/..%2F..%2Fup.jpg"
                                                   << ""
                                                   << "";
    // Backslashes count as slashes here: /s/a/../../back.jpg resolves to /back.jpg.
    QTest::newRow("backslashes out") << "a\\..\\..\\back.jpg"
                                     << ""
                                     << "";
    QTest::newRow("../ after a directory out") << "d/../../out.jpg"
                                               << ""
                                               << "";
    // Dots alone are no reason to refuse: /s/pics/../in.jpg resolves to /s/in.jpg, which is still
    // below the start address. The request is expected in its resolved form.
    QTest::newRow("%2e%2e that stays in") << "pics/%2e%2e/in.jpg"
                                          << "/s/in.jpg"
                                          << "in.jpg";
    QTest::newRow("backslash that stays in") << "a\\..\\in.jpg"
                                             << "/s/in.jpg"
                                             << "in.jpg";
    QTest::newRow("./ and ../ that stay in") << "sub/./../in.jpg"
                                             << "/s/in.jpg"
                                             << "in.jpg";
}

// The start-address rule is checked again on the URL as it is sent, after
// "%2e%2e", "./", "../" and backslashes are resolved: a link that leaves the
// start address is never requested, and nothing is written outside the save
// directory either way.
void TestHarvestImages::linksAreJudgedAsTheyAreSent() {
    QFETCH(QString, link);
    QFETCH(QString, request);
    QFETCH(QString, fileName);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = siteWith(server, {link});
    // The files outside "/s/" really exist on the server, so a link that was followed by mistake
    // would bring back a body and be noticed, instead of ending in a harmless error.
    for (const char* outside : {"/evil2.jpg", "/up.jpg", "/back.jpg", "/out.jpg"})
        server.file(QString::fromLatin1(outside), bytes(20000, 'x'));
    server.file(QStringLiteral("/s/in.jpg"), bytes(20000));
    // Taken before the run and compared after it. The listing does not descend into directories,
    // so files saved inside the save directory do not disturb it, while a new entry beside that
    // directory does.
    const QStringList before = QDir(h.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY(h.run());

    QCOMPARE(QDir(h.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    if (request.isEmpty()) {
        QCOMPARE(server.requests, QStringList{QStringLiteral("GET /s/")});
        // A refused link is dropped while the page is read: it does not count as a found image.
        QCOMPARE(h.counter(Counter::tbFound), QStringLiteral("0"));
        QVERIFY(h.savedFiles().isEmpty());
    } else {
        // The exact list also proves that the link was not requested a second time in its
        // unresolved form.
        QCOMPARE(server.requests, (QStringList{QStringLiteral("GET /s/"), QStringLiteral("HEAD ") + request,
                                               QStringLiteral("GET ") + request}));
        QCOMPARE(h.savedFiles(), QStringList{fileName});
        QCOMPARE(h.saved(fileName), bytes(20000));
    }
}

// Supplies a main function with a QCoreApplication, which gives the sockets and timers their event
// loop without needing a display.
QTEST_GUILESS_MAIN(TestHarvestImages)
#include "tst_harvest_images.moc"
