// Hostile file names from posts, through the whole engine and pipeline to
// disk: a fake news server serves each table row's posts to a real scan run
// with a real database and real directories, and the test looks at what
// landed where. The save-to directory is the directory of the database
// itself, so that a name that could reach the database or its journals
// would show. The web harvester follows the same rule: its rows serve the
// names as links of a page from a real nginx to a real harvest run.

#include "ReliabilityRig.h"

#include "pipeline/SampleEncoders.h"
#include "support/InnServer.h"
#include "support/NginxServer.h"
#include "web/HarvestHarness.h"
#include "web/SecureSite.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

constexpr int kWait = 20000;
const QString kNews = QStringLiteral("news");
const QString kHarvester = QStringLiteral("harvester");
const QByteArray kGroup = "alt.binaries.pictures";

// The shortened form of a name too long for the file system: the stem cut to
// the bytes left beside a "~", eight hexadecimal digits of the SHA-256 of
// the whole stem and the extension, within 240 bytes.
QString shortened(const QString& stem, const QString& extension, qsizetype stemChars) {
    const QByteArray hash = QCryptographicHash::hash(stem.toUtf8(), QCryptographicHash::Sha256).toHex();
    return stem.left(stemChars) + QLatin1Char('~') + QString::fromLatin1(hash.left(8)) + extension;
}

bool isDatabaseFile(const QString& path) {
    return path.endsWith(QLatin1String("/Grabwell.mdb")) ||
           path.endsWith(QLatin1String("/Grabwell.mdb-wal")) ||
           path.endsWith(QLatin1String("/Grabwell.mdb-shm"));
}

bool endsInWantedExtension(const QString& name) {
    for (const char* extension : {".jpg", ".jpeg", ".gif", ".mov", ".avi", ".mpg", ".mpeg"}) {
        if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A bidi control or an invisible format character: it changes how the
// characters around it are shown.
bool changesDisplay(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || (u >= 0x200B && u <= 0x200F) ||
           u == 0xFEFF;
}

// A subject or name as the table in docs/reliability.md shows it: control
// characters as \xNN, bidi and invisible characters as \uNNNN, long ones cut.
QString visible(const QString& text) {
    QString shown;
    for (const QChar c : text) {
        shown += c.category() == QChar::Other_Control
                     ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                 : changesDisplay(c) ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                                     : QString(c);
    }
    if (shown.size() <= 60)
        return shown;
    return QStringLiteral("%1...%2 (%3 bytes)")
        .arg(shown.left(24), shown.right(18))
        .arg(text.toUtf8().size());
}

// No control character, no bidi control and no invisible format character.
bool isPlain(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || changesDisplay(c))
            return false;
    }
    return true;
}

QString names(const QStringList& files) {
    QStringList shown;
    for (const QString& file : files) {
        const qsizetype slash = file.indexOf(u'/');
        shown << (file.startsWith(QLatin1String("save/")) ? QStringLiteral("save-to: ")
                                                          : QStringLiteral("parts: ")) +
                     visible(file.mid(slash + 1));
    }
    return shown.join(QStringLiteral(", "));
}

QString subjectText(const QByteArray& bytes) {
    const QString utf8 = QString::fromUtf8(bytes);
    return utf8.toUtf8() == bytes ? utf8 : QString::fromLatin1(bytes);
}

} // namespace

class TestHostileNames final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void namesLandOnlyWhereTheyMay_data();
    void namesLandOnlyWhereTheyMay();
    void hostilePostsDoNotStopAScanOfInn();

private:
    void harvestNames(const QList<QByteArray>& subjects, const QStringList& lands, int refused);
};

