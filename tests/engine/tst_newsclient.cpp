#include "core/AppError.h"
#include "engine/NewsClient.h"
#include "engine/NewsErrors.h"
#include "support/FakeNntpServer.h"
#include "support/TestCertificate.h"

#include <algorithm>
#include <map>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using After = FakeReply::After;

class TestNewsClient final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void connectsSelectsAndFetches();
    void logsIn();
    void compression_data();
    void compression();
    void brokenCompressedStreamEndsTheConnection();
    void emptyOverviewIsDone_data();
    void emptyOverviewIsDone();
    void headerLinesUnfolded();
    void articleBodyGrowsWithDataReady();
    void failures_data();
    void failures();
    void requestOnClosedConnection();
    void unresolvableHost();
    void destroyedInstanceRaisesNothing();
    void disconnectWhileFetching();
    void readAheadKeepsOneOperationAtATime();
    void readAheadFailureReportedWhenAsked();
    void connectionLostWhileReadingAhead();
    void wholeArticlesReadAheadWithinTheBudget();
    void wholeArticleTakenOverWhileArriving();
    void wholeArticleFarPastItsCountReadPast();
    void wholeArticleRefusedAhead();
    void connectionLostWhileAnArticleComesAhead();
    void revisitedGroupKeepsWhatWasReadAhead();
    void refusedReselectionIsTheAnswer();
    void endlessRepliesStayBounded_data();
    void endlessRepliesStayBounded();
    void tlsVerified();
    void tlsRejected_data();
    void tlsRejected();
};

namespace {

// Waits for the one event that ends the outstanding operation.
struct Outcome {
    bool done = false;
    std::int32_t number = 0;
    QString description;
};

Outcome waitForOutcome(NewsClient& client, int ms = 5000) {
    QSignalSpy done(&client, &NewsClient::Done);
    QSignalSpy error(&client, &NewsClient::AsyncError);
    if (!QTest::qWaitFor([&] { return !done.isEmpty() || !error.isEmpty(); }, ms))
        return {}; // neither came: not done, and no error
    Outcome outcome;
    outcome.done = !done.isEmpty();
    if (!error.isEmpty()) {
        outcome.number = error.first().at(1).value<std::int32_t>();
        outcome.description = error.first().at(2).toString();
    }
    return outcome;
}

// Connected to the server with alt.test selected.
void connectAndSelect(NewsClient& client, FakeNntpServer& server) {
    client.Host = server.address();
    client.Connect();
    QVERIFY(waitForOutcome(client).done);
    client.GroupName = QStringLiteral("alt.test");
    client.SelectGroup();
    QVERIFY(waitForOutcome(client).done);
}

FakeGroup groupWithFoldedHeader() {
    FakeGroup group = FakeNntpServer::makeGroup(1, 3);
    group.articles[1].extraHeaders = {"X-Long: first part", "\tsecond part"};
    return group;
}

} // namespace

void TestNewsClient::connectsSelectsAndFetches() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(400, 900);
    NewsClient client(1);
    client.Host = server.address();
    client.setConnectAction(1);
    QVERIFY(waitForOutcome(client).done);

    client.GroupName = QStringLiteral("alt.test");
    client.SelectGroup();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.FirstArticle, 400);
    QCOMPARE(client.LastArticle, 900);

    client.FirstArticle = 501;
    client.LastArticle = 602;
    client.FetchOverview();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.OverviewCount(), 102);
    QVERIFY(client.OverviewLine(0).startsWith("501\tArticle 501\t"));
    QVERIFY(client.OverviewLine(101).startsWith("602\t"));

    client.setConnectAction(2);
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(server.commands, (QList<QByteArray>{"MODE READER", "GROUP alt.test", "XOVER 501-602", "QUIT"}));
}

// The login goes out when the server asks for it with a 480, and the
// command it interrupted is sent again (RFC 4643 2.2).
void TestNewsClient::logsIn() {
    FakeNntpServer server;
    server.requiresLogin = true;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 3);
    NewsClient client(1);
    client.Host = server.address();
    client.LoginName = QStringLiteral("reader");
    client.LoginPassword = QStringLiteral("s3cret word");
    client.Connect();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(server.commands, QList<QByteArray>{"MODE READER"});
    client.GroupName = QStringLiteral("alt.test");
    client.SelectGroup();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.LastArticle, 3);
    QCOMPARE(server.commands, (QList<QByteArray>{"MODE READER", "GROUP alt.test", "AUTHINFO USER reader",
                                                 "AUTHINFO PASS s3cret word", "GROUP alt.test"}));
}

using Replies = std::map<QByteArray, QByteArray>;

