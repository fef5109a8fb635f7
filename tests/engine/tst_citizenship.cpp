#include "engine/EngineRig.h"
#include "engine/NewsErrors.h"

#include <QTest>

using After = FakeReply::After;
using L = ScanLabel;

namespace {

constexpr int kWait = 20000;

// A group's articles 1 to last, and the script's answer to some commands.
using Script = std::function<std::optional<FakeReply>(const QByteArray& command)>;

void serve(EngineRig& rig, Script script) {
    rig.server.script = [script](const QByteArray& command, int) { return script(command); };
}

int articleOf(const QByteArray& command) {
    return command.mid(command.indexOf(' ') + 1).toInt();
}

} // namespace

// The engine against servers that refuse, misreport or have nothing new:
// each row with the connections and commands it costs.
class TestCitizenship final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void articleGoneAfterItsHeader();
    void everyOtherHeaderMissing();
    void malformedGroupReply_data();
    void malformedGroupReply();
    void articleAnsweredWithWrongCode_data();
    void articleAnsweredWithWrongCode();
    void backoffDoublesAndResetsAfterAnArticle();
    void everyGroupAtItsEndRests();
    void stopWhileResting_data();
    void stopWhileResting();
    void stopNowWhileWaitingToReconnect();
    void restSettingZeroPollsAtOnce();
    void silentAtOneArticleEveryTime();
    void cutConnectionAsksNothingTwice();
};

// A good HEAD, then 430 to its ARTICLE: each article is recorded and
// counted as skipped, on the one connection.
void TestCitizenship::articleGoneAfterItsHeader() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 40);
    serve(rig, [](const QByteArray& command) -> std::optional<FakeReply> {
        if (command.startsWith("ARTICLE "))
            return FakeReply::line("430 no such article");
        return std::nullopt;
    });
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    auto& handler = rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return rig.lastMessageID(id).toInt() == 40; }, kWait));
    QCOMPARE(rig.server.connectionCount(), 1);
    QCOMPARE(rig.context().ArticlesSkipped, 40);
    QCOMPARE(handler.headersSeen.size(), 40);
    QVERIFY(handler.articlesReceived.isEmpty());
    QVERIFY(rig.view.errBox.isEmpty());
    QVERIFY(rig.env.messages().informations.isEmpty());
}

// Every other HEAD is answered 423: no reconnection, the others fetched.
void TestCitizenship::everyOtherHeaderMissing() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 1000);
    serve(rig, [](const QByteArray& command) -> std::optional<FakeReply> {
        if ((command.startsWith("HEAD ") || command.startsWith("ARTICLE ")) && articleOf(command) % 2 == 0)
            return FakeReply::line("423 no such article number in this group");
        return std::nullopt;
    });
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    auto& handler = rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return rig.lastMessageID(id).toInt() == 1000; }, kWait));
    QCOMPARE(rig.server.connectionCount(), 1);
    QCOMPARE(rig.context().ArticlesSkipped, 500);
    QCOMPARE(handler.articlesReceived.size(), 500);
    QCOMPARE(handler.articlesReceived.first(), 1);
    QCOMPARE(handler.articlesReceived.last(), 999);
    QVERIFY(rig.view.errBox.isEmpty());
}

void TestCitizenship::malformedGroupReply_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("low -5") << QByteArray("211 16 -5 10 alt.bad");
    QTest::newRow("high 10^20") << QByteArray("211 5 1 100000000000000000000 alt.bad");
    QTest::newRow("no numbers") << QByteArray("211 alt.bad");
}

// alt.bad answers GROUP with numbers that cannot be; alt.a is fine. Over a
// minute the fault is told once, alt.a is scanned, and the reconnections
// keep their distance.
void TestCitizenship::malformedGroupReply() {
    QFETCH(QByteArray, reply);
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    serve(rig, [reply](const QByteArray& command) -> std::optional<FakeReply> {
        if (command == "GROUP alt.bad")
            return FakeReply::line(reply);
        return std::nullopt;
    });
    rig.addGroup(QStringLiteral("alt.bad"));
    const int a = rig.addGroup(QStringLiteral("alt.a"));
    rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    rig.runClock(60);
    QCOMPARE(rig.lastMessageID(a).toInt(), 3);
    QCOMPARE(rig.view.errBox.size(), 1);
    QVERIFY2(rig.view.errBox.constFirst().contains(QStringLiteral("does not fit the protocol")),
             qPrintable(rig.view.errBox.constFirst()));
    QVERIFY2(rig.view.errBox.constFirst().contains(QString::fromLatin1(reply)),
             qPrintable(rig.view.errBox.constFirst()));
    QVERIFY2(rig.server.connectionCount() <= 7, qPrintable(QString::number(rig.server.connectionCount())));
    QVERIFY(rig.app.Scanning);
}

void TestCitizenship::articleAnsweredWithWrongCode_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("224") << QByteArray("224 overview follows");
    QTest::newRow("999") << QByteArray("999 what");
}

