// The fill server against two fake servers: an article the news server
// lacks (430, 423) is asked of the fill server by its message-id, once, and
// handed on in its place; one the fill server lacks too is skipped as
// without it; a fill server that cannot be reached leaves the run as it
// was, told once.
#include "EngineRig.h"

#include "engine/FillServer.h"
#include "support/TestCertificate.h"

#include <QTest>

namespace {

constexpr int kWait = 30000;
constexpr std::int64_t kLast = 12;
const QString kGroup = QStringLiteral("alt.binaries.fill");

QList<qint64> numbersBut(const QList<qint64>& left) {
    QList<qint64> all;
    for (qint64 n = 1; n <= kLast; ++n) {
        if (!left.contains(n))
            all << n;
    }
    return all;
}

} // namespace

class TestFillServer final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void holesAreAskedOfTheFillServerByMessageId_data();
    void holesAreAskedOfTheFillServerByMessageId();
    void fillServerDownLeavesTheRunAsItWas();
    void sameNumberInAnotherGroupIsAskedToo();
};

void TestFillServer::holesAreAskedOfTheFillServerByMessageId_data() {
    QTest::addColumn<int>("code");       // the news server's answer to the holes
    QTest::addColumn<bool>("hintWhole"); // articles read ahead whole
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("fillLacksToo");
    QTest::addColumn<bool>("tls"); // the fill server speaks TLS and wants a login
    QTest::newRow("430, headers read ahead") << 430 << false << 1 << false << false;
    QTest::newRow("423, headers read ahead") << 423 << false << 1 << false << false;
    QTest::newRow("430, whole articles read ahead") << 430 << true << 1 << false << false;
    QTest::newRow("423, whole articles, three connections") << 423 << true << 3 << false << false;
    QTest::newRow("the fill server lacks them too") << 430 << false << 1 << true << false;
    QTest::newRow("a fill server in TLS with a login") << 430 << false << 1 << false << true;
}

void TestFillServer::holesAreAskedOfTheFillServerByMessageId() {
    QFETCH(int, code);
    QFETCH(bool, hintWhole);
    QFETCH(int, connections);
    QFETCH(bool, fillLacksToo);
    QFETCH(bool, tls);
    const QList<qint64> holes{3, 8};
    EngineRig rig;
    const TestCertificate certificate = TestCertificate::create(QStringLiteral("localhost"));
    QVERIFY(certificate.valid());
    std::unique_ptr<FakeNntpServer> made =
        tls ? std::make_unique<FakeNntpServer>(certificate.certificate, certificate.key)
            : std::make_unique<FakeNntpServer>();
    FakeNntpServer& fill = *made;
    fill.requiresLogin = tls;
    rig.server.groups[kGroup.toUtf8()] = FakeNntpServer::makeGroup(1, kLast);
    fill.groups[kGroup.toUtf8()] = FakeNntpServer::makeGroup(1, kLast);
    if (code == 430) {
        rig.server.lacking = {holes.begin(), holes.end()};
    } else {
        rig.server.script = [holes](const QByteArray& command, int) -> std::optional<FakeReply> {
            const QList<QByteArray> words = command.split(' ');
            if ((words[0] == "HEAD" || words[0] == "ARTICLE") && holes.contains(words.value(1).toLongLong()))
                return FakeReply::line("423 no such article number in this group");
            return std::nullopt;
        };
    }
    if (fillLacksToo)
        fill.lacking = {holes.begin(), holes.end()};
    rig.app.AppSettings.Connections = std::int16_t(connections);
    rig.app.AppSettings.FillServer =
        tls ? QStringLiteral("nntps://localhost:") + QString::number(fill.port()) : fill.address();
    rig.app.AppSettings.FillUserName = QStringLiteral("filler");
    rig.app.AppSettings.FillPassword = QStringLiteral("fillpass");
    const int group = rig.addGroup(kGroup);
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    posts.hintWhole = hintWhole;
    rig.engine->setExtraCaCertificates({certificate.certificate});
    rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return rig.lastMessageID(group).toLongLong() == kLast; }, kWait));
    rig.engine->cbStopNow_Click();
    QVERIFY(waitUntil([&] { return !rig.app.Scanning; }, kWait));

    // The walk's order is kept; what the fill server brought comes in its place.
    QCOMPARE(posts.articlesReceived, fillLacksToo ? numbersBut(holes) : numbersBut({}));
    // Each hole costs one command there, by message-id; nothing else is
    // asked once connected (no group).
    const QList<QByteArray> connecting{"(greeting)", "MODE READER",          "CAPABILITIES",
                                       "QUIT",       "AUTHINFO USER filler", "AUTHINFO PASS fillpass"};
    QList<QByteArray> asked;
    for (const QByteArray& command : fill.commands) {
        if (!connecting.contains(command))
            asked << command;
    }
    // A server that wants a login says so to the first command, which goes
    // again once logged in (RFC 4643 2.2).
    const QByteArray again = tls ? "ARTICLE <3@fake.example>|" : "";
    QCOMPARE(asked.join('|'), again + "ARTICLE <3@fake.example>|ARTICLE <8@fake.example>");
    QCOMPARE(fill.connectionCount(), 1);
    if (tls) {
        QVERIFY(fill.commands.contains("AUTHINFO PASS fillpass"));
        QVERIFY(!fill.commandEncrypted.contains(false));
    }
    QCOMPARE(rig.view.fromFillServer, fillLacksToo ? 0 : 2);
    QCOMPARE(rig.context().ArticlesSkipped, fillLacksToo ? 2 : 0);
    QCOMPARE(rig.view.errBox, QStringList());
}