void TestNewsClient::compression_data() {
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<Replies>("replies"); // scripted answers, by command
    QTest::addColumn<bool>("login");
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::addColumn<bool>("compressing");
    const QByteArray withLogin = "101 caps\r\nVERSION 2\r\nAUTHINFO USER\r\nCOMPRESS DEFLATE\r\n.\r\n";
    QTest::newRow("offered and taken")
        << true << true << Replies{} << false
        << QList<QByteArray>{"MODE READER",    "CAPABILITIES", "COMPRESS DEFLATE",
                             "GROUP alt.test", "HEAD 2",       "ARTICLE 3"}
        << true;
    QTest::newRow("refused: 403") << true << true << Replies{{"COMPRESS DEFLATE", "403 not now\r\n"}} << false
                                  << QList<QByteArray>{"MODE READER",    "CAPABILITIES", "COMPRESS DEFLATE",
                                                       "GROUP alt.test", "HEAD 2",       "ARTICLE 3"}
                                  << false;
    QTest::newRow("refused: 502, TLS compresses already")
        << true << true << Replies{{"COMPRESS DEFLATE", "502 compression already active\r\n"}} << false
        << QList<QByteArray>{"MODE READER",    "CAPABILITIES", "COMPRESS DEFLATE",
                             "GROUP alt.test", "HEAD 2",       "ARTICLE 3"}
        << false;
    QTest::newRow("not offered: no CAPABILITIES")
        << true << false << Replies{} << false
        << QList<QByteArray>{"MODE READER", "CAPABILITIES", "GROUP alt.test", "HEAD 2", "ARTICLE 3"} << false;
    QTest::newRow("setting off") << false << true << Replies{} << false
                                 << QList<QByteArray>{"MODE READER", "GROUP alt.test", "HEAD 2", "ARTICLE 3"}
                                 << false;
    // RFC 8054 2.2.2: no AUTHINFO after COMPRESS; the login comes first,
    // then the capabilities are asked again (RFC 4643 2.5.1).
    QTest::newRow("after the login the server asks for")
        << true << true << Replies{{"CAPABILITIES", withLogin}} << true
        << QList<QByteArray>{"MODE READER",      "CAPABILITIES", "GROUP alt.test",   "AUTHINFO USER reader",
                             "AUTHINFO PASS pw", "CAPABILITIES", "COMPRESS DEFLATE", "GROUP alt.test",
                             "HEAD 2",           "ARTICLE 3"}
        << true;
}

// COMPRESS DEFLATE is asked for once, when the server offers it, after MODE
// READER and any login; a server that refuses it is read uncompressed. In
// every case the replies read the same.
void TestNewsClient::compression() {
    QFETCH(bool, wanted);
    QFETCH(bool, offered);
    QFETCH(Replies, replies);
    QFETCH(bool, login);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(bool, compressing);
    FakeNntpServer server;
    server.groups["alt.test"] = groupWithFoldedHeader();
    server.compresses = offered;
    server.requiresLogin = login;
    server.script = [replies](const QByteArray& command, int) -> std::optional<FakeReply> {
        const auto found = replies.find(command);
        return found == replies.end() ? std::nullopt : std::optional<FakeReply>(FakeReply{found->second});
    };
    NewsClient client(1);
    client.setCompression(wanted);
    client.LoginName = QStringLiteral("reader");
    client.LoginPassword = QStringLiteral("pw");
    connectAndSelect(client, server);
    QCOMPARE(client.LastArticle, 3);
    client.ArticleNumber = 2;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.HeaderLine(4), QStringLiteral("X-Long: first part\tsecond part"));
    client.ArticleNumber = 3;
    client.FetchArticle();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.ArticleText(), QByteArray("Line one of 3\r\n.dot line\r\nlast line\r\n"));
    QCOMPARE(server.commands, commands);
    QCOMPARE(client.compressing(), compressing);
    // What the client counts is what the server wrote.
    QCOMPARE(client.bytesReceived(), server.bytesSent());
}

// After its 206 the server sends bytes that are no DEFLATE stream (a block
// of the reserved type): the connection goes, and the next request says why.
void TestNewsClient::brokenCompressedStreamEndsTheConnection() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 3);
    server.compresses = true;
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "COMPRESS DEFLATE")
            return FakeReply{"206 on\r\n" + QByteArray(4, '\xff') + " not deflate"};
        return std::nullopt;
    };
    NewsClient client(1);
    client.setCompression(true);
    client.Host = server.address();
    client.Connect();
    QVERIFY(waitForOutcome(client).done);
    QVERIFY(client.compressing());
    client.GroupName = QStringLiteral("alt.test");
    client.SelectGroup();
    const Outcome outcome = waitForOutcome(client);
    QCOMPARE(outcome.number, NewsError::ProtocolError);
    QCOMPARE(outcome.description, QStringLiteral("The server's compressed data cannot be read"));
    QCOMPARE(server.commandsStartingWith("GROUP").size(), 0);
}

void TestNewsClient::emptyOverviewIsDone_data() {
    QTest::addColumn<bool>("knowsXover");
    QTest::newRow("XOVER answers 224 with no lines") << true;
    QTest::newRow("OVER answers 423") << false;
}

// An empty range is a finished request with no lines, whichever command the
// server knows; a server without XOVER is asked with OVER from then on. The
// same range asked for again on the connection is the batch kept from before.
void TestNewsClient::emptyOverviewIsDone() {
    QFETCH(bool, knowsXover);
    FakeNntpServer server;
    server.knowsXover = knowsXover;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 10);
    NewsClient client(1);
    connectAndSelect(client, server);

    for (int round = 0; round < 2; ++round) {
        client.FirstArticle = 11;
        client.LastArticle = 112;
        client.FetchOverview();
        const Outcome outcome = waitForOutcome(client);
        QVERIFY(outcome.done);
        QCOMPARE(client.OverviewCount(), 0);
    }
    client.FirstArticle = 9;
    client.LastArticle = 110;
    client.FetchOverview();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.OverviewCount(), 2);
    const QList<QByteArray> expected = knowsXover
                                           ? QList<QByteArray>{"XOVER 11-112", "XOVER 9-110"}
                                           : QList<QByteArray>{"XOVER 11-112", "OVER 11-112", "OVER 9-110"};
    QList<QByteArray> sent = server.commands;
    sent.removeIf([](const QByteArray& c) { return !c.startsWith("XOVER") && !c.startsWith("OVER"); });
    QCOMPARE(sent, expected);
}

