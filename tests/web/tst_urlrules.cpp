/*
 * Table-driven Qt Test checks of the rules that turn a link found on a page into a download entry.
 * A data function fills named rows, and its partner runs once per row, fetching the columns and
 * comparing results. ResolveLink is the hub: it decides whether a link stays under the start
 * address and splits it into pieces, which MakeURL joins again and IsListed compares. GetLinkKind
 * and HasWantedExtension are checked separately on raw link text and settings, and GetFileName on
 * paths. The tests share only constant strings, so they can run in any order.
 */
#include "core/AppSettings.h"
#include "web/UrlRules.h"

#include <QTest>

// Qt Test finds the private slots through the meta-object and pairs a test with its rows by name,
// X with X_data. Renaming one without the other leaves the test without its columns, and QFETCH
// then fails at run time.
class TestUrlRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resolveLink_data();
    void resolveLink();
    void makeUrlJoinsThePieces_data();
    void makeUrlJoinsThePieces();
    void linkKind_data();
    void linkKind();
    void linkKindFollowsTheSwitches_data();
    void linkKindFollowsTheSwitches();
    void fileName_data();
    void fileName();
    void isListedComparesPathsOnly();
};

namespace {
const QString host = QStringLiteral("host");
// The scheme is in upper case, the form MakeURL gives back, while the filters below use lower
// case. Rows combining the two therefore rely on the start-address check ignoring case.
const QString page = QStringLiteral("HTTP://host/dir/page.htm");
const QString root = QStringLiteral("http://host/");
} // namespace

