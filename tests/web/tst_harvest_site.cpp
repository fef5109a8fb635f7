// Whole harvests against real web servers on 127.0.0.1, started and stopped
// by the test: Python's http.server and a private nginx, serving generated
// sites; nginx also for redirects, a link that leaves the start address only
// once it is resolved, a page over the page limit, and https with a
// certificate the test trusts and one it does not.
#include "HarvestHarness.h"
#include "SecureSite.h"

#include <QProcess>
#include <QRegularExpression>

using Counter = HarvesterView::Counter;

class TestHarvestSite : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void crawlsBreadthFirstAndSavesExactlyTheWantedFiles_data();
    void crawlsBreadthFirstAndSavesExactlyTheWantedFiles();
    void redirectsAreFollowedOnlyOnTheSamePort();
    void answerThatIsNotASuccessSavesNothing();
    void pageOverTheLimitIsScannedAsFarAsRead();
    void httpsSite_data();
    void httpsSite();
    void refusedCertificateOfAPictureIsNotTriedAgain();

private:
    bool startPython(const QString& root);
    // The address of the server under test: "127.0.0.1:<port>".
    QString startServer(const QString& kind, const QString& root);

    QProcess m_server;
    quint16 m_port = 0;
    std::unique_ptr<NginxServer> m_nginx;
};

namespace {
constexpr int kPages = 31; // page 0 is the start page; page i links to 2i+1 and 2i+2
constexpr int kPageLimit = 25;
constexpr int kThreshold = 10000;

bool isDeep(int page) {
    return page > 0 && page % 3 == 0;
}

// Where page i lives, relative to the site directory.
QString pagePath(int page) {
    if (page == 0)
        return QStringLiteral("index.html");
    return (isDeep(page) ? QStringLiteral("deep/page_%1.htm") : QStringLiteral("page_%1.htm")).arg(page);
}

// The link from page `from` to page `to`, relative to `from`'s directory.
QString linkTo(int from, int to) {
    const QString path = pagePath(to);
    return isDeep(from) ? QStringLiteral("../") + path : path;
}

QString picsDir(int from) {
    return isDeep(from) ? QStringLiteral("../pics/") : QStringLiteral("pics/");
}

QByteArray content(const QString& name, int size) {
    QByteArray data(size, Qt::Uninitialized);
    const QByteArray seed = name.toUtf8();
    for (int i = 0; i < size; ++i)
        data[i] = char(seed.at(i % seed.size()) ^ (i / 251));
    return data;
}

int bigSize(int page) {
    return kThreshold + 1 + page * 37;
}

bool hasMovie(int page) {
    return page % 5 == 0;
}

// Each page: links to its children and its parent, a picture above and one at
// the size threshold, every fifth page a movie, links outside the start
// address; the start page also a PNG and a WebP picture, which the news side
// takes too, and a BMP, which it does not; page 1 a second reference to page
// 0's picture.
QByteArray pageHtml(int page) {
    QString html = QStringLiteral("<html><head><title>Page %1</title></head><body>\n").arg(page);
    for (int child : {2 * page + 1, 2 * page + 2}) {
        if (child < kPages)
            html += QStringLiteral("<a href=\"%1\">child %2</a>\n").arg(linkTo(page, child)).arg(child);
    }
    if (page >= 3)
        html += QStringLiteral("<A HREF=\"%1\">up</A>\n").arg(linkTo(page, (page - 1) / 2));
    html += QStringLiteral("<img src=\"%1big_%2.jpg\" alt=\"big\">\n").arg(picsDir(page)).arg(page);
    html += QStringLiteral("<IMG SRC=\"%1small_%2.gif\">\n").arg(picsDir(page)).arg(page);
    if (hasMovie(page))
        html += QStringLiteral("<a href=\"%1movie_%2.mpg\">movie</a>\n").arg(picsDir(page)).arg(page);
    html += QStringLiteral("<img src=\"/other/out_%1.jpg\"><a href=\"/other/x.htm\">x</a>\n").arg(page);
    html +=
        QStringLiteral("<a href=\"http://elsewhere.invalid/y.htm\">y</a><a href=\"mailto:me@x.jpg\">m</a>\n");
    if (page == 0)
        html += QStringLiteral("<img src=\"pics/photo.png\"><img src=\"pics/photo.webp\">"
                               "<img src=\"pics/drawing.bmp\">\n");
    if (page == 1)
        html += QStringLiteral("<img src=\"pics/big_0.jpg\">\n");
    return (html + QStringLiteral("</body></html>\n")).toUtf8();
}

bool makeSite(const QString& root) {
    bool ok = true;
    for (int page = 0; page < kPages; ++page) {
        ok = ok && writeSiteFile(root + QStringLiteral("/site/") + pagePath(page), pageHtml(page));
        const QString pics = root + QStringLiteral("/site/pics/");
        const QString big = QStringLiteral("big_%1.jpg").arg(page);
        const QString small = QStringLiteral("small_%1.gif").arg(page);
        const QString movie = QStringLiteral("movie_%1.mpg").arg(page);
        ok = ok && writeSiteFile(pics + big, content(big, bigSize(page)));
        ok = ok && writeSiteFile(pics + small, content(small, kThreshold));
        if (hasMovie(page))
            ok = ok && writeSiteFile(pics + movie, content(movie, 3 * kThreshold + page));
        ok = ok &&
             writeSiteFile(root + QStringLiteral("/other/out_%1.jpg").arg(page), content(big, bigSize(page)));
    }
    for (const QString& extra : lines({"photo.png", "photo.webp", "drawing.bmp"}))
        ok = ok && writeSiteFile(root + QStringLiteral("/site/pics/") + extra, content(extra, 50000));
    return ok;
}
} // namespace