void TestNewsClient::headerLinesUnfolded() {
    FakeNntpServer server;
    server.groups["alt.test"] = groupWithFoldedHeader();
    NewsClient client(1);
    connectAndSelect(client, server);
    client.ArticleNumber = 2;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.SubjectHeader(), QStringLiteral("Article 2"));
    QCOMPARE(client.NewsgroupsHeader(), QStringLiteral("alt.test"));
    QCOMPARE(client.HeaderCount(), 5);
    QCOMPARE(client.HeaderLine(4), QStringLiteral("X-Long: first part\tsecond part"));
    QVERIFY(client.HeaderText().endsWith("X-Long: first part\r\n\tsecond part\r\n"));
    QVERIFY(client.ArticleText().isEmpty());
}

// The body arrives in small pieces: ArticleText grows with each DataReady,
// ends up as the body only, dot-unstuffed, each line ending in CRLF.
void TestNewsClient::articleBodyGrowsWithDataReady() {
    FakeNntpServer server;
    FakeGroup group = FakeNntpServer::makeGroup(1, 1);
    QByteArray body;
    for (int i = 0; i < 200; ++i)
        body += (i % 10 == 0 ? ".M" : "M") + QByteArray(60, 'a' + i % 26) + "\r\n";
    group.articles[0].body = body;
    server.groups["alt.test"] = group;
    NewsClient client(1);
    connectAndSelect(client, server);

    // Deliver the article through the store, but 997 bytes at a time.
    const FakeArticle article = group.articles[0];
    server.script = [article](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (!command.startsWith("ARTICLE"))
            return std::nullopt;
        QByteArray stuffed;
        for (const QByteArray& line : article.body.split('\n')) {
            if (!line.isEmpty())
                stuffed += (line.startsWith('.') ? "." + line : line) + "\n";
        }
        FakeReply reply{"220 1 <1@fake.example>\r\nSubject: s\r\n\r\n" + stuffed + ".\r\n", After::Stay, 997,
                        2};
        return reply;
    };
    QList<qsizetype> lengths;
    connect(&client, &NewsClient::DataReady, this, [&] { lengths << client.ArticleText().size(); });
    client.ArticleNumber = 1;
    client.FetchArticle();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.ArticleText(), body);
    QVERIFY(lengths.size() > 5);
    QVERIFY(std::is_sorted(lengths.cbegin(), lengths.cend()));
    QVERIFY(lengths.first() < body.size());
}

void TestNewsClient::failures_data() {
    QTest::addColumn<QByteArray>("failingCommand");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("number");
    QTest::newRow("greeting 400") << QByteArray("(greeting)") << QByteArray("400 too busy\r\n")
                                  << int(After::Stay) << NewsError::FailureCode;
    QTest::newRow("greeting 502") << QByteArray("(greeting)") << QByteArray("502 go away\r\n")
                                  << int(After::Stay) << NewsError::FailureCode;
    QTest::newRow("login refused") << QByteArray("AUTHINFO PASS") << QByteArray("481 wrong\r\n")
                                   << int(After::Stay) << NewsError::FailureCode;
    QTest::newRow("reader refused") << QByteArray("MODE READER") << QByteArray("502 no reading\r\n")
                                    << int(After::Stay) << NewsError::FailureCode;
    QTest::newRow("411 no such group") << QByteArray("GROUP") << QByteArray("411 no such group\r\n")
                                       << int(After::Stay) << NewsError::FailureCode;
    QTest::newRow("423 on HEAD") << QByteArray("HEAD") << QByteArray("423 no such article\r\n")
                                 << int(After::Stay) << NewsError::FailureCode;
    QTest::newRow("430 on ARTICLE") << QByteArray("ARTICLE") << QByteArray("430 no such article\r\n")
                                    << int(After::Stay) << NewsError::FailureCode;
    QTest::newRow("XOVER 412") << QByteArray("XOVER") << QByteArray("412 no group\r\n") << int(After::Stay)
                               << NewsError::FailureCode;
    QTest::newRow("closed mid-article")
        << QByteArray("ARTICLE") << QByteArray("220 1 <1@fake.example>\r\nSubject: s\r\n")
        << int(After::Close) << NewsError::ServerClosed;
    QTest::newRow("closed on greeting")
        << QByteArray("(greeting)") << QByteArray() << int(After::Close) << NewsError::ServerClosed;
    QTest::newRow("reset mid-overview") << QByteArray("XOVER") << QByteArray("224 data\r\n1\tA\t")
                                        << int(After::Reset) << NewsError::ConnectionReset;
    QTest::newRow("reset on HEAD") << QByteArray("HEAD") << QByteArray() << int(After::Reset)
                                   << NewsError::ConnectionReset;
    QTest::newRow("not NNTP") << QByteArray("GROUP") << QByteArray("HTTP/1.1 400 Bad Request\r\n")
                              << int(After::Stay) << NewsError::ProtocolError;
    // Replies that name another article than asked (the overview gives
    // article n the message-id <n@fake.example>).
    const QByteArray head = "\r\nSubject: s\r\n.\r\n";
    const QByteArray article = "\r\nSubject: s\r\n\r\nbody\r\n.\r\n";
    QTest::newRow("220 0 to ARTICLE 1") << QByteArray("ARTICLE") << "220 0 <1@fake.example>" + article
                                        << int(After::Stay) << NewsError::ProtocolError;
    QTest::newRow("220 2 to ARTICLE 1") << QByteArray("ARTICLE") << "220 2 <2@fake.example>" + article
                                        << int(After::Stay) << NewsError::ProtocolError;
    QTest::newRow("221 to ARTICLE") << QByteArray("ARTICLE") << "221 1 <1@fake.example>" + head
                                    << int(After::Stay) << NewsError::ProtocolError;
    QTest::newRow("another message-id to HEAD 1") << QByteArray("HEAD") << "221 1 <2@fake.example>" + head
                                                  << int(After::Stay) << NewsError::ProtocolError;
    QTest::newRow("no message-id to HEAD 1")
        << QByteArray("HEAD") << "221 1" + head << int(After::Stay) << NewsError::ProtocolError;
    QTest::newRow("223 to HEAD") << QByteArray("HEAD") << QByteArray("223 1 <1@fake.example>\r\n")
                                 << int(After::Stay) << NewsError::ProtocolError;
    QTest::newRow("another message-id to HEAD 2 read ahead")
        << QByteArray("HEAD 2") << "221 2 <1@fake.example>" + head << int(After::Stay)
        << NewsError::ProtocolError;
}

