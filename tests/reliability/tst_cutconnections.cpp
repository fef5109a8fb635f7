// Connections that end before the article asked for has come: behind a
// path that cuts every connection after a few megabytes, in front of a real
// news server, the engine with the pipeline in it gets every file in one
// run and pulls little more than the group's bytes; an article whose
// connection fails again and again is passed over, and fetched first by
// the next run.

#include "ReliabilityRig.h"

#include "pipeline/SampleEncoders.h"
#include "support/DelayProxy.h"
#include "support/InnServer.h"

#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

namespace {

constexpr int kWait = 120000;
const QByteArray kGroup = "alt.binaries.movies.cuts";

struct Posted {
    QByteArray subject;
    QByteArray body;
    QList<QByteArray> headers;
    QString file; // the file it makes, or completes
    QByteArray bytes;
};

// A picture of noise, as a JPEG file of some hundred kB.
QByteArray noisyJpeg(quint32 seed) {
    QImage image(300, 300, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return SampleEncoders::jpeg(image, 95);
}

// Thirty single-part yEnc movies of 90 to 560 kB, every fifth followed by
// a uuencoded picture whose name only its Content-Type line gives (the
// subject says nothing: it is not read ahead whole), and two sets of four
// parts: about 14 MB in 44 articles.
std::vector<Posted> corpus() {
    std::vector<Posted> posts;
    for (int n = 0; n < 30; ++n) {
        const QByteArray name = "clip" + QByteArray::number(n) + ".mpg";
        const QByteArray data = SampleEncoders::randomBytes(quint32(100 + n), 60000 + n * 5000);
        posts.push_back({"\"" + name + "\" yEnc (1/1)",
                         SampleEncoders::yenc(data, name),
                         {},
                         QString::fromLatin1(name),
                         data});
        if (n % 5 != 4)
            continue;
        const QByteArray picture = "photo" + QByteArray::number(n) + ".jpg";
        const QByteArray jpeg = noisyJpeg(quint32(n));
        posts.push_back({"holiday photo " + QByteArray::number(n),
                         SampleEncoders::uuencode(jpeg, picture),
                         {"Content-Type: image/jpeg; name=\"" + picture + "\""},
                         QString::fromLatin1(picture),
                         jpeg});
    }
    for (int set = 0; set < 2; ++set) {
        const QByteArray name = "film" + QByteArray::number(set) + ".mpg";
        const QByteArray data = SampleEncoders::randomBytes(quint32(200 + set), 400000);
        const QList<QByteArray> parts = SampleEncoders::yencParts(data, name, 4);
        for (int p = 0; p < parts.size(); ++p)
            posts.push_back({"\"" + name + "\" yEnc (" + QByteArray::number(p + 1) + "/4)",
                             parts[p],
                             {},
                             QString::fromLatin1(name),
                             data});
    }
    return posts;
}

const QByteArray kPictures = "alt.binaries.pictures";

// A uuencoded picture, a yEnc movie and a MIME Base64 picture.
FakeGroup threeFiles() {
    return groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt")),
                    samplePost(2, "film.mpg", QStringLiteral("yenc_single.txt")),
                    samplePost(3, "beach.gif", QStringLiteral("bare_base64.txt"),
                               {"Content-Transfer-Encoding: base64"})});
}

// Every ARTICLE 2 gets the start of its reply, then a reset.
void cutAtArticle2(ReliabilityRig& r) {
    r.rig.server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "ARTICLE 2")
            return FakeReply{"220 2 <2@fake.example>\r\nSubject: film.mpg\r\n\r\n=ybegin ",
                             FakeReply::After::Reset};
        return std::nullopt;
    };
}

// The group's rows of table Retry, as "article:later runs".
QStringList retryRows(ReliabilityRig& r, int group) {
    QSqlQuery rows =
        Database::run(r.rig.app.AppDatabase,
                      QStringLiteral("SELECT ArticleNo, LaterRuns FROM Retry WHERE ChannelID = ?"), {group});
    QStringList found;
    while (rows.next())
        found << rows.value(0).toString() + QLatin1Char(':') + rows.value(1).toString();
    return found;
}

