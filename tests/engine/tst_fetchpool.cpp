// The Connections setting above 1 against the fake server: the walk stays on
// the first connection, the articles come over the others, each once, and
// are handed on in article order; a server that refuses further connections
// leaves the run on those it has.
#include "EngineRig.h"

#include "engine/FetchPool.h"
#include "support/TestCertificate.h"

#include <QTest>

#include <map>
#include <set>

namespace {

constexpr int kWait = 30000;

struct PoolRig {
    EngineRig rig;
    TestCertificate certificate;
    std::unique_ptr<FakeNntpServer> tlsServer;
    FakeNntpServer* server = &rig.server; // the plain one, or the TLS one
    FetchingHandler* posts = nullptr;
    int group = 0;
    int mostOpen = 0; // connections open at once, as the server saw them

    // With tls, the server speaks NNTP over TLS and wants a login.
    PoolRig(int connections, std::int64_t articles, bool tls = false) {
        if (tls) {
            certificate = TestCertificate::create(QStringLiteral("localhost"));
            tlsServer = std::make_unique<FakeNntpServer>(certificate.certificate, certificate.key);
            server = tlsServer.get();
            server->requiresLogin = true;
            rig.view.server = QStringLiteral("nntps://localhost:") + QString::number(server->port());
            rig.app.AppSettings.NewsServer = rig.view.server;
            rig.app.AppSettings.PasswordRequired = true;
            rig.app.AppSettings.UserName = QStringLiteral("reader");
            rig.app.AppSettings.Password = QStringLiteral("secret");
        }
        server->groups["alt.binaries.pool"] = FakeNntpServer::makeGroup(1, articles);
        // Each article takes several reads, so that fetches overlap.
        server->chunkSize = 2048;
        server->chunkDelayMs = 2;
        rig.app.AppSettings.Connections = std::int16_t(connections);
        rig.app.AppSettings.RotateGroupsOn = false;
        group = rig.addGroup(QStringLiteral("alt.binaries.pool"));
        posts = &rig.makeEngineWith<FetchingHandler>();
        if (tls)
            rig.engine->setExtraCaCertificates({certificate.certificate});
        // Every article is probably fetched; the first connection reads
        // ahead one article at a time (of the batch it keeps the first).
        rig.engine->setWholeArticleHint([](const QByteArray&) { return true; });
        rig.engine->setArticleReadAheadBytes(NewsClient::kMinArticleCost);
    }
    // Scans until every article is recorded, then stops.
    bool scanToTheEnd(std::int64_t last) {
        rig.engine->Scan_Click();
        const bool reached = waitUntil([&] { return rig.lastMessageID(group).toLongLong() == last; }, kWait);
        rig.engine->cbStopNow_Click();
        return waitUntil([&] { return !rig.app.Scanning; }, kWait) && reached;
    }
    // Server connection by connection: the articles asked for whole.
    std::map<int, QList<qint64>> articlesByConnection() const {
        std::map<int, QList<qint64>> by;
        for (int i = 0; i < server->commands.size(); ++i) {
            const QByteArray& command = server->commands[i];
            if (command.startsWith("ARTICLE "))
                by[server->commandConnections[i]] << command.mid(8).toLongLong();
        }
        return by;
    }
    void countOpen(std::function<std::optional<FakeReply>(const QByteArray&, int)> then = {}) {
        server->script = [this, then](const QByteArray& command, int connection) -> std::optional<FakeReply> {
            if (command == "(greeting)")
                mostOpen = std::max(mostOpen, server->connectionCount() - server->endedConnections());
            return then ? then(command, connection) : std::nullopt;
        };
    }
};

QList<qint64> numbers(qint64 first, qint64 last) {
    QList<qint64> all;
    for (qint64 n = first; n <= last; ++n)
        all << n;
    return all;
}

} // namespace

class TestFetchPool final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void articlesComeOverEveryConnectionOnceAndInOrder_data();
    void articlesComeOverEveryConnectionOnceAndInOrder();
    void cycledGroupsAreFetchedOnce();
    void refusedConnectionsLeaveTheRunOnThoseItHas();
    void failingConnectionsBackOffEachOnItsOwn();
    void silentConnectionIsResetOnItsOwn();
};

void TestFetchPool::articlesComeOverEveryConnectionOnceAndInOrder_data() {
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("tls");
    QTest::newRow("one connection") << 1 << false;
    QTest::newRow("four connections") << 4 << false;
    QTest::newRow("twenty connections") << 20 << false;
    // Each connection makes its own TLS session and logs in on its own.
    QTest::newRow("four connections, TLS and a login") << 4 << true;
}