// ARTICLE 2 gets a code that does not belong to ARTICLE: told once, tried
// again after 1 s and 2 s, skipped at its third failure with a message;
// article 3 comes on the fourth connection.
void TestCitizenship::articleAnsweredWithWrongCode() {
    QFETCH(QByteArray, reply);
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    serve(rig, [reply](const QByteArray& command) -> std::optional<FakeReply> {
        if (command == "ARTICLE 2")
            return FakeReply::line(reply);
        return std::nullopt;
    });
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    auto& handler = rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return rig.engine->reconnectWaiting(); }, kWait));
    QCOMPARE(rig.lastMessageID(id).toInt(), 1);
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("Status: ") + QString::fromLatin1(reply) +
                                             QStringLiteral(". Next attempt in 0:01."));
    rig.runClock(20);
    QCOMPARE(rig.lastMessageID(id).toInt(), 3);
    QCOMPARE(rig.server.connectionCount(), 4);
    QCOMPARE(rig.server.commandsStartingWith("ARTICLE 2").size(), 3);
    QCOMPARE(handler.articlesReceived, (QList<qint64>{1, 3}));
    QCOMPARE(rig.context().ArticlesSkipped, qint64(1));
    QCOMPARE(rig.view.errBox.size(), 2);
    QVERIFY(rig.view.errBox.at(0).contains(QStringLiteral("does not fit the protocol")));
    QCOMPARE(rig.view.errBox.at(1),
             QStringLiteral("Article 2 of alt.a failed three times in a row and is skipped."));
}

// The server drops the connection at every ARTICLE of articles 2 to 4:
// the waits are 1, 2, 4 ... s, and a fetched article starts them again at 1.
void TestCitizenship::backoffDoublesAndResetsAfterAnArticle() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 6);
    serve(rig, [](const QByteArray& command) -> std::optional<FakeReply> {
        const int n = articleOf(command);
        if (command.startsWith("ARTICLE ") && n >= 2 && n <= 4)
            return FakeReply{"", After::Close, 0, 0};
        return std::nullopt;
    });
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QList<qint64> waits;
    for (int i = 0; i < 10 && rig.lastMessageID(id).toInt() < 6; ++i) {
        if (!waitUntil([&] { return rig.engine->reconnectWaiting() || rig.lastMessageID(id).toInt() == 6; },
                       kWait))
            break;
        if (!rig.engine->reconnectWaiting())
            break;
        waits << rig.env.clock().now().secsTo(rig.env.clock().nextWaitEnd());
        rig.passWait();
    }
    QCOMPARE(rig.lastMessageID(id).toInt(), 6);
    // Nine failures, three at each of articles 2, 3 and 4; only a fetched
    // article (5) would start the waits again.
    QCOMPARE(waits, (QList<qint64>{1, 2, 4, 8, 16, 32, 64, 128, 256}));
    QCOMPARE(rig.context().ArticlesSkipped, 3);
    QCOMPARE(rig.engine->nextReconnectWait(), 1);
}

// Three groups, all at their end: one GROUP each and no XOVER, then a rest
// of 60 s counted down on the status line; over five minutes one command a
// minute for each group.
void TestCitizenship::everyGroupAtItsEndRests() {
    EngineRig rig;
    for (const char* name : {"alt.a", "alt.b", "alt.c"}) {
        rig.server.groups[name] = FakeNntpServer::makeGroup(1, 5);
        rig.addGroup(QString::fromLatin1(name), true, 5);
    }
    rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return rig.engine->idleWaiting(); }, kWait));
    const int firstRound = int(rig.server.commands.size());
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("No new posts. Next check in 1:00"));
    rig.runClock(18);
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("No new posts. Next check in 0:42"));
    rig.runClock(300 - 18);
    const int commands = int(rig.server.commands.size()) - firstRound;
    // 3 commands a round, a round a minute.
    QVERIFY2(commands <= 3 * 5, qPrintable(QString::number(commands)));
    QVERIFY2(commands >= 3 * 4, qPrintable(QString::number(commands)));
    QVERIFY(rig.sent("XOVER").size() <= 3);
    QCOMPARE(rig.server.connectionCount(), 1);
    QVERIFY(rig.view.errBox.isEmpty());
}

void TestCitizenship::stopWhileResting_data() {
    QTest::addColumn<bool>("later");
    QTest::newRow("Stop Now") << false;
    QTest::newRow("Stop Later") << true;
}

// Stop Now, or Stop Later (nothing is being fetched), while resting: QUIT
// at once, and the run ends.
void TestCitizenship::stopWhileResting() {
    QFETCH(bool, later);
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 2);
    rig.addGroup(QStringLiteral("alt.a"), true, 2);
    rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return rig.engine->idleWaiting(); }, kWait));
    if (later)
        rig.engine->cbStopLater_Click();
    else
        rig.engine->cbStopNow_Click();
    QVERIFY(!rig.engine->idleWaiting());
    QVERIFY(waitUntil([&] { return rig.context().State == SessionState::Idle; }, kWait));
    QCOMPARE(rig.server.commands.last(), QByteArray("QUIT"));
    QVERIFY(!rig.app.Scanning);
    // The rest's end no longer selects anything: it was called off with the run.
    QCOMPARE(rig.env.clock().pendingWaits(), 0);
    const int sent = int(rig.server.commands.size());
    rig.env.clock().advanceSeconds(120);
    QCOMPARE(int(rig.server.commands.size()), sent);
}