bool TestHarvestSite::startPython(const QString& root) {
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo::exists(python))
        return false;
    m_server.setProgram(python);
    m_server.setArguments({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                           QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--directory"), root});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.setStandardErrorFile(QProcess::nullDevice()); // its request log
    m_server.start();
    if (!m_server.waitForStarted(10000))
        return false;
    // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
    static const QRegularExpression served(QStringLiteral("port (\\d+)"));
    QByteArray output;
    while (m_server.waitForReadyRead(10000)) {
        output += m_server.readAllStandardOutput();
        const QRegularExpressionMatch match = served.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
    }
    return false;
}

QString TestHarvestSite::startServer(const QString& kind, const QString& root) {
    if (kind == QStringLiteral("nginx")) {
        m_nginx = std::make_unique<NginxServer>();
        const int site = m_nginx->addSite(root);
        const QString failed = m_nginx->start();
        if (!failed.isEmpty()) {
            qWarning("%s", qPrintable(failed));
            return {};
        }
        return m_nginx->hostAndPort(site);
    }
    return startPython(root) ? QStringLiteral("127.0.0.1:%1").arg(m_port) : QString();
}

void TestHarvestSite::init() {
    m_port = 0;
}

void TestHarvestSite::cleanup() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill(); // our own child, by its PID
        m_server.waitForFinished(5000);
    }
    m_nginx.reset(); // stops it by its PID
}

void TestHarvestSite::crawlsBreadthFirstAndSavesExactlyTheWantedFiles_data() {
    QTest::addColumn<QString>("server");
    QTest::newRow("python http.server") << QStringLiteral("python");
    QTest::newRow("nginx") << QStringLiteral("nginx");
}

