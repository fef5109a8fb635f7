// How a page's tags become entries of the link list, on pages served over a
// real socket.
#include "FakeHttpServer.h"
#include "HarvestHarness.h"
#include "web/UrlRules.h"

#include <QTimer>

// Serves one page per case from a FakeHttpServer, runs a harvest on it and checks which entries
// its tags leave in the driver's link list. pageEntries is table-driven: a row gives the HTML, the
// entries expected and the two totals, which must agree with the log and the counters. The other
// tests look at the complete log of a page without tags, at text split between two pieces of the
// body, and at a page so large that its scan has to be done in slices.
class TestHarvestScan : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pageEntries_data();
    void pageEntries();
    void pageWithoutTagsGivesFourLines();
    void textSplitAcrossPiecesIsReadWhole();
    void pageOfManyTagsLeavesTheEventLoopRunning();
};

namespace {
// "Kind path" of every entry after the start entry.
QStringList entriesAfterStart(const HarvestFields& fields) {
    // Entry 0 is the start address itself, so the loop begins at 1. The order of the list is kept:
    // entries found in the search for links come before those from the search for images, wherever
    // the tags stand in the page.
    QStringList entries;
    for (qsizetype i = 1; i < fields.Links.size(); ++i)
        entries.append(fields.Links.at(i).Kind + u' ' + fields.Links.at(i).Path);
    return entries;
}
} // namespace

// %HOST% in a page stands for the server's host and port.
void TestHarvestScan::pageEntries_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("pagesFound");
    QTest::addColumn<int>("imagesFound");

    // The picture in a FRAME is passed over, so only the two pages are listed and no image is
    // counted.
    QTest::newRow("FRAMESET first")
        << "<FRAMESET cols=\"50%,50%\"><FRAME SRC=\"left.htm\"><frame src=\"pic.gif\">"
           "<frame src=\"right.html\"></FRAMESET>"
        << lines({"Page site/left.htm", "Page site/right.html"}) << 2 << 0;
    // The address in lowsrc is the one taken; high.jpg, in the src of the same tag, gets no entry.
    QTest::newRow("LOWSRC before SRC")
        << "<img lowsrc=\"low.gif\" src=\"high.jpg\">" << lines({"Image site/low.gif"}) << 0 << 1;
    // A picture used as a map is left out, whether the tag is IMG or EMBED and whether it says
    // USEMAP or ISMAP. Only plain.gif remains.
    QTest::newRow("USEMAP and ISMAP") << "<img src=\"map.gif\" usemap=\"#m\"><IMG SRC=\"ismap.gif\" ISMAP>"
                                         "<embed src=\"e.mov\" usemap=\"#m\"><img src=\"plain.gif\">"
                                      << lines({"Image site/plain.gif"}) << 0 << 1;
    QTest::newRow("A to a picture counts as image")
        << "<a href=\"big.jpg\">big</a>" << lines({"Image site/big.jpg"}) << 0 << 1;
    // A link with a fragment is dropped whole: p.htm is not listed without its #x either.
    QTest::newRow("A with fragment, A without HREF")
        << "<a href=\"p.htm#x\">p</a><a name=\"n\">n</a>" << QStringList() << 0 << 0;
    QTest::newRow("FRAME to a picture adds nothing") << "<frame src=\"f.gif\">" << QStringList() << 0 << 0;
    QTest::newRow("IMG png is an image entry")
        << "<img src=\"photo.png\">" << lines({"Image site/photo.png"}) << 0 << 1;
    QTest::newRow("EMBED") << "<EMBED SRC=\"clip.avi\">" << lines({"Image site/clip.avi"}) << 0 << 1;
    // Three references, one of them through an A tag, give one entry and count once.
    QTest::newRow("same image twice") << "<img src=\"a.gif\"><IMG SRC=\"a.gif\"><a href=\"a.gif\">"
                                      << lines({"Image site/a.gif"}) << 0 << 1;
    QTest::newRow("upper and lower case, blanks after <")
        << "<A HREF=\"one.htm\">< \r\n\ta href=\"two.htm\"><IMG\nSRC=\"x.jpg\">"
        << lines({"Page site/one.htm", "Page site/two.htm", "Image site/x.jpg"}) << 2 << 1;
    // Comment marks mean nothing to the scan, so a link inside them is listed like any other.
    QTest::newRow("tags inside a comment are found")
        << "<!-- old: <br> <a href=\"old.htm\"> --><a href=\"new.htm\">"
        << lines({"Page site/old.htm", "Page site/new.htm"}) << 2 << 0;
    QTest::newRow("prefix AREA and ABBR")
        << "<map><area href=\"m.htm\"><abbr title=\"x\"></map>" << lines({"Page site/m.htm"}) << 1 << 0;
    // Only in.htm lies below /site/. A relative path that climbs out, a path from the server's
    // root, another host and a mail address all give no entry.
    QTest::newRow("outside the start address")
        << "<a href=\"../up.htm\"><a href=\"/top.htm\">"
           "<a href=\"http://elsewhere/x.htm\"><a href=\"mailto:a@b.htm\">"
           "<img src=\"/pics/out.jpg\"><a href=\"in.htm\">"
        << lines({"Page site/in.htm"}) << 1 << 0;
    // The base gets its missing slash, so x.htm becomes site/sub/x.htm. The path /y.gif is joined
    // to the base as it stands, which gives the double slash in site/sub//y.gif.
    QTest::newRow("base in odd case without slash")
        << "<BaSe HrEf=\"http://%HOST%/site/sub\"><a href=\"x.htm\">"
           "<img src=\"/y.gif\">"
        << lines({"Page site/sub/x.htm", "Image site/sub//y.gif"}) << 1 << 1;
    // BASE is recognised only with a single blank before href, so x.htm is resolved against the
    // page's own address.
    QTest::newRow("base with two blanks is ignored")
        << "<base  href=\"http://%HOST%/site/sub/\"><a href=\"x.htm\">" << lines({"Page site/x.htm"}) << 1
        << 0;
    QTest::newRow("base without quote is ignored")
        << "<a href=\"x.htm\"><base href=http://%HOST%/site/sub/>" << lines({"Page site/x.htm"}) << 1 << 0;
    // x.htm resolves to an address on the other host, outside the start address, and so is not
    // listed.
    QTest::newRow("base outside the start address")
        << "<base href=\"http://elsewhere/\"><a href=\"x.htm\">" << QStringList() << 0 << 0;
    // "./" resolves to the start address and is dropped. index.htm is a different address as far
    // as the list goes, even if a server would answer both with the same page.
    QTest::newRow("start page is never added again")
        << "<a href=\"./\"><a href=\"http://%HOST%/site/index.htm\">" << lines({"Page site/index.htm"}) << 1
        << 0;
}

