// The Connections setting above 1 against the fake server: the walk stays on
// the first connection, the articles come over the others, each once, and
// are handed on in article order; a server that refuses further connections
// leaves the run on those it has.
#include "EngineRig.h"

#include "engine/FetchPool.h"

#include <QTest>

#include <map>
#include <set>

namespace {

constexpr int kWait = 30000;

struct PoolRig {
    EngineRig rig;
    FetchingHandler* posts = nullptr;
    int group = 0;
    int mostOpen = 0; // connections open at once, as the server saw them

    PoolRig(int connections, std::int64_t articles) {
        rig.server.groups["alt.binaries.pool"] = FakeNntpServer::makeGroup(1, articles);
        // Each article takes several reads, so that fetches overlap.
        rig.server.chunkSize = 2048;
        rig.server.chunkDelayMs = 2;
        rig.app.AppSettings.Connections = std::int16_t(connections);
        rig.app.AppSettings.RotateGroupsOn = false;
        group = rig.addGroup(QStringLiteral("alt.binaries.pool"));
        posts = &rig.makeEngineWith<FetchingHandler>();
        // Every article is probably fetched.
        rig.engine->setWholeArticleHint([](const QByteArray&) { return true; });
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
        for (int i = 0; i < rig.server.commands.size(); ++i) {
            const QByteArray& command = rig.server.commands[i];
            if (command.startsWith("ARTICLE "))
                by[rig.server.commandConnections[i]] << command.mid(8).toLongLong();
        }
        return by;
    }
    void countOpen() {
        rig.server.script = [this](const QByteArray& command, int) -> std::optional<FakeReply> {
            if (command == "(greeting)")
                mostOpen = std::max(mostOpen, rig.server.connectionCount() - rig.server.endedConnections());
            return std::nullopt;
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
    void refusedConnectionsLeaveTheRunOnThoseItHas();
};

void TestFetchPool::articlesComeOverEveryConnectionOnceAndInOrder_data() {
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("four connections") << 4;
    QTest::newRow("twenty connections") << 20;
}

void TestFetchPool::articlesComeOverEveryConnectionOnceAndInOrder() {
    QFETCH(int, connections);
    constexpr std::int64_t kLast = 150;
    PoolRig pool(connections, kLast);
    pool.countOpen();
    QVERIFY(pool.scanToTheEnd(kLast));
    // The walk: the group, its overview and every decision on the first
    // connection, the articles handed on in order, each once.
    QCOMPARE(pool.posts->headersSeen, numbers(1, kLast));
    QCOMPARE(pool.posts->articlesReceived, numbers(1, kLast));
    for (int i = 0; i < pool.rig.server.commands.size(); ++i) {
        if (pool.rig.server.commands[i].startsWith("XOVER "))
            QCOMPARE(pool.rig.server.commandConnections[i], 1);
    }
    const auto by = pool.articlesByConnection();
    std::multiset<qint64> fetched;
    for (const auto& [connection, articles] : by)
        fetched.insert(articles.begin(), articles.end());
    QCOMPARE(fetched.size(), size_t(kLast));
    QCOMPARE(std::set<qint64>(fetched.begin(), fetched.end()).size(), size_t(kLast));
    // No header asked for an article that came whole.
    QCOMPARE(pool.rig.sent("HEAD"), QList<QByteArray>{});
    if (connections == 1) {
        QCOMPARE(by.size(), size_t(1));
    } else {
        // Spread over the other connections, the first one fetching none.
        QVERIFY2(by.size() >= 2, qPrintable(QString::number(by.size())));
        QVERIFY(by.count(1) == 0);
    }
    QCOMPARE(pool.rig.server.connectionCount(), connections);
    QVERIFY(pool.mostOpen <= connections);
    QCOMPARE(NewsClient::liveInstances(), 1);
}

// The server takes two connections and refuses every further one at its
// greeting: the run goes on with two, says so once, and asks no more.
void TestFetchPool::refusedConnectionsLeaveTheRunOnThoseItHas() {
    constexpr std::int64_t kLast = 80;
    PoolRig pool(4, kLast);
    int refusals = 0;
    pool.rig.server.script = [&](const QByteArray& command, int connection) -> std::optional<FakeReply> {
        if (command != "(greeting)")
            return std::nullopt;
        pool.mostOpen =
            std::max(pool.mostOpen, pool.rig.server.connectionCount() - pool.rig.server.endedConnections());
        if (connection < 3)
            return std::nullopt;
        ++refusals;
        return FakeReply::line("502 too many connections", FakeReply::After::Close);
    };
    QVERIFY(pool.scanToTheEnd(kLast));
    QCOMPARE(pool.posts->articlesReceived, numbers(1, kLast));
    const auto by = pool.articlesByConnection();
    QCOMPARE(by.size(), size_t(1));
    QCOMPARE(by.begin()->first, 2);
    QCOMPARE(by.begin()->second.size(), int(kLast));
    // Each refused connection was asked for once, never again.
    QCOMPARE(refusals, 2);
    QCOMPARE(pool.rig.server.connectionCount(), 4);
    QVERIFY(pool.mostOpen <= 4);
    const QString told = FetchPool::refusedText(QStringLiteral("502 too many connections"));
    QCOMPARE(pool.rig.view.errBox.count(told), 1);
    qInfo(
        "case | a server that refuses the third connection | Connections 4; the server greets connections 3 "
        "and 4 with \"502 too many connections\" | \"%s\", once; the run goes on with two | all %d articles "
        "handed on in order over the second connection; no refused connection asked again; at most 4 open",
        qPrintable(told), int(kLast));
}

QTEST_MAIN(TestFetchPool)
#include "tst_fetchpool.moc"