void TestHostileNames::namesLandOnlyWhereTheyMay_data() {
    QTest::addColumn<QString>("side"); // kNews: the names are posts' subjects; kHarvester: a page's links
    QTest::addColumn<QList<QByteArray>>("subjects");
    QTest::addColumn<bool>("inParts"); // the posts are the three parts of uu_multi_*.txt
    // What lands: "save/<name>" in the save-to directory, "parts/<name>" in the parts directory.
    QTest::addColumn<QStringList>("lands");
    QTest::addColumn<int>("refused");

    const QStringList none;
    const auto one = [](const QByteArray& subject) { return QList<QByteArray>{subject}; };
    const auto save = [](const QString& name) { return QStringList{QStringLiteral("save/") + name}; };
    const auto news = [](const char* tag) -> QTestData& { return QTest::newRow(tag) << kNews; };
    const auto harvester = [](const char* tag) -> QTestData& {
        return QTest::addRow("harvester: %s", tag) << kHarvester;
    };
    // A name both sides take alike, from a subject or from a link.
    const auto bothSides = [&](const char* tag, const QList<QByteArray>& subjects, const QStringList& lands,
                               int refused) {
        news(tag) << subjects << false << lands << refused;
        harvester(tag) << subjects << false << lands << refused;
    };

    bothSides("NUL before a second extension", one(QByteArray("evil.desktop\0.jpg", 17)), none, 1);
    bothSides("NUL after the database's name", one(QByteArray("Grabwell.mdb\0x.jpg", 18)), none, 1);
    bothSides("C0: SOH", one("x\x01y.jpg"), none, 1);
    bothSides("C0: BEL", one("ring\x07.jpg"), none, 1);
    bothSides("C0: BS", one("hidden\x08\x08\x08.jpg"), none, 1);
    // A subject is one line; a link may hold a line feed.
    harvester("C0: LF") << one("two\nlines.jpg") << false << none << 1;
    bothSides("C0: CR", one("over\rwrite.jpg"), none, 1);
    bothSides("C0: ESC title sequence",
              one("x\x1b]0;owned\x07\x01"
                  "ctl.jpg"),
              none, 1);
    bothSides("C0: US", one("unit\x1fsep.gif"), none, 1);
    bothSides("DEL", one("del\x7f.jpg"), none, 1);
    bothSides("C1: CSI in UTF-8",
              one("csi\xc2\x9b"
                  "31m.jpg"),
              none, 1);
    news("C1: CSI in Latin-1") << one("csi\x9b"
                                      "31m.jpg")
                               << false << none << 1;
    // Each shows another name than it has: "invoice\u202Eexe.jpg" shows as
    // "invoicegpj.exe", "a\u200Bb.jpg" as "ab.jpg".
    bothSides("bidi: right-to-left override", one(QStringLiteral("invoice\u202Eexe.jpg").toUtf8()), none, 1);
    bothSides("bidi: left-to-right embedding", one(QStringLiteral("x\u202Agpj.exe.jpg").toUtf8()), none, 1);
    bothSides("bidi: right-to-left isolate", one(QStringLiteral("photo\u2067exe.gif").toUtf8()), none, 1);
    bothSides("bidi: pop directional isolate", one(QStringLiteral("a\u2069b.jpg").toUtf8()), none, 1);
    bothSides("invisible: zero-width space", one(QStringLiteral("a\u200Bb.jpg").toUtf8()), none, 1);
    bothSides("invisible: right-to-left mark", one(QStringLiteral("a\u200Fb.mpg").toUtf8()), none, 1);
    bothSides("invisible: byte order mark", one(QStringLiteral("b\uFEFFom.jpg").toUtf8()), none, 1);
    news("dots only: ..jpg") << one("..jpg") << false << none << 1;
    // A link that begins with a dot is taken from the directory above: this
    // one stays in the site.
    harvester("dots only: ..jpg") << one("dots/..jpg") << false << none << 1;
    news("dots only: ....gif") << one("look ....gif") << false << none << 1;
    news("dots only: .jpg") << one("see .jpg") << false << none << 1;
    // A link's name is all after its last "/", blanks included.
    harvester("dots after a blank: kept")
        << one("look ....gif") << false << save(QStringLiteral("look ....gif")) << 0;
    bothSides("the database's name", one("Grabwell.mdb"), none, 0);
    bothSides("the database's journal", one("Grabwell.mdb-wal"), none, 0);
    bothSides("the database's name before an extension", one("Grabwell.mdb.jpg"),
              save(QStringLiteral("Grabwell.mdb.jpg")), 0);
    bothSides("a joined file's temporary name", one("001sunset.txt.joining"), none, 0);
    news("a moved part's temporary name")
        << one("sunset.jpg.moving") << false << save(QStringLiteral("sunset.jpg")) << 0;

    const QString a240 = QString(236, u'b') + QStringLiteral(".jpg");
    bothSides("240 bytes: kept", one(a240.toUtf8()), save(a240), 0);
    const QString a255stem(251, u'a');
    bothSides("255 bytes: shortened", one((a255stem + QStringLiteral(".jpg")).toUtf8()),
              save(shortened(a255stem, QStringLiteral(".jpg"), 227)), 0);
    // The names below are longer than a file system takes: no web server can
    // hold them as files.
    const QString a300stem(295, u'c');
    news("300 bytes: shortened") << one((a300stem + QStringLiteral(".JPEG")).toUtf8()) << false
                                 << save(shortened(a300stem, QStringLiteral(".JPEG"), 226)) << 0;
    const QString twoLong(250, u'd');
    bothSides("two long names alike at the start: two files",
              {(twoLong + QStringLiteral("1.jpg")).toUtf8(), (twoLong + QStringLiteral("2.jpg")).toUtf8()},
              save(shortened(twoLong + QLatin1Char('1'), QStringLiteral(".jpg"), 227)) +
                  save(shortened(twoLong + QLatin1Char('2'), QStringLiteral(".jpg"), 227)),
              0);
    const QString wide(148, QChar(0xe9)); // with the extension 300 bytes of UTF-8
    news("300 bytes of two-byte characters: cut between characters")
        << one((wide + QStringLiteral(".gif")).toUtf8()) << false
        << save(shortened(wide, QStringLiteral(".gif"), 113)) << 0;
    const QString parted(296, u'p');
    const QString partedName = shortened(parted, QStringLiteral(".jpg"), 227);
    news("300 bytes in three parts") << QList<QByteArray>{(parted + QStringLiteral(".jpg (2/3)")).toUtf8(),
                                                          (parted + QStringLiteral(".jpg (1/3)")).toUtf8(),
                                                          (parted + QStringLiteral(".jpg (3/3)")).toUtf8()}
                                     << true << save(partedName) << 0;
    const QString unicode =
        QStringLiteral("Caf\u00e9-\u65e5\u672c\u8a9e-\U0001F305-\u00dcn\u00efc\u00f6d\u00e9-"
                       "\u05ea\u05de\u05d5\u05e0\u05d4-e\u0301.jpg");
    bothSides("Unicode that is fine", one(unicode.toUtf8()), save(unicode), 0);
}