void TestHarvestSite::crawlsBreadthFirstAndSavesExactlyTheWantedFiles() {
    QFETCH(QString, server);
    QTemporaryDir www;
    QVERIFY(makeSite(www.path()));
    const QString host = startServer(server, www.path());
    QVERIFY2(!host.isEmpty(), "the web server did not start on 127.0.0.1");

    HarvestHarness h;
    h.view.matchPath = host + QStringLiteral("/site");
    h.view.maxPages = QString::number(kPageLimit);
    h.view.maxImages = QStringLiteral("100");
    QVERIFY(h.run(60));

    // Pages: breadth-first, which in this tree is page number order, up to the limit.
    auto urlOf = [&](int page) {
        return page == 0 ? QStringLiteral("http://%1/site/").arg(host)
                         : QStringLiteral("HTTP://%1/site/%2").arg(host, pagePath(page));
    };
    QStringList fetched;
    for (const QString& line : std::as_const(h.view.status)) {
        if (line.startsWith(QStringLiteral("Getting page: ")))
            fetched.append(line.mid(14));
    }
    QStringList expectedPages;
    for (int page = 0; page < kPageLimit; ++page)
        expectedPages.append(urlOf(page));
    QCOMPARE(fetched, expectedPages);

    // What each page contributed.
    for (int page = 0; page < kPageLimit; ++page) {
        const int links = (2 * page + 1 < kPages) + (2 * page + 2 < kPages);
        const int images = 2 + hasMovie(page) + (page == 0 ? 3 : 0);
        QVERIFY(h.view.status.contains(QStringLiteral("%1 links found on %2.").arg(links).arg(urlOf(page))));
        QVERIFY2(h.view.status.contains(
                     QStringLiteral("%1 image references found on %2.").arg(images).arg(urlOf(page))),
                 qPrintable(urlOf(page)));
    }
    const QString limitLine =
        QStringLiteral("%1 pages searched on %2.").arg(kPageLimit).arg(urlOf(kPageLimit - 1));
    QCOMPARE(h.view.status.count(limitLine), 1);
    QCOMPARE(h.view.status.value(h.view.status.indexOf(limitLine) + 1),
             QStringLiteral("Site scanned. Downloading image files..."));
    QVERIFY(h.view.status.contains(QStringLiteral("Skipping drawing.bmp. Undesirable file extenstion.")));
    QVERIFY(h.view.status.contains(QStringLiteral("Skipping small_7.gif; below threshold.")));
    QCOMPARE(h.view.status.mid(h.view.status.size() - 2),
             (QStringList{QStringLiteral("****** All Done ******"), QString()}));

    // Files: exactly the wanted ones above the threshold, byte for byte.
    QStringList expectedFiles = lines({"photo.png", "photo.webp"});
    for (const QString& name : std::as_const(expectedFiles))
        QCOMPARE(h.saved(name), content(name, 50000));
    for (int page = 0; page < kPageLimit; ++page) {
        const QString big = QStringLiteral("big_%1.jpg").arg(page);
        QCOMPARE(h.saved(big), content(big, bigSize(page)));
        expectedFiles.append(big);
        if (hasMovie(page)) {
            const QString movie = QStringLiteral("movie_%1.mpg").arg(page);
            QCOMPARE(h.saved(movie), content(movie, 3 * kThreshold + page));
            expectedFiles.append(movie);
        }
    }
    expectedFiles.sort();
    QStringList saved = h.savedFiles();
    saved.sort();
    QCOMPARE(saved, expectedFiles);

    const int movies = (kPageLimit + 4) / 5;
    QCOMPARE(h.counter(Counter::tbPagesFound), QString::number(kPages));
    QCOMPARE(h.counter(Counter::tbPagesSearched), QString::number(kPageLimit));
    QCOMPARE(h.counter(Counter::tbFound), QString::number(2 * kPageLimit + movies + 3));
    QCOMPARE(h.counter(Counter::tbSkipped), QString::number(kPageLimit + 1));
    QCOMPARE(h.counter(Counter::tbDownloaded), QString::number(kPageLimit + movies + 2));
    QCOMPARE(h.messages.beeps, 1);
}

namespace {
QByteArray picture(const QString& name) {
    return content(name, 20000);
}

// Requests of a site's access log whose line holds text.
QStringList requestsWith(const QStringList& requests, const QString& text) {
    QStringList found;
    for (const QString& request : requests) {
        if (request.contains(text, Qt::CaseInsensitive))
            found.append(request);
    }
    return found;
}
} // namespace