// Expected: the URL that MakeURL gives for the result, or "Skip".
void TestUrlRules::resolveLink_data() {
    // The filter is the start address a resolved link has to begin with. The columns stand in a
    // different order from ResolveLink's parameters, so take care when adding rows.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");

    // A null string stands for "no base" and, further down, for "no current page".
    const QString none;
    QTest::newRow("relative file") << root << page << "pic.jpg" << none << "HTTP://host/dir/pic.jpg";
    QTest::newRow("site absolute") << root << page << "/top.htm" << none << "HTTP://host/top.htm";
    QTest::newRow("one level up") << root << page << "../up.htm" << none << "HTTP://host/up.htm";
    // Only "../" is folded away; "./" is carried into the result unchanged. The expected text pins
    // that exact spelling.
    QTest::newRow("dot slash stays") << root << page << "./x.htm" << none << "HTTP://host/dir/./x.htm";
    // The page lies in /a/b/, so two steps up lead exactly to the site root: "../../x.htm" becomes
    // "/x.htm".
    QTest::newRow("two levels up past root")
        << root << QStringLiteral("HTTP://host/a/b/page.htm") << "../../x.htm" << none << "HTTP://host/x.htm";
    // The query goes although it ends in ".htm" itself; the cut is at the "?", not at the last
    // extension.
    QTest::newRow("query dropped") << root << page << "frame.htm?p=2.htm" << none
                                   << "HTTP://host/dir/frame.htm";
    QTest::newRow("fragment dropped") << root << page << "a.htm#top" << none << "HTTP://host/dir/a.htm";
    QTest::newRow("mailto") << root << page << "mailto:me@host" << none << "Skip";
    QTest::newRow("ftp") << root << page << "ftp://host/a.jpg" << none << "Skip";
    QTest::newRow("other host") << root << page << "http://elsewhere/a.htm" << none << "Skip";
    QTest::newRow("host whose name begins alike") << root << page << "http://hostile/a.htm" << none << "Skip";
    // The filter comparison ignores case, yet the host keeps the spelling of the link: HOST is not
    // lowered to host.
    QTest::newRow("upper-case link passes")
        << root << page << "HTTP://HOST/dir/a.htm" << none << "HTTP://HOST/dir/a.htm";
    // A base replaces the directory of the current page: /other/ is used here, not /dir/.
    QTest::newRow("base") << root << page << "a.htm"
                          << "http://host/other/"
                          << "HTTP://host/other/a.htm";
    QTest::newRow("base before slash link") << root << page << "/a.htm"
                                            << "http://host/other/"
                                            << "HTTP://host/other//a.htm";
    QTest::newRow("base ignored for absolute link") << root << page << "http://host/z.htm"
                                                    << "http://host/other/"
                                                    << "HTTP://host/z.htm";
    const QString dirFilter = QStringLiteral("http://host/dir/");
    const QString startPage = QStringLiteral("http://host/dir/");
    QTest::newRow("start page relative")
        << dirFilter << startPage << "x.htm" << none << "HTTP://host/dir/x.htm";
    // Here the current page is the start address itself, and a link beginning with a dot is
    // skipped. Compare "dot slash stays", where the same link from an ordinary page is kept.
    QTest::newRow("start page dot") << dirFilter << startPage << "./x.htm" << none << "Skip";
    QTest::newRow("start page dot dot") << dirFilter << startPage << "../x.htm" << none << "Skip";
    QTest::newRow("directory without slash") << dirFilter << page << "http://host/dir" << none << "Skip";
    const QString portFilter = QStringLiteral("http://host:81/");
    QTest::newRow("port") << portFilter << QStringLiteral("HTTP://host:81/a.htm") << "http://host:81/a.htm"
                          << none << "HTTP://host:81/a.htm";
    QTest::newRow("port relative") << portFilter << QStringLiteral("HTTP://host:81/d/a.htm") << "b.gif"
                                   << none << "HTTP://host:81/d/b.gif";
    // Link and filter are equal here, so a prefix match alone would let the link through. It is
    // still skipped, as nothing follows the scheme.
    QTest::newRow("empty start text") << QStringLiteral("http://") << none << "http://" << none << "Skip";
    // The start address is resolved against itself with no current page, which gives the first
    // entry of a run its form.
    QTest::newRow("start address") << root << none << root << none << "HTTP://host/";
    // Without a current page or a base there is no directory to put in front of a relative link.
    QTest::newRow("relative without current page") << root << none << "a.htm" << none << "Skip";
    QTest::newRow("slash link, current without slash")
        << root << QStringLiteral("http://host") << "/a.htm" << none << "Skip";

    // An https start address: the counts start after "https://".
    const QString secure = QStringLiteral("https://host/");
    const QString securePage = QStringLiteral("HTTPS://host/dir/page.htm");
    QTest::newRow("https start address") << secure << none << secure << none << "HTTPS://host/";
    QTest::newRow("https relative") << secure << securePage << "pic.jpg" << none
                                    << "HTTPS://host/dir/pic.jpg";
    QTest::newRow("https site absolute")
        << secure << securePage << "/top.htm" << none << "HTTPS://host/top.htm";
    QTest::newRow("https one level up")
        << secure << securePage << "../up.htm" << none << "HTTPS://host/up.htm";
    QTest::newRow("https absolute") << secure << securePage << "https://HOST/a.htm" << none
                                    << "HTTPS://HOST/a.htm";
    QTest::newRow("https port") << QStringLiteral("https://host:8443/") << none
                                << QStringLiteral("https://host:8443/") << none << "HTTPS://host:8443/";
    QTest::newRow("https query dropped")
        << secure << securePage << "f.htm?p=2.htm" << none << "HTTPS://host/dir/f.htm";
    // The filter includes the scheme, so http and https count as different sites even on the same
    // host. The next row checks the opposite direction.
    QTest::newRow("http link from an https start")
        << secure << securePage << "http://host/a.htm" << none << "Skip";
    QTest::newRow("https link from an http start") << root << page << "https://host/a.htm" << none << "Skip";
    QTest::newRow("empty https start text")
        << QStringLiteral("https://") << none << "https://" << none << "Skip";
}

