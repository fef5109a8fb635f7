// A hostile web site against the whole harvester: a real nginx on 127.0.0.1
// serves what the site would, and the test looks at what the run kept and
// told.
#include "web/HarvestHarness.h"
#include "web/SecureSite.h"

#include <QTest>

class TestHostileSite final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listsStopAtTheirCapOnAPageOfAMillionLinks();
};

// A start page of about a million links, 600,000 to pages and 600,000 to
// pictures, from a real nginx: each list stops at 100,000 entries, the first
// ones of the page, and says so once, though the next page has more links of
// both kinds; the run ends as usual.
void TestHostileSite::listsStopAtTheirCapOnAPageOfAMillionLinks() {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    constexpr int kLinks = 600000;
    constexpr int kCap = 100000;
    QByteArray page;
    page.reserve(kLinks * 44);
    for (int i = 0; i < kLinks; ++i) {
        const QByteArray n = QByteArray::number(i);
        page += "<a href=\"" + n + ".htm\">\n<img src=\"" + n + ".jpg\">\n";
    }
    QTemporaryDir www;
    QVERIFY(writeSiteFile(www.path() + QStringLiteral("/site/index.html"), page));
    QVERIFY(writeSiteFile(www.path() + QStringLiteral("/site/0.htm"),
                          "<a href=\"more.htm\"><img src=\"more.jpg\">"));
    NginxServer server;
    const int site = server.addSite(www.path());
    const QString failed = server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    HarvestHarness h;
    h.view.matchPath = server.hostAndPort(site) + QStringLiteral("/site/");
    h.view.maxPages = QStringLiteral("2");
    h.view.maxImages = QStringLiteral("0");
    h.driver.setPageLimit(qint64(page.size()));
    QVERIFY(h.run(240));

    const HarvestFields& f = h.driver.fields();
    QCOMPARE(f.TotalPageLinks, kCap);
    QCOMPARE(f.TotalImages, kCap);
    QCOMPARE(f.Links.size(), 2 * kCap);
    QCOMPARE(f.Links.at(kCap - 1).Path, QStringLiteral("site/%1.htm").arg(kCap - 2));
    QCOMPARE(f.Links.at(kCap).Path, QStringLiteral("site/0.jpg"));
    QCOMPARE(f.Links.last().Path, QStringLiteral("site/%1.jpg").arg(kCap - 1));
    QCOMPARE(h.counter(HarvesterView::Counter::tbPagesFound), QString::number(kCap));
    QCOMPARE(h.counter(HarvesterView::Counter::tbFound), QString::number(kCap));
    QCOMPARE(h.counter(HarvesterView::Counter::tbPagesSearched), QStringLiteral("2"));
    QCOMPARE(h.view.status.count(QStringLiteral("100000 pages are listed, as many as one run keeps; further "
                                                "links to pages are passed over.")),
             1);
    QCOMPARE(h.view.status.count(QStringLiteral("100000 images are listed, as many as one run keeps; further "
                                                "image references are passed over.")),
             1);
    QCOMPARE(h.view.status.last(), QStringLiteral("****** 0 images downloaded. All Done ******"));
    QVERIFY(h.messages.informations.isEmpty());
    qInfo("case | web harvester: a page of 1.2 million links | a start page of %lld MB with 600,000 links to "
          "pages and 600,000 to pictures; the next page with one more of each | log: \"100000 pages are "
          "listed, ...\" and \"100000 images are listed, ...\", each once; the run ends as usual | lists "
          "of 100,000 entries each, the first of the page; counters; two pages searched",
          static_cast<long long>(page.size() >> 20));
}

QTEST_GUILESS_MAIN(TestHostileSite)
#include "tst_hostilesite.moc"