// Two services of one host: the site on one port, another service on the
// next. A page and a picture of the site redirect to the other service; a
// page and a picture redirect within the site; a link leaves the start
// address once its %2e%2e is resolved. Only the site itself is fetched.
void TestHarvestSite::redirectsAreFollowedOnlyOnTheSamePort() {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir www;
    QTemporaryDir other;
    const QString site = www.path() + QStringLiteral("/site/");
    QVERIFY(writeSiteFile(
        site + QStringLiteral("index.html"),
        "<a href=\"via-other-port.htm\">away</a> <a href=\"moved.htm\">moved</a>\n"
        "<img src=\"pics/moved-away.jpg\"> <img src=\"pics/moved.jpg\"> <img src=\"pics/real.jpg\">\n"
        "<img src=\"pics/%2e%2e/%2e%2e/evil2.jpg\"> <img src=\"pics/%2e%2e/up-but-in.jpg\">\n"));
    QVERIFY(writeSiteFile(site + QStringLiteral("real.htm"), "<img src=\"pics/from-real-page.jpg\">"));
    for (const QString& name :
         lines({"pics/real.jpg", "pics/real-moved.jpg", "pics/from-real-page.jpg", "up-but-in.jpg"}))
        QVERIFY(writeSiteFile(site + name, picture(name)));
    QVERIFY(writeSiteFile(www.path() + QStringLiteral("/evil2.jpg"), picture(QStringLiteral("evil"))));
    QVERIFY(writeSiteFile(other.path() + QStringLiteral("/secret.htm"), "<img src=\"/secret-pic.jpg\">"));
    for (const char* name : {"/secret.jpg", "/secret-pic.jpg"})
        QVERIFY(writeSiteFile(other.path() + QString::fromLatin1(name), picture(QStringLiteral("secret"))));

    NginxServer server;
    const int service = server.addSite(other.path());
    const QString away = QStringLiteral("http://127.0.0.1:%1").arg(server.port(service));
    const int site0 = server.addSite(
        www.path(),
        QStringLiteral("    location = /site/via-other-port.htm { return 302 %1/secret.htm; }\n"
                       "    location = /site/pics/moved-away.jpg { return 302 %1/secret.jpg; }\n"
                       "    location = /site/moved.htm { return 301 /site/real.htm; }\n"
                       "    location = /site/pics/moved.jpg { return 302 /site/pics/real-moved.jpg; }")
            .arg(away));
    const QString failed = server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    HarvestHarness h;
    h.view.matchPath = server.hostAndPort(site0) + QStringLiteral("/site");
    QVERIFY(h.run());

    QStringList saved = h.savedFiles();
    QCOMPARE(saved, lines({"from-real-page.jpg", "moved.jpg", "real.jpg", "up-but-in.jpg"}));
    QCOMPARE(h.saved(QStringLiteral("moved.jpg")), picture(QStringLiteral("pics/real-moved.jpg")));
    QCOMPARE(h.saved(QStringLiteral("from-real-page.jpg")),
             picture(QStringLiteral("pics/from-real-page.jpg")));
    // The other service was never asked for anything.
    QCOMPARE(server.requests(service), QStringList());
    // The %2e%2e link was not even listed: nothing outside /site/ was asked for.
    // nginx logs a request once its answer is sent: the last line may come
    // after the harvester has it.
    QTRY_VERIFY2(!server.requests(site0).isEmpty(), "nginx logged no request");
    const QStringList asked = server.requests(site0);
    for (const QString& request : asked)
        QVERIFY2(request.contains(QStringLiteral(" /site/")), qPrintable(request));
    QCOMPARE(requestsWith(asked, QStringLiteral("evil2")), QStringList());
    // Each refused redirect is told, the other service's address only there.
    const QString base = QStringLiteral("HTTP://%1/site/").arg(server.hostAndPort(site0));
    const QStringList told = {
        base + QStringLiteral("via-other-port.htm redirects to %1/secret.htm, which is not followed: another "
                              "scheme, host or port.")
                   .arg(away),
        base +
            QStringLiteral("pics/moved-away.jpg redirects to %1/secret.jpg, which is not followed: another "
                           "scheme, host or port.")
                .arg(away),
    };
    for (const QString& line : told)
        QCOMPARE(h.view.status.count(line), 1);
    QCOMPARE(h.view.status.filter(QStringLiteral("secret")).size(), 2);
    QCOMPARE(h.counter(Counter::tbFound), QStringLiteral("5"));
}

// nginx answers 404 for a picture and a page that are not there: neither its
// error page is saved nor scanned, the log says each failed, and the rest of
// the site arrives. The size threshold is 0, so that only the status keeps
// the short error page out.
void TestHarvestSite::answerThatIsNotASuccessSavesNothing() {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir www;
    const QString site = www.path() + QStringLiteral("/site/");
    QVERIFY(writeSiteFile(site + QStringLiteral("index.html"),
                          "<a href=\"gone.htm\">gone</a> <a href=\"there.htm\">there</a>\n"
                          "<img src=\"missing.jpg\"> <img src=\"present.jpg\">\n"));
    QVERIFY(writeSiteFile(site + QStringLiteral("there.htm"), "<img src=\"second.gif\">"));
    for (const QString& name : lines({"present.jpg", "second.gif"}))
        QVERIFY(writeSiteFile(site + name, picture(name)));
    NginxServer server;
    const int web = server.addSite(www.path());
    const QString failed = server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    HarvestHarness h;
    h.view.matchPath = server.hostAndPort(web) + QStringLiteral("/site/");
    h.view.size = QStringLiteral("0");
    QVERIFY(h.run());

    QCOMPARE(h.savedFiles(), lines({"present.jpg", "second.gif"}));
    QCOMPARE(h.saved(QStringLiteral("present.jpg")), picture(QStringLiteral("present.jpg")));
    const QString base = QStringLiteral("HTTP://%1/site/").arg(server.hostAndPort(web));
    QVERIFY2(
        h.view.status.contains(base + QStringLiteral("gone.htm answered 404 Not Found: the page is passed "
                                                     "over.")),
        qPrintable(h.view.status.join(u'\n')));
    QVERIFY(h.view.status.contains(
        QStringLiteral("Download of missing.jpg failed: the server answered 404 Not Found.")));
    QCOMPARE(h.view.status.filter(QStringLiteral("missing.jpg")).size(),
             2); // its header asked for, and why it failed
    QCOMPARE(h.counter(Counter::tbPagesSearched), QStringLiteral("3"));
    QCOMPARE(h.counter(Counter::tbSkipped), QStringLiteral("1"));
    QCOMPARE(h.counter(Counter::tbDownloaded), QStringLiteral("2"));
    QTRY_VERIFY(!requestsWith(server.requests(web), QStringLiteral("second.gif")).isEmpty());
    QCOMPARE(requestsWith(server.requests(web), QStringLiteral("GET /site/missing.jpg")), QStringList());
}