void TestFetchPool::articlesComeOverEveryConnectionOnceAndInOrder() {
    QFETCH(int, connections);
    QFETCH(bool, tls);
    constexpr std::int64_t kLast = 150;
    PoolRig pool(connections, kLast, tls);
    if (tls)
        QVERIFY(pool.certificate.valid());
    pool.countOpen();
    QVERIFY(pool.scanToTheEnd(kLast));
    // The walk: the group, its overview and every decision on the first
    // connection, the articles handed on in order, each once.
    QCOMPARE(pool.posts->headersSeen, numbers(1, kLast));
    QCOMPARE(pool.posts->articlesReceived, numbers(1, kLast));
    const FakeNntpServer& server = *pool.server;
    std::set<int> loggedIn;
    for (int i = 0; i < server.commands.size(); ++i) {
        const QByteArray& command = server.commands[i];
        const int connection = server.commandConnections[i];
        if (command.startsWith("XOVER "))
            QCOMPARE(connection, 1);
        if (command.startsWith("AUTHINFO PASS "))
            loggedIn.insert(connection);
        if (tls) {
            QVERIFY2(server.commandEncrypted[i], command.constData());
            if (command.startsWith("ARTICLE ") || command.startsWith("XOVER "))
                QVERIFY2(loggedIn.count(connection), command.constData());
        }
    }
    if (tls)
        QCOMPARE(int(loggedIn.size()), connections);
    const auto by = pool.articlesByConnection();
    std::multiset<qint64> fetched;
    for (const auto& [connection, articles] : by)
        fetched.insert(articles.begin(), articles.end());
    QCOMPARE(fetched.size(), size_t(kLast));
    QCOMPARE(std::set<qint64>(fetched.begin(), fetched.end()).size(), size_t(kLast));
    // No header asked for an article that came whole.
    QCOMPARE(server.commandsStartingWith("HEAD "), QList<QByteArray>{});
    if (connections == 1) {
        QCOMPARE(by.size(), size_t(1));
    } else {
        // The first of each batch of 102 on the first connection, the rest
        // spread over the others.
        QCOMPARE(by.at(1), (QList<qint64>{1, 103}));
        QVERIFY2(by.size() >= 3, qPrintable(QString::number(by.size())));
    }
    QCOMPARE(server.connectionCount(), connections);
    QVERIFY(pool.mostOpen <= connections);
    QCOMPARE(NewsClient::liveInstances(), 1);
}

// Two groups cycled every five files, as by default: what the connections
// fetched for a group the walk left waits for it there, and no article is
// fetched twice.
void TestFetchPool::cycledGroupsAreFetchedOnce() {
    constexpr std::int64_t kLast = 120;
    PoolRig pool(4, kLast);
    pool.server->groups["alt.binaries.other"] = FakeNntpServer::makeGroup(1, kLast);
    const int other = pool.rig.addGroup(QStringLiteral("alt.binaries.other"));
    pool.rig.app.AppSettings.RotateGroupsOn = true;
    pool.rig.app.AppSettings.RotateGroupsNo = 5;
    pool.rig.engine->Scan_Click();
    QVERIFY(waitUntil(
        [&] {
            return pool.rig.lastMessageID(pool.group).toLongLong() == kLast &&
                   pool.rig.lastMessageID(other).toLongLong() == kLast;
        },
        kWait));
    pool.rig.engine->cbStopNow_Click();
    QVERIFY(waitUntil([&] { return !pool.rig.app.Scanning; }, kWait));
    std::map<QByteArray, std::multiset<QByteArray>> fetched;
    std::set<int> fetchedOn;
    for (int i = 0; i < pool.server->commands.size(); ++i) {
        if (pool.server->commands[i].startsWith("ARTICLE "))
            fetchedOn.insert(pool.server->commandConnections[i]);
    }
    for (const FakeNntpServer::Sent& sent : pool.server->replies) {
        if (sent.command.startsWith("ARTICLE "))
            fetched[sent.group].insert(sent.command);
    }
    QCOMPARE(fetched.size(), size_t(2));
    for (const auto& [group, commands] : fetched) {
        QCOMPARE(commands.size(), size_t(kLast));
        QCOMPARE(std::set<QByteArray>(commands.begin(), commands.end()).size(), size_t(kLast));
    }
    QVERIFY(fetchedOn.size() >= 3);
    // Each article of each group handed on once (both groups number theirs 1 to 120).
    std::map<qint64, int> handedOn;
    for (const qint64 article : pool.posts->articlesReceived)
        ++handedOn[article];
    QCOMPARE(handedOn.size(), size_t(kLast));
    for (const auto& [article, times] : handedOn)
        QVERIFY2(times == 2, qPrintable(QString::number(article)));
}