void TestHostileNames::namesLandOnlyWhereTheyMay() {
    QFETCH(QString, side);
    QFETCH(QList<QByteArray>, subjects);
    QFETCH(bool, inParts);
    QFETCH(QStringList, lands);
    QFETCH(int, refused);
    if (side == kHarvester) {
        harvestNames(subjects, lands, refused);
        return;
    }

    ReliabilityRig r;
    std::vector<FakeArticle> posts;
    for (int i = 0; i < subjects.size(); ++i) {
        // Parts come in the order the subjects give: (2/3), (1/3), (3/3).
        const int part = inParts ? (i == 0 ? 2 : i == 1 ? 1 : 3) : 0;
        posts.push_back(samplePost(i + 1, subjects[i],
                                   inParts ? QStringLiteral("uu_multi_%1.txt").arg(part)
                                           : QStringLiteral("uu_single.txt")));
    }
    r.rig.server.groups[kGroup] = groupOf(posts);
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    // The save-to directory is the database's own.
    const QString dataDir = QFileInfo(r.rig.app.DatabasePath()).absolutePath();
    Database::run(r.rig.app.AppDatabase, QStringLiteral("UPDATE Channel SET Save_To_Dir = ? WHERE ID = ?"),
                  {dataDir, id});
    const QString saveDir = dataDir + QLatin1Char('/');
    const auto before = everyFile(r.rig.env.root());

    ScanEngine& engine = r.make();
    engine.Scan_Click();
    const int last = static_cast<int>(subjects.size());
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == last; }, kWait));
    QVERIFY(r.stop());

    // What is new or changed under the program's whole world, but the database.
    QStringList landed;
    for (const auto& [path, bytes] : everyFile(r.rig.env.root())) {
        if (isDatabaseFile(path))
            continue;
        const auto was = before.find(path);
        if (was != before.end() && was->second == bytes)
            continue;
        if (path.startsWith(saveDir))
            landed << QStringLiteral("save/") + path.mid(saveDir.size());
        else if (path.startsWith(r.partsDir()))
            landed << QStringLiteral("parts/") + path.mid(r.partsDir().size());
        else
            landed << path;
    }
    landed.sort();
    lands.sort();
    QCOMPARE(landed, lands);
    for (const QString& file : landed) {
        const QString name = file.mid(5);
        QVERIFY2(endsInWantedExtension(name), qPrintable(file));
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(file));
        QCOMPARE(fileBytes(saveDir + name), sampleBytes(QStringLiteral("sunset.jpg")));
    }
    QCOMPARE(filesIn(r.partsDir()), QStringList());

    // Each refused post counted and told once, in a text that shows its
    // control characters as \xNN rather than sends them to a terminal, and
    // its bidi and invisible characters as \uNNNN.
    QCOMPARE(r.posts->fields().NamesRefused, refused);
    QCOMPARE(r.rig.view.errBox.size(), refused);
    for (const QString& text : std::as_const(r.rig.view.errBox)) {
        QVERIFY2(text.startsWith(QStringLiteral("Skipped article ")), qPrintable(text));
        QVERIFY2(isPlain(text), qPrintable(text));
    }
    QVERIFY(r.rig.env.messages().informations.isEmpty());
    // The database is whole and still the program's.
    QSqlQuery check = Database::run(r.rig.app.AppDatabase, QStringLiteral("PRAGMA integrity_check"));
    QVERIFY(check.next());
    QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
    QCOMPARE(r.rig.lastMessageID(id).toInt(), last);

    QStringList shown;
    for (const QByteArray& subject : std::as_const(subjects))
        shown << visible(subjectText(subject));
    qInfo("case | hostile name: %s | %s | %s | %s", QTest::currentDataTag(),
          qPrintable(shown.join(QStringLiteral(", "))),
          qPrintable(refused ? QStringLiteral("ErrBox: ") + r.rig.view.errBox.last().left(90)
                             : QStringLiteral("none needed")),
          qPrintable(landed.isEmpty()
                         ? QStringLiteral("nothing written; position %1").arg(last)
                         : QStringLiteral("%1 written, whole; position %2").arg(names(landed)).arg(last)));
}

