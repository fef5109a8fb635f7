/*
 * Pins down how loosely the page scanner reads raw HTML: FindTag, GetAttribute, IsImageMap and
 * FindBaseHref work on the text as it stands, without regard to word borders or quoted values.
 * Each _data slot fills a table of named rows, and the slot of the same name runs once per row,
 * fetching its columns by name. findTagWalksThePage has no table; it feeds the position and length
 * of one hit into the next search. Positions count from 1, and 0 stands for no hit.
 */
#include "web/HtmlScan.h"

#include <QTest>

class TestHtmlScan : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void findTag_data();
    void findTag();
    void findTagWalksThePage();
    void attribute_data();
    void attribute();
    void imageMap_data();
    void imageMap();
    void baseHref_data();
    void baseHref();
};

// found: the tag text FindTag returns from position 1, empty for none.
void TestHtmlScan::findTag_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tagName");
    QTest::addColumn<QString>("found");

    QTest::newRow("first character") << "<a href=\"x.htm\">x</a>"
                                     << "a"
                                     << "<a href=\"x.htm\">";
    // The name is matched as a prefix, so a search for "a" also returns AREA. A caller that wants
    // anchors alone has to look at the tag text itself.
    QTest::newRow("prefix name AREA") << "<area href=\"m.htm\">"
                                      << "a"
                                      << "<area href=\"m.htm\">";
    QTest::newRow("FRAME matches FRAMESET") << "<FRAMESET rows=\"*\"><frame src=\"f.htm\">"
                                            << "FRAME"
                                            << "<FRAMESET rows=\"*\">";
    QTest::newRow("closing tag never") << "</a>"
                                       << "a"
                                       << "";
    QTest::newRow("letter case") << "<ImG SRC=\"p.jpg\">"
                                 << "IMG"
                                 << "<ImG SRC=\"p.jpg\">";
    // Blanks, tabs and line ends between "<" and the name are skipped, yet they stay in the
    // returned text, so its length still spans the whole tag in the page.
    QTest::newRow("blanks after <") << "< \t\r\nimg src=\"p.jpg\">"
                                    << "IMG"
                                    << "< \t\r\nimg src=\"p.jpg\">";
    // Quotes do not shield a ">": the tag stops at the one in the alt text, and src is missing
    // from what is returned.
    QTest::newRow("> inside quotes ends tag") << "<img alt=\"a>b\" src=\"p.jpg\">"
                                              << "IMG"
                                              << "<img alt=\"a>";
    QTest::newRow("no closing >") << "<img src=\"p.jpg\""
                                  << "IMG"
                                  << "";
    QTest::newRow("comment is no tag") << "<!-- x -->"
                                       << "a"
                                       << "";
    // A comment's candidate tag ends at its first ">": the tag whose ">" that
    // is goes with it, the tags after it are found.
    QTest::newRow("comment swallows a tag") << "<!-- <a href=\"c.htm\"> -->"
                                            << "a"
                                            << "";
    // The first comment ends at its own "-->". The second one's candidate ends at the ">" of <b>,
    // so the scan goes on just before the anchor and finds it.
    QTest::newRow("tag inside comment") << "<!-- x --> <!-- <b> <a href=\"c.htm\"> -->"
                                        << "a"
                                        << "<a href=\"c.htm\">";
    QTest::newRow("name is the whole tag") << "<a>"
                                           << "a"
                                           << "<a>";
    QTest::newRow("empty tag") << "<>"
                               << "a"
                               << "";
    QTest::newRow("empty text") << ""
                                << "a"
                                << "";
}

void TestHtmlScan::findTag() {
    QFETCH(QString, text);
    QFETCH(QString, tagName);
    QFETCH(QString, found);

    // The outputs start with values that no search gives, so the checks below prove that FindTag
    // overwrites them even when it finds nothing.
    qint32 start = -1;
    qint32 end = -1;
    QString tagText = QStringLiteral("stale");
    const qint32 at = FindTag(1, text, tagName, start, end, tagText);
    QCOMPARE(tagText, found);
    if (found.isEmpty()) {
        QCOMPARE(at, 0);
        QCOMPARE(start, 0);
        QCOMPARE(end, 0);
        return;
    }
    // indexOf counts from 0 and FindTag from 1, hence the + 1. The end position is inclusive:
    // "<a>" at 1 ends at 3.
    QCOMPARE(at, qint32(text.indexOf(found) + 1));
    QCOMPARE(start, at);
    QCOMPARE(end, at + qint32(found.size()) - 1);
}