// One row of the error table each: the failing command, what the server
// does, and the number the client reports.
void TestNewsClient::failures() {
    QFETCH(QByteArray, failingCommand);
    QFETCH(QByteArray, reply);
    QFETCH(int, after);
    QFETCH(int, number);
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 3);
    server.script = [=](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (!command.startsWith(failingCommand))
            return std::nullopt;
        return FakeReply{reply, After(after), 0, 0};
    };
    server.requiresLogin = true;
    NewsClient client(1);
    client.Host = server.address();
    client.LoginName = QStringLiteral("reader");
    client.LoginPassword = QStringLiteral("pw");
    client.Connect();
    Outcome outcome = waitForOutcome(client);
    const QList<std::function<void()>> steps = {
        [&] {
            client.GroupName = QStringLiteral("alt.test");
            client.SelectGroup();
        },
        [&] {
            client.FirstArticle = 1;
            client.LastArticle = 102;
            client.FetchOverview();
        },
        [&] {
            client.ArticleNumber = 1;
            client.FetchHeader();
        },
        [&] {
            client.ArticleNumber = 1;
            client.FetchArticle();
        },
    };
    for (const auto& step : steps) {
        if (!outcome.done)
            break;
        step();
        outcome = waitForOutcome(client);
    }
    QVERIFY2(!outcome.done, "every step succeeded");
    QCOMPARE(outcome.number, number);
    QVERIFY(!outcome.description.isEmpty());
    // Nothing of a reply that does not fit is taken.
    if (number == NewsError::ProtocolError)
        QVERIFY(client.HeaderCount() == 0 && client.ArticleText().isEmpty());
}

void TestNewsClient::requestOnClosedConnection() {
    FakeNntpServer server;
    NewsClient client(1);
    client.Host = server.address();
    client.Connect();
    QVERIFY(waitForOutcome(client).done);
    client.Disconnect();
    QVERIFY(waitForOutcome(client).done);
    QSignalSpy error(&client, &NewsClient::AsyncError);
    client.ArticleNumber = 5;
    client.FetchHeader();
    QVERIFY(error.isEmpty()); // reported as an event, never inside the call
    QCOMPARE(waitForOutcome(client).number, NewsError::SocketShutDown);
}

void TestNewsClient::unresolvableHost() {
    NewsClient client(1);
    client.Host = QStringLiteral("no-such-host.invalid");
    try {
        client.Connect();
        QFAIL("no error raised");
    } catch (const AppError& error) {
        QCOMPARE(error.number(), long(NewsError::HostNotFound));
    }
}

void TestNewsClient::destroyedInstanceRaisesNothing() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 3);
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command.startsWith("GROUP"))
            return FakeReply{"211 3 1 3 alt.test\r\n", After::Reset, 0, 0};
        return std::nullopt;
    };
    const int before = NewsClient::liveInstances();
    auto* client = new NewsClient(1);
    QCOMPARE(NewsClient::liveInstances(), before + 1);
    client->Host = server.address();
    client->Connect();
    QVERIFY(waitForOutcome(*client).done);
    int events = 0;
    connect(client, &NewsClient::Done, this, [&] { ++events; });
    connect(client, &NewsClient::AsyncError, this, [&] { ++events; });
    client->GroupName = QStringLiteral("alt.test");
    client->SelectGroup();
    delete client;
    QCOMPARE(NewsClient::liveInstances(), before);
    // The server sees the connection end: whatever the client had under way is over.
    QTRY_COMPARE(server.endedConnections(), 1);
    QCOMPARE(events, 0);
}

// Stop Now while an article is coming in: the connection is closed at once,
// without a QUIT whose answer would come behind the rest of the article.
void TestNewsClient::disconnectWhileFetching() {
    FakeNntpServer server;
    FakeGroup group = FakeNntpServer::makeGroup(1, 1);
    group.articles[0].body = QByteArray(50, 'x') + "\r\n";
    for (int i = 0; i < 12; ++i)
        group.articles[0].body += group.articles[0].body;
    server.groups["alt.test"] = group;
    server.chunkSize = 4096;
    server.chunkDelayMs = 5;
    NewsClient client(1);
    connectAndSelect(client, server);
    client.ArticleNumber = 1;
    client.FetchArticle();
    QVERIFY(QTest::qWaitFor([&] { return !client.ArticleText().isEmpty(); }));
    const qint64 sent = server.bytesSent();
    client.Disconnect();
    QVERIFY(waitForOutcome(client).done);
    QVERIFY(!server.commands.contains("QUIT"));
    QVERIFY(server.bytesSent() - sent < group.articles[0].body.size() / 2);
}