// One run of a fresh engine (as a new start of the program would make),
// until done holds; then Stop Now.
bool runUntil(ReliabilityRig& r, const std::function<bool()>& done) {
    r.make().Scan_Click();
    const bool reached = waitUntil(
        [&] {
            r.rig.passWait(); // the back-off before each reconnection, on the test's clock
            return done();
        },
        kWait);
    return r.stop() && reached;
}

// The three files in a group, and a first run in which every ARTICLE 2
// loses its connection, until the position reaches article 3. Returns the
// group's ID, 0 when the run did not get there.
int firstRunCutAtArticle2(ReliabilityRig& r) {
    r.rig.server.groups[kPictures] = threeFiles();
    const int id = r.rig.addGroup(QString::fromLatin1(kPictures));
    cutAtArticle2(r);
    return runUntil(r, [&] { return r.rig.lastMessageID(id).toInt() == 3; }) ? id : 0;
}

} // namespace

class TestCutConnections final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void cleanupTestCase() { m_inn.reset(); }
    void everyConnectionCut_data();
    void everyConnectionCut();
    void passedOverArticleComesFirstNextRun();
    void passedOverArticleGivenUpAfterThreeRuns();

private:
    // The server with the corpus posted, started by the first test that needs it.
    QString startInn();
    std::unique_ptr<InnServer> m_inn;
    std::vector<Posted> m_posts;
    qint64 m_groupBytes = 0;
};

QString TestCutConnections::startInn() {
    if (m_inn)
        return {};
    m_inn = std::make_unique<InnServer>();
    if (const QString failed = m_inn->start({QString::fromLatin1(kGroup)}); !failed.isEmpty())
        return failed;
    m_posts = corpus();
    for (const Posted& post : m_posts) {
        if (const QString refused = m_inn->post(kGroup, post.subject, post.body, post.headers);
            !refused.isEmpty())
            return refused;
        m_groupBytes += post.body.size();
    }
    return {};
}

void TestCutConnections::everyConnectionCut_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("clean close") << false;
    QTest::newRow("reset") << true;
}

// Every connection ends after 2.5 MB of the server's bytes, while articles
// are read ahead of the engine: each file arrives whole in the one run.
void TestCutConnections::everyConnectionCut() {
    QFETCH(bool, reset);
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString failed = startInn();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    constexpr qint64 kCutAfter = 1500000;
    DelayProxy proxy(m_inn->port(), 0);
    QVERIFY(proxy.port() != 0);
    proxy.cutEvery(kCutAfter, reset ? DelayProxy::Cut::Reset : DelayProxy::Cut::Close);

    ReliabilityRig r;
    r.rig.view.server = proxy.address();
    r.rig.app.AppSettings.NewsServer = proxy.address();
    r.rig.app.AppSettings.RotateGroupsOn = false;
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    ScanEngine& engine = r.make();
    engine.Scan_Click();
    const int last = int(m_posts.size());
    const bool reached = waitUntil(
        [&] {
            r.rig.passWait(); // the back-off before each reconnection, on the test's clock
            return r.rig.lastMessageID(id).toInt() >= last;
        },
        kWait);
    QVERIFY2(reached, qPrintable(r.rig.lastMessageID(id).toString()));
    QVERIFY(r.stop());

    const QString dir = r.saveDir(id);
    std::map<QString, QByteArray> expected;
    for (const Posted& post : m_posts)
        expected[post.file] = post.bytes;
    QStringList names;
    for (const auto& [name, bytes] : expected) {
        names << name;
        QVERIFY2(fileBytes(dir + name) == bytes, qPrintable(name));
    }
    QCOMPARE(filesIn(dir), names);
    QCOMPARE(r.engine->context().ArticlesSkipped, 0);
    const double pulled = double(proxy.bytesToClients()) / double(m_groupBytes);
    QVERIFY2(pulled <= 1.2, qPrintable(QString::number(pulled)));
    QVERIFY2(proxy.connections() > int(m_groupBytes / kCutAfter),
             qPrintable(QString::number(proxy.connections())));
    qInfo("case | every connection cut (%s) | a path that ends every connection after %lld bytes of the "
          "server's data, %d connections | \"Will try to reconnect\" messages, the back-off between "
          "reconnections | %zu files whole in one run, %.2fx the group's bytes pulled",
          reset ? "reset" : "clean close", kCutAfter, proxy.connections(), expected.size(), pulled);
}