// <p> takes positions 1 to 3, so the first anchor is at 4. It is 12 characters long, so the next
// search starts at 16, on <b>, and finds the second anchor at 19. The last search starts at 31,
// one past the 30 characters of the text, and has to give 0 there.
void TestHtmlScan::findTagWalksThePage() {
    const QString text = QStringLiteral("<p><a href=\"1\"><b><A HREF=\"2\">");
    qint32 start = 0;
    qint32 end = 0;
    QString tagText;
    const qint32 first = FindTag(1, text, QStringLiteral("a"), start, end, tagText);
    QCOMPARE(first, 4);
    const qint32 second =
        FindTag(first + qint32(tagText.size()), text, QStringLiteral("a"), start, end, tagText);
    QCOMPARE(tagText, QStringLiteral("<A HREF=\"2\">"));
    QCOMPARE(FindTag(second + qint32(tagText.size()), text, QStringLiteral("a"), start, end, tagText), 0);
}

void TestHtmlScan::attribute_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << "HREF"
                           << "<a href=\"x.htm\">" << true << "x.htm";
    // The name is looked for as text, not as a whole word: the "src" inside lowsrc comes first, so
    // low.gif is returned.
    QTest::newRow("LOWSRC before SRC") << "SRC"
                                       << "<img lowsrc=\"low.gif\" src=\"high.jpg\">" << true << "low.gif";
    // The value is whatever lies between the next two double quotes after the name, even when they
    // belong to another attribute.
    QTest::newRow("unquoted takes next quoted") << "SRC"
                                                << "<img src=a.jpg alt=\"b.jpg\">" << true << "b.jpg";
    QTest::newRow("unquoted only") << "SRC"
                                   << "<img src=a.jpg>" << false << "";
    // One lone double quote: without a second one to end the value, the attribute counts as
    // missing.
    QTest::newRow("single quote") << "HREF"
                                  << "<a href=\"x.htm>" << false << "";
    QTest::newRow("missing") << "HREF"
                             << "<a name=\"x\">" << false << "";
    // An empty value and a missing attribute both leave the text empty; the return value alone
    // tells them apart.
    QTest::newRow("empty value") << "HREF"
                                 << "<a href=\"\">" << true << "";
}

void TestHtmlScan::attribute() {
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QFETCH(bool, found);
    QFETCH(QString, value);

    QString got = QStringLiteral("stale");
    QCOMPARE(GetAttribute(name, tag, got), found);
    QCOMPARE(got, value);
}

void TestHtmlScan::imageMap_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("map");

    QTest::newRow("usemap") << "<img src=\"m.gif\" usemap=\"#m\">" << true;
    QTest::newRow("ISMAP word") << "<IMG SRC=\"m.gif\" ISMAP>" << true;
    // The word occurs only in the file name, but the whole tag text is searched, so this picture
    // counts as an image map.
    QTest::newRow("in a value") << "<img src=\"usemap.gif\">" << true;
    QTest::newRow("plain") << "<img src=\"p.gif\">" << false;
}

void TestHtmlScan::imageMap() {
    QFETCH(QString, tag);
    QFETCH(bool, map);
    QCOMPARE(IsImageMap(tag), map);
}

void TestHtmlScan::baseHref_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("base");

    QTest::newRow("none") << "<html><a href=\"x.htm\">"
                          << "";
    QTest::newRow("with slash") << "<base href=\"http://h/d/\">"
                                << "http://h/d/";
    QTest::newRow("any letter case, slash added") << "<BASE Href=\"http://h/d\">"
                                                  << "http://h/d/";
    // One blank before href and none before "=" is the form that is recognised. This row and the
    // next depart from it and give no base.
    QTest::newRow("two blanks") << "<base  href=\"http://h/d/\">"
                                << "";
    QTest::newRow("blank before =") << "<base href =\"http://h/d/\">"
                                    << "";
    // A blank after "=" is taken for the opening quote, so the base keeps the
    // real quote and no relative link resolved against it can pass the filter.
    QTest::newRow("blank after =") << "<base href= \"http://h/d/\">"
                                   << "\"http://h/d/";
    QTest::newRow("no quote after") << "<base href=http://h/d/>"
                                    << "";
    // The character after "=" is never looked at; the value runs to the next quote.
    QTest::newRow("single quotes") << "<base href='http://h/d/'><a href=\"x\">"
                                   << "http://h/d/'><a href=/";
    QTest::newRow("first of two") << "<base href=\"http://h/1/\"><base href=\"http://h/2/\">"
                                  << "http://h/1/";
}

void TestHtmlScan::baseHref() {
    QFETCH(QString, page);
    QFETCH(QString, base);
    QCOMPARE(FindBaseHref(page), base);
}

QTEST_GUILESS_MAIN(TestHtmlScan)
#include "tst_htmlscan.moc"