namespace {

// Connected, alt.test selected and its overview of articles 1 to 10 fetched.
void openBatch(NewsClient& client, FakeNntpServer& server) {
    connectAndSelect(client, server);
    client.FirstArticle = 1;
    client.LastArticle = 102;
    client.FetchOverview();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.OverviewCount(), 10);
}

} // namespace

// Headers of the batch are asked for ahead of the caller, who still sees one
// operation with one Done at a time, each with its own article's header; a
// new group selection and a disconnect read past what is still coming.
void TestNewsClient::readAheadKeepsOneOperationAtATime() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 10);
    NewsClient client(1);
    client.setReadAhead(3);
    openBatch(client, server);
    QSignalSpy done(&client, &NewsClient::Done);
    for (int n = 1; n <= 6; ++n) {
        client.ArticleNumber = n;
        client.FetchHeader();
        QCOMPARE(done.size(), n - 1); // never inside the call
        QVERIFY(waitForOutcome(client).done);
        QCOMPARE(client.SubjectHeader(), QStringLiteral("Article ") + QString::number(n));
        QCOMPARE(done.size(), n);
    }
    client.ArticleNumber = 1;
    client.FetchArticle();
    QVERIFY(waitForOutcome(client).done);
    // Three headers ahead of the sixth, asked before the article went out.
    const QList<QByteArray> beforeArticle = server.commands.mid(0, server.commands.indexOf("ARTICLE 1"));
    QCOMPARE(int(std::count_if(beforeArticle.begin(), beforeArticle.end(),
                               [](const QByteArray& command) { return command.startsWith("HEAD"); })),
             9);
    QVERIFY(client.ArticleText().startsWith("Line one of 1\r\n"));
    client.GroupName = QStringLiteral("alt.test");
    client.SelectGroup();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.LastArticle, 10);
    client.Disconnect();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(server.commands.last(), QByteArray("QUIT"));
    // Once the connection is over, no late Done can still come: one for
    // each of the nine operations.
    QTRY_COMPARE(server.endedConnections(), 1);
    QCOMPARE(done.size(), 9);
}

void TestNewsClient::readAheadFailureReportedWhenAsked() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 10);
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "HEAD 3")
            return FakeReply::line("430 no such article");
        return std::nullopt;
    };
    NewsClient client(1);
    openBatch(client, server);
    client.ArticleNumber = 2;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    QTRY_VERIFY(server.commands.contains("HEAD 3"));
    client.ArticleNumber = 3;
    client.FetchHeader();
    const Outcome outcome = waitForOutcome(client);
    QCOMPARE(outcome.number, NewsError::FailureCode);
    QCOMPARE(outcome.description, QStringLiteral("430 no such article"));
}

// The server hangs up while headers are being read ahead and nothing is
// outstanding: the next request that needs the server says it closed (not
// that the client shut the socket, which the engine answers by skipping).
void TestNewsClient::connectionLostWhileReadingAhead() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 10);
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "HEAD 3")
            return FakeReply{"", After::Close, 0, 0};
        return std::nullopt;
    };
    NewsClient client(1);
    client.setReadAhead(2);
    openBatch(client, server);
    client.ArticleNumber = 1;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    QTRY_VERIFY(server.commands.contains("HEAD 3"));
    QTRY_COMPARE(server.endedConnections(), 1); // the client has taken the hang-up
    client.ArticleNumber = 2;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    client.ArticleNumber = 3;
    client.FetchHeader();
    QCOMPARE(waitForOutcome(client).number, NewsError::ServerClosed);
}

namespace {

// Says yes for the articles first to last of an overview line's number.
NewsClient::WholeArticleHint wholeFor(int first, int last) {
    return [first, last](const QByteArray& line) {
        const int n = line.left(line.indexOf('\t')).toInt();
        return n >= first && n <= last;
    };
}

// The commands after the overview was asked for.
QList<QByteArray> sentSinceOverview(const FakeNntpServer& server) {
    const qsizetype xover = server.commands.indexOf("XOVER 1-102");
    return server.commands.mid(xover + 1);
}

// alt.a and alt.b, articles 1 to 10 each, every subject naming its group.
void addTwoGroups(FakeNntpServer& server) {
    for (const char* name : {"alt.a", "alt.b"}) {
        FakeGroup group = FakeNntpServer::makeGroup(1, 10);
        for (FakeArticle& article : group.articles)
            article.subject = QByteArray(name) + ' ' + QByteArray::number(article.number);
        server.groups[name] = group;
    }
}

} // namespace