// The harvester's side of a row: a page of nginx holds a picture link for each
// name, and a file of that name beside it where the file system takes the
// name. A refused name is skipped and counted in Images Skipped, with one
// line in the log; nothing of it is asked for.
void TestHostileNames::harvestNames(const QList<QByteArray>& subjects, const QStringList& lands,
                                    int refused) {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir www;
    const QString site = www.path() + QStringLiteral("/site/");
    const QByteArray picture = sampleBytes(QStringLiteral("sunset.jpg"));
    QString page;
    for (const QByteArray& subject : subjects) {
        const QString name = subjectText(subject);
        page += QStringLiteral("<img src=\"%1\">\n").arg(name);
        writeSiteFile(site + name, picture); // a file system takes neither NUL nor 256 bytes
    }
    QVERIFY(writeSiteFile(site + QStringLiteral("index.html"), page.toUtf8()));
    NginxServer server;
    const int id = server.addSite(www.path());
    const QString failed = server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    HarvestHarness h;
    h.view.matchPath = server.hostAndPort(id) + QStringLiteral("/site");
    h.view.size = QStringLiteral("0");
    QVERIFY(h.run());

    QStringList landed;
    for (const QString& name : h.savedFiles()) {
        landed << QStringLiteral("save/") + name;
        QCOMPARE(h.saved(name), picture);
    }
    QStringList wanted = lands;
    wanted.sort();
    QCOMPARE(landed, wanted);
    // Each refused name told once, as plain text, and counted as skipped.
    QStringList told;
    for (const QString& line : std::as_const(h.view.status)) {
        QVERIFY2(isPlain(line), qPrintable(line));
        if (line.startsWith(QStringLiteral("Skipping ")) && line.contains(QStringLiteral(": it ")))
            told << line;
    }
    QCOMPARE(told.size(), refused);
    const int skipped = h.counter(HarvesterView::Counter::tbSkipped).toInt();
    QVERIFY2(skipped >= refused, qPrintable(h.view.status.join(u'\n')));
    QCOMPARE(h.counter(HarvesterView::Counter::tbDownloaded), QString::number(landed.size()));
    // The page, and a HEAD and a GET for each file saved: nothing else was
    // asked for. nginx logs a request once its answer is sent, so the last
    // line may come after the harvester has it.
    QTRY_COMPARE(server.requests(id).size(), 1 + 2 * landed.size());
    QVERIFY(h.view.status.contains(QStringLiteral("****** All Done ******")));
    QVERIFY(h.messages.informations.isEmpty());

    QStringList shown;
    for (const QByteArray& subject : subjects)
        shown << visible(subjectText(subject));
    qInfo(
        "case | hostile name: %s | %s | %s | %s", QTest::currentDataTag(),
        qPrintable(shown.join(QStringLiteral(", "))),
        qPrintable(refused ? QStringLiteral("log: ") + told.last().left(90) : QStringLiteral("none needed")),
        qPrintable(landed.isEmpty() ? QStringLiteral("nothing written")
                                    : QStringLiteral("%1 written, whole").arg(names(landed))));
}

