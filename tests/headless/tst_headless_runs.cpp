// The headless scanner's run in this process against a fake news server,
// for what a real server does not do on demand: a connection cut at the
// start of a round. The exit code and the lines it printed.
#include "core/MessageLog.h"
#include "engine/EngineRig.h"
#include "headless/HeadlessScan.h"
#include "support/TestCertificate.h"

#include <QFile>
#include <QTest>

#include <cstdio>

namespace {

const QByteArray kGroup = "alt.binaries.pictures.runs";
constexpr int kLongestRunMs = 60000;

// "Counters: 12 articles, ..." of the last counters line.
int countedArticles(const QByteArray& output) {
    const qsizetype at = output.lastIndexOf("Counters: ");
    return at < 0 ? -1 : output.mid(at + 10).split(' ').value(0).toInt();
}

// One HeadlessScan run to its end on the rig's world. The test's clock
// passes every wait on it (the back-off, the rest between rounds) as soon
// as one is under way.
struct HeadlessRun {
    int code = -1;
    QByteArray output;

    explicit HeadlessRun(EngineRig& rig, bool untilIdle = true) {
        std::FILE* out = std::tmpfile();
        QTimer passWaits;
        QObject::connect(&passWaits, &QTimer::timeout, [&rig] {
            if (rig.env.clock().pendingWaits() > 0)
                rig.env.clock().set(rig.env.clock().nextWaitEnd());
        });
        passWaits.start(5);
        {
            HeadlessScan run(rig.app, out, untilIdle);
            // A run that does not end by itself is stopped, and the second
            // request ends it at once: the case fails instead of hanging.
            QTimer::singleShot(kLongestRunMs, &run, [&run] {
                run.requestStop();
                run.requestStop();
            });
            code = run.run();
        }
        std::rewind(out);
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            output.append(buffer, qsizetype(got));
        std::fclose(out);
    }
};

} // namespace

class TestHeadlessRuns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failedRoundIsNotIdle_data();
    void failedRoundIsNotIdle();
    void loginThatCannotBeGiven_data();
    void loginThatCannotBeGiven();
    void tlsAndPlainMixedUp_data();
    void tlsAndPlainMixedUp();
    void serverThatStopsAnsweringEndsTheRun_data();
    void serverThatStopsAnsweringEndsTheRun();
    void countersLineTellsSkippedAndRefused();
};

void TestHeadlessRuns::failedRoundIsNotIdle_data() {
    QTest::addColumn<int>("cutConnections");      // GROUP is answered by a cut on connections 1..n
    QTest::addColumn<QByteArray>("loginRefusal"); // the answer to AUTHINFO PASS; empty: no login asked
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("examined");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("cut once at the start of a round")
        << 1 << QByteArray() << HeadlessExit::Idle << 400
        << QByteArray("Round 1 failed somewhere, so not everything was examined: going on.");
    QTest::newRow("cut at the start of every round")
        << 1000 << QByteArray() << HeadlessExit::Failed << 0
        << QByteArray("Round 3 failed too: 3 rounds in a row failed, stopping.");
    QTest::newRow("login refused at every round")
        << 0 << QByteArray("502 permission denied") << HeadlessExit::Failed << 0
        << QByteArray("Round 3 failed too: 3 rounds in a row failed, stopping.");
}

void TestHeadlessRuns::failedRoundIsNotIdle() {
    QFETCH(int, cutConnections);
    QFETCH(QByteArray, loginRefusal);
    QFETCH(int, exitCode);
    QFETCH(int, examined);
    QFETCH(QByteArray, said);
    EngineRig rig;
    rig.server.groups[kGroup] = FakeNntpServer::makeGroup(1, 400);
    rig.server.requiresLogin = !loginRefusal.isEmpty();
    rig.app.AppSettings.PasswordRequired = true;
    rig.app.AppSettings.UserName = QStringLiteral("reader");
    rig.app.AppSettings.Password = QStringLiteral("pw");
    rig.server.script = [cutConnections, loginRefusal](const QByteArray& command,
                                                       int connection) -> std::optional<FakeReply> {
        if (connection <= cutConnections && command.startsWith("GROUP "))
            return FakeReply({}, FakeReply::After::Close);
        if (!loginRefusal.isEmpty() && command.startsWith("AUTHINFO PASS "))
            return FakeReply::line(loginRefusal);
        return std::nullopt;
    };
    const int id = rig.addGroup(QString::fromLatin1(kGroup));
    const HeadlessRun run(rig);
    QCOMPARE(run.code, exitCode);
    QCOMPARE(countedArticles(run.output), examined);
    QVERIFY2(run.output.contains(said), run.output.constData());
    QCOMPARE(rig.lastMessageID(id).toInt(), examined);
    if (exitCode == HeadlessExit::Idle)
        QVERIFY(run.output.contains("Finished: nothing new in a whole round."));
    else
        QVERIFY(run.output.contains("Finished: the scan failed."));
    // The same lines went into the data directory's log file.
    QFile log(MessageLog::fileIn(rig.app.paths.dataDir()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), run.output);
    const QByteArray fault =
        !loginRefusal.isEmpty() ? "AUTHINFO PASS answered \"" + loginRefusal + "\" every time"
        : cutConnections == 1   ? QByteArray("GROUP answered by a cut on the first connection")
                                : QByteArray("GROUP answered by a cut on every connection");
    qInfo("case | --until-idle: %s | 400 articles; %s | \"%s\"; exit %d | %d of 400 articles examined, "
          "position %d",
          QTest::currentDataTag(), fault.constData(), said.constData(), run.code, examined, examined);
}