// Articles the hint names come whole: the header is served from the
// article's header block and the article from the rest, each with its own
// Done and never a HEAD; no more than the byte budget of them (here two of
// the smallest cost) is asked for ahead, and taking one makes room.
void TestNewsClient::wholeArticlesReadAheadWithinTheBudget() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 10);
    NewsClient client(1);
    client.setReadAhead(4);
    client.setWholeArticleHint(wholeFor(2, 5));
    client.setArticleReadAheadBytes(2 * NewsClient::kMinArticleCost);
    openBatch(client, server);
    QSignalSpy done(&client, &NewsClient::Done);

    client.ArticleNumber = 1;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.SubjectHeader(), QStringLiteral("Article 1"));
    // Nothing past the budget: the whole sequence is checked again at the end.
    QTRY_COMPARE(sentSinceOverview(server), (QList<QByteArray>{"HEAD 1", "ARTICLE 2", "ARTICLE 3"}));

    for (int n = 2; n <= 4; ++n) {
        client.ArticleNumber = n;
        client.FetchHeader();
        const qsizetype before = done.size();
        QVERIFY(waitForOutcome(client).done);
        QCOMPARE(done.size(), before + 1);
        QCOMPARE(client.SubjectHeader(), QStringLiteral("Article ") + QString::number(n));
        QCOMPARE(client.HeaderText().count("\r\n"), client.HeaderCount());
        QVERIFY(client.ArticleText().isEmpty()); // a header, as HEAD gives it
        if (n == 3)
            continue; // not wanted after all: read past
        client.FetchArticle();
        QCOMPARE(done.size(), before + 1); // never inside the call
        QVERIFY(waitForOutcome(client).done);
        QCOMPARE(client.SubjectHeader(), QStringLiteral("Article ") + QString::number(n));
        QCOMPARE(client.ArticleText(),
                 "Line one of " + QByteArray::number(n) + "\r\n.dot line\r\nlast line\r\n");
    }
    client.Disconnect(); // its QUIT goes out behind everything asked before it
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(sentSinceOverview(server),
             (QList<QByteArray>{"HEAD 1", "ARTICLE 2", "ARTICLE 3", "ARTICLE 4", "ARTICLE 5", "HEAD 6",
                                "HEAD 7", "HEAD 8", "QUIT"}));
}

// The overview says 100 bytes, the article brings 3 MiB: read ahead, it is
// read past once it passes its allowance (twice its cost and 256 KiB), and
// comes whole when the caller asks for it, never read ahead again.
void TestNewsClient::wholeArticleFarPastItsCountReadPast() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 10);
    FakeArticle& big = server.groups["alt.test"].articles[1];
    big.body = QByteArray(78, 'b').append("\r\n").repeated(40000);
    big.overviewBytes = 100;
    NewsClient client(1);
    client.setWholeArticleHint(wholeFor(1, 10));
    openBatch(client, server);
    for (int n = 1; n <= 3; ++n) {
        client.ArticleNumber = n;
        client.FetchHeader();
        QVERIFY(waitForOutcome(client).done);
        QCOMPARE(client.SubjectHeader(), QStringLiteral("Article ") + QString::number(n));
        client.FetchArticle();
        QVERIFY(waitForOutcome(client).done);
        QCOMPARE(client.ArticleText(), server.groups["alt.test"].articles[size_t(n - 1)].body);
        if (n == 1)
            QTRY_VERIFY(client.wasReadPast(2));
    }
    QList<QByteArray> expected;
    for (int n = 1; n <= 10; ++n)
        expected << "ARTICLE " + QByteArray::number(n);
    expected << "HEAD 2"
             << "ARTICLE 2";
    QCOMPARE(sentSinceOverview(server), expected);
}

// The caller asks for an article whose reply is still arriving: the rest of
// it comes as for an article asked for then, with data events on the way.
void TestNewsClient::wholeArticleTakenOverWhileArriving() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 10);
    QByteArray body;
    for (int i = 0; i < 400; ++i)
        body += "line " + QByteArray::number(i) + " of a long article\r\n";
    server.groups["alt.test"].articles[1].body = body;
    server.chunkSize = 1000;
    server.chunkDelayMs = 5;
    NewsClient client(1);
    client.setWholeArticleHint(wholeFor(2, 2));
    openBatch(client, server);
    client.ArticleNumber = 2;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.SubjectHeader(), QStringLiteral("Article 2"));
    QSignalSpy data(&client, &NewsClient::DataReady);
    client.FetchArticle();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.ArticleText(), body);
    QVERIFY2(data.size() > 1, "the body had arrived before it was asked for");
    QVERIFY(!server.commands.contains("HEAD 2"));
}

// A whole article refused ahead: its header is asked for when the caller
// wants it, and the refusal is the answer to the caller's own ARTICLE, with
// the server's words.
// Group cycling on one connection: the group left keeps what was read ahead
// for it without holding back the next group's read-ahead (the budget is per
// group); coming back, the caller has the server's numbers of now and the
// batch kept from before (a range reaching past it ends with it). Articles
// come from the group they were asked in.
void TestNewsClient::revisitedGroupKeepsWhatWasReadAhead() {
    FakeNntpServer server;
    addTwoGroups(server);
    NewsClient client(1);
    client.setWholeArticleHint(wholeFor(1, 10));
    client.setArticleReadAheadBytes(2 * NewsClient::kMinArticleCost);
    client.Host = server.address();
    client.Connect();
    QVERIFY(waitForOutcome(client).done);
    auto select = [&](const char* name) {
        client.GroupName = QString::fromLatin1(name);
        client.SelectGroup();
        QVERIFY(waitForOutcome(client).done);
    };
    auto batch = [&](std::int64_t first, std::int64_t last) {
        client.FirstArticle = first;
        client.LastArticle = last;
        client.FetchOverview();
        QVERIFY(waitForOutcome(client).done);
        QCOMPARE(client.LastArticle, 10);
        QCOMPARE(client.OverviewCount(), int(11 - first));
    };
    auto take = [&](int n, const QString& subject) {
        client.ArticleNumber = n;
        client.FetchHeader();
        QVERIFY(waitForOutcome(client).done);
        QCOMPARE(client.SubjectHeader(), subject);
        client.FetchArticle();
        QVERIFY(waitForOutcome(client).done);
        QCOMPARE(client.SubjectHeader(), subject);
    };

    select("alt.a");
    batch(1, 10);
    take(1, QStringLiteral("alt.a 1"));
    select("alt.b");
    batch(1, 10);
    take(1, QStringLiteral("alt.b 1"));

    server.groups["alt.a"].last = 12; // new posts: seen at once
    select("alt.a");
    QCOMPARE(client.LastArticle, 12);
    // The selection's answer came after everything the client had sent before it.
    const qsizetype start = server.commands.indexOf("GROUP alt.a");
    const qsizetype before = server.commands.lastIndexOf("GROUP alt.a");
    const QList<QByteArray> firstRound = server.commands.mid(start, before - start);
    QCOMPARE(firstRound, (QList<QByteArray>{"GROUP alt.a", "XOVER 1-10", "ARTICLE 1", "ARTICLE 2",
                                            "GROUP alt.b", "XOVER 1-10", "ARTICLE 1", "ARTICLE 2"}));
    batch(2, 12); // past the kept batch: it ends with it
    take(2, QStringLiteral("alt.a 2"));
    take(3, QStringLiteral("alt.a 3"));
    select("alt.b");
    select("alt.a");
    QCOMPARE(client.LastArticle, 12);
    client.Disconnect(); // its QUIT goes out behind everything asked before it
    QVERIFY(waitForOutcome(client).done);
    QList<QByteArray> secondRound = server.commands.mid(before);
    QCOMPARE(secondRound.takeLast(), "QUIT");
    QCOMPARE(secondRound.first(), "GROUP alt.a");
    QVERIFY(secondRound.count("GROUP alt.a") == 2 && secondRound.count("GROUP alt.b") == 1);
    QVERIFY2(!secondRound.join(' ').contains("XOVER"), secondRound.join(", ").constData());
}

