// The harvest run's start, its page phase and its answers to failed requests.
#include "FakeHttpServer.h"
#include "HarvestHarness.h"

using Counter = HarvesterView::Counter;

// Runs a HarvestDriver against a FakeHttpServer on a real socket and checks what a harvest asks
// for, logs and counts. A test sets up its routes, puts the start address into h.view.matchPath,
// starts the run with h.run() or by calling GetPics_Click itself, and then compares
// server.requests, the log in h.view.status, the counters and the message boxes. Several tests
// share the six-page site of fivePageSite and add or replace routes after calling it. Every test
// builds its own harness, so no log, counter or link list carries over from one test to another.
class TestHarvestRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startTextGetsOneSlash_data();
    void startTextGetsOneSlash();
    void badStartTextMakesNoRequest();
    void limitThatIsNotANumberStartsNoRun_data();
    void limitThatIsNotANumberStartsNoRun();
    void pageOverASetLimit();
    void pageLimit_data();
    void pageLimit();
    void pagesAreCrawledBreadthFirst();
    void pagesFoundReadsZeroUntilTheFirstLink();
    void connectionErrorOnTheStartPage();
    void failedPageIsSearchedOnceAndTheCrawlGoesOn();
    void getPicsDuringARunStartsNoSecondRequest();
    void secondRunKeepsTheLogAndStartsAfresh();
    void failureToStartTheFirstRequestIsReported();
    void runNeedsNoTemporaryDirectory();
    void stateEventsBeforeAnyRun_data();
    void stateEventsBeforeAnyRun();
};

void TestHarvestRun::startTextGetsOneSlash_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("request");

    QTest::newRow("directory without slash") << "/site"
                                             << "GET /site/";
    QTest::newRow("directory with slash") << "/site/"
                                          << "GET /site/";
    // The slash is added by the form of the text alone, even after something that looks like a
    // file name: /site/index.htm is requested as /site/index.htm/.
    QTest::newRow("page name gets a slash") << "/site/index.htm"
                                            << "GET /site/index.htm/";
}

void TestHarvestRun::startTextGetsOneSlash() {
    QFETCH(QString, start);
    QFETCH(QString, request);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + start;
    QVERIFY(h.run());
    // value(0) gives an empty string when nothing was requested, so a run that sent nothing fails
    // this comparison instead of reading past the end of the list.
    QCOMPARE(server.requests.value(0), request);
    // "GET /site/" is 10 characters long, so mid(10) is what follows it: nothing for the first two
    // rows, "index.htm/" for the third. The log must therefore show the address with the slash
    // already added.
    QCOMPARE(h.view.status.value(0),
             QStringLiteral("Getting page: http://%1/site/").arg(server.hostAndPort()) + request.mid(10));
}

void TestHarvestRun::badStartTextMakesNoRequest() {
    HarvestHarness h;
    // A line already in the log lets the test tell a log left alone from one that was cleared or
    // added to.
    h.view.status = QStringList{QStringLiteral("earlier line")};
    h.view.matchPath.clear();
    h.driver.GetPics_Click();
    QCOMPARE(h.messages.informations, QStringList{QStringLiteral("Bad URL.")});
    QVERIFY(!h.driver.running());
    QCOMPARE(h.view.status, QStringList{QStringLiteral("earlier line")});
    // A run that starts writes its counters, beginning with a 0 for the pages found. An empty map
    // therefore shows that the refusal comes before that reset.
    QVERIFY(h.view.counters.isEmpty());
    QVERIFY(h.driver.fields().Links.isEmpty());
}

void TestHarvestRun::limitThatIsNotANumberStartsNoRun_data() {
    QTest::addColumn<QString>("maxDown");
    QTest::addColumn<QString>("maxPages");
    QTest::addColumn<QString>("maxImages");
    QTest::addColumn<QString>("message");

    const QString attempts =
        QStringLiteral("Maximum download attempts must be a whole number from -32768 to 32767.");
    // Each row spoils one of the three limits and leaves the other two valid, so the message
    // expected can come from that limit only.
    QTest::newRow("attempts text") << "ten"
                                   << "25"
                                   << "25" << attempts;
    // 40000 is a whole number, but above 32767, the top of the range the message names.
    QTest::newRow("attempts beyond 16 bits") << "40000"
                                             << "25"
                                             << "25" << attempts;
    QTest::newRow("attempts empty") << ""
                                    << "25"
                                    << "25" << attempts;
    // The page limit has to be a number, not a whole one: pageLimit_data has a row where "2.5" is
    // accepted.
    QTest::newRow("pages text") << "10"
                                << "many"
                                << "25" << QStringLiteral("Maximum Pages to Search must be a number.");
    // "2x" starts with a digit, so this row fails if only the leading part of the text is read as
    // the number.
    QTest::newRow("images text") << "10"
                                 << "25"
                                 << "2x" << QStringLiteral("Maximum Images to Download must be a number.");
}