// A page longer than the page limit (16 MiB) is read up to the limit and
// scanned as far as it was read; the log says so; the crawl goes on.
void TestHarvestSite::pageOverTheLimitIsScannedAsFarAsRead() {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir www;
    const QString site = www.path() + QStringLiteral("/big/");
    QByteArray page = "<html><body><img src=\"early.jpg\"> <a href=\"next.htm\">next</a>\n";
    const QByteArray filler(1023, 'w');
    while (page.size() < HarvestDriver::kDefaultPageLimit + (1 << 20))
        page += filler + '\n';
    page += "<img src=\"late.jpg\"></body></html>\n";
    QVERIFY(writeSiteFile(site + QStringLiteral("index.html"), page));
    QVERIFY(writeSiteFile(site + QStringLiteral("next.htm"), "<img src=\"second.jpg\">"));
    for (const QString& name : lines({"early.jpg", "late.jpg", "second.jpg"}))
        QVERIFY(writeSiteFile(site + name, picture(name)));

    NginxServer server;
    const int big = server.addSite(www.path());
    const QString failed = server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    HarvestHarness h;
    h.view.matchPath = server.hostAndPort(big) + QStringLiteral("/big/");
    QVERIFY(h.run(60));

    const QString start = QStringLiteral("http://%1/big/").arg(server.hostAndPort(big));
    const QString limitLine =
        start + QStringLiteral(" is longer than the page limit of 16 MiB; it was scanned as far "
                               "as it was read.");
    QCOMPARE(h.view.status.value(1), limitLine);
    QCOMPARE(h.view.status.value(2), QStringLiteral("Looking for links on ") + start);
    QCOMPARE(h.view.status.count(limitLine), 1);
    QCOMPARE(h.savedFiles(), lines({"early.jpg", "second.jpg"}));
    QCOMPARE(requestsWith(server.requests(big), QStringLiteral("late.jpg")), QStringList());
    QCOMPARE(h.counter(Counter::tbPagesSearched), QStringLiteral("2"));
}

namespace {
// The https site of the two tests below: a page, a picture by a relative
// link, one by an absolute https link and one by an http link (another
// scheme: not followed), and a second page with a picture.
QString makeSecureSite(const QString& root, const QString& hostAndPort) {
    const QString site = root + QStringLiteral("/site/");
    const QByteArray index = QStringLiteral("<a href=\"two.htm\">two</a> <img src=\"a.jpg\">\n"
                                            "<a href=\"https://%1/site/b.jpg\">b</a>\n"
                                            "<a href=\"http://%1/site/c.jpg\">c</a>\n")
                                 .arg(hostAndPort)
                                 .toUtf8();
    bool ok = writeSiteFile(site + QStringLiteral("index.html"), index) &&
              writeSiteFile(site + QStringLiteral("two.htm"), "<img src=\"d.gif\">");
    for (const QString& name : lines({"a.jpg", "b.jpg", "c.jpg", "d.gif"}))
        ok = ok && writeSiteFile(site + name, picture(name));
    return ok ? site : QString();
}
} // namespace

void TestHarvestSite::httpsSite_data() {
    QTest::addColumn<bool>("trusted");
    QTest::newRow("certificate the test makes and trusts") << true;
    QTest::newRow("certificate not trusted") << false;
}