// A group selected again that the server now refuses: the refusal is the
// answer to that selection, and the connection goes on.
void TestNewsClient::refusedReselectionIsTheAnswer() {
    FakeNntpServer server;
    addTwoGroups(server);
    NewsClient client(1);
    client.Host = server.address();
    client.Connect();
    QVERIFY(waitForOutcome(client).done);
    for (const char* name : {"alt.a", "alt.b"}) {
        client.GroupName = QString::fromLatin1(name);
        client.SelectGroup();
        QVERIFY(waitForOutcome(client).done);
    }
    server.groups.erase("alt.a");
    client.GroupName = QStringLiteral("alt.a");
    client.SelectGroup();
    const Outcome refused = waitForOutcome(client);
    QCOMPARE(refused.number, NewsError::FailureCode);
    QCOMPARE(client.FailedReplyCode(), 411);
    client.GroupName = QStringLiteral("alt.b");
    client.SelectGroup();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(server.connectionCount(), 1);
}

void TestNewsClient::wholeArticleRefusedAhead() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 10);
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "ARTICLE 2")
            return FakeReply::line("430 no such article");
        return std::nullopt;
    };
    NewsClient client(1);
    client.setWholeArticleHint(wholeFor(1, 10));
    openBatch(client, server);
    client.ArticleNumber = 1;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    QTRY_VERIFY(server.commands.contains("ARTICLE 2"));
    client.ArticleNumber = 2;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.SubjectHeader(), QStringLiteral("Article 2"));
    QVERIFY(server.commands.indexOf("ARTICLE 2") < server.commands.indexOf("HEAD 2"));
    client.FetchArticle();
    const Outcome outcome = waitForOutcome(client);
    QCOMPARE(outcome.number, NewsError::FailureCode);
    QCOMPARE(outcome.description, QStringLiteral("430 no such article"));
    QCOMPARE(server.commandsStartingWith("ARTICLE 2").size(), 1);
}

// The server hangs up in the middle of an article read ahead: what had
// arrived whole stays good, the cut one is an error when asked for, never a
// wait without end.
void TestNewsClient::connectionLostWhileAnArticleComesAhead() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 10);
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "ARTICLE 3")
            return FakeReply{"220 3 <3@fake.example>\r\nSubject: Article 3\r\n", After::Close, 0, 0};
        return std::nullopt;
    };
    NewsClient client(1);
    client.setReadAhead(2);
    client.setWholeArticleHint(wholeFor(1, 10));
    openBatch(client, server);
    client.ArticleNumber = 1;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    QTRY_VERIFY(server.commands.contains("ARTICLE 3"));
    QTRY_COMPARE(server.endedConnections(), 1); // the client has taken the hang-up
    client.ArticleNumber = 2;
    client.FetchHeader();
    QVERIFY(waitForOutcome(client).done);
    client.FetchArticle();
    QVERIFY(waitForOutcome(client).done);
    QVERIFY(client.ArticleText().startsWith("Line one of 2"));
    client.ArticleNumber = 3;
    client.FetchHeader();
    QCOMPARE(waitForOutcome(client).number, NewsError::ServerClosed);
}

void TestNewsClient::endlessRepliesStayBounded_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("mostHeld");
    QTest::addColumn<bool>("compressed");
    const QByteArray article = "220 2 <2@fake.example>\r\nSubject: s\r\n\r\n";
    const QByteArray bodyLines = QByteArray(78, 'z').append("\r\n").repeated(800);
    const qint64 mib = 1 << 20;
    QTest::newRow("article line without end")
        << QByteArray("ARTICLE 2") << article << QByteArray(64 << 10, 'y') << kDefaultArticleLimit << 4 * mib
        << false;
    QTest::newRow("article body without end, default limit")
        << QByteArray("ARTICLE 2") << article << bodyLines << kDefaultArticleLimit << 68 * mib << false;
    QTest::newRow("article body without end, 4 MiB limit")
        << QByteArray("ARTICLE 2") << article << bodyLines << 4 * mib << 8 * mib << false;
    QTest::newRow("overview line without end")
        << QByteArray("XOVER 1-3") << QByteArray("224 data\r\n1\ts\tf\td\t<m>\t\t5\t1\r\n")
        << QByteArray(64 << 10, 'o') << kDefaultArticleLimit << 4 * mib << false;
    // Deflated, a line of one letter over and over shrinks about a thousand
    // times: a few kilobytes on the wire would be gigabytes inflated.
    QTest::newRow("compressed: article line without end")
        << QByteArray("ARTICLE 2") << article << QByteArray(64 << 10, 'y') << kDefaultArticleLimit << 4 * mib
        << true;
    QTest::newRow("compressed: article body without end, 4 MiB limit")
        << QByteArray("ARTICLE 2") << article << bodyLines << 4 * mib << 8 * mib << true;
}