void TestHarvestRun::limitThatIsNotANumberStartsNoRun() {
    QFETCH(QString, maxDown);
    QFETCH(QString, maxPages);
    QFETCH(QString, maxImages);
    QFETCH(QString, message);
    FakeHttpServer server;
    QVERIFY(server.listen());
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/site/");
    h.view.maxDown = maxDown;
    h.view.maxPages = maxPages;
    h.view.maxImages = maxImages;
    // The button's handler is called directly because no run may start here, and so there is no
    // end to wait for.
    h.driver.GetPics_Click();
    QCOMPARE(h.messages.informations, QStringList{message});
    QVERIFY(!h.driver.running());
    QVERIFY(h.view.status.isEmpty());
    // A run sends its first request before GetPics_Click returns: none was sent.
    QCOMPARE(h.transfer.requestsStarted(), quint64(0));
    QVERIFY(server.requests.isEmpty());
}

namespace {
// A start page linking five pages p1 to p5, each linking nothing, and a
// harvester pointed at it.
bool fivePageSite(FakeHttpServer& server, HarvestHarness& h) {
    // Failure is handed back as a bool because QVERIFY leaves its function with a plain return,
    // which only fits a void one. The caller wraps the call in QVERIFY instead.
    if (!server.listen())
        return false;
    QByteArray start;
    for (int i = 1; i <= 5; ++i)
        start += "<a href=\"p" + QByteArray::number(i) + ".htm\">";
    // Only the reference to top.gif is set up here. A test that wants the picture saved adds the
    // file itself.
    server.page(QStringLiteral("/site/"), start + "<img src=\"top.gif\">");
    for (int i = 1; i <= 5; ++i)
        server.page(QStringLiteral("/site/p%1.htm").arg(i), "<p>nothing</p>");
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/site/");
    return true;
}

QStringList pageRequests(const FakeHttpServer& server) {
    QStringList pages;
    for (const QString& request : server.requests) {
        if (request.startsWith(QStringLiteral("GET")) && !request.endsWith(QStringLiteral(".gif")))
            pages.append(request.mid(4));
    }
    return pages;
}
} // namespace

// The page limit can be set below its 16 MiB: the page is read up to it, the
// tags before it are taken and the ones after it never seen.
void TestHarvestRun::pageOverASetLimit() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    QByteArray page = "<a href=\"early.htm\">";
    // The first tag is 20 bytes, so 970 blanks follow and the second tag starts at byte 990. It is
    // 18 bytes long and would end at 1008, so a limit of 1000 cuts it after 10 bytes, inside its
    // address. The third tag lies wholly beyond the limit.
    page += QByteArray(1000 - page.size() - 10, ' ') + "<a href=\"cut.htm\">" + QByteArray(500, ' ') +
            "<a href=\"late.htm\">";
    server.page(QStringLiteral("/site/"), page);
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/site/");
    h.driver.setPageLimit(1000);
    QVERIFY(h.run());

    const QString url = QStringLiteral("http://%1/site/").arg(server.hostAndPort());
    // The notice is the second line of the log, straight after "Getting page:" and before the
    // scan's own lines.
    QCOMPARE(
        h.view.status.value(1),
        url + QStringLiteral(" is longer than the page limit of 1000 bytes; it was scanned as far as it was "
                             "read."));
    // cut.htm is missing as well as late.htm: a tag that the limit cuts in two gives no link.
    QCOMPARE(pageRequests(server), lines({"/site/", "/site/early.htm"}));
    // early.htm has no route on the server, yet it counts as searched along with the start page.
    QCOMPARE(h.counter(Counter::tbPagesSearched), QStringLiteral("2"));
}

