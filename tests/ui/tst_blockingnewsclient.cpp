/*
 * Checks that the blocking client returns from a call once the fake server has answered, and
 * raises an AppError when the server refuses or stays silent. Settings go through client() and
 * calls through the wrapper, so Host must be set before Connect() and GroupName before
 * SelectGroup(). No widgets are involved, so the tests run without a GUI application.
 */
#include "core/AppError.h"
#include "engine/NewsErrors.h"
#include "support/FakeNntpServer.h"
#include "ui/main/BlockingNewsClient.h"

#include <QTest>

using After = FakeReply::After;

class TestBlockingNewsClient final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachCallWaitsForItsAnswer();
    void silenceIsAReadTimeout();
};

void TestBlockingNewsClient::eachCallWaitsForItsAnswer() {
    FakeNntpServer server;
    server.groups["alt.test"] = FakeNntpServer::makeGroup(7, 9);
    BlockingNewsClient news(60000);
    NewsClient& client = news.client();
    client.Host = server.address();
    news.Connect();
    client.GroupName = QStringLiteral("alt.test");
    news.SelectGroup();
    QCOMPARE(client.FirstArticle, 7);
    QCOMPARE(client.LastArticle, 9);
    client.GroupName = QStringLiteral("alt.missing");
    try {
        // A missing group must raise an error; reaching the next line means that the refusal was
        // swallowed.
        news.SelectGroup();
        QFAIL("no error raised");
    } catch (const AppError& error) {
        QCOMPARE(error.number(), long(NewsError::FailureCode));
    }
    news.Disconnect();
    QVERIFY(server.commands.contains("QUIT"));
}

void TestBlockingNewsClient::silenceIsAReadTimeout() {
    FakeNntpServer server;
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command.startsWith("GROUP"))
            return FakeReply{"211 3 1", After::Silence, 0, 0};
        return std::nullopt;
    };
    // The wait has to run out in full here, so it is 200 ms, not 60000.
    BlockingNewsClient news(200);
    NewsClient& client = news.client();
    client.Host = server.address();
    news.Connect();
    client.GroupName = QStringLiteral("alt.test");
    try {
        news.SelectGroup();
        QFAIL("no error raised");
    } catch (const AppError& error) {
        QCOMPARE(error.number(), long(NewsError::ReadTimeout));
    }
}

QTEST_GUILESS_MAIN(TestBlockingNewsClient)
#include "tst_blockingnewsclient.moc"