// A server that asks for a login the settings cannot give: said once, no
// empty password goes out, and the run ends with the failure status.
void TestHeadlessRuns::loginThatCannotBeGiven_data() {
    QTest::addColumn<bool>("required");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QList<QByteArray>>("logins"); // the AUTHINFO commands sent
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("no user name, no password")
        << false << QString() << QList<QByteArray>() << QByteArray("(no user name and password are set)");
    QTest::newRow("required, both empty")
        << true << QString() << QList<QByteArray>() << QByteArray("(no user name and password are set)");
    QTest::newRow("a user name and an empty password")
        << true << QStringLiteral("reader") << QList<QByteArray>{"AUTHINFO USER reader"}
        << QByteArray("(the password is empty; it was not sent)");
}

void TestHeadlessRuns::loginThatCannotBeGiven() {
    QFETCH(bool, required);
    QFETCH(QString, user);
    QFETCH(QList<QByteArray>, logins);
    QFETCH(QByteArray, why);
    EngineRig rig;
    rig.server.groups[kGroup] = FakeNntpServer::makeGroup(1, 20);
    rig.server.requiresLogin = true;
    rig.app.AppSettings.PasswordRequired = required;
    rig.app.AppSettings.UserName = user;
    rig.app.AppSettings.Password.clear();
    const int id = rig.addGroup(QString::fromLatin1(kGroup));
    const HeadlessRun run(rig);
    QCOMPARE(run.code, HeadlessExit::Failed);
    QCOMPARE(rig.server.commandsStartingWith("AUTHINFO "), logins);
    QCOMPARE(run.output.count("This server asks for a user name and password."), 1);
    QVERIFY2(run.output.contains(why), run.output.constData());
    QVERIFY(!run.output.contains("invalid newsgroup"));
    QVERIFY(run.output.contains("Finished: the scan failed."));
    QCOMPARE(rig.server.connectionCount(), 1);
    QVERIFY(rig.lastMessageID(id).isNull());
    qInfo(
        "case | login asked for: %s | the server answers 480 to the first command | \"This server asks for a "
        "user name and password.\" once, %s; exit 1 | AUTHINFO commands sent: %s; one connection; no "
        "position "
        "stored",
        QTest::currentDataTag(), why.constData(), logins.isEmpty() ? "none" : logins.join(", ").constData());
}

// The server box names a TLS port without nntps://, or a plain one with
// it: told once, which it is, and the run ends with the failure status
// instead of reconnecting.
void TestHeadlessRuns::tlsAndPlainMixedUp_data() {
    QTest::addColumn<bool>("tlsServer");
    QTest::addColumn<QByteArray>("greeting"); // of a plain server; empty: its usual one
    QTest::addColumn<bool>("tlsClient");
    QTest::addColumn<QString>("said"); // %1: 127.0.0.1:<port>
    QTest::newRow("plain to a TLS listener")
        << true << QByteArray() << false
        << QStringLiteral("%1 sent no greeting within 10 seconds, as a port that speaks NNTP over TLS does "
                          "until the client begins. If it is one, enter nntps://%1 in the News Server box");
    QTest::newRow("a TLS record where the greeting should be")
        << false << QByteArray("\x16\x03\x03\x00\x31\x02\x00\x00\x2d\x03\x03", 11) << false
        << QStringLiteral("%1 answered in TLS where the greeting should be: the port speaks NNTP over TLS. "
                          "Enter nntps://%1 in the News Server box");
    QTest::newRow("TLS to a plain port")
        << false << QByteArray() << true << QStringLiteral("The TLS handshake with %1 failed (");
}