void TestHarvestRun::pageLimit_data() {
    QTest::addColumn<QString>("maxPages");
    QTest::addColumn<int>("searched");

    QTest::newRow("1") << "1" << 1;
    // The start page is searched even when the limit is zero or negative, so these rows expect the
    // same as a limit of 1.
    QTest::newRow("0") << "0" << 1;
    QTest::newRow("negative") << "-3" << 1;
    // The fraction is not cut off: after two pages 2 is still below 2.5, so a third is fetched,
    // and 3 is past the limit.
    QTest::newRow("2.5 allows three") << "2.5" << 3;
    // The site has the start page and five more, so the crawl runs out of pages at 6, long before
    // 25.
    QTest::newRow("above the site") << "25" << 6;
}

void TestHarvestRun::pageLimit() {
    QFETCH(QString, maxPages);
    QFETCH(int, searched);
    FakeHttpServer server;
    HarvestHarness h;
    QVERIFY(fivePageSite(server, h));
    server.file(QStringLiteral("/site/top.gif"), QByteArray(20000, 'g'));
    h.view.maxPages = maxPages;
    QVERIFY(h.run());

    QCOMPARE(pageRequests(server).size(), searched);
    QCOMPARE(h.counter(Counter::tbPagesSearched), QString::number(searched));
    // The picture found on the start page is fetched whatever the page limit.
    QCOMPARE(h.saved(QStringLiteral("top.gif")), QByteArray(20000, 'g'));

    const QString lastPage =
        searched == 1 ? QStringLiteral("http://%1/site/").arg(server.hostAndPort())
                      : QStringLiteral("HTTP://%1/site/p%2.htm").arg(server.hostAndPort()).arg(searched - 1);
    const QString limitLine = QStringLiteral("%1 pages searched on %2.").arg(searched).arg(lastPage);
    const qsizetype at = h.view.status.indexOf(limitLine);
    // When the site ends before the limit is reached, the line about the limit must not appear,
    // and the checks on its place in the log do not apply.
    if (searched == 6) {
        QCOMPARE(at, -1);
        return;
    }
    // The whole log is printed on failure, since a missing line alone would not show what was
    // written instead.
    QVERIFY2(at >= 0, qPrintable(h.view.status.join(u'\n')));
    QCOMPARE(h.view.status.count(limitLine), 1);
    QCOMPARE(h.view.status.value(at + 1), QStringLiteral("Site scanned. Downloading image files..."));
}

void TestHarvestRun::pagesAreCrawledBreadthFirst() {
    // a -> a1, a2; b -> b1; a1 -> a11. Breadth-first: a, b, a1, a2, b1, a11.
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.page(QStringLiteral("/s/"), "<a href=\"a.htm\"><a href=\"b.htm\">");
    // The link back to b.htm repeats one already listed, as does b's link to a.htm below. Neither
    // may cause a second request.
    server.page(QStringLiteral("/s/a.htm"), "<a href=\"a1.htm\"><a href=\"a2.htm\"><a href=\"b.htm\">");
    server.page(QStringLiteral("/s/b.htm"), "<a href=\"b1.htm\"><a href=\"a.htm\">");
    server.page(QStringLiteral("/s/a1.htm"), "<a href=\"a11.htm\">");
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/s/");
    QVERIFY(h.run());

    // a2, b1 and a11 have no route on the server, but they are still asked for, which is all that
    // the order needs. a11 comes last because a1, which links to it, is itself only reached after
    // a and b.
    const QStringList expected =
        lines({"/s/", "/s/a.htm", "/s/b.htm", "/s/a1.htm", "/s/a2.htm", "/s/b1.htm", "/s/a11.htm"});
    QCOMPARE(pageRequests(server), expected);
}

void TestHarvestRun::pagesFoundReadsZeroUntilTheFirstLink() {
    FakeHttpServer server;
    HarvestHarness h;
    QVERIFY(fivePageSite(server, h));
    QVERIFY(h.run());
    // The start page is counted only once a link is found, so the counter jumps from 0 to 2 at
    // p1.htm and then rises by one for each of the other four links.
    const QStringList expected = lines({"0", "2", "3", "4", "5", "6"});
    QCOMPARE(h.view.counterHistory.value(Counter::tbPagesFound), expected);
}

