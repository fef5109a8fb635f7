#include "engine/NewsErrors.h"
#include "engine/ServerReactions.h"

#include <QTest>

using namespace ServerReaction;
using S = SessionState;

// addColumn and QFETCH carry their values through Qt's meta-type system, so the types used as
// columns are declared to it before the class uses them.
Q_DECLARE_METATYPE(ServerReaction::Message)
Q_DECLARE_METATYPE(ServerReaction::Then)
Q_DECLARE_METATYPE(SessionState)

// The engine's answer to every failure the client reports, row by row.
class TestServerReactions final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void table_data();
    void table();
    void backoffDoublesToFiveMinutes();
    void replyClasses_data();
    void replyClasses();
};

void TestServerReactions::table_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<SessionState>("state");
    QTest::addColumn<int>("replyCode");
    QTest::addColumn<bool>("stopNow");
    QTest::addColumn<bool>("firstConnect");
    QTest::addColumn<Message>("message");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<bool>("nextGroup");
    QTest::addColumn<Then>("then");
    QTest::addColumn<bool>("failure");
    using namespace NewsError;
    const auto row = [](const char* name, int number, S state, int code, bool stop, bool first, Message m,
                        bool skip, bool nextGroup, Then then, bool failure) {
        QTest::newRow(name) << number << state << code << stop << first << m << skip << nextGroup << then
                            << failure;
    };
    // Stop Now: whatever fails, nothing is retried.
    for (int n : {int(ComponentClosed), int(ServerClosed), int(FailureCode), int(ReadTimeout),
                  int(ConnectionReset), int(SocketShutDown), int(ProtocolError), 10053})
        QTest::addRow("%d while stopping", n) << n << S::AwaitDisconnect << 0 << true << false
                                              << Message::None << false << false << Then::Nothing << false;
    row("20001 closed", ComponentClosed, S::AwaitHeader, 0, false, false, Message::ReconnectFull, false, true,
        Then::Reconnect, true);
    row("server closed", ServerClosed, S::AwaitArticle, 0, false, false, Message::ReconnectFull, false, true,
        Then::Reconnect, true);
    row("20002 not NNTP", ProtocolError, S::AwaitArticle, 0, false, false, Message::Misfit, false, false,
        Then::Reconnect, true);
    for (int n : {20003, 20004, 20005, 20006, 20007, 20009})
        QTest::addRow("%d", n) << n << S::AwaitHeader << 0 << false << false << Message::ReconnectDots
                               << false << false << Then::Reconnect << true;
    row("20010 past the limits", ReplyTooLong, S::AwaitArticle, 0, false, false, Message::ReconnectDots, true,
        false, Then::Reconnect, true);
    row("20008 invalid group", ComponentInvalidGroup, S::AwaitGroup, 0, false, false, Message::InvalidGroup,
        false, true, Then::SelectGroup, false);
    row("invalid group", InvalidGroup, S::AwaitGroup, 0, false, false, Message::InvalidGroup, false, true,
        Then::SelectGroup, false);
    row("certificate, first connection", CertificateRefused, S::AwaitConnect, 0, false, true,
        Message::Certificate, false, false, Then::EndRun, false);
    row("certificate, reconnecting", CertificateRefused, S::AwaitConnect, 0, false, false,
        Message::Certificate, false, false, Then::EndRun, false);
    row("refused, first connection", FailureCode, S::AwaitConnect, 0, false, true, Message::ServerError,
        false, false, Then::EndRun, false);
    row("greeting 502, first connection", FailureCode, S::AwaitConnect, 502, false, true,
        Message::ServerError, false, false, Then::EndRun, false);
    row("refused, reconnecting", FailureCode, S::AwaitConnect, 0, false, false, Message::ReconnectDots, false,
        false, Then::Reconnect, true);
    row("greeting 400, reconnecting", FailureCode, S::AwaitConnect, 400, false, false, Message::ReconnectDots,
        false, false, Then::Reconnect, true);
    row("login asked for, none set", LoginRequired, S::AwaitGroup, 480, false, false, Message::LoginRequired,
        false, false, Then::EndRun, false);
    row("login asked for while connecting, none set", LoginRequired, S::AwaitConnect, 480, false, true,
        Message::LoginRequired, false, false, Then::EndRun, false);
    row("TLS and plain mixed up, first connection", TlsMismatch, S::AwaitConnect, 0, false, true,
        Message::TlsMismatch, false, false, Then::EndRun, false);
    row("TLS and plain mixed up, reconnecting", TlsMismatch, S::AwaitConnect, 0, false, false,
        Message::TlsMismatch, false, false, Then::Reconnect, true);
    row("GROUP interrupted by a refused login, 481", FailureCode, S::AwaitGroup, 481, false, false,
        Message::ServerError, false, false, Then::EndRun, false);
    row("GROUP 411", FailureCode, S::AwaitGroup, 411, false, false, Message::InvalidGroup, false, true,
        Then::SelectGroup, false);
    row("GROUP 480", FailureCode, S::AwaitGroup, 480, false, false, Message::InvalidGroup, false, true,
        Then::Reconnect, true);
    row("GROUP 211 with bad numbers", FailureCode, S::AwaitGroup, 211, false, false, Message::Misfit, false,
        true, Then::Reconnect, true);
    row("HEAD 423", FailureCode, S::AwaitHeader, 423, false, false, Message::None, true, false,
        Then::NextArticle, false);
    row("HEAD 430", FailureCode, S::AwaitHeader, 430, false, false, Message::None, true, false,
        Then::NextArticle, false);
    row("ARTICLE 423", FailureCode, S::AwaitArticle, 423, false, false, Message::None, true, false,
        Then::NextArticle, false);
    row("ARTICLE 430", FailureCode, S::AwaitArticle, 430, false, false, Message::None, true, false,
        Then::NextArticle, false);
    row("ARTICLE 224", FailureCode, S::AwaitArticle, 224, false, false, Message::Misfit, false, false,
        Then::Reconnect, true);
    row("ARTICLE 999", FailureCode, S::AwaitArticle, 999, false, false, Message::Misfit, false, false,
        Then::Reconnect, true);
    row("HEAD 100", FailureCode, S::AwaitHeader, 100, false, false, Message::Misfit, false, false,
        Then::Reconnect, true);
    row("HEAD 503", FailureCode, S::AwaitHeader, 503, false, false, Message::None, true, false,
        Then::Reconnect, true);
    row("ARTICLE 503", FailureCode, S::AwaitArticle, 503, false, false, Message::ReconnectDots, false, false,
        Then::Reconnect, true);
    row("XOVER 503", FailureCode, S::AwaitOverview, 503, false, false, Message::ReconnectDots, false, false,
        Then::Reconnect, true);
    row("XOVER 211", FailureCode, S::AwaitOverview, 211, false, false, Message::Misfit, false, false,
        Then::Reconnect, true);
    row("read timeout", ReadTimeout, S::AwaitArticle, 0, false, false, Message::ReconnectFull, false, false,
        Then::Reconnect, true);
    row("connection reset", ConnectionReset, S::AwaitArticle, 0, false, false, Message::ReconnectDots, false,
        false, Then::Reconnect, true);
    row("socket shut down", SocketShutDown, S::AwaitHeader, 0, false, false, Message::ReconnectDots, true,
        false, Then::Reconnect, true);
    row("other number", 10053, S::AwaitHeader, 0, false, false, Message::ReconnectDots, true, false,
        Then::Reconnect, true);
}