// The server sends a reply without end: the client ends it at the limit,
// closes the connection, reports 20010, and holds no more than a bounded
// number of bytes meanwhile.
void TestNewsClient::endlessRepliesStayBounded() {
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, unit);
    QFETCH(qint64, limit);
    QFETCH(qint64, mostHeld);
    QFETCH(bool, compressed);
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 3);
    server.compresses = compressed;
    server.script = [command, start, unit](const QByteArray& sent, int) -> std::optional<FakeReply> {
        if (sent != command)
            return std::nullopt;
        FakeReply reply{start};
        reply.endlessUnit = unit;
        reply.endlessBytes = qint64(1) << 40;
        return reply;
    };
    NewsClient client(1);
    client.setArticleLimit(limit);
    client.setCompression(compressed);
    connectAndSelect(client, server);
    QCOMPARE(client.compressing(), compressed);
    qint64 held = 0;
    QTimer sample;
    connect(&sample, &QTimer::timeout, &client, [&] { held = std::max(held, client.heldBytes()); });
    connect(&client, &NewsClient::DataReady, &client, [&] { held = std::max(held, client.heldBytes()); });
    sample.start(1);
    QSignalSpy error(&client, &NewsClient::AsyncError);
    if (command.startsWith("XOVER")) {
        client.FirstArticle = 1;
        client.LastArticle = 3;
        client.FetchOverview();
    } else {
        client.ArticleNumber = 2;
        client.FetchArticle();
    }
    QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, 20000);
    QCOMPARE(error.first().at(1).value<std::int32_t>(), NewsError::ReplyTooLong);
    QVERIFY2(held > 0 && held <= mostHeld, qPrintable(QString::number(held)));
    QVERIFY(server.bytesSent() < limit + 8 * (1 << 20));
    qInfo("%s: at most %lld bytes held, %lld sent by the server before the client closed",
          QTest::currentDataTag(), held, server.bytesSent());
    // The connection is gone: the next request says so.
    client.ArticleNumber = 1;
    client.FetchHeader();
    QCOMPARE(waitForOutcome(client).number, NewsError::SocketShutDown);
}

void TestNewsClient::tlsVerified() {
    const TestCertificate certificate = TestCertificate::create(QStringLiteral("localhost"));
    QVERIFY2(certificate.valid(), "openssl could not make a certificate");
    FakeNntpServer server(certificate.certificate, certificate.key);
    server.groups["alt.test"] = FakeNntpServer::makeGroup(1, 5);
    NewsClient client(1);
    client.addCaCertificates({certificate.certificate});
    client.Host = QStringLiteral("nntps://localhost:") + QString::number(server.port());
    client.Connect();
    const Outcome outcome = waitForOutcome(client);
    QVERIFY2(outcome.done, qPrintable(outcome.description));
    client.GroupName = QStringLiteral("alt.test");
    client.SelectGroup();
    QVERIFY(waitForOutcome(client).done);
    QCOMPARE(client.LastArticle, 5);
}

void TestNewsClient::tlsRejected_data() {
    QTest::addColumn<QString>("certificateName");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("expired");
    QTest::newRow("unknown issuer") << QStringLiteral("localhost") << false << QStringLiteral("self-signed")
                                    << false;
    QTest::newRow("other host name") << QStringLiteral("news.example.com") << true
                                     << QStringLiteral("host name did not match") << false;
    QTest::newRow("expired") << QStringLiteral("localhost") << true << QStringLiteral("expired") << true;
}

// A certificate that does not verify ends the connection attempt with its
// own number and the reason, naming the host, never with a connection.
void TestNewsClient::tlsRejected() {
    QFETCH(QString, certificateName);
    QFETCH(bool, trusted);
    QFETCH(bool, expired);
    const TestCertificate certificate =
        expired ? TestCertificate::createExpired(certificateName) : TestCertificate::create(certificateName);
    QVERIFY(certificate.valid());
    FakeNntpServer server(certificate.certificate, certificate.key);
    NewsClient client(1);
    if (trusted)
        client.addCaCertificates({certificate.certificate});
    client.Host = QStringLiteral("nntps://localhost:") + QString::number(server.port());
    client.Connect();
    const Outcome outcome = waitForOutcome(client);
    QFETCH(QString, reason);
    QVERIFY(!outcome.done);
    QCOMPARE(outcome.number, NewsError::CertificateRefused);
    QVERIFY2(outcome.description.startsWith(QStringLiteral("The certificate of localhost was refused: ")),
             qPrintable(outcome.description));
    QVERIFY2(outcome.description.contains(reason), qPrintable(outcome.description));
    QVERIFY(server.commands.isEmpty());
}

QTEST_GUILESS_MAIN(TestNewsClient)
#include "tst_newsclient.moc"