void TestHarvestRun::connectionErrorOnTheStartPage() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeHttpServer::Route drop;
    drop.behaviour = FakeHttpServer::Behaviour::DropConnection;
    server.route(QStringLiteral("/site/"), drop);
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/site/");
    QVERIFY(h.run());

    const QString url = QStringLiteral("http://%1/site/").arg(server.hostAndPort());
    // Why it failed, in the network layer's words; a failed page is not
    // asked for again, so no "Will try again".
    QStringList status = h.view.status;
    // The reason after the prefix depends on the network layer, so only the start of the line is
    // compared. The line is then taken out of this copy of the log, and the rest can be compared
    // exactly.
    QVERIFY2(status.value(1).startsWith(QStringLiteral("The request for %1 failed: ").arg(url)),
             qPrintable(status.value(1)));
    status.removeAt(1);
    // A start page that failed still goes through both scans with nothing to find, and the run
    // ends in the normal way with its banner and an empty line.
    const QStringList expected = {
        QStringLiteral("Getting page: ") + url,
        QStringLiteral("Connection error. The page is passed over."),
        QStringLiteral("Looking for links on ") + url,
        QStringLiteral("0 links found on ") + url + u'.',
        QStringLiteral("Looking for image references on ") + url,
        QStringLiteral("0 image references found on ") + url + u'.',
        QStringLiteral("Site scanned. Downloading image files..."),
        QStringLiteral("****** All Done ******"),
        QString(),
    };
    QCOMPARE(status, expected);
    // The one beep belongs to the All Done banner; the failed page neither beeps nor opens a
    // message box.
    QCOMPARE(h.messages.beeps, 1);
    QVERIFY(h.messages.informations.isEmpty());
}

void TestHarvestRun::failedPageIsSearchedOnceAndTheCrawlGoesOn() {
    FakeHttpServer server;
    HarvestHarness h;
    QVERIFY(fivePageSite(server, h));
    FakeHttpServer::Route drop;
    drop.behaviour = FakeHttpServer::Behaviour::DropConnection;
    // Takes the place of the page that fivePageSite set up at this path, so p2.htm is still linked
    // but gets no answer.
    server.route(QStringLiteral("/site/p2.htm"), drop);
    QVERIFY(h.run());

    // The transport itself may send a request once more on a fresh connection
    // when the server closed the first one unanswered; the run asks once.
    QCOMPARE(
        h.view.status.count(QStringLiteral("Getting page: HTTP://%1/site/p2.htm").arg(server.hostAndPort())),
        1);
    // Duplicates are removed only after the log has shown a single "Getting page" line for p2.htm.
    // What remains checks the order and that p3 to p5 are still reached.
    QStringList pages = pageRequests(server);
    pages.removeDuplicates();
    QCOMPARE(pages, lines({"/site/", "/site/p1.htm", "/site/p2.htm", "/site/p3.htm", "/site/p4.htm",
                           "/site/p5.htm"}));
    // All six pages count as searched, the failed one included.
    QCOMPARE(h.counter(Counter::tbPagesSearched), QStringLiteral("6"));
    QCOMPARE(h.view.status.count(QStringLiteral("Connection error. The page is passed over.")), 1);
    QVERIFY(h.view.status.filter(QStringLiteral("Will try again")).isEmpty());
}

void TestHarvestRun::getPicsDuringARunStartsNoSecondRequest() {
    FakeHttpServer server;
    HarvestHarness h;
    QVERIFY(fivePageSite(server, h));
    // The spy is connected before the first press, so the end of the run cannot slip by unseen.
    QSignalSpy ended(&h.driver, &HarvestDriver::runEnded);
    h.driver.GetPics_Click();
    QVERIFY(h.driver.running());
    // No event loop turns between the presses, so the run cannot have ended and both of these meet
    // it while it is still going.
    h.driver.GetPics_Click();
    h.driver.GetPics_Click();
    QVERIFY(ended.wait(20000));

    QCOMPARE(server.requests.count(QStringLiteral("GET /site/")), 1);
    QCOMPARE(h.view.status.count(QStringLiteral("Getting page: http://%1/site/").arg(server.hostAndPort())),
             1);
    QCOMPARE(h.counter(Counter::tbPagesSearched), QStringLiteral("6"));
    QCOMPARE(h.messages.beeps, 3); // two refused presses and the All Done banner
}