void TestServerReactions::table() {
    QFETCH(int, number);
    QFETCH(SessionState, state);
    QFETCH(int, replyCode);
    QFETCH(bool, stopNow);
    QFETCH(bool, firstConnect);
    QFETCH(Message, message);
    QFETCH(bool, skip);
    QFETCH(bool, nextGroup);
    QFETCH(Then, then);
    QFETCH(bool, failure);
    // The braces fill the failure by position, with stopNow before firstConnect. A failed QCOMPARE
    // leaves the function, so only the first wrong field of a row is reported.
    const Reaction got = reactionTo({number, state, replyCode, stopNow, firstConnect});
    QCOMPARE(int(got.message), int(message));
    QCOMPARE(got.skipArticle, skip);
    QCOMPARE(got.nextGroup, nextGroup);
    QCOMPARE(int(got.then), int(then));
    QCOMPARE(got.failure, failure);
}

void TestServerReactions::backoffDoublesToFiveMinutes() {
    Backoff backoff;
    QList<qint64> waits;
    for (int i = 0; i < 11; ++i)
        waits << backoff.next();
    // Nine doublings run from 1 to 256. The tenth would be 512 and is cut to 300, where the wait
    // stays.
    QCOMPARE(waits, (QList<qint64>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300}));
    QCOMPARE(backoff.peek(), 300);
    backoff.reset();
    QCOMPARE(backoff.next(), 1);
    QCOMPARE(backoff.next(), 2);
}

// The rows sit on both sides of each border: 399 and 400, 599 and 600. Code 0, no reply at all,
// belongs to neither class.
void TestServerReactions::replyClasses_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("notThere");
    QTest::addColumn<bool>("misfit");
    QTest::newRow("no reply") << 0 << false << false;
    QTest::newRow("100") << 100 << false << true;
    QTest::newRow("224") << 224 << false << true;
    QTest::newRow("399") << 399 << false << true;
    QTest::newRow("400") << 400 << false << false;
    QTest::newRow("423") << 423 << true << false;
    QTest::newRow("430") << 430 << true << false;
    QTest::newRow("599") << 599 << false << false;
    QTest::newRow("600") << 600 << false << true;
    QTest::newRow("999") << 999 << false << true;
}

void TestServerReactions::replyClasses() {
    QFETCH(int, code);
    QFETCH(bool, notThere);
    QFETCH(bool, misfit);
    QCOMPARE(articleNotThere(code), notThere);
    // The qualifier is needed because the fetched bool misfit hides the function of the same name.
    QCOMPARE(ServerReaction::misfit(code), misfit);
}

QTEST_APPLESS_MAIN(TestServerReactions)
#include "tst_serverreactions.moc"