// A group of a real INN where the second post has a name of 300 bytes, the
// third a NUL in its name and the fourth a control character: none stops
// the scan, the fifth post is saved and the stored position is the group's
// last article. INN refuses C0 control characters and DEL in a subject (441
// "Invalid syntax encountered in Subject header field body"), NUL among
// them, but takes the C1 control CSI (U+009B, valid UTF-8), which terminals
// that read 8-bit controls act on: the fourth post carries that. The NUL
// post, when INN refuses it, is stood in for by a plain text post, and the
// same five posts are then served by the fake server to show it refused.
void TestHostileNames::hostilePostsDoNotStopAScanOfInn() {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    InnServer inn;
    const QString failed = inn.start({QString::fromLatin1(kGroup)});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    const QByteArray picture = sampleBytes(QStringLiteral("sunset.jpg"));
    const QByteArray longStem(296, 'L');
    const QByteArray nulName("evil.desktop\0.jpg", 17);
    const QByteArray csiName("csi\xc2\x9b"
                             "31mctl.jpg");
    const QList<QByteArray> subjects{"first.jpg", longStem + ".jpg", nulName, csiName, "fifth.jpg"};
    const QByteArray body = SampleEncoders::uuencode(picture, "file.jpg");
    bool nulRefusedByInn = false;
    for (const QByteArray& subject : subjects) {
        const QString refused = inn.post(kGroup, subject, body);
        if (!refused.isEmpty() && subject == nulName) {
            nulRefusedByInn = true;
            const QString standIn = inn.post(kGroup, "stand-in for the NUL post", "words\r\n");
            QVERIFY2(standIn.isEmpty(), qPrintable(standIn));
            continue;
        }
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
    }

    const QString shortName = shortened(QString::fromLatin1(longStem), QStringLiteral(".jpg"), 227);
    const QString csiTold =
        QStringLiteral("Skipped article 4, file name \"csi\\x9b31mctl.jpg\": it holds a control character.");
    const QString nulTold = QStringLiteral(
        "Skipped article 3, file name \"evil.desktop\\x00.jpg\": it holds a control character.");
    // One scan of the group, from INN or from the fake server.
    auto scan = [&](const QString& server, QStringList told) {
        ReliabilityRig r;
        if (!server.isEmpty()) {
            r.rig.view.server = server;
            r.rig.app.AppSettings.NewsServer = server;
        } else {
            std::vector<FakeArticle> posts;
            for (int n = 1; n <= 5; ++n) {
                FakeArticle post;
                post.number = n;
                post.subject = subjects[n - 1];
                post.body = body;
                posts.push_back(post);
            }
            r.rig.server.groups[kGroup] = groupOf(posts);
        }
        const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
        ScanEngine& engine = r.make();
        engine.Scan_Click();
        QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 5; }, kWait));
        QVERIFY(r.stop());
        QStringList saved{QStringLiteral("fifth.jpg"), QStringLiteral("first.jpg"), shortName};
        saved.sort();
        QCOMPARE(filesIn(r.saveDir(id)), saved);
        for (const QString& name : filesIn(r.saveDir(id)))
            QCOMPARE(fileBytes(r.saveDir(id) + name), picture);
        QCOMPARE(filesIn(r.partsDir()), QStringList());
        QCOMPARE(r.rig.lastMessageID(id).toInt(), 5); // the group's last article
        QCOMPARE(r.rig.view.errBox, told);
        QCOMPARE(r.posts->fields().NamesRefused, told.size());
        QVERIFY(r.rig.env.messages().informations.isEmpty());
    };
    scan(inn.address(), nulRefusedByInn ? QStringList{csiTold} : QStringList{nulTold, csiTold});
    if (QTest::currentTestFailed())
        return;
    if (nulRefusedByInn)
        scan(QString(), {nulTold, csiTold});
    if (QTest::currentTestFailed())
        return;
    qInfo("case | INN: hostile posts in one group | posts 1-5: first.jpg, a 300-byte name, "
          "evil.desktop\\x00.jpg%s, csi\\x9b31mctl.jpg (C1 control; INN refuses C0 and DEL), fifth.jpg | "
          "ErrBox: posts 3 and 4 skipped, a control character; no message box | first.jpg, the 300-byte name "
          "shortened to %lld bytes and fifth.jpg saved whole; parts directory empty; position 5, the group's "
          "last",
          nulRefusedByInn ? " (refused by INN with 441: served by the fake server)" : "",
          static_cast<long long>(shortName.toUtf8().size()));
}

QTEST_GUILESS_MAIN(TestHostileNames)
#include "tst_hostilenames.moc"