void TestUrlRules::resolveLink() {
    QFETCH(QString, filter);
    QFETCH(QString, current);
    QFETCH(QString, link);
    QFETCH(QString, base);
    QFETCH(QString, expected);

    // The arguments follow ResolveLink's order: current page, link, base, then filter.
    const LinkEntry entry = ResolveLink(current, link, base, filter);
    // For a skipped link only Protocol is checked, since it carries the verdict; the other fields
    // are left unspecified by this test.
    if (expected == LinkKind::Skip) {
        QCOMPARE(entry.Protocol, LinkKind::Skip);
        return;
    }
    // The comparison is case-sensitive, so expected values must spell the scheme in upper case,
    // exactly as MakeURL returns it.
    QCOMPARE(entry.Protocol, expected.startsWith(kHttpsProtocol) ? kHttpsProtocol : kHttpProtocol);
    QCOMPARE(MakeURL(entry), expected);
    // ResolveLink leaves the kind empty. GetLinkKind works it out from the link text, which still
    // has the query that ResolveLink drops.
    QCOMPARE(entry.Kind, QString());
    QCOMPARE(entry.Finished, false);
    QCOMPARE(entry.Attempts, qint16(0));
}

void TestUrlRules::makeUrlJoinsThePieces_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path");

    QTest::newRow("no port") << "http://host/dir/pic.jpg"
                             << "host"
                             << ""
                             << "dir/pic.jpg";
    QTest::newRow("port") << "http://host:81/a.htm"
                          << "host"
                          << "81"
                          << "a.htm";
    // The path is stored without its leading slash, so the site root has an empty path.
    QTest::newRow("root") << "http://host/"
                          << "host"
                          << ""
                          << "";
    QTest::newRow("query before path") << "http://host/?x=1"
                                       << "host"
                                       << ""
                                       << "";
    // Any ":" after the scheme is taken for the port's colon.
    QTest::newRow("colon in path") << "http://host/a:b/c.htm"
                                   << "host/a"
                                   << "b"
                                   << "c.htm";
}

void TestUrlRules::makeUrlJoinsThePieces() {
    QFETCH(QString, link);
    QFETCH(QString, hostName);
    QFETCH(QString, port);
    QFETCH(QString, path);

    // The bare scheme as filter lets any http link through, whatever its host, so these rows test
    // only the splitting.
    const LinkEntry entry = ResolveLink(QString(), link, QString(), QStringLiteral("http://"));
    QCOMPARE(entry.HostName, hostName);
    QCOMPARE(entry.Port, port);
    QCOMPARE(entry.Path, path);
}

void TestUrlRules::linkKind_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("kind");

    QTest::newRow("htm") << "a.htm"
                         << "Page";
    QTest::newRow("html") << "dir/a.html"
                          << "Page";
    // Page extensions are matched case-sensitively, unlike the picture and movie extensions in the
    // rows that follow.
    QTest::newRow("upper-case HTM") << "index.HTM"
                                    << "Skip";
    QTest::newRow("GIF") << "photo.GIF"
                         << "Image";
    QTest::newRow("Mpeg") << "clip.Mpeg"
                          << "Image";
    QTest::newRow("jpeg") << "a.jpeg"
                          << "Image";
    // Movies share the kind "Image" with pictures; the kind alone does not tell them apart.
    QTest::newRow("avi") << "a.avi"
                         << "Image";
    QTest::newRow("mov") << "a.mov"
                         << "Image";
    QTest::newRow("mpg") << "a.mpg"
                         << "Image";
    QTest::newRow("last extension counts") << "archive.tar.gif"
                                           << "Image";
    QTest::newRow("gif then tar") << "archive.gif.tar"
                                  << "Skip";
    QTest::newRow("png, as the news side takes it") << "photo.png"
                                                    << "Image";
    QTest::newRow("webp") << "photo.WEBP"
                          << "Image";
    QTest::newRow("mp4") << "clip.mp4"
                         << "Image";
    QTest::newRow("bmp, not in the table") << "photo.bmp"
                                           << "Skip";
    QTest::newRow("no dot") << "readme"
                            << "Skip";
    // The end of the raw link decides. This one ends in "?p=2" and is skipped, while
    // "frame.htm?p=2.htm" below ends in ".htm" and counts as a page.
    QTest::newRow("htm with query") << "x.htm?p=2"
                                    << "Skip";
    QTest::newRow("htm with fragment") << "x.htm#top"
                                       << "Skip";
    QTest::newRow("query ending in htm") << "frame.htm?p=2.htm"
                                         << "Page";
}