void TestHarvestScan::pageEntries() {
    QFETCH(QString, html);
    QFETCH(QStringList, entries);
    QFETCH(int, pagesFound);
    QFETCH(int, imagesFound);

    FakeHttpServer server;
    QVERIFY(server.listen());
    server.page(QStringLiteral("/site/"),
                html.replace(QStringLiteral("%HOST%"), server.hostAndPort()).toUtf8());
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/site");
    // One page and no images: the scan of the start page is all that runs, and the check of
    // server.requests at the end relies on it.
    h.view.maxPages = QStringLiteral("1");
    h.view.maxImages = QStringLiteral("0");
    QVERIFY(h.run());

    QCOMPARE(entriesAfterStart(h.driver.fields()), entries);
    const QString url = QStringLiteral("http://%1/site/").arg(server.hostAndPort());
    QVERIFY(h.view.status.contains(QStringLiteral("%1 links found on %2.").arg(pagesFound).arg(url)));
    QVERIFY(
        h.view.status.contains(QStringLiteral("%1 image references found on %2.").arg(imagesFound).arg(url)));
    // The start page joins the count only when a link is found: 2 links read as 3, none as 0.
    QCOMPARE(h.counter(HarvesterView::Counter::tbPagesFound),
             QString::number(pagesFound ? pagesFound + 1 : 0));
    QCOMPARE(h.counter(HarvesterView::Counter::tbFound), QString::number(imagesFound));
    QCOMPARE(server.requests, QStringList{QStringLiteral("GET /site/")});
}

void TestHarvestScan::pageWithoutTagsGivesFourLines() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.page(QStringLiteral("/site/"), "just text, no tags at all");
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/site/");
    QVERIFY(h.run());

    const QString url = QStringLiteral("http://%1/site/").arg(server.hostAndPort());
    // The complete log is compared, so a page without tags must still go through both searches and
    // report a zero for each.
    const QStringList expected = {
        QStringLiteral("Getting page: ") + url,
        QStringLiteral("Looking for links on ") + url,
        QStringLiteral("0 links found on ") + url + u'.',
        QStringLiteral("Looking for image references on ") + url,
        QStringLiteral("0 image references found on ") + url + u'.',
        QStringLiteral("Site scanned. Downloading image files..."),
        QStringLiteral("****** All Done ******"),
        QString(),
    };
    QCOMPARE(h.view.status, expected);
    QCOMPARE(h.messages.beeps, 1);
    QCOMPARE(h.counter(HarvesterView::Counter::tbPagesSearched), QStringLiteral("1"));
}