// The server takes two connections and refuses every further one at its
// greeting: the run goes on with two, says so once, and asks no more.
void TestFetchPool::refusedConnectionsLeaveTheRunOnThoseItHas() {
    constexpr std::int64_t kLast = 80;
    PoolRig pool(4, kLast);
    int refusals = 0;
    pool.countOpen([&](const QByteArray& command, int connection) -> std::optional<FakeReply> {
        if (command != "(greeting)" || connection < 3)
            return std::nullopt;
        ++refusals;
        return FakeReply::line("502 too many connections", FakeReply::After::Close);
    });
    QVERIFY(pool.scanToTheEnd(kLast));
    QCOMPARE(pool.posts->articlesReceived, numbers(1, kLast));
    // The first on the first connection, the rest over the second.
    const auto by = pool.articlesByConnection();
    QCOMPARE(by.size(), size_t(2));
    QCOMPARE(by.at(1), QList<qint64>{1});
    QCOMPARE(by.at(2), numbers(2, kLast));
    // Each refused connection was asked for once, never again.
    QCOMPARE(refusals, 2);
    QCOMPARE(pool.rig.server.connectionCount(), 4);
    QVERIFY(pool.mostOpen <= 4);
    const QString told = FetchPool::refusedText(QStringLiteral("502 too many connections"));
    QCOMPARE(pool.rig.view.errBox.count(told), 1);
    qInfo(
        "case | a server that refuses the third connection | Connections 4; the server greets connections 3 "
        "and 4 with \"502 too many connections\" | \"%s\", once; the run goes on with two | all %d articles "
        "handed on in order, all but the first over the second connection; no refused connection asked "
        "again; "
        "at most 4 open",
        qPrintable(told), int(kLast));
}

// Every connection after the first is reset once it is greeted: the walk
// fetches the articles itself, and each of the three others connects again
// after 1, 2, 4, 8, 16 and 32 s, no more than seven times in a minute.
void TestFetchPool::failingConnectionsBackOffEachOnItsOwn() {
    constexpr std::int64_t kLast = 30;
    PoolRig pool(4, kLast);
    pool.countOpen([](const QByteArray& command, int connection) -> std::optional<FakeReply> {
        if (command == "MODE READER" && connection > 1)
            return FakeReply{"", FakeReply::After::Reset};
        return std::nullopt;
    });
    pool.rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return pool.rig.lastMessageID(pool.group).toLongLong() == kLast; }, kWait));
    // A minute of the test's clock, a second at a time, each step once
    // every connection made has failed (only the walk's client is left).
    for (int second = 0; second < 60; ++second) {
        QVERIFY(waitUntil([] { return NewsClient::liveInstances() == 1; }, kWait));
        pool.rig.env.clock().advanceSeconds(1);
        pool.rig.engine->Timer_Timer();
    }
    QVERIFY(waitUntil([] { return NewsClient::liveInstances() == 1; }, kWait));
    const int connects = pool.server->connectionCount() - 1; // the first one is the walk's
    // At 0, 1, 3, 7, 15 and 31 s: six each, the seventh due at 63 s.
    QCOMPARE(connects, 3 * 6);
    QVERIFY(pool.mostOpen <= 4);
    QCOMPARE(pool.posts->articlesReceived, numbers(1, kLast));
    const auto by = pool.articlesByConnection();
    QCOMPARE(by.size(), size_t(1));
    QCOMPARE(by.begin()->first, 1);
    pool.rig.engine->cbStopNow_Click();
    QVERIFY(waitUntil([&] { return !pool.rig.app.Scanning; }, kWait));
    QCOMPARE(NewsClient::liveInstances(), 1);
}

// The second connection falls silent at its first ARTICLE: once the scan's
// wait (MinutesToWaitBeforeReset) has passed without a byte, that one
// connection goes, and the walk, which waited for the second, fetches it
// and the rest itself on its own connection, which stays.
void TestFetchPool::silentConnectionIsResetOnItsOwn() {
    constexpr std::int64_t kLast = 12;
    PoolRig pool(2, kLast);
    pool.countOpen([](const QByteArray& command, int connection) -> std::optional<FakeReply> {
        if (command.startsWith("ARTICLE ") && connection == 2)
            return FakeReply{"", FakeReply::After::Silence};
        return std::nullopt;
    });
    pool.rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return !pool.articlesByConnection()[2].isEmpty(); }, kWait));
    pool.rig.engine->Timer_Timer();
    // The walk has the first (its own) and waits for the second.
    QCOMPARE(pool.posts->articlesReceived, QList<qint64>{1});
    pool.rig.env.clock().advanceSeconds(qint64(pool.rig.app.AppSettings.MinutesToWaitBeforeReset) * 60 + 1);
    pool.rig.engine->Timer_Timer();
    QVERIFY(waitUntil([&] { return pool.rig.lastMessageID(pool.group).toLongLong() == kLast; }, kWait));
    QCOMPARE(pool.posts->articlesReceived, numbers(1, kLast));
    QCOMPARE(pool.articlesByConnection()[1], numbers(1, kLast));
    QCOMPARE(pool.server->connectionCount(), 2); // the walk's own was never replaced
    QVERIFY(pool.rig.view.errBox.isEmpty());
    pool.rig.engine->cbStopNow_Click();
    QVERIFY(waitUntil([&] { return !pool.rig.app.Scanning; }, kWait));
}

QTEST_MAIN(TestFetchPool)
#include "tst_fetchpool.moc"
