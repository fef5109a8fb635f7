// A path that cuts every connection after a few megabytes, in front of a
// real news server: the engine with the pipeline in it gets every file in
// one run, and pulls little more than the group's bytes.

#include "ReliabilityRig.h"

#include "pipeline/SampleEncoders.h"
#include "support/DelayProxy.h"
#include "support/InnServer.h"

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

} // namespace

class TestCutConnections final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { m_inn.reset(); }
    void everyConnectionCut_data();
    void everyConnectionCut();

private:
    std::unique_ptr<InnServer> m_inn;
    std::vector<Posted> m_posts;
    qint64 m_groupBytes = 0;
};

void TestCutConnections::initTestCase() {
    QLocale::setDefault(QLocale::c());
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_inn = std::make_unique<InnServer>();
    const QString failed = m_inn->start({QString::fromLatin1(kGroup)});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_posts = corpus();
    for (const Posted& post : m_posts) {
        const QString refused = m_inn->post(kGroup, post.subject, post.body, post.headers);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        m_groupBytes += post.body.size();
    }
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

QTEST_MAIN(TestCutConnections)
#include "tst_cutconnections.moc"