// Stop Now while a reconnection waits: no new connection, the run ends.
void TestCitizenship::stopNowWhileWaitingToReconnect() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    serve(rig, [](const QByteArray& command) -> std::optional<FakeReply> {
        if (command.startsWith("ARTICLE "))
            return FakeReply{"", After::Close, 0, 0};
        return std::nullopt;
    });
    rig.addGroup(QStringLiteral("alt.a"));
    rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return rig.engine->reconnectWaiting(); }, kWait));
    rig.engine->cbStopNow_Click();
    QVERIFY(waitUntil([&] { return rig.context().State == SessionState::Idle; }, kWait));
    QCOMPARE(rig.env.clock().pendingWaits(), 0); // the reconnection was called off
    rig.env.clock().advanceSeconds(10);
    QCOMPARE(rig.server.connectionCount(), 1);
    QVERIFY(!rig.app.Scanning);
    QCOMPARE(rig.view.label(L::lbStatus), QStringLiteral("Not scanning."));
}

// A rest of 0 s: the next round follows at once, as without the setting.
void TestCitizenship::restSettingZeroPollsAtOnce() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 2);
    rig.addGroup(QStringLiteral("alt.a"), true, 2);
    rig.app.AppSettings.SecondsBetweenRounds = 0;
    rig.makeEngineWith<FetchingHandler>();
    rig.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return rig.sent("GROUP").size() >= 5; }, kWait));
    QVERIFY(!rig.engine->idleWaiting());
    rig.engine->cbStopNow_Click();
    QVERIFY(waitUntil([&] { return rig.context().State == SessionState::Idle; }, kWait));
}

// The server falls silent at HEAD 2 on every connection: after the third
// watchdog deadline article 2 is skipped with a message and article 3 read.
void TestCitizenship::silentAtOneArticleEveryTime() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    serve(rig, [](const QByteArray& command) -> std::optional<FakeReply> {
        if (command == "HEAD 2")
            return FakeReply{"", After::Silence, 0, 0};
        return std::nullopt;
    });
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    rig.makeEngineWith<FetchingHandler>();
    // The silence stops every answer on its connection: nothing is read
    // ahead, so that article 2 is the one under work when it comes.
    rig.engine->setReadAhead(0);
    rig.engine->Scan_Click();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QVERIFY(waitUntil(
            [&] { return rig.server.connectionCount() == attempt && rig.context().Current.ArticleNo == 2; },
            kWait));
        QVERIFY(
            waitUntil([&] { return rig.server.commandsStartingWith("HEAD 2").size() == attempt; }, kWait));
        rig.env.clock().advanceSeconds(121);
        rig.engine->Timer_Timer();
    }
    QVERIFY(waitUntil([&] { return rig.lastMessageID(id).toInt() == 3; }, kWait));
    QCOMPARE(rig.server.connectionCount(), 4);
    QCOMPARE(rig.context().ArticlesSkipped, qint64(1));
    QCOMPARE(rig.view.errBox,
             QStringList{QStringLiteral("Article 2 of alt.a failed three times in a row and is skipped.")});
}

// Articles 1 to 20, each read ahead whole but article 3, whose header comes
// first: its ARTICLE goes out behind the read-ahead, and the first
// connection is closed when it comes, after the replies to 4 to 20. The
// next connection asks for ARTICLE 3 and nothing else: what had arrived
// whole is not asked for again.
void TestCitizenship::cutConnectionAsksNothingTwice() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 20);
    rig.server.script = [](const QByteArray& command, int connection) -> std::optional<FakeReply> {
        if (connection == 1 && command == "ARTICLE 3")
            return FakeReply{"", After::Close, 0, 0};
        return std::nullopt;
    };
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    auto& handler = rig.makeEngineWith<FetchingHandler>();
    rig.engine->setWholeArticleHint([](const QByteArray& line) { return !line.startsWith("3\t"); });
    rig.engine->Scan_Click();
    QVERIFY(waitUntil(
        [&] {
            rig.passWait();
            return rig.lastMessageID(id).toInt() == 20;
        },
        kWait));
    QCOMPARE(rig.server.connectionCount(), 2);
    QList<QByteArray> second;
    for (qsizetype i = 0; i < rig.server.commands.size(); ++i) {
        const QByteArray& command = rig.server.commands.at(i);
        if (rig.server.commandConnections.at(i) == 2 &&
            (command.startsWith("ARTICLE ") || command.startsWith("HEAD ")))
            second << command;
    }
    QCOMPARE(second, QList<QByteArray>{"ARTICLE 3"});
    QList<qint64> all;
    for (qint64 n = 1; n <= 20; ++n)
        all << n;
    QCOMPARE(handler.articlesReceived, all);
}

QTEST_GUILESS_MAIN(TestCitizenship)
#include "tst_citizenship.moc"
