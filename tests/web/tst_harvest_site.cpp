// A whole harvest against a real web server: Python's http.server on
// 127.0.0.1, started by the test, serving a generated site.
#include "HarvestHarness.h"

#include <QProcess>
#include <QRegularExpression>

using Counter = HarvesterView::Counter;

class TestHarvestSite : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void crawlsBreadthFirstAndSavesExactlyTheWantedFiles();

private:
    bool startServer(const QString& root);

    QProcess m_server;
    quint16 m_port = 0;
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

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Each page: links to its children and its parent, a picture above and one at
// the size threshold, every fifth page a movie, links outside the start
// address; the start page also a PNG and page 1 a second reference to page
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
        html += QStringLiteral("<img src=\"pics/photo.png\">\n");
    if (page == 1)
        html += QStringLiteral("<img src=\"pics/big_0.jpg\">\n");
    return (html + QStringLiteral("</body></html>\n")).toUtf8();
}

bool makeSite(const QString& root) {
    bool ok = true;
    for (int page = 0; page < kPages; ++page) {
        ok = ok && writeFile(root + QStringLiteral("/site/") + pagePath(page), pageHtml(page));
        const QString pics = root + QStringLiteral("/site/pics/");
        const QString big = QStringLiteral("big_%1.jpg").arg(page);
        const QString small = QStringLiteral("small_%1.gif").arg(page);
        const QString movie = QStringLiteral("movie_%1.mpg").arg(page);
        ok = ok && writeFile(pics + big, content(big, bigSize(page)));
        ok = ok && writeFile(pics + small, content(small, kThreshold));
        if (hasMovie(page))
            ok = ok && writeFile(pics + movie, content(movie, 3 * kThreshold + page));
        ok = ok &&
             writeFile(root + QStringLiteral("/other/out_%1.jpg").arg(page), content(big, bigSize(page)));
    }
    return ok &&
           writeFile(root + QStringLiteral("/site/pics/photo.png"), content(QStringLiteral("png"), 50000));
}
} // namespace

bool TestHarvestSite::startServer(const QString& root) {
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

void TestHarvestSite::init() {
    m_port = 0;
}

void TestHarvestSite::cleanup() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill(); // our own child, by its PID
        m_server.waitForFinished(5000);
    }
}

void TestHarvestSite::crawlsBreadthFirstAndSavesExactlyTheWantedFiles() {
    QTemporaryDir www;
    QVERIFY(makeSite(www.path()));
    QVERIFY2(startServer(www.path()), "python3 -m http.server did not start on 127.0.0.1");

    HarvestHarness h;
    const QString host = QStringLiteral("127.0.0.1:%1").arg(m_port);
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
        const int images = 2 + hasMovie(page) + (page == 0);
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
    QVERIFY(h.view.status.contains(QStringLiteral("Skipping photo.png. Undesirable file extenstion.")));
    QVERIFY(h.view.status.contains(QStringLiteral("Skipping small_7.gif; below threshold.")));
    QCOMPARE(h.view.status.mid(h.view.status.size() - 2),
             (QStringList{QStringLiteral("****** All Done ******"), QString()}));

    // Files: exactly the wanted ones above the threshold, byte for byte.
    QStringList expectedFiles;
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
    QCOMPARE(h.counter(Counter::tbFound), QString::number(2 * kPageLimit + movies + 1));
    QCOMPARE(h.counter(Counter::tbSkipped), QString::number(kPageLimit + 1));
    QCOMPARE(h.counter(Counter::tbDownloaded), QString::number(kPageLimit + movies));
    QCOMPARE(h.messages.beeps, 1);
}

QTEST_GUILESS_MAIN(TestHarvestSite)
#include "tst_harvest_site.moc"