// An https start address, its certificate checked. Trusted: the site is
// harvested over https, links of its own scheme followed and http links not.
// Not trusted: the start page is not fetched, the log tells why, and says it
// is passed over: a refused certificate is not tried again.
void TestHarvestSite::httpsSite() {
    QFETCH(bool, trusted);
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    SecureSite https;
    QVERIFY2(https.valid(), "openssl could not make a certificate");
    NginxServer& server = https.server;
    const int secure = https.site;
    const QString host = https.host;
    QVERIFY(!makeSecureSite(https.root.path(), host).isEmpty());
    const QString failed = server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    HarvestHarness h;
    if (trusted)
        h.transfer.addCaCertificates({https.certificate.certificate});
    h.view.matchPath = QStringLiteral("https://") + host + QStringLiteral("/site");
    QVERIFY(h.run());

    QCOMPARE(h.view.status.value(0), QStringLiteral("Getting page: https://%1/site/").arg(host));
    if (!trusted) {
        const QString refused =
            QStringLiteral("The certificate of https://%1/site/ was not accepted: ").arg(host);
        QVERIFY2(h.view.status.value(1).startsWith(refused), qPrintable(h.view.status.join(u'\n')));
        QVERIFY2(h.view.status.value(1).contains(QStringLiteral("self-signed"), Qt::CaseInsensitive),
                 qPrintable(h.view.status.value(1)));
        // Refused for good: the page is not asked for again.
        QCOMPARE(h.view.status.value(2), QStringLiteral("Connection error. The page is passed over."));
        QCOMPARE(h.view.status.value(4), QStringLiteral("0 links found on https://%1/site/.").arg(host));
        QVERIFY(h.view.status.filter(QStringLiteral("Will try again")).isEmpty());
        QCOMPARE(h.transfer.requestsStarted(), quint64(1));
        QVERIFY(h.savedFiles().isEmpty());
        QCOMPARE(server.requests(secure), QStringList());
        return;
    }
    QVERIFY(h.view.status.contains(QStringLiteral("Getting page: HTTPS://%1/site/two.htm").arg(host)));
    QCOMPARE(h.savedFiles(), lines({"a.jpg", "b.jpg", "d.gif"}));
    for (const QString& name : lines({"a.jpg", "b.jpg", "d.gif"}))
        QCOMPARE(h.saved(name), picture(name));
    QCOMPARE(requestsWith(server.requests(secure), QStringLiteral("c.jpg")), QStringList());
    QCOMPARE(h.counter(Counter::tbDownloaded), QStringLiteral("3"));
}

// The pages come under a certificate the test trusts; before the pictures
// its trust is withdrawn: each picture's refusal is told with its reason and
// is final, nothing is asked for again, and the run goes on to the next.
void TestHarvestSite::refusedCertificateOfAPictureIsNotTriedAgain() {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    SecureSite https;
    QVERIFY2(https.valid(), "openssl could not make a certificate");
    const QString& host = https.host;
    QVERIFY(!makeSecureSite(https.root.path(), host).isEmpty());
    const QString failed = https.server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    HarvestHarness h;
    h.transfer.addCaCertificates({https.certificate.certificate});
    h.view.matchPath = QStringLiteral("https://") + host + QStringLiteral("/site");
    h.view.maxDown = QStringLiteral("5");
    quint64 pageRequests = 0;
    h.view.onStatus = [&](const QString& line) {
        if (line == QStringLiteral("Site scanned. Downloading image files...")) {
            pageRequests = h.transfer.requestsStarted();
            h.transfer.clearCaCertificates();
        }
    };
    QVERIFY(h.run());

    const QStringList refused = h.view.status.filter(QStringLiteral("was not accepted"));
    QCOMPARE(refused.size(), 3); // a.jpg, b.jpg, d.gif: each once
    for (const QString& line : refused)
        QVERIFY2(line.contains(QStringLiteral("self-signed"), Qt::CaseInsensitive), qPrintable(line));
    QCOMPARE(
        h.view.status.count(QStringLiteral("Connection error. A refused certificate is not tried again.")),
        3);
    QVERIFY(h.view.status.filter(QStringLiteral("Will try again")).isEmpty());
    QCOMPARE(h.transfer.requestsStarted(), pageRequests + 3); // one header request each
    QVERIFY(h.savedFiles().isEmpty());
    QCOMPARE(h.counter(Counter::tbSkipped), QStringLiteral("3"));
    QCOMPARE(h.view.status.mid(h.view.status.size() - 2),
             (QStringList{QStringLiteral("****** All Done ******"), QString()}));
}

QTEST_GUILESS_MAIN(TestHarvestSite)
#include "tst_harvest_site.moc"