void TestUrlRules::linkKind() {
    QFETCH(QString, link);
    QFETCH(QString, kind);
    QCOMPARE(GetLinkKind(link, defaultSettings()), kind);
}

void TestUrlRules::linkKindFollowsTheSwitches_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("extensionsOff");
    QTest::addColumn<bool>("images");
    QTest::addColumn<bool>("movies");
    QTest::addColumn<QString>("kind");

    // An empty list means that no single extension is turned off, which leaves the two group
    // switches to decide.
    const QStringList none;
    QTest::newRow("png turned off") << "a.png" << QStringList{QStringLiteral(".png")} << true << true
                                    << "Skip";
    // Turning off one extension must not affect its neighbours in the same group: ".webp" is off,
    // and "a.png" is still wanted.
    QTest::newRow("another turned off")
        << "a.png" << QStringList{QStringLiteral(".webp")} << true << true << "Image";
    QTest::newRow("pictures turned off") << "a.jpg" << none << false << true << "Skip";
    QTest::newRow("movies turned off") << "a.mkv" << none << true << false << "Skip";
    QTest::newRow("pictures with movies off") << "a.gif" << none << true << false << "Image";
    QTest::newRow("pages whatever the switches") << "a.htm" << none << false << false << "Page";
}

void TestUrlRules::linkKindFollowsTheSwitches() {
    QFETCH(QString, link);
    QFETCH(QStringList, extensionsOff);
    QFETCH(bool, images);
    QFETCH(bool, movies);
    QFETCH(QString, kind);
    // A local copy of the defaults is changed for each row, so switches from one row do not reach
    // the next.
    AppSettings settings = defaultSettings();
    settings.ExtensionsOff = extensionsOff;
    settings.DownloadImages = images;
    settings.DownloadMovies = movies;
    QCOMPARE(GetLinkKind(link, settings), kind);
    // HasWantedExtension covers pictures and movies only. For "a.htm" it must return false even
    // though GetLinkKind answers "Page".
    QCOMPARE(HasWantedExtension(link, settings), kind == QStringLiteral("Image"));
}

void TestUrlRules::fileName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("directory") << "pics/a.jpg"
                               << "a.jpg";
    QTest::newRow("bare") << "a.jpg"
                          << "a.jpg";
    // Slash and backslash both separate, and the name starts after the last of either. The doubled
    // backslashes are C++ escapes: the path is pics/sub\..\a.jpg.
    QTest::newRow("backslash and dots") << "pics/sub\\..\\a.jpg"
                                        << "a.jpg";
    QTest::newRow("climbing") << "../../etc/passwd.jpg"
                              << "passwd.jpg";
    // Nothing follows the last separator, so the name is empty rather than "pics"; callers have to
    // expect that.
    QTest::newRow("ends in separator") << "pics/"
                                       << "";
}

void TestUrlRules::fileName() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(GetFileName(path), name);
}

void TestUrlRules::isListedComparesPathsOnly() {
    const QString filter = QStringLiteral("http://");
    // The two entries hold the paths "" and "a/b.jpg", since the host and the leading slash are
    // not part of Path.
    const LinkList links = {ResolveLink(QString(), QStringLiteral("http://host/"), QString(), filter),
                            ResolveLink(QString(), QStringLiteral("http://host/a/b.jpg"), QString(), filter)};

    QVERIFY(IsListed(ResolveLink(QString(), QStringLiteral("http://host/"), QString(), filter), links));
    // Host and port differ, but the path "a/b.jpg" is the same, so the entry counts as listed.
    QVERIFY(IsListed(ResolveLink(QString(), QStringLiteral("http://other:99/a/b.jpg"), QString(), filter),
                     links));
    // Paths are compared case-sensitively: "A/b.jpg" is not "a/b.jpg".
    QVERIFY(
        !IsListed(ResolveLink(QString(), QStringLiteral("http://host/A/b.jpg"), QString(), filter), links));
    QVERIFY(
        !IsListed(ResolveLink(QString(), QStringLiteral("http://host/a/c.jpg"), QString(), filter), links));
}

// Supplies a main that runs the slots under QCoreApplication, so no display is needed. The moc
// output included after it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestUrlRules)
#include "tst_urlrules.moc"