void TestHarvestRun::secondRunKeepsTheLogAndStartsAfresh() {
    FakeHttpServer server;
    HarvestHarness h;
    QVERIFY(fivePageSite(server, h));
    h.view.size = QStringLiteral("100000"); // top.gif is below it
    QVERIFY(h.run());
    // A copy of the log as the first run left it; the second run has to add its lines after these.
    const QStringList firstRun = h.view.status;
    server.requests.clear();

    // The start page now links one page and no picture, so any count or link left over from the
    // first run would show in the checks below.
    server.page(QStringLiteral("/site/"), "<a href=\"p1.htm\">");
    QVERIFY(h.run());
    QCOMPARE(h.view.status.mid(0, firstRun.size()), firstRun);
    // Requests of every kind are compared here, so a leftover header request for top.gif would
    // fail the test too.
    QCOMPARE(server.requests, lines({"GET /site/", "GET /site/p1.htm"}));
    QCOMPARE(h.counter(Counter::tbPagesFound), QStringLiteral("2"));
    QCOMPARE(h.counter(Counter::tbPagesSearched), QStringLiteral("2"));
    QCOMPARE(h.counter(Counter::tbFound), QStringLiteral("0"));
    // The link list holds the start entry and p1.htm, not the six pages of the first run.
    QCOMPARE(h.driver.fields().Links.size(), 2);
}

namespace {
// Points the temporary directory at a directory that does not exist, until
// the end of the scope.
struct NoTemporaryDirectory {
    NoTemporaryDirectory()
        : m_old(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", "/nonexistent/grabwell-no-tmp");
    }
    // Restoring in the destructor also covers a failed QVERIFY, which returns from the test early.
    ~NoTemporaryDirectory() {
        // qgetenv gives an empty array both for a variable that is unset and for one that is
        // empty, so either case ends with TMPDIR unset.
        if (m_old.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_old);
    }
    QByteArray m_old;
};
} // namespace

// A start address that the resolution rules let through but that cannot be
// sent (its port is beyond 65535) fails as the run's first request starts.
void TestHarvestRun::failureToStartTheFirstRequestIsReported() {
    FakeHttpServer server;
    HarvestHarness h;
    QVERIFY(fivePageSite(server, h));
    // fivePageSite has already put the working address into the view; it is kept for the second
    // half of the test.
    const QString good = h.view.matchPath;
    h.view.matchPath = QStringLiteral("127.0.0.1:99999/site");
    h.driver.GetPics_Click();
    // Checked straight after the press, with no turn of the event loop: the failure must already
    // have ended the run, or the next press would be refused as one made during a run.
    QVERIFY(!h.driver.running());
    QCOMPARE(
        h.messages.informations,
        QStringList{QStringLiteral("GetPics_Click\n\n75 - The address http://127.0.0.1:99999/site/ cannot be "
                                   "requested")});

    // The next press starts a run as usual.
    h.view.matchPath = good;
    QVERIFY(h.run());
    QCOMPARE(h.counter(Counter::tbPagesSearched), QStringLiteral("6"));
}

// Bodies never pass through the temporary directory: a run goes on the same
// when there is none.
void TestHarvestRun::runNeedsNoTemporaryDirectory() {
    FakeHttpServer server;
    HarvestHarness h;
    QVERIFY(fivePageSite(server, h));
    server.file(QStringLiteral("/site/top.gif"), QByteArray(20000, 'g'));
    // Declared after the harness, so the harness is built while TMPDIR still has its old value,
    // and the variable is restored before the harness is destroyed.
    NoTemporaryDirectory noTmp;
    QVERIFY(h.run());
    QCOMPARE(h.counter(Counter::tbPagesSearched), QStringLiteral("6"));
    QCOMPARE(h.saved(QStringLiteral("top.gif")), QByteArray(20000, 'g'));
    QCOMPARE(h.messages.informations, QStringList());
}

void TestHarvestRun::stateEventsBeforeAnyRun_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("messages");

    // State 11 is the only one that opens a message box when no run is going on. State 12 and
    // states 1 to 10 must pass without a word.
    QTest::newRow("11") << 11 << QStringList{QStringLiteral("Connection Error.")};
    QTest::newRow("12") << 12 << QStringList();
    for (int state = 1; state <= 10; ++state)
        QTest::addRow("%d", state) << state << QStringList();
}

void TestHarvestRun::stateEventsBeforeAnyRun() {
    QFETCH(int, state);
    QFETCH(QStringList, messages);
    HarvestHarness h;
    h.driver.Inet1_StateChanged(qint16(state));
    QCOMPARE(h.messages.informations, messages);
    // Not even state 11 may write to the log or start a run; its message box is its whole effect.
    QVERIFY(h.view.status.isEmpty());
    QVERIFY(!h.driver.running());
}

// The guiless main makes a QCoreApplication, which gives the tests an event loop for sockets and
// timers without needing a display.
QTEST_GUILESS_MAIN(TestHarvestRun)
#include "tst_harvest_run.moc"