void TestFillServer::fillServerDownLeavesTheRunAsItWas() {
    EngineRig rig;
    rig.server.groups[kGroup.toUtf8()] = FakeNntpServer::makeGroup(1, kLast);
    rig.server.lacking = {3, 8};
    quint16 closedPort = 0;
    {
        FakeNntpServer gone;
        closedPort = gone.port();
    }
    rig.app.AppSettings.FillServer = QStringLiteral("127.0.0.1:") + QString::number(closedPort);
    const int group = rig.addGroup(kGroup);
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return rig.lastMessageID(group).toLongLong() == kLast; }, kWait));
    rig.engine->cbStopNow_Click();
    QVERIFY(waitUntil([&] { return !rig.app.Scanning; }, kWait));
    QCOMPARE(posts.articlesReceived, numbersBut({3, 8}));
    QCOMPARE(rig.context().ArticlesSkipped, 2);
    QCOMPARE(rig.view.errBox.size(), 1);
    QVERIFY2(rig.view.errBox.first().startsWith(QStringLiteral("The fill server (127.0.0.1:")),
             qPrintable(rig.view.errBox.first()));
    QVERIFY(rig.view.errBox.first().endsWith(QStringLiteral("The scan goes on without it.")));
}

// The hole of one group that the fill server lacks too says nothing of the
// article of the same number in the next group.
void TestFillServer::sameNumberInAnotherGroupIsAskedToo() {
    EngineRig rig;
    FakeNntpServer fill;
    for (const QByteArray& name : {QByteArray("alt.binaries.fill.a"), QByteArray("alt.binaries.fill.b")})
        rig.server.groups[name] = FakeNntpServer::makeGroup(1, kLast);
    rig.server.lacking = {3};
    fill.lacking = {3};
    rig.app.AppSettings.FillServer = fill.address();
    rig.app.AppSettings.RotateGroupsOn = false;
    const int a = rig.addGroup(QStringLiteral("alt.binaries.fill.a"));
    const int b = rig.addGroup(QStringLiteral("alt.binaries.fill.b"));
    rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QVERIFY(waitUntil(
        [&] {
            return rig.lastMessageID(a).toLongLong() == kLast && rig.lastMessageID(b).toLongLong() == kLast;
        },
        kWait));
    rig.engine->cbStopNow_Click();
    QVERIFY(waitUntil([&] { return !rig.app.Scanning; }, kWait));
    QCOMPARE(fill.commandsStartingWith("ARTICLE "),
             (QList<QByteArray>{"ARTICLE <3@fake.example>", "ARTICLE <3@fake.example>"}));
    QCOMPARE(rig.context().ArticlesSkipped, 2);
}

QTEST_GUILESS_MAIN(TestFillServer)
#include "tst_fillserver.moc"