void TestHeadlessRuns::tlsAndPlainMixedUp() {
    QFETCH(bool, tlsServer);
    QFETCH(QByteArray, greeting);
    QFETCH(bool, tlsClient);
    QFETCH(QString, said);
    const TestCertificate certificate = TestCertificate::create(QStringLiteral("127.0.0.1"));
    QVERIFY(certificate.valid());
    EngineRig rig;
    std::unique_ptr<FakeNntpServer> tls;
    FakeNntpServer* server = &rig.server;
    if (tlsServer) {
        tls = std::make_unique<FakeNntpServer>(certificate.certificate, certificate.key);
        server = tls.get();
    }
    server->groups[kGroup] = FakeNntpServer::makeGroup(1, 20);
    if (!greeting.isEmpty())
        server->script = [greeting](const QByteArray& command, int) -> std::optional<FakeReply> {
            if (command == "(greeting)")
                return FakeReply(greeting);
            return std::nullopt;
        };
    const QString place = server->address();
    rig.app.AppSettings.NewsServer = (tlsClient ? QStringLiteral("nntps://") : QString()) + place;
    rig.addGroup(QString::fromLatin1(kGroup));
    const HeadlessRun run(rig);
    QCOMPARE(run.code, HeadlessExit::Failed);
    const QByteArray text = said.arg(place).toUtf8();
    QVERIFY2(run.output.count(text) == 1, run.output.constData());
    if (tlsClient)
        QVERIFY2(run.output.contains("): the port seems to speak plain NNTP. If it does, enter nntp://" +
                                     place.toUtf8() + " in the News Server box"),
                 run.output.constData());
    QVERIFY(run.output.contains("Finished: the scan failed."));
    QVERIFY(server->commands.isEmpty());
    qInfo("case | %s | server box %s, the server %s | told once: \"%s...\"; exit 1 | no command reached the "
          "server; no reconnecting",
          QTest::currentDataTag(), tlsClient ? "nntps://127.0.0.1:<port>" : "127.0.0.1:<port>",
          tlsServer            ? "speaking TLS"
          : greeting.isEmpty() ? "speaking plain NNTP"
                               : "greeting with a TLS record",
          qPrintable(said.arg(QStringLiteral("127.0.0.1:<port>")).left(60)));
}

// A server that greets every connection and then says nothing: the engine
// would reconnect for good. After SilentServerMinutes without an answer to
// what the scan asks, the run ends with the failure status. The clock runs
// fast meanwhile.
void TestHeadlessRuns::serverThatStopsAnsweringEndsTheRun_data() {
    QTest::addColumn<QByteArray>("silentFrom"); // the first command left unanswered
    QTest::addColumn<int>("examined");
    QTest::newRow("silent after the greeting") << QByteArray("MODE READER") << 0;
    QTest::newRow("silent from the first GROUP") << QByteArray("GROUP ") << 0;
    QTest::newRow("silent after 12 headers") << QByteArray("HEAD 13") << 12;
}

void TestHeadlessRuns::serverThatStopsAnsweringEndsTheRun() {
    QFETCH(QByteArray, silentFrom);
    QFETCH(int, examined);
    EngineRig rig;
    rig.server.groups[kGroup] = FakeNntpServer::makeGroup(1, 40);
    rig.app.AppSettings.SilentServerMinutes = 5;
    rig.app.AppSettings.MinutesToWaitBeforeReset = 1;
    rig.app.AppSettings.RotateGroupsOn = false;
    bool silent = false;
    rig.server.script = [&silent, silentFrom](const QByteArray& command, int) -> std::optional<FakeReply> {
        // Once silent, silent on every later connection too, after its greeting.
        silent = silent || command.startsWith(silentFrom);
        if (silent && command != "(greeting)")
            return FakeReply({}, FakeReply::After::Silence);
        return std::nullopt;
    };
    const int id = rig.addGroup(QString::fromLatin1(kGroup));
    QTimer fastClock;
    QObject::connect(&fastClock, &QTimer::timeout, [&rig] { rig.env.clock().advanceSeconds(1); });
    fastClock.start(5);
    const HeadlessRun run(rig);
    QCOMPARE(run.code, HeadlessExit::Failed);
    QVERIFY2(run.output.contains("No answer from the news server for 5 minutes: stopping."),
             run.output.constData());
    QVERIFY(run.output.contains("Finished: the scan failed."));
    QVERIFY2(rig.server.connectionCount() >= 2, run.output.constData()); // it did reconnect meanwhile
    QCOMPARE(rig.lastMessageID(id).toInt(), examined);
    qInfo("case | server silent: %s | greets each connection, then never answers %s | \"No answer from the "
          "news "
          "server for 5 minutes: stopping.\"; exit 1 | %d connections; position %d kept",
          QTest::currentDataTag(), silentFrom.constData(), rig.server.connectionCount(), examined);
}

// The counters line carries what the window shows beside the program's
// own counters: the articles skipped, the names refused, the rate.
void TestHeadlessRuns::countersLineTellsSkippedAndRefused() {
    EngineRig rig;
    FakeGroup group = FakeNntpServer::makeGroup(1, 3);
    group.articles[0].subject = "..jpg";
    rig.server.groups[kGroup] = group;
    rig.server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "HEAD 2")
            return FakeReply::line("423 No article with that number");
        return std::nullopt;
    };
    rig.addGroup(QString::fromLatin1(kGroup));
    const HeadlessRun run(rig);
    QCOMPARE(run.code, HeadlessExit::Idle);
    const QByteArray counters = run.output.mid(run.output.lastIndexOf("Counters: "));
    QVERIFY2(counters.contains(" filtered, 1 articles skipped, 1 names refused; 0.00 MB/s, peak "),
             run.output.constData());
}

QTEST_GUILESS_MAIN(TestHeadlessRuns)
#include "tst_headless_runs.moc"