// Every ARTICLE 2 of the first run loses its connection: the third time
// the article is passed over, the position goes on to article 3, and the
// article waits in table Retry. The next run, on good connections, asks for
// it first and for nothing else that came already.
void TestCutConnections::passedOverArticleComesFirstNextRun() {
    ReliabilityRig r;
    const int id = firstRunCutAtArticle2(r);
    QVERIFY(id != 0);
    QCOMPARE(r.rig.sent("ARTICLE").count("ARTICLE 2"), 3);
    QCOMPARE(retryRows(r, id), QStringList{QStringLiteral("2:0")});
    const QString dir = r.saveDir(id);
    QCOMPARE(filesIn(dir), (QStringList{QStringLiteral("beach.gif"), QStringLiteral("sunset.jpg")}));
    QVERIFY(r.rig.view.errBox.contains(
        QStringLiteral("Article 2 of alt.binaries.pictures failed three times in a row and is skipped.")));

    r.rig.server.script = nullptr;
    const qsizetype before = r.rig.server.commands.size();
    QVERIFY(runUntil(r, [&] {
        return retryRows(r, id).isEmpty() && QFileInfo::exists(dir + QStringLiteral("film.mpg"));
    }));
    const QList<QByteArray> second = r.rig.server.commands.mid(before);
    QList<QByteArray> fetches;
    for (const QByteArray& command : second) {
        if (command.startsWith("ARTICLE ") || command.startsWith("XOVER "))
            fetches << command;
    }
    QCOMPARE(fetches, (QList<QByteArray>{"XOVER 2-2", "ARTICLE 2"}));
    QCOMPARE(fileBytes(dir + QStringLiteral("film.mpg")), sampleBytes(QStringLiteral("clip.mpg")));
    QCOMPARE(r.rig.lastMessageID(id).toInt(), 3);
    qInfo("case | article passed over for its connection | every ARTICLE 2 of a run answered in part, then "
          "RST | \"...failed three times in a row and is skipped.\"; position moved on | the next run "
          "fetches article 2 first and nothing else again; its row leaves table Retry");
}

// An article whose connection fails in every run is tried in three later
// runs, then given up: told once, and off the list.
void TestCutConnections::passedOverArticleGivenUpAfterThreeRuns() {
    ReliabilityRig r;
    const int id = firstRunCutAtArticle2(r);
    QVERIFY(id != 0);
    const QString givenUp =
        QStringLiteral("Article 2 of alt.binaries.pictures failed again in 3 later scans and is given up.");
    for (int run = 1; run <= 3; ++run) {
        const QStringList expected =
            run < 3 ? QStringList{QStringLiteral("2:") + QString::number(run)} : QStringList();
        QVERIFY(runUntil(r, [&] { return retryRows(r, id) == expected; }));
        QCOMPARE(r.rig.view.errBox.count(givenUp), run < 3 ? 0 : 1);
    }
    QCOMPARE(r.rig.sent("ARTICLE").count("ARTICLE 2"), 12);
    // A fifth run goes round the group twice without asking for it.
    const qsizetype groups = r.rig.sent("GROUP").size();
    QVERIFY(runUntil(r, [&] { return r.rig.sent("GROUP").size() >= groups + 2; }));
    QCOMPARE(r.rig.sent("ARTICLE").count("ARTICLE 2"), 12);
    QCOMPARE(r.rig.sent("XOVER").count("XOVER 2-2"), 9); // each later run, on each of its three connections
    QCOMPARE(r.rig.view.errBox.count(givenUp), 1);
    qInfo(
        "case | article whose connection fails in every run | every ARTICLE 2 answered in part, then RST, "
        "in four runs | \"%s\" once | tried in three later runs, then off table Retry and never asked again",
        qPrintable(givenUp));
}

QTEST_MAIN(TestCutConnections)
#include "tst_cutconnections.moc"