void TestHarvestScan::textSplitAcrossPiecesIsReadWhole() {
    // The body is read back 1024 bytes at a time: put a two-byte character
    // across the first boundary and a link with non-ASCII letters after it.
    QByteArray page(1023, ' ');
    // After 1023 blanks, 0xC3 is the last byte of the first piece and 0xA9 the first byte of the
    // second. Decoding each piece alone would spoil the character.
    page += "\xc3\xa9 <img src=\"caf\xc3\xa9.jpg\"><a href=\"na\xc3\xafve.htm\">";
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.page(QStringLiteral("/site/"), page);
    // The route is given in the percent-encoded form in which the address is requested, while the
    // file is saved under the decoded name.
    server.file(QStringLiteral("/site/caf%C3%A9.jpg"), QByteArray(10001, 'c'));
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/site/");
    QVERIFY(h.run());

    // The page stands before the image although its tag comes second in the text, because links
    // are searched for first.
    QCOMPARE(entriesAfterStart(h.driver.fields()), (QStringList{QStringLiteral("Page site/na\u00efve.htm"),
                                                                QStringLiteral("Image site/caf\u00e9.jpg")}));
    // naïve.htm has no route. That its UTF-8 bytes were encoded correctly in the request is
    // enough.
    QVERIFY(server.requests.contains(QStringLiteral("GET /site/na%C3%AFve.htm")));
    QCOMPARE(h.saved(QStringLiteral("caf\u00e9.jpg")), QByteArray(10001, 'c'));
}

// A page of 100,000 picture references (all of a type that is skipped): its
// scan and the skips that follow go in slices, between which the event loop
// turns (a timer of the window fires) while the log is in the middle of the
// page; the result is as if all were done at once.
void TestHarvestScan::pageOfManyTagsLeavesTheEventLoopRunning() {
    constexpr int kTags = 100000; // as many as a run lists
    QByteArray page;
    for (int i = 0; i < kTags; ++i)
        page += "<img src=\"p" + QByteArray::number(i) + ".bmp\">\n";
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.page(QStringLiteral("/site/"), page);
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/site/");

    QStringList lastLineAtTick;
    QTimer tick;
    // The lambda holds the harness and the list by reference. The timer is declared after both, so
    // it is destroyed first and cannot fire into either. On an empty log value(-1) gives an empty
    // string.
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { lastLineAtTick.append(h.view.status.value(h.view.status.size() - 1)); });
    tick.start(1);
    QVERIFY(h.run(120));
    tick.stop();

    const QString url = QStringLiteral("http://%1/site/").arg(server.hostAndPort());
    // This line is the last of the log only while the images of the page are being searched for,
    // so a tick that saw it fired in the middle of the scan.
    QVERIFY(lastLineAtTick.contains(QStringLiteral("Looking for image references on ") + url));
    // The same for the skips: some tick must have found a skip line at the end of the log, before
    // the banner was written.
    QVERIFY(std::any_of(lastLineAtTick.cbegin(), lastLineAtTick.cend(), [](const QString& line) {
        return line.endsWith(QStringLiteral(".bmp. Undesirable file extenstion."));
    }));
    QCOMPARE(h.counter(HarvesterView::Counter::tbFound), QString::number(kTags));
    QCOMPARE(h.counter(HarvesterView::Counter::tbSkipped), QString::number(kTags));
    QVERIFY(h.view.status.contains(QStringLiteral("%1 image references found on %2.").arg(kTags).arg(url)));
    // The log ends with the last skip, the banner and an empty line, so the third line from the
    // end must name p99999.bmp.
    QCOMPARE(h.view.status.value(h.view.status.size() - 3),
             QStringLiteral("Skipping p%1.bmp. Undesirable file extenstion.").arg(kTags - 1));
    QCOMPARE(h.view.status.count(QStringLiteral("****** All Done ******")), 1);
}

QTEST_GUILESS_MAIN(TestHarvestScan)
#include "tst_harvest_scan.moc"
