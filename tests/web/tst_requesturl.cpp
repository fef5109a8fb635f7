// The URL as the harvester sends it, and the same-origin and start-address
// tests made on it.
#include "web/RequestUrl.h"

#include <QTest>

// sameOrigin and liesUnder build their arguments with RequestUrl, so both are tested on addresses
// in the form that is sent, not on raw link text.
class TestRequestUrl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sentAs_data();
    void sentAs();
    void sameOrigin_data();
    void sameOrigin();
    void liesUnder_data();
    void liesUnder();
};

void TestRequestUrl::sentAs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent"); // empty: cannot be sent

    QTest::newRow("plain") << "HTTP://Host/dir/a.jpg"
                           << "http://host/dir/a.jpg";
    // %2e is decoded before dot segments are folded: /site/pics/../../evil2.jpg climbs two levels
    // and becomes /evil2.jpg.
    QTest::newRow("%2e%2e folded") << "HTTP://h:18080/site/pics/%2e%2e/%2e%2e/evil2.jpg"
                                   << "http://h:18080/evil2.jpg";
    QTest::newRow("mixed .%2E") << "http://h/s/.%2E/x"
                                << "http://h/x";
    QTest::newRow("./ dropped") << "http://h/s/./a/../b.jpg"
                                << "http://h/s/b.jpg";
    // Climbing stops at the root; the surplus ".." steps are dropped.
    QTest::newRow(".. above the root") << "http://h/../../x"
                                       << "http://h/x";
    QTest::newRow("ends in ..") << "http://h/a/b/.."
                                << "http://h/a/";
    // Backslashes in the path count as slashes, so this is /s/a/../../back.jpg. In a query they
    // are data and are merely encoded, as the next row shows.
    QTest::newRow("backslashes") << "http://h/s/a\\..\\..\\back.jpg"
                                 << "http://h/back.jpg";
    QTest::newRow("backslash in the query kept") << "http://h/s/a.jpg?x=\\y"
                                                 << "http://h/s/a.jpg?x=%5Cy";
    // An encoded slash is no separator here, so "..%2F..%2Fup.jpg" stays one segment and is not
    // folded. LiesUnder therefore has to deal with this form itself.
    QTest::newRow("%2F kept as sent") << "http://h/s/x/..%2F..%2Fup.jpg"
                                      << "http://h/s/x/..%2F..%2Fup.jpg";
    QTest::newRow("fragment dropped") << "http://h/a.htm#top"
                                      << "http://h/a.htm";
    QTest::newRow("empty path") << "https://h"
                                << "https://h/";
    QTest::newRow("https port") << "https://h:8443/a"
                                << "https://h:8443/a";
    // A bad port makes the whole address invalid; there is no fallback to the default port. 65535
    // is the highest port there is.
    QTest::newRow("port out of range") << "http://h:99999/a"
                                       << "";
    QTest::newRow("port zero") << "http://h:0/a"
                               << "";
    QTest::newRow("port not a number") << "http://h:8x/a"
                                       << "";
    QTest::newRow("ftp") << "ftp://h/a.jpg"
                         << "";
    QTest::newRow("no host") << "http:///a.jpg"
                             << "";
}

void TestRequestUrl::sentAs() {
    QFETCH(QString, text);
    QFETCH(QString, sent);
    const QUrl url = RequestUrl(text);
    // An invalid QUrl is how RequestUrl reports an address that cannot be sent, which the table
    // writes as an empty text.
    QCOMPARE(url.isValid(), !sent.isEmpty());
    if (url.isValid()) {
        QCOMPARE(QString::fromLatin1(url.toEncoded()), sent);
        // What Qt's HTTP layer makes of it is what was checked.
        QCOMPARE(url.toEncoded(QUrl::NormalizePathSegments), url.toEncoded());
    }
}

void TestRequestUrl::sameOrigin_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    QTest::newRow("same") << "http://h:81/a"
                          << "http://H:81/b" << true;
    QTest::newRow("default port named") << "http://h/a"
                                        << "http://h:80/b" << true;
    QTest::newRow("https default port named") << "https://h/a"
                                              << "https://h:443/b" << true;
    QTest::newRow("other port") << "http://127.0.0.1:18080/a"
                                << "http://127.0.0.1:18081/a" << false;
    QTest::newRow("other scheme") << "http://h/a"
                                  << "https://h/a" << false;
    // Both sides come to port 443 on the same host, so the scheme alone tells them apart.
    QTest::newRow("http port 443") << "http://h:443/a"
                                   << "https://h/a" << false;
    QTest::newRow("other host") << "http://h/a"
                                << "http://localhost/a" << false;
}

void TestRequestUrl::sameOrigin() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(SameOrigin(RequestUrl(a), RequestUrl(b)), same);
}

void TestRequestUrl::liesUnder_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("under");

    // Start address: http://h:81/site/
    QTest::newRow("page") << "HTTP://h:81/site/a.htm" << true;
    QTest::newRow("start itself") << "http://h:81/site/" << true;
    QTest::newRow("letter case of the path ignored") << "HTTP://h:81/SITE/a.htm" << true;
    QTest::newRow("%2e%2e out") << "HTTP://h:81/site/pics/%2e%2e/%2e%2e/evil2.jpg" << false;
    QTest::newRow("%2e%2e in") << "HTTP://h:81/site/pics/%2e%2e/ok.jpg" << true;
    // Decoded, the path is /site/x/../../up.jpg, that is /up.jpg, which is outside even though the
    // address goes out with its %2F intact.
    QTest::newRow("..%2F out, as a server decodes it") << "HTTP://h:81/site/x/..%2F..%2Fup.jpg" << false;
    QTest::newRow("%5C out, as a server decodes it") << "HTTP://h:81/site/x%5C..%5C..%5Cup.jpg" << false;
    // A server that merges the two slashes sees /site/../x.jpg and leaves the directory. Without
    // the merging, the ".." would merely cancel the empty segment.
    QTest::newRow("// then ..%2F out, as a server merges it") << "HTTP://h:81/site//..%2Fx.jpg" << false;
    // This ".." is plain, so RequestUrl folds it against the empty segment, and /site/x.jpg is
    // what gets sent.
    QTest::newRow("// then .., folded before sending") << "HTTP://h:81/site//../x.jpg" << true;
    QTest::newRow("backslashes out") << "HTTP://h:81/site/a\\..\\..\\b.jpg" << false;
    QTest::newRow("other port") << "HTTP://h:82/site/a.htm" << false;
    QTest::newRow("https") << "https://h:81/site/a.htm" << false;
    // The start path counts with its closing slash: /sitemap/ shares the letters of /site but does
    // not begin with /site/.
    QTest::newRow("sibling with the same beginning") << "http://h:81/sitemap/a.htm" << false;
    // RequestUrl turns port 99999 into an invalid URL, and that has to count as outside.
    QTest::newRow("cannot be sent") << "http://h:99999/site/a.htm" << false;
}

void TestRequestUrl::liesUnder() {
    QFETCH(QString, url);
    QFETCH(bool, under);
    // The order of the arguments matters: first the address in question, then the start address.
    QCOMPARE(LiesUnder(RequestUrl(url), RequestUrl(QStringLiteral("http://h:81/site/"))), under);
}

QTEST_GUILESS_MAIN(TestRequestUrl)
#include "tst_requesturl.moc"
