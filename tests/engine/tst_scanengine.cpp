/*
 * Drives a scan engine against an in-process news server and checks what it asked for, recorded
 * and showed. A typical case fills the rig's server groups and grid rows first, installs a reply
 * script where the server must misbehave, then makes the engine and clicks Scan. From there the Qt
 * event loop carries the run, while the case waits for a command, state or stored position and
 * ends the scan with a stop. The evidence is read from shared rig state: the server's command log,
 * the database row of the group, the view's labels and controls, and the recorded messages.
 * Time-outs and rests run on the rig's fake clock, so settings, scripts and clock must be in place
 * before the step they affect.
 */
#include "EngineRig.h"

#include "core/RecordTables.h"
#include "engine/NewsErrors.h"
#include "engine/ScanFormat.h"
#include "support/TestCertificate.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <unistd.h>

using After = FakeReply::After;
using L = ScanLabel;
using C = ScanControl;

// Upper limit in milliseconds for one wait. The waits return as soon as their condition holds, so
// a passing run does not spend this time; a failing one does. The failed-connection cases use
// 20000 instead, because a greeting is itself waited for 10 s and both limits would fall together.
constexpr int kWait = 10000;

// alt.a and alt.b, articles 1 to 20 each, cycled every five files; their IDs.
std::pair<int, int> twoGroupsCycledEveryFive(EngineRig& rig) {
    // A group gives way to the next one after five counted files. The callers run this helper
    // before they make their engine, so the settings and both groups are there when it starts.
    rig.app.AppSettings.RotateGroupsOn = true;
    rig.app.AppSettings.RotateGroupsNo = 5;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 20);
    rig.server.groups["alt.b"] = FakeNntpServer::makeGroup(1, 20);
    // The braces evaluate their elements from left to right, so alt.a becomes row 0 and alt.b row
    // 1, and the two IDs come back in that order. The callers rely on alt.a being scanned first.
    return {rig.addGroup(QStringLiteral("alt.a")), rig.addGroup(QStringLiteral("alt.b"))};
}

// Scans the two groups above, headers only, until alt.b comes round again
// (by then alt.a's first ten are recorded), then stops.
bool scanUntilAltBComesRoundAgain(EngineRig& rig, FetchingHandler& posts) {
    posts.fetchArticles = false;
    rig.engine->Scan_Click();
    // The expected order is alt.a, alt.b, alt.a, alt.b, so a fourth GROUP means that alt.a has had
    // two visits of five files. The outcome is kept in a variable and returned after the stop: the
    // engine is stopped on a time-out too, and the calling test does the QVERIFY, which returns
    // from the function it stands in.
    const bool cameRound = QTest::qWaitFor([&] { return rig.sent("GROUP").size() >= 4; }, kWait);
    rig.engine->cbStopNow_Click();
    return cameRound;
}

// Qt Test finds the cases through the private slots, so a new one must be declared here. A slot
// with the ending _data runs before the slot of the same name and builds its table; that slot is
// then run once per row, and its QFETCH calls must use the column names and types of the table.
class TestScanEngine final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first case. A QLocale made without arguments then follows the C locale
    // instead of the machine's, so the texts compared below do not depend on where the tests run.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void scanWithoutServer();
    void scanChecksDirectories_data();
    void scanChecksDirectories();
    void scanWithNoEnabledGroup();
    void eachFailedConnectionIsToldItsCause_data();
    void eachFailedConnectionIsToldItsCause();
    void reconnectionToANameNotFound();
    void scanStartsWithNextEnabledGroup();
    void unresolvableHost();
    void serverThatCannotBeContacted_data();
    void serverThatCannotBeContacted();
    void storedPositionBeyondTheGroupsEnd_data();
    void storedPositionBeyondTheGroupsEnd();
    void groupRowGoneBeforeSelection();
    void doneDispatchOutsideARun_data();
    void doneDispatchOutsideARun();

    void resumesAfterStoredPosition();
    void storedPositionBelowFirstArticle();
    void fullyScannedGroupMovesOn();
    void newGroupStartsAtFirstArticle();
    void overviewLineDecoding_data();
    void overviewLineDecoding();
    void rotationInTheMiddleOfABatch();
    void aHeldArticleKeepsTheStoredPositionBeforeIt();
    void aPositionResetDuringTheScanStands_data();
    void aPositionResetDuringTheScanStands();
    void aHeldArticleTriedAgainKeepsItsRetryRow();
    void groupWalk_data();
    void groupWalk();
    void aHoleCostsOneCommand_data();
    void aHoleCostsOneCommand();
    void anEmptyEndIsNotAskedForAgain_data();
    void anEmptyEndIsNotAskedForAgain();

    void watchdogCountdownAndReconnect();
    void elevenReconnectionsCycleTheIndex();
    void stopLaterDuringDownload();
    void dontStopCancelsStopLater();
    void stopNowDuringDownload();
    void unansweredDisconnectEndsRun();
    void scanClock();
    void articleProgressAndThroughput();
    void overviewProgress();
    void formats();

    void asyncErrorTable_data();
    void asyncErrorTable();
    void skipIgnoresEntryOfPreviousGroup();
};

// The placeholder text for "no server" goes into both the saved setting and the server box. Scan
// must stop at that: one message, and no label or control touched. The empty label and enabled
// maps show that the refusal comes before the window is changed, so nothing has to be put back.
void TestScanEngine::scanWithoutServer() {
    EngineRig rig;
    rig.addGroup(QStringLiteral("alt.a"));
    rig.app.AppSettings.NewsServer = kNoServerText;
    rig.view.server = kNoServerText;
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QCOMPARE(rig.env.messages().informations, QStringList{ScanEngine::noServerMessage()});
    QVERIFY(rig.view.labels.empty());
    QVERIFY(rig.view.enabled.empty());
    QVERIFY(!rig.app.Scanning);
    QCOMPARE(rig.server.connectionCount(), 0);
}

// The rows spoil at most one folder at a time, so a refusal can be put down to that folder. The
// row with the disabled group's missing folder still connects: folders of groups that are switched
// off do not hold up a scan.
void TestScanEngine::scanChecksDirectories_data() {
    QTest::addColumn<bool>("partsDirMissing");
    QTest::addColumn<bool>("enabledDirMissing");
    QTest::addColumn<bool>("disabledDirMissing");
    QTest::addColumn<QString>("readOnly"); // "parts" or "group": that folder takes no new file
    QTest::addColumn<bool>("connects");
    QTest::newRow("all present") << false << false << false << QString() << true;
    QTest::newRow("disabled group's directory missing") << false << false << true << QString() << true;
    QTest::newRow("enabled group's directory missing") << false << true << false << QString() << false;
    QTest::newRow("parts directory missing") << true << false << false << QString() << false;
    QTest::newRow("enabled group's directory read-only") << false << false << false << "group" << false;
    QTest::newRow("parts directory read-only") << false << false << false << "parts" << false;
}

// A folder no new file can go into: root writes into any folder of an
// ordinary file system, none into /proc/sys.
static QString readOnlyFolder(const QString& root) {
    if (::geteuid() == 0)
        return QStringLiteral("/proc/sys");
    const QString path = root + QStringLiteral("/read-only");
    QDir().mkpath(path);
    // The execute bit stays so that the folder can still be entered and found; with the write bit
    // gone, creating a file in it fails. The folder has to be made before its permissions are cut.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

// Three outcomes are checked: the scan connects, a missing folder is named, or a folder that takes
// no new file is named with advice. In both refusals the check is over when Scan_Click returns, so
// no waiting is needed.
void TestScanEngine::scanChecksDirectories() {
    QFETCH(bool, partsDirMissing);
    QFETCH(bool, enabledDirMissing);
    QFETCH(bool, disabledDirMissing);
    QFETCH(QString, readOnly);
    QFETCH(bool, connects);
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 1);
    // The last argument decides whether the rig makes the group's folder, so a missing folder is
    // one that was not created rather than one removed later.
    rig.addGroup(QStringLiteral("alt.a"), true, {}, !enabledDirMissing);
    rig.addGroup(QStringLiteral("alt.off"), false, {}, !disabledDirMissing);
    if (partsDirMissing)
        rig.app.AppSettings.PartsDir = rig.env.root() + QStringLiteral("/gone/");
    const QString refusing = readOnly.isEmpty() ? QString() : readOnlyFolder(rig.env.root());
    // The parts folder carries a closing slash here and the group's folder below does not. The
    // message repeats the path as it is set, which is why the expected text further down takes
    // PartsDir in one case and the bare path in the other.
    if (readOnly == QStringLiteral("parts"))
        rig.app.AppSettings.PartsDir = refusing + QLatin1Char('/');
    // The group's row already exists with the folder the rig gave it, so the read-only path is
    // written over it in the database. This comes before the engine is made.
    if (readOnly == QStringLiteral("group"))
        Database::run(rig.app.AppDatabase,
                      QStringLiteral("UPDATE Channel SET Save_To_Dir = ? WHERE Name = ?"),
                      {refusing, QStringLiteral("alt.a")});
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    if (connects) {
        QVERIFY(rig.env.messages().informations.isEmpty());
        // No event loop has run since the click, so the connection can have been begun but not
        // answered. The wait for an XOVER below then shows that the scan went on to real work.
        QCOMPARE(rig.context().State, SessionState::AwaitConnect);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sent("XOVER").isEmpty(), kWait);
        return;
    }
    if (readOnly.isEmpty()) {
        const QString missing = partsDirMissing ? rig.app.AppSettings.PartsDir : rig.site->row(0).Save_To_Dir;
        QCOMPARE(rig.env.messages().informations,
                 QStringList{QStringLiteral("The directory ") + missing +
                             QStringLiteral(" was not found. Please restore it before scanning.")});
    } else {
        // Told before any connection, naming the folder and what to do.
        QCOMPARE(rig.env.messages().informations.size(), 1);
        const QString told = rig.env.messages().informations.constFirst();
        const QString folder = readOnly == QStringLiteral("parts") ? rig.app.AppSettings.PartsDir : refusing;
        // The start, with the folder's name, and the closing advice are compared; the reason in
        // brackets between them is left open. The refusing folder is /proc/sys for root and an
        // ordinary folder otherwise, so the system need not give the same reason for both.
        QVERIFY2(told.startsWith(QStringLiteral("The directory ") + folder +
                                 QStringLiteral(" cannot be written (")),
                 qPrintable(told));
        QVERIFY2(
            told.endsWith(QStringLiteral("Give yourself write permission on it, or choose another folder, "
                                         "before scanning.")),
            qPrintable(told));
    }
    // The label keeps the text of the step at which the scan stopped.
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("Status: Checking download paths..."));
    QVERIFY(!rig.app.Scanning);
    // A connection is begun inside Scan_Click or not at all.
    QCOMPARE(rig.context().State, SessionState::Idle);
    QCOMPARE(rig.server.connectionCount(), 0);
}

// The one row is switched off, so the folder check finds no group to look at. The scan ends with a
// message that names the CheckDirs step, and it ends inside Scan_Click.
void TestScanEngine::scanWithNoEnabledGroup() {
    EngineRig rig;
    rig.addGroup(QStringLiteral("alt.off"), false);
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QCOMPARE(rig.env.messages().informations,
             QStringList{QStringLiteral("CheckDirs\n\n3021 - No current record.")});
    QVERIFY(!rig.app.Scanning);
}

// Each row names a fault and the part of the message that must explain it. The fault's name is
// what the test branches on, so a new name needs its own branch there or the scan runs against a
// healthy server.
void TestScanEngine::eachFailedConnectionIsToldItsCause_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause"); // the plain sentence's telling part, a pattern
    // The causes are used as regular expressions. Escaping makes the brackets and full stops of a
    // sentence match themselves; without it "(connection refused)" would be read as a group and
    // the brackets in the message would not match.
    const auto plain = [](const char* text) { return QRegularExpression::escape(QString::fromUtf8(text)); };
    QTest::newRow("name not found")
        << "name"
        << plain("The server name news.grabwell.invalid was not found: no computer "
                 "of that name is known. Check its spelling in the News Server box.");
    QTest::newRow("refused port") << "refused"
                                  << plain("takes news connections (connection refused): the server is not "
                                           "running, or the port is wrong.");
    QTest::newRow("silent server") << "silent"
                                   << plain("took the connection but sent no greeting in time (timed out).");
    // The open part lets other text stand before the expected reason but stops at a closing
    // bracket or a line end. The reason must therefore stand inside the same brackets as the
    // refusal, and a mention of it further down the message does not count.
    const QString certificate = plain("The server's certificate was refused (") + QStringLiteral("[^)\\n]*");
    QTest::newRow("certificate nobody vouches for")
        << "untrusted" << certificate + plain("The certificate is self-signed, and untrusted");
    QTest::newRow("expired certificate") << "expired" << certificate + plain("The certificate has expired");
    QTest::newRow("certificate for another name")
        << "other name"
        << certificate + plain("The host name did not match any of the valid hosts for this certificate");
    QTest::newRow("login refused") << "login"
                                   << plain("The server refused the user name and password (481 "
                                            "Authentication failed). Check both on the Settings window.");
    QTest::newRow("group not on the server")
        << "group"
        << plain(
               "The server has no newsgroup alt.none. Check its name in the grid; the scan goes on with the "
               "next group.");
}

// Real sockets for each way a connection fails: a name that does not
// resolve, a port nobody listens on, a server that never greets, TLS with a
// certificate refused for each reason, a refused login, a group the server
// lacks. Each is told with its own plain sentence, before any number or
// step name of the report.
void TestScanEngine::eachFailedConnectionIsToldItsCause() {
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 2);
    // For the missing group, alt.none comes first and alt.a after it, so that there is a next
    // group for the scan to go on to, as the message promises.
    rig.addGroup(fault == QStringLiteral("group") ? QStringLiteral("alt.none") : QStringLiteral("alt.a"));
    if (fault == QStringLiteral("group"))
        rig.addGroup(QStringLiteral("alt.a"));
    // Declared outside the branches so that the TLS server and the certificate live until the end
    // of the test, while the engine is still talking to them.
    std::unique_ptr<FakeNntpServer> tls;
    QTcpServer probe;
    TestCertificate certificate;
    if (fault == QStringLiteral("name")) {
        rig.view.server = QStringLiteral("news.grabwell.invalid");
    } else if (fault == QStringLiteral("refused")) {
        // A port just let go: nothing listens there.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        // Listening on port 0 lets the system pick a free port. The number has to be read before
        // close(), since a server that is not listening reports port 0.
        rig.view.server = QStringLiteral("127.0.0.1:") + QString::number(probe.serverPort());
        probe.close();
    } else if (fault == QStringLiteral("silent")) {
        // The connection itself succeeds here, and the server then keeps quiet where its greeting
        // belongs. That separates a silent server from a refused port.
        rig.silenceOn("(greeting)");
    } else if (fault == QStringLiteral("untrusted") || fault == QStringLiteral("expired") ||
               fault == QStringLiteral("other name")) {
        // The engine connects to localhost in the three TLS cases. Only the "other name" case gets
        // a certificate made out to a different host, so the expired and self-signed ones are not
        // refused for their name as well.
        const QString certified = fault == QStringLiteral("other name") ? QStringLiteral("news.example.com")
                                                                        : QStringLiteral("localhost");
        certificate = fault == QStringLiteral("expired") ? TestCertificate::createExpired(certified)
                                                         : TestCertificate::create(certified);
        QVERIFY(certificate.valid());
        tls = std::make_unique<FakeNntpServer>(certificate.certificate, certificate.key);
        rig.view.server = QStringLiteral("nntps://localhost:") + QString::number(tls->port());
    } else if (fault == QStringLiteral("login")) {
        rig.app.AppSettings.PasswordRequired = true;
        rig.app.AppSettings.UserName = QStringLiteral("reader");
        rig.app.AppSettings.Password = QStringLiteral("wrong");
        rig.server.requiresLogin = true;
        // A script sees each command first. The reply it returns is sent; std::nullopt leaves the
        // command to the server's own handling. Here the password alone is answered by the script,
        // so the login starts normally and fails at its last step.
        rig.server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
            if (command.startsWith("AUTHINFO PASS "))
                return FakeReply::line("481 Authentication failed");
            return std::nullopt;
        };
    }
    // The branches above may have changed the server box, so the saved setting is copied from it
    // last. Done earlier, the two would name different servers in the name, port and TLS cases.
    rig.app.AppSettings.NewsServer = rig.view.server;
    ScanEngine& engine = rig.makeEngine();
    // The test certificates are self-signed. Adding the certificate as an authority takes that
    // reason away and leaves the expiry or the wrong name as the one to be told. The "untrusted"
    // case skips this on purpose, and without a TLS fault there is no valid certificate to add. It
    // must happen before the connection starts.
    if (fault != QStringLiteral("untrusted") && certificate.valid())
        engine.setExtraCaCertificates({certificate.certificate});
    engine.Scan_Click();
    // The greeting is waited for 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.view.errBox.isEmpty(), 20000);
    const QString told = rig.view.errBox.constFirst();
    // The position of the cause is kept, not just its presence, because the order matters: a
    // reader should meet the plain sentence before an error number or a step name.
    const qsizetype at = told.indexOf(QRegularExpression(cause));
    QVERIFY2(at >= 0, qPrintable(told));
    // A minus sign followed by a digit finds a negative error number such as -2146808287. A result
    // below zero means that the text has none, which is fine too; the same goes for the step name.
    const qsizetype number = told.indexOf(QRegularExpression(QStringLiteral("-[0-9]")));
    const qsizetype step = told.indexOf(QStringLiteral("Scan_Click"));
    QVERIFY2(number < 0 || number > at, qPrintable(told));
    QVERIFY2(step < 0 || step > at, qPrintable(told));
    // The program's own opening stays first.
    QVERIFY2(told.startsWith(QStringLiteral("Unable to contact your news server. ")) ||
                 told.startsWith(QStringLiteral("Something has gone wrong.\n")),
             qPrintable(told));
    QCOMPARE(rig.view.errBox.size(), 1);
    // Some faults end the run by themselves, others leave it going, such as the missing group. The
    // latter are stopped here, and the wait that follows lets the run end before the rig is
    // destroyed.
    if (rig.app.Scanning)
        engine.cbStopNow_Click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.app.Scanning, kWait);
    qInfo(
        "case | failed connection: %s | %s | ErrBox: \"%s\" | its own plain cause before any number or step",
        QTest::currentDataTag(), qPrintable(rig.view.server), qPrintable(cause));
}

// The server box names a host that is gone when the engine reconnects: the
// program's text, then why.
void TestScanEngine::reconnectionToANameNotFound() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    rig.addGroup(QStringLiteral("alt.a"));
    // The first connection works until the overview is asked for; then the server closes it
    // without a reply. That brings the engine to the wait before a reconnection, the point at
    // which the server's name is changed.
    rig.server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command.startsWith("XOVER"))
            return FakeReply({}, FakeReply::After::Close);
        return std::nullopt;
    };
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_VERIFY_WITH_TIMEOUT(engine.reconnectWaiting(), kWait);
    // The name may change only now. Set before the scan it would fail the first connection, which
    // is another path with another text; set after the wait it would miss the reconnection.
    rig.view.server = QStringLiteral("news.grabwell.invalid");
    // Ends the engine's wait on the fake clock, so no real time is spent on it. The result is
    // checked because, with nothing to pass, the lookup of the new name would not be reached.
    QVERIFY(rig.passWait());
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.env.messages().informations,
        QStringList{
            QStringLiteral("Can't connect to news server.\nThe server name news.grabwell.invalid was not "
                           "found: no computer of that name is known. Check its spelling in the News "
                           "Server box.")},
        kWait);
    engine.cbStopNow_Click();
    rig.runClock(300);
    QVERIFY(!rig.app.Scanning);
}

// The first row is switched on, but its name carries the "No such group" mark, so the scan must
// start on row 1. The controls and timers are read straight after the click, before a server reply
// can arrive, and so show what Scan_Click itself sets.
void TestScanEngine::scanStartsWithNextEnabledGroup() {
    EngineRig rig;
    rig.server.groups["alt.b"] = FakeNntpServer::makeGroup(1, 2);
    rig.addGroup(QStringLiteral("No such group: alt.a"), true);
    rig.addGroup(QStringLiteral("alt.b"), true);
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QCOMPARE(rig.site->currentIndex(), 1);
    QCOMPARE(rig.view.selectedRow, 1);
    QVERIFY(!rig.view.isEnabled(C::Scan));
    QVERIFY(!rig.view.isEnabled(C::mnuFile));
    QVERIFY(!rig.view.isEnabled(C::NewsgroupGrid));
    QVERIFY(!rig.view.isEnabled(C::tbNewsServer));
    QVERIFY(rig.view.isEnabled(C::cbStopNow));
    QVERIFY(rig.view.isEnabled(C::cbStopLater));
    QVERIFY(rig.view.timerOn(ScanTimerId::Timer));
    QVERIFY(rig.view.timerOn(ScanTimerId::ScanTimer));
    QCOMPARE(rig.view.label(L::lbTimer),
             QStringLiteral("Status: Connecting to ") + rig.server.address() + QStringLiteral("..."));
    // value(0) yields an empty array while nothing has been sent, so the comparison can be tried
    // again. first() must not be called on an empty list.
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent("GROUP").value(0), QByteArray("GROUP alt.b"), kWait);
}

// The name fails inside Scan_Click: beep, message and restored controls are checked with no wait
// in between. A change that moved the lookup to the event loop would need waits here.
void TestScanEngine::unresolvableHost() {
    EngineRig rig;
    rig.addGroup(QStringLiteral("alt.a"));
    rig.view.server = QStringLiteral("no-such-host.invalid");
    rig.app.AppSettings.NewsServer = rig.view.server;
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QCOMPARE(rig.env.messages().beeps, 1);
    // The expected text is put together from the engine's own functions, so this pins how the
    // parts are joined: the help text with its cause, an empty line, then the step name. The next
    // check covers part of the wording, with the host name filled in.
    QCOMPARE(rig.view.errBox,
             QStringList{engine.ServerErrorText(engine.failureCause(NewsError::HostNotFound, {})) +
                         QStringLiteral("\n\nScan_Click")});
    QVERIFY(engine.ServerErrorText().contains(QStringLiteral("(no-such-host.invalid) correctly")));
    QVERIFY(rig.view.isEnabled(C::Scan));
    QVERIFY(rig.view.isEnabled(C::mnuFile));
    QVERIFY(!rig.view.isEnabled(C::cbStopNow));
    QVERIFY(!rig.view.timerOn(ScanTimerId::Timer));
    QVERIFY(!rig.view.timerOn(ScanTimerId::ScanTimer));
    QVERIFY(!rig.app.Scanning);
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("Status: Not connected."));
}

void TestScanEngine::serverThatCannotBeContacted_data() {
    QTest::addColumn<QByteArray>("greeting"); // empty: nothing listens on the port
    QTest::newRow("connection refused") << QByteArray();
    QTest::newRow("greeting 502") << QByteArray("502 no permission");
}

// The first connection fails: a beep, the long help text in the message
// window, and the window back at its idle look; the client is kept.
void TestScanEngine::serverThatCannotBeContacted() {
    QFETCH(QByteArray, greeting);
    EngineRig rig;
    rig.addGroup(QStringLiteral("alt.a"));
    rig.server.greeting = greeting;
    // Without a greeting the box is pointed at a port that has just been let go, so the connection
    // is refused. With one, the rig's server accepts the connection and turns the client away with
    // its 502 line.
    if (greeting.isEmpty()) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        rig.view.server = QStringLiteral("127.0.0.1:") + QString::number(probe.serverPort());
        rig.app.AppSettings.NewsServer = rig.view.server;
    }
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.view.errBox.size(), 1, kWait);
    // The run ends where the connection failed, with the client kept: the
    // cause is told as the engine still sees it.
    const QString description =
        greeting.isEmpty() ? QStringLiteral("Connection refused") : QString::fromLatin1(greeting);
    // What the client reports differs by case: the socket's own words for a refused connection,
    // the greeting line itself for the 502. Both arrive under the same error number, so the
    // description is what tells them apart.
    QCOMPARE(rig.view.errBox,
             QStringList{engine.ServerErrorText(engine.failureCause(NewsError::FailureCode, description))});
    QCOMPARE(rig.env.messages().beeps, 1);
    QVERIFY(!rig.app.Scanning);
    QVERIFY(rig.view.isEnabled(C::Scan));
    QVERIFY(!rig.view.timerOn(ScanTimerId::Timer));
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("Status: Not connected."));
    // Index 1 is the first client, which shows that the failure did not replace it. A reconnection
    // would have moved the index to 2.
    QCOMPARE(rig.context().ClientIndex, std::int16_t(1));
}

void TestScanEngine::storedPositionBeyondTheGroupsEnd_data() {
    // The three positions lie past the group's last article, 3. 2147483647 is the largest signed
    // 32-bit number and 4000000000 needs more than 32 bits, so a position cut to 32 bits on its
    // way would show up in the message compared below.
    QTest::addColumn<qint64>("stored");
    QTest::newRow("stored 500, server 1 to 3") << qint64(500);
    QTest::newRow("stored 2147483647, server 1 to 3") << qint64(2147483647);
    QTest::newRow("stored 4000000000, server 1 to 3") << qint64(4000000000);
}

// The group was renumbered, or it is another server: the stored position is
// past the group's end. The group is scanned again from its first article,
// the user is told once, and later rounds ask for no overview.
void TestScanEngine::storedPositionBeyondTheGroupsEnd() {
    QFETCH(qint64, stored);
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    const int id = rig.addGroup(QStringLiteral("alt.a"), true, stored);
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    // Each poll passes the engine's rest between rounds, so the rounds follow each other without
    // real waiting. Four GROUP commands mean one visit that reads the group and further ones that
    // must find nothing new.
    QVERIFY(waitUntil(
        [&] {
            rig.passWait();
            return rig.sent("GROUP").size() >= 4;
        },
        kWait));
    engine.cbStopNow_Click();
    // One overview in spite of several visits: the first visit moves the stored position from
    // beyond the end back to 3, and from then on the group counts as read. For the same reason the
    // message comes once.
    QCOMPARE(rig.sent("XOVER"), QList<QByteArray>{"XOVER 1-3"});
    QCOMPARE(rig.sent("HEAD").mid(0, 3), (QList<QByteArray>{"HEAD 1", "HEAD 2", "HEAD 3"}));
    QCOMPARE(rig.lastMessageID(id).toLongLong(), 3);
    QCOMPARE(rig.view.errBox,
             QStringList{QStringLiteral("The stored position of alt.a, article ") + QString::number(stored) +
                         QStringLiteral(", is beyond the server's last article, 3. The group was renumbered "
                                        "or the server has changed; it is scanned again from its first "
                                        "article, 1.")});
    QVERIFY(rig.env.messages().informations.isEmpty());
    QCOMPARE(rig.server.connectionCount(), 1);
    qInfo("case | %s | GROUP \"211 3 1 3\" | ErrBox once: the group is scanned again from article 1 | "
          "XOVER 1-3 once, articles 1 to 3, position 3, one connection, %lld GROUPs and no more XOVER after",
          QTest::currentDataTag(), qint64(rig.sent("GROUP").size() - 1));
}

// The group's row is deleted while the group is being selected: the run
// stalls with a message and nothing outstanding.
void TestScanEngine::groupRowGoneBeforeSelection() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    rig.server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command.startsWith("GROUP"))
            return FakeReply{"211 3 1 3 alt.a\r\n", After::Stay, 4, 50};
        return std::nullopt;
    };
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.sent("GROUP").isEmpty(), kWait);
    Database::run(rig.app.AppDatabase, QStringLiteral("DELETE FROM Channel WHERE ID = ?"), {id});
    QTRY_COMPARE_WITH_TIMEOUT(rig.env.messages().informations,
                              QStringList{QStringLiteral("Can't find newsgroup in database.")}, kWait);
    // The state still says that a group is awaited while no response is outstanding: the run has
    // stopped moving but has not ended. No overview may have been asked for a group whose row is
    // gone.
    QCOMPARE(rig.context().State, SessionState::AwaitGroup);
    QVERIFY(!rig.context().AwaitingResponse);
    QVERIFY(rig.sent("XOVER").isEmpty());
}

// An empty message stands for no message. In the two "Unexpected state" rows the state must stay
// as it was; the third row is the regular end of a run.
void TestScanEngine::doneDispatchOutsideARun_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("stateAfter");
    QTest::newRow("Idle") << int(SessionState::Idle) << "Unexpected state." << int(SessionState::Idle);
    QTest::newRow("Connected") << int(SessionState::Connected) << "Unexpected state."
                               << int(SessionState::Connected);
    QTest::newRow("AwaitDisconnect ends the run")
        << int(SessionState::AwaitDisconnect) << QString() << int(SessionState::Idle);
}

void TestScanEngine::doneDispatchOutsideARun() {
    QFETCH(int, state);
    QFETCH(QString, message);
    QFETCH(int, stateAfter);
    EngineRig rig;
    ScanEngine& engine = rig.makeEngine();
    // The state is set by hand and the reply handler called directly, without a connection. This
    // reaches combinations that an ordinary run does not pass through.
    rig.context().State = SessionState(state);
    rig.context().AwaitingResponse = true;
    rig.app.Scanning = true;
    engine.News_Done(1, 0);
    QCOMPARE(int(rig.context().State), stateAfter);
    QCOMPARE(rig.env.messages().informations, message.isEmpty() ? QStringList() : QStringList{message});
    // The checks below belong to the row that ends a run. Connected returns here because its state
    // is not Idle; the Idle row does end as Idle but has a message, so it returns as well.
    if (stateAfter != int(SessionState::Idle) || !message.isEmpty())
        return;
    QCOMPARE(rig.view.label(L::lbStatus), QStringLiteral("Not scanning."));
    QCOMPARE(rig.view.label(L::lbStatus2), QStringLiteral("Not downloading."));
    QCOMPARE(rig.view.label(L::lbBytes), QStringLiteral("0"));
    QCOMPARE(rig.view.label(L::lbPartsLeft), QString());
    QVERIFY(!rig.app.Scanning);
    QVERIFY(!rig.context().AwaitingResponse);
    // Ending the run moves the index from 1 to 2, so the next scan works with another client.
    QCOMPARE(rig.context().ClientIndex, std::int16_t(2));
    QVERIFY(rig.view.isEnabled(C::Scan));
    QVERIFY(rig.view.isVisible(C::cbStopLater));
    QVERIFY(!rig.view.isVisible(C::cbDontStop));
}

// Stored 500, server 400 to 900: resume at 501 in batches of 102 numbers;
// once the group's end is recorded the walk moves on (here back to the one
// enabled group, which asks for what came after).
void TestScanEngine::resumesAfterStoredPosition() {
    // A batch covers 102 numbers with both ends counted: 501 + 101 = 602, then 603 to 704 and 705
    // to 806. The fourth would reach 908 and is cut to the group's last article, 900.
    EngineRig rig;
    rig.server.groups["alt.resume"] = FakeNntpServer::makeGroup(400, 900);
    const int id = rig.addGroup(QStringLiteral("alt.resume"), true, 500);
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QVERIFY(waitUntil(
        [&] {
            rig.passWait();
            return rig.sent("GROUP").size() >= 3;
        },
        kWait));
    engine.cbStopNow_Click();
    // The last batch ends at the group's end; once the end is recorded the
    // group is selected again but no overview is asked for.
    const QList<QByteArray> expected = {"XOVER 501-602", "XOVER 603-704", "XOVER 705-806", "XOVER 807-900"};
    QCOMPARE(rig.sent("XOVER"), expected);
    QCOMPARE(rig.sent("GROUP").mid(0, 2), (QList<QByteArray>{"GROUP alt.resume", "GROUP alt.resume"}));
    QList<QByteArray> heads = rig.sent("HEAD");
    // Articles 501 to 900 make 400 headers. The stored article 500 is already done, so its header
    // must not be the first one asked for.
    QCOMPARE(heads.size(), 400);
    QCOMPARE(heads.first(), QByteArray("HEAD 501"));
    QCOMPARE(heads.last(), QByteArray("HEAD 900"));
    QCOMPARE(rig.lastMessageID(id).toInt(), 900);
    QVERIFY(
        rig.view.history[L::lbStatus].contains(QStringLiteral("500 articles in group. Currently on 102.")));
    QVERIFY(rig.view.history[L::lbStatus2].contains(QStringLiteral("Getting headers for alt.resume")));
    QCOMPARE(rig.context().ArticleCount, 500);
    QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::Idle, kWait);
}

// The server no longer has what follows article 120, as its group now starts at 400. The scan must
// begin at 400 and not ask for the numbers 121 to 399. The 51 articles from 400 to 450 fit into
// one batch.
void TestScanEngine::storedPositionBelowFirstArticle() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(400, 450);
    rig.addGroup(QStringLiteral("alt.a"), true, 120);
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.sent("HEAD").isEmpty(), kWait);
    engine.cbStopNow_Click();
    QCOMPARE(rig.sent("XOVER").first(), QByteArray("XOVER 400-450"));
    QCOMPARE(rig.sent("HEAD").first(), QByteArray("HEAD 400"));
}

void TestScanEngine::fullyScannedGroupMovesOn() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(400, 900);
    rig.server.groups["alt.b"] = FakeNntpServer::makeGroup(1, 3);
    rig.addGroup(QStringLiteral("alt.a"), true, 900);
    rig.addGroup(QStringLiteral("alt.b"), true);
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sent("XOVER").size() >= 1, kWait);
    engine.cbStopNow_Click();
    // alt.a is at its end: no overview is asked for it.
    QCOMPARE(rig.server.commands.mid(rig.server.commands.indexOf("GROUP alt.a"), 3),
             (QList<QByteArray>{"GROUP alt.a", "GROUP alt.b", "XOVER 1-3"}));
    QVERIFY(!rig.sent("HEAD").contains("HEAD 900"));
}

// A stored position of 0 belongs to a group not scanned yet. The scan starts at the server's first
// article, 37, not at 1.
void TestScanEngine::newGroupStartsAtFirstArticle() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(37, 40);
    const int id = rig.addGroup(QStringLiteral("alt.a"), true, 0);
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastMessageID(id).toInt(), 40, kWait);
    engine.cbStopNow_Click();
    QCOMPARE(rig.sent("XOVER").first(), QByteArray("XOVER 37-40"));
    QCOMPARE(rig.sent("HEAD").mid(0, 4), (QList<QByteArray>{"HEAD 37", "HEAD 38", "HEAD 39", "HEAD 40"}));
}

void TestScanEngine::overviewLineDecoding_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("articleNo");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("lines");
    // -1: the line is read and its header asked for; otherwise the line
    // cannot be read and is passed over, leaving this stored position.
    QTest::addColumn<qint64>("skippedTo");
    // A full line has eight fields with seven tabs between them: number, subject, author, date,
    // message ID, references, bytes and lines. The expected values cover the four that the test
    // reads back.
    QTest::newRow("full line") << QByteArray("501\tPic (1/2)\ta@b\tdate\t<m@x>\t<r@x>\t12345\t99")
                               << qint64(501) << "Pic (1/2)" << qint64(12345) << qint64(99) << qint64(-1);
    QTest::newRow("fields after the eighth ignored")
        << QByteArray("7\tS\tF\tD\t<m>\t\t10\t2\tXref: news alt.a:7") << qint64(7) << "S" << qint64(10)
        << qint64(2) << qint64(-1);
    // The digits at the front of a number field count and what follows them is dropped: "12x"
    // gives 12, "2.5kB" gives 2 and "3 lines" gives 3. A field that starts without a digit is
    // another matter, as the "no number" row shows.
    QTest::newRow("number fields with text after them")
        << QByteArray("12x\tS\tF\tD\t<m>\t\t2.5kB\t3 lines") << qint64(12) << "S" << qint64(2) << qint64(3)
        << qint64(-1);
    // The byte E9 alone is not valid UTF-8, so the subject has to be read as Latin-1. The next row
    // sends the same letter as the two UTF-8 bytes C3 A9. Both must give the same subject.
    QTest::newRow("Latin-1 subject") << QByteArray("8\tCaf\xe9\tF\tD\t<m>\t\t1\t1") << qint64(8)
                                     << QStringLiteral("Caf\u00e9") << qint64(1) << qint64(1) << qint64(-1);
    QTest::newRow("UTF-8 subject") << QByteArray("8\tCaf\xc3\xa9\tF\tD\t<m>\t\t1\t1") << qint64(8)
                                   << QStringLiteral("Caf\u00e9") << qint64(1) << qint64(1) << qint64(-1);
    QTest::newRow("byte count beyond 32 bits") << QByteArray("9\tS\tF\tD\t<m>\t\t99999999999\t1") << qint64(9)
                                               << "S" << qint64(99999999999) << qint64(1) << qint64(-1);
    QTest::newRow("article number beyond 32 bits")
        << QByteArray("4000000001\tS\tF\tD\t<m>\t\t10\t1") << qint64(4000000001) << "S" << qint64(10)
        << qint64(1) << qint64(-1);
    // The largest value a signed 64-bit integer holds. One more, in a row further down, no longer
    // fits and makes the line unreadable, so the two rows together mark the limit from both sides.
    QTest::newRow("largest 63-bit article number")
        << QByteArray("9223372036854775807\tS\tF\tD\t<m>\t\t10\t1") << qint64(9223372036854775807) << "S"
        << qint64(10) << qint64(1) << qint64(-1);
    // The group is 1 to 1: the batch 1-1 is passed over whole.
    QTest::newRow("no number") << QByteArray("x\tS\tF\tD\t<m>\t\t\t") << qint64(0) << "" << qint64(0)
                               << qint64(0) << qint64(1);
    QTest::newRow("negative number") << QByteArray("-5\tS\tF\tD\t<m>\t\t1\t1") << qint64(0) << "" << qint64(0)
                                     << qint64(0) << qint64(1);
    QTest::newRow("article number beyond 63 bits") << QByteArray("9223372036854775808\tS\tF\tD\t<m>\t\t1\t1")
                                                   << qint64(0) << "" << qint64(0) << qint64(0) << qint64(1);
    // Six tabs instead of seven, so the last field is missing. The expected article number is 1
    // and not 0 because the number was read before the line was given up; the same holds for the
    // row whose byte count is too large.
    QTest::newRow("too few tabs") << QByteArray("1\tS\tF\tD\t<m>\t\t1") << qint64(1) << "" << qint64(0)
                                  << qint64(0) << qint64(1);
    QTest::newRow("byte count beyond 63 bits") << QByteArray("1\tS\tF\tD\t<m>\t\t99999999999999999999\t1")
                                               << qint64(1) << "" << qint64(0) << qint64(0) << qint64(1);
}

// Each line is served as the one overview line of the group 1 to 1; the
// engine decodes it before asking for the header. A line that cannot be
// read is passed over on the same connection, and counted.
void TestScanEngine::overviewLineDecoding() {
    QFETCH(QByteArray, line);
    QFETCH(qint64, articleNo);
    QFETCH(QString, subject);
    QFETCH(qint64, bytes);
    QFETCH(qint64, lines);
    QFETCH(qint64, skippedTo);
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 1);
    // The XOVER answer holds the test line alone, followed by the closing dot. HEAD gets no
    // answer, which keeps the engine at this article, so its decoded entry can be looked at
    // without a race against the next one.
    rig.server.script = [line](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command.startsWith("XOVER"))
            return FakeReply{"224 data\r\n" + line + "\r\n.\r\n", After::Stay, 0, 0};
        if (command.startsWith("HEAD"))
            return FakeReply{"", After::Silence, 0, 0};
        return std::nullopt;
    };
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    // For an unreadable line the wait is on the skip counter, since no header request will come.
    // The stored position must then be 1, the end of the batch 1-1: otherwise the next round would
    // ask for the same line again.
    if (skippedTo >= 0) {
        QVERIFY(waitUntil([&] { return rig.context().ArticlesSkipped >= 1; }, kWait));
        QCOMPARE(rig.context().Current.ArticleNo, articleNo);
        QCOMPARE(rig.lastMessageID(id).toLongLong(), skippedTo);
        QVERIFY(waitUntil(
            [&] {
                rig.passWait();
                return rig.sent("GROUP").size() >= 2;
            },
            kWait));
        engine.cbStopNow_Click();
        QVERIFY(rig.sent("HEAD").isEmpty());
        QCOMPARE(rig.sent("XOVER").size(), 1); // the next rounds find the group at its end
        QCOMPARE(rig.context().ArticlesSkipped, 1);
        QVERIFY(rig.env.messages().informations.isEmpty());
        QVERIFY(rig.view.errBox.isEmpty());
        QCOMPARE(rig.server.connectionCount(), 1);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent("HEAD").size(), 1, kWait);
    const OverviewEntry& entry = rig.context().Current;
    QCOMPARE(entry.ArticleNo, articleNo);
    QCOMPARE(entry.Subject, subject);
    QCOMPARE(entry.Bytes, bytes);
    QCOMPARE(entry.Lines, lines);
    // The header is asked for by the number in the line, even where that lies outside the served
    // group of one article. In the row with the 63-bit limit this shows that the number reaches
    // the command unshortened.
    QCOMPARE(rig.sent("HEAD").first(), "HEAD " + QByteArray::number(articleNo));
    QCOMPARE(rig.context().ArticlesSkipped, 0);
}

// Five counted files in group A, then B, then A again from where it stopped:
// the rest of A's first batch is taken from the batch kept on the connection
// when A comes round, with no overview asked for again.
void TestScanEngine::rotationInTheMiddleOfABatch() {
    // With five files per visit and 20 articles per group, the first change of group falls inside
    // the batch 1-20. Two overviews for four visits show that alt.a's second visit used the lines
    // it already had.
    EngineRig rig;
    const auto [a, b] = twoGroupsCycledEveryFive(rig);
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    QVERIFY(scanUntilAltBComesRoundAgain(rig, posts));
    QCOMPARE(rig.sent("GROUP").mid(0, 4),
             (QList<QByteArray>{"GROUP alt.a", "GROUP alt.b", "GROUP alt.a", "GROUP alt.b"}));
    QCOMPARE(rig.sent("XOVER"), (QList<QByteArray>{"XOVER 1-20", "XOVER 1-20"}));
    // Headers 1 to 5 of alt.a, 1 to 5 of alt.b, then 6 of alt.a. The list has no group names, so
    // the eleventh entry tells the story: a 1 there would mean that alt.a had started over.
    QCOMPARE(posts.headersSeen.mid(0, 11), (QList<qint64>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6}));
    // A lower limit rather than an exact number, because the stop may come at a different point of
    // the later visit from run to run.
    QVERIFY(rig.lastMessageID(a).toInt() >= 5);
}

// A file still being made holds its article's group position before it,
// whatever the scan records past it; back at the group, the scan goes on
// from where it got, and the position catches up once nothing holds it.
void TestScanEngine::aHeldArticleKeepsTheStoredPositionBeforeIt() {
    EngineRig rig;
    const auto [a, b] = twoGroupsCycledEveryFive(rig);
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    ScanEngine& engine = *rig.engine;
    // The numbers are matched in whichever group is being scanned, so 3 and 4 are held twice. The
    // list fills in scan order: alt.a's 3 and 4, then alt.b's 3 and 4, which is what the indexes
    // below rely on.
    posts.toHold = {3, 4};
    QVERIFY(scanUntilAltBComesRoundAgain(rig, posts));
    QCOMPARE(posts.headersSeen.mid(0, 11), (QList<qint64>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6}));
    QCOMPARE(posts.held.size(), 4); // 3 and 4 of each group
    // Articles up to 5 and beyond have been gone through, yet the position must stop at 2, just
    // before the first held article. With a higher number stored, a run that ended now would not
    // come back for article 3.
    QCOMPARE(rig.lastMessageID(a).toInt(), 2);
    QCOMPARE(rig.lastMessageID(b).toInt(), 2);
    engine.releaseArticle(posts.held[1]); // alt.a's 4; its 3 is still held
    QCOMPARE(rig.lastMessageID(a).toInt(), 2);
    engine.releaseArticle(posts.held[0]);
    // With the last hold gone the position jumps past 3 and 4 to the furthest article recorded, 6
    // or later, instead of moving on by one.
    QVERIFY(rig.lastMessageID(a).toInt() >= 6);
    engine.releaseArticle(posts.held[2]);
    // Released in ascending order, alt.b goes to 3 first, since 4 is still held. For alt.a the
    // higher one was released first and nothing moved. Both orders have to work.
    QCOMPARE(rig.lastMessageID(b).toInt(), 3);
    engine.releaseArticle(posts.held[3]);
    QVERIFY(rig.lastMessageID(b).toInt() >= 5);
}

void TestScanEngine::aPositionResetDuringTheScanStands_data() {
    // The stored position the window writes while the scan is at alt.a's
    // third article, and the headers alt.a's next visit goes through.
    QTest::addColumn<qint64>("movedTo");
    // After a reset to 0 the next visit takes 1 to 5, a full turn of five files. After a move to
    // 18 only 19 and 20 are left of the 20 articles, so that visit is shorter.
    QTest::addColumn<QList<qint64>>("nextVisit");
    QTest::newRow("reset") << qint64(0) << QList<qint64>{1, 2, 3, 4, 5};
    QTest::newRow("clear") << qint64(18) << QList<qint64>{19, 20};
}

// A group reset or cleared in the window during a scan, while an article of
// it is held: the rest of the visit, the held article's release and the
// next visit write nothing over it; the next visit starts where it was set.
void TestScanEngine::aPositionResetDuringTheScanStands() {
    QFETCH(qint64, movedTo);
    QFETCH(QList<qint64>, nextVisit);
    EngineRig rig;
    const auto groups = twoGroupsCycledEveryFive(rig);
    const int a = groups.first, b = groups.second; // captured below
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    ScanEngine& engine = *rig.engine;
    posts.toHold = {2};
    bool moved = false;
    QVariantList storedAtB; // alt.a's, when alt.b begins, and after alt.a's 2 is released
    // The hook runs inside the scan, as a header is handed over. It stands in for the window
    // writing to the database at a known point: alt.a is at article 3 and article 2 is already
    // held.
    posts.onHeader = [&](qint64 article) {
        // The flag limits the write to the first visit. In the reset row alt.a comes to article 3
        // again on its next visit, and a second write there would undo the progress that the test
        // checks at the end.
        if (engine.groupId() == a && article == 3 && !moved) {
            RecordTables::setLastMessageID(rig.app.AppDatabase, a, movedTo);
            moved = true;
        }
        // The first header of alt.b means that alt.a's visit is over. The position is read before
        // and after the release, so an overwrite by the end of the visit can be told from one by
        // the release.
        if (engine.groupId() == b && storedAtB.isEmpty()) {
            storedAtB << rig.lastMessageID(a);
            engine.releaseArticle(posts.held.first());
            storedAtB << rig.lastMessageID(a);
        }
    };
    posts.fetchArticles = false;
    engine.Scan_Click();
    QVERIFY(QTest::qWaitFor([&] { return rig.sent("GROUP").size() >= 4; }, kWait));
    engine.cbStopNow_Click();
    QVERIFY(moved);
    QCOMPARE(storedAtB, (QVariantList{movedTo, movedTo}));
    // The first ten headers are alt.a's 1 to 5 and alt.b's 1 to 5, so the entries from index 10 on
    // belong to alt.a's second visit.
    QCOMPARE(posts.headersSeen.mid(10, nextVisit.size()), nextVisit);
    // The list still contains the article released inside the hook, so that one is released a
    // second time here. The final position must come out as the last article of the second visit
    // all the same: 5 after the reset, 20 after the clear.
    for (const PostScan::HeldArticle& held : posts.held)
        engine.releaseArticle(held);
    QCOMPARE(rig.lastMessageID(a).toLongLong(), nextVisit.last());
    qInfo("case | group %s during a scan | the stored position set to %lld while the scan is at article 3 of "
          "alt.a, with article 2 held | none: the window's own message | the rest of the visit and the held "
          "article's release keep %lld; the next visit starts at %lld",
          QTest::currentDataTag(), movedTo, movedTo, nextVisit.first());
}

// An article tried again by a later run whose file is still being made
// keeps its row of table Retry until the file is released, and never moves
// the stored position back.
void TestScanEngine::aHeldArticleTriedAgainKeepsItsRetryRow() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 5);
    // The connection is closed when article 2 is asked for, so the first run cannot fetch it and
    // notes it for a later run. The others are served as usual, and the position still reaches 5.
    rig.server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command == "ARTICLE 2")
            return FakeReply{"", FakeReply::After::Close, 0, 0};
        return std::nullopt;
    };
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    // Without a result row the count is -1, so a query that yields nothing cannot pass for an
    // empty table, which is one of the expected results.
    auto rows = [&] {
        QSqlQuery count = Database::run(rig.app.AppDatabase, QStringLiteral("SELECT count(*) FROM Retry"));
        return count.next() ? count.value(0).toInt() : -1;
    };
    // One whole run: scan, pass the rests until the goal is reached, stop, wait for Idle. The wait
    // for Idle stands before the "reached" flag in the expression, so the run is brought to its
    // end even when the goal was missed. The engine is looked up through the rig at each call, so
    // the second call uses the second engine.
    auto run = [&](const std::function<bool()>& done) {
        rig.engine->Scan_Click();
        const bool reached = waitUntil([&] {
            rig.passWait();
            return done();
        });
        rig.engine->cbStopNow_Click();
        return waitUntil([&] { return rig.context().State == SessionState::Idle; }) && reached;
    };
    rig.makeEngineWith<FetchingHandler>();
    QVERIFY(run([&] { return rig.lastMessageID(id).toInt() == 5; }));
    QCOMPARE(rows(), 1);

    // Without a script the server now delivers article 2. The new engine starts with nothing in
    // memory, so what it knows of the failed article comes from the Retry table.
    rig.server.script = nullptr;
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    posts.toHold = {2};
    QVERIFY(run([&] { return posts.articlesReceived.contains(2); }));
    // Article 2 is the one article fetched in this run: the stored position is 5, the group's
    // last, so there is nothing new to fetch beside the retry.
    QCOMPARE(posts.articlesReceived, QList<qint64>{2});
    // The article has arrived, but its file is held, so its row must stay: should the program end
    // now, a later run could still try it again. The release below removes the row and leaves the
    // position at 5 instead of setting it to 2.
    QCOMPARE(rows(), 1);
    QCOMPARE(rig.lastMessageID(id).toInt(), 5);
    rig.engine->releaseArticle(posts.held.at(0));
    QCOMPARE(rows(), 0);
    QCOMPARE(rig.lastMessageID(id).toInt(), 5);
}

void TestScanEngine::groupWalk_data() {
    // Rows as name/on pairs ("+" on, "-" off); the walk starts on row start
    // and must visit the rows listed, one walk each.
    QTest::addColumn<QByteArrayList>("rows");
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("visits");
    // Rows with these two names are passed over whether they are switched on or not. The walk goes
    // by the name itself, which is why the cases need no news server that knows the groups.
    const QByteArray nsg = "No such group: alt.gone";
    const QByteArray missing = "News group must be filled in.";
    QTest::newRow("disabled row passed over") << QByteArrayList{"A+", "B-", "C+"} << 0 << QList<int>{2, 0, 2};
    // From row 1 the next row is the marked one, and it is the last. The walk skips it, wraps to
    // row 0 and from there reaches row 1.
    QTest::newRow("No such group as last row wraps to first")
        << QByteArrayList{"A+", "B+", nsg + "+"} << 1 << QList<int>{0, 1};
    // With no row to go to, the walk has to end on the row where it began instead of circling for
    // ever. The case asks for two walks to see that the second one ends there too.
    QTest::newRow("No such group current, nothing else enabled")
        << QByteArrayList{"A-", nsg + "-", "C-"} << 1 << QList<int>{1, 1};
    QTest::newRow("only current enabled") << QByteArrayList{"A+", "B-", "C-"} << 0 << QList<int>{0, 0};
    QTest::newRow("enabled No such group row not tested")
        << QByteArrayList{"A+", nsg + "+", "C-"} << 0 << QList<int>{0};
    QTest::newRow("row without a name not tested")
        << QByteArrayList{"A+", missing + "+", "C+"} << 0 << QList<int>{2, 0};
    QTest::newRow("No such group then row without a name")
        << QByteArrayList{"A+", nsg + "+", missing + "+", "D+"} << 0 << QList<int>{3, 0};
    QTest::newRow("single disabled row") << QByteArrayList{"A-"} << 0 << QList<int>{0};
    QTest::newRow("start disabled, walk finds enabled")
        << QByteArrayList{"A+", "B-", "C-"} << 1 << QList<int>{0, 0};
}

void TestScanEngine::groupWalk() {
    QFETCH(QByteArrayList, rows);
    QFETCH(int, start);
    QFETCH(QList<int>, visits);
    EngineRig rig;
    // The last character of a row's text is the on/off sign; the rest is the name.
    for (const QByteArray& row : rows)
        rig.addGroup(QString::fromUtf8(row.chopped(1)), row.endsWith('+'));
    ScanEngine& engine = rig.makeEngine();
    rig.site->setCurrentIndex(start);
    QList<int> visited;
    // The number of walks is the length of the expected list. Each walk goes on from the row where
    // the one before it ended, and the grid's selection must follow the current row every time.
    for (int i = 0; i < visits.size(); ++i) {
        engine.GoToNextGroup();
        visited << rig.site->currentIndex();
        QCOMPARE(rig.view.selectedRow, rig.site->currentIndex());
    }
    QCOMPARE(visited, visits);
    QVERIFY(rig.env.messages().informations.isEmpty());
    QCOMPARE(rig.view.label(L::lbStatus2), QStringLiteral("Not downloading."));
    QCOMPARE(rig.view.label(L::lbBytes), QStringLiteral("0"));
}

// The server falls silent on the header of article 2 at 15:07:09; the
// status line counts down from the 31st second and the engine reconnects
// after the two minutes, fetching article 2 again.
void TestScanEngine::aHoleCostsOneCommand_data() {
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QList<QByteArray>>("commands");
    // RFC 3977 6.2: no article with that number, so no header either.
    QTest::newRow("423: no article with that number")
        << QByteArray("423 no such article number in this group") << QList<QByteArray>{"ARTICLE 5"};
    // A body taken down while its header stays: the header is still had.
    QTest::newRow("430: the body gone")
        << QByteArray("430 no such article") << QList<QByteArray>{"ARTICLE 5", "HEAD 5"};
}

// Article 5 is listed in the overview but the server refuses it when the
// client, reading whole articles ahead, asks for it.
void TestScanEngine::aHoleCostsOneCommand() {
    QFETCH(QByteArray, refusal);
    QFETCH(QList<QByteArray>, commands);
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 10);
    rig.server.script = [refusal](const QByteArray& command, int) -> std::optional<FakeReply> {
        // ARTICLE 5 is refused in both cases. HEAD 5 is refused just for the 423, where the
        // article does not exist; for the 430 it is left to the server, which still has the
        // header.
        if (command == "ARTICLE 5" || (command == "HEAD 5" && refusal.startsWith("423")))
            return FakeReply::line(refusal);
        return std::nullopt;
    };
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    // The hint makes the client ask ahead for whole articles instead of headers, so the refusal
    // meets an ARTICLE command sent before the engine has come to article 5.
    posts.hintWhole = true;
    rig.engine->Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastMessageID(id).toInt(), 10, kWait);
    rig.engine->cbStopNow_Click();
    QList<QByteArray> forFive;
    for (const QByteArray& command : rig.server.commands) {
        // The space before the 5 matters: it picks commands whose last word is exactly 5. An
        // overview range such as 1-10 is not caught either.
        if (command.endsWith(" 5"))
            forFive << command;
    }
    QCOMPARE(forFive, commands);
    // Article 5 is absent and the rest are there in order, and the stored position still reached
    // 10. A hole must neither stop the scan nor leave a message behind.
    QCOMPARE(posts.articlesReceived, (QList<qint64>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
    QCOMPARE(rig.view.errBox, QStringList());
}

void TestScanEngine::anEmptyEndIsNotAskedForAgain_data() {
    QTest::addColumn<qint64>("arrives"); // after the second round (0: none)
    QTest::addColumn<QList<QByteArray>>("askedThen");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<QList<QByteArray>>("askedAfterRestart");
    // The batches start at the stored position plus one: from 300 that gives 301 to 402 and 403 to
    // 500. With article 450 recorded, 451 to 500 is left for a new run; with 501, the new last
    // article, nothing is left and no overview is asked for.
    QTest::newRow("nothing comes") << qint64(0) << QList<QByteArray>{} << qint64(300)
                                   << QList<QByteArray>{"XOVER 301-402", "XOVER 403-500"};
    QTest::newRow("an article comes inside the empty end")
        << qint64(450) << QList<QByteArray>{"XOVER 301-402", "XOVER 403-500"} << qint64(450)
        << QList<QByteArray>{"XOVER 451-500"};
    QTest::newRow("an article comes after it")
        << qint64(501) << QList<QByteArray>{"XOVER 301-402", "XOVER 403-501"} << qint64(501)
        << QList<QByteArray>{};
}

// The server numbers the group up to 500 but its overview ends at 300
// (301-500 cancelled, or not in the overview yet). The empty end is asked
// for once, not again each round while the server's GROUP answer stays the
// same; the stored position stays at 300, so an article that comes there
// later is found, and a new run asks once more.
void TestScanEngine::anEmptyEndIsNotAskedForAgain() {
    QFETCH(qint64, arrives);
    QFETCH(QList<QByteArray>, askedThen);
    QFETCH(qint64, position);
    QFETCH(QList<QByteArray>, askedAfterRestart);
    EngineRig rig;
    FakeGroup group = FakeNntpServer::makeGroup(1, 300);
    // The last number is raised by hand while the articles end at 300, so the server announces 200
    // numbers for which its overview has no lines.
    group.last = 500;
    rig.server.groups["alt.a"] = group;
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    // Until round n is over and the rest after it has begun.
    auto roundsDone = [&](qsizetype rounds) {
        return waitUntil(
            [&] {
                if (rig.sent("GROUP").size() < rounds)
                    rig.passWait();
                return rig.sent("GROUP").size() >= rounds && rig.engine->idleWaiting();
            },
            kWait);
    };
    rig.makeEngine().Scan_Click();
    QVERIFY(roundsDone(3));
    const QList<QByteArray> firstRound = {"XOVER 1-102", "XOVER 103-204", "XOVER 205-306", "XOVER 307-408",
                                          "XOVER 409-500"};
    // Three rounds have run, but the list holds the batches of one. The batch 205-306 straddles
    // the last article, and the two after it come back empty.
    QCOMPARE(rig.sent("XOVER"), firstRound);
    // The position stays at the last article that exists, not at the end of the empty range; that
    // is what makes a late arrival at 450 reachable.
    QCOMPARE(rig.lastMessageID(id).toInt(), 300);

    if (arrives > 0) {
        FakeGroup& served = rig.server.groups["alt.a"];
        FakeArticle article;
        article.number = arrives;
        article.subject = "Late";
        article.body = "late\r\n";
        served.articles.push_back(article);
        // An arrival at 450 leaves the group's last number at 500, while one at 501 raises it. The
        // first case therefore checks that an article is noticed although the end of the group has
        // not moved.
        served.last = std::max<std::int64_t>(served.last, arrives);
    }
    QVERIFY(roundsDone(5));
    QCOMPARE(rig.sent("XOVER"), firstRound + askedThen);
    QCOMPARE(rig.lastMessageID(id).toLongLong(), position);

    rig.engine->cbStopNow_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::Idle, kWait);
    const qsizetype before = rig.sent("XOVER").size();
    const qsizetype groupsBefore = rig.sent("GROUP").size();
    // A new engine on the same rig. The command log goes on from the earlier run, so the counts
    // taken before it are used to cut off the old part.
    rig.makeEngine().Scan_Click();
    QVERIFY(roundsDone(groupsBefore + 2));
    QCOMPARE(rig.sent("XOVER").mid(before), askedAfterRestart);
    QCOMPARE(rig.lastMessageID(id).toLongLong(), position);
    QCOMPARE(rig.view.errBox, QStringList());
}

void TestScanEngine::watchdogCountdownAndReconnect() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    rig.silenceOn("HEAD 2");
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    FakeClock& clock = rig.env.clock();
    // A fixed afternoon time makes the message predictable: 15:07:09 appears as 3:07:09. It is set
    // before the scan, so the time of the last response falls on it.
    clock.set(QDateTime(QDate(2026, 12, 20), QTime(15, 7, 9)));
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sent("HEAD").contains("HEAD 2"), kWait);
    // HEAD 2 may go out before article 1 is recorded (headers are read ahead).
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastMessageID(id).toInt(), 1, kWait);
    // A value put in by hand, so that the later "0" proves that the watchdog cleared the label.
    // Without it the label might have been 0 already.
    rig.view.setLabelText(L::lbThroughput, QStringLiteral("12.5"));

    // The clock moves in steps through the 120 seconds allowed. After 30 s nothing is said; after
    // 31 s there are 89 left, shown as 1:29; after 111 s there are 9 left, shown as 0:09. At
    // exactly 120 s the client is still the first one, and at 121 s it is replaced.
    clock.advanceSeconds(30);
    engine.Timer_Timer();
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("Status: Downloading..."));
    clock.advanceSeconds(1);
    engine.Timer_Timer();
    QCOMPARE(rig.view.label(L::lbTimer),
             QStringLiteral("No response since 3:07:09. Will try to reconnect in: 1:29."));
    QCOMPARE(rig.view.label(L::lbThroughput), QStringLiteral("0"));
    clock.advanceSeconds(80);
    engine.Timer_Timer();
    QCOMPARE(rig.view.label(L::lbTimer),
             QStringLiteral("No response since 3:07:09. Will try to reconnect in: 0:09."));
    clock.advanceSeconds(9);
    engine.Timer_Timer();
    QCOMPARE(rig.context().ClientIndex, std::int16_t(1)); // at the deadline, not yet past it
    clock.advanceSeconds(1);
    engine.Timer_Timer();
    QCOMPARE(rig.view.label(L::lbTimer),
             QStringLiteral("No response after 2 minutes. Will try to reconnect..."));
    QCOMPARE(rig.context().ClientIndex, std::int16_t(2));
    QCOMPARE(rig.context().State, SessionState::AwaitConnect);
    QVERIFY(rig.context().AwaitingResponse);
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastMessageID(id).toInt(), 3, kWait);
    // The second HEAD 2 comes from the new connection. Article 1 was recorded before the silence,
    // so the engine takes up the work at article 2.
    QCOMPARE(rig.sent("HEAD").count("HEAD 2"), 2);
    QCOMPARE(rig.server.connectionCount(), 2);
    // The group is at its end: the engine rests before the next round.
    QTRY_VERIFY_WITH_TIMEOUT(engine.idleWaiting(), kWait);
    engine.Timer_Timer();
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("No new posts. Next check in 1:00"));
}

void TestScanEngine::elevenReconnectionsCycleTheIndex() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 1);
    rig.addGroup(QStringLiteral("alt.a"));
    ScanEngine& engine = rig.makeEngine();
    // The number of client objects is compared after each reconnection. No event loop runs inside
    // the loop, so the old client must be gone by the time Reconnect returns; one left for later
    // deletion would raise the count.
    const int live = NewsClient::liveInstances();
    QList<int> indexes;
    for (int i = 0; i < 11; ++i) {
        engine.Reconnect();
        indexes << rig.context().ClientIndex;
        QCOMPARE(NewsClient::liveInstances(), live);
        QCOMPARE(engine.client().index(), int(rig.context().ClientIndex));
    }
    // The index counts from 2 up to 10 and starts again at 1, not at 0. The client's own index has
    // to agree with the one in the context at each step.
    QCOMPARE(indexes, (QList<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2}));
    QCOMPARE(rig.view.label(L::lbBytes), QStringLiteral("0"));
    QCOMPARE(rig.context().State, SessionState::AwaitConnect);
}

namespace {

// Serves every ARTICLE slowly: 64 bytes every 5 ms.
void slowArticles(EngineRig& rig, int firstToLast) {
    // A body has 60 lines of 62 bytes, 3720 bytes in all. In pieces of 64 bytes every 5 ms that
    // takes roughly 0.3 s, long enough for a test to catch the engine in the middle of an article
    // and click a button.
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, firstToLast);
    for (FakeArticle& article : rig.server.groups["alt.a"].articles) {
        article.body.clear();
        for (int i = 0; i < 60; ++i)
            article.body += QByteArray(60, 'a' + i % 26) + "\r\n";
    }
    // The script keeps a pointer and looks the group up at each command. Changes that a test makes
    // to the articles after this call are therefore seen, and the pointer stays good because the
    // server belongs to the same rig as the script.
    FakeNntpServer* server = &rig.server;
    rig.server.script = [server](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (!command.startsWith("ARTICLE"))
            return std::nullopt;
        // Skips the eight characters of "ARTICLE " to get at the number. An unknown number leaves
        // the body empty, and the reply is still a 220.
        const int n = command.mid(8).toInt();
        QByteArray body;
        for (const FakeArticle& article : server->groups["alt.a"].articles) {
            if (article.number == n)
                body = article.body;
        }
        return FakeReply{"220 " + QByteArray::number(n) + " <" + QByteArray::number(n) +
                             "@fake.example>\r\nSubject: s\r\n\r\n" + body + ".\r\n",
                         After::Stay, 64, 5};
    };
}

} // namespace

void TestScanEngine::stopLaterDuringDownload() {
    EngineRig rig;
    slowArticles(rig, 5);
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    ScanEngine& engine = *rig.engine;
    engine.Scan_Click();
    // The click has to fall while an article is on its way. Stopping later then lets that article
    // finish, while the buttons and the label change at once.
    QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::AwaitArticle, kWait);
    engine.cbStopLater_Click();
    QVERIFY(!rig.view.timerOn(ScanTimerId::Timer));
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("Will stop after the current file is downloaded."));
    QVERIFY(!rig.view.isVisible(C::cbStopLater));
    QVERIFY(rig.view.isVisible(C::cbDontStop));
    QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::Idle, kWait);
    QCOMPARE(posts.articlesReceived, QList<qint64>{1});
    QCOMPARE(rig.lastMessageID(id).toInt(), 1);
    // From the first ARTICLE to the end of the log there are just two commands, so no request for
    // article 2 went out before the goodbye. Article 1 is recorded, so a later run starts after
    // it.
    QCOMPARE(rig.server.commands.mid(rig.server.commands.indexOf("ARTICLE 1")),
             (QList<QByteArray>{"ARTICLE 1", "QUIT"}));
    QVERIFY(!rig.app.Scanning);
    QVERIFY(rig.view.isEnabled(C::Scan));
    QVERIFY(rig.view.isVisible(C::cbStopLater));
    QVERIFY(!rig.view.isVisible(C::cbDontStop));
}

void TestScanEngine::dontStopCancelsStopLater() {
    EngineRig rig;
    slowArticles(rig, 3);
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    ScanEngine& engine = *rig.engine;
    engine.Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::AwaitArticle, kWait);
    // Both clicks come without the event loop running between them, so the article is still
    // arriving when the stop is taken back. The scan must then go on to the last article as if
    // nothing had been clicked.
    engine.cbStopLater_Click();
    engine.cbDontStop_Click();
    QVERIFY(rig.view.timerOn(ScanTimerId::Timer));
    QVERIFY(rig.view.isVisible(C::cbStopLater));
    QVERIFY(!rig.view.isVisible(C::cbDontStop));
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastMessageID(id).toInt(), 3, kWait);
    QCOMPARE(posts.articlesReceived, (QList<qint64>{1, 2, 3}));
    engine.cbStopNow_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::Idle, kWait);
}

void TestScanEngine::stopNowDuringDownload() {
    EngineRig rig;
    slowArticles(rig, 5);
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    ScanEngine& engine = *rig.engine;
    engine.Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::AwaitArticle, kWait);
    engine.cbStopNow_Click();
    // The stop changes the state inside the click, and the run ends a little later in the event
    // loop. The article that was cut off must neither be handed over nor be recorded.
    QCOMPARE(rig.context().State, SessionState::AwaitDisconnect);
    QVERIFY(rig.context().StopNow);
    QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::Idle, kWait);
    QVERIFY(posts.articlesReceived.isEmpty());
    QVERIFY(rig.lastMessageID(id).isNull()); // fetched again by the next run
    // Closed at once: no goodbye waits behind the rest of the article.
    QVERIFY(!rig.server.commands.contains("QUIT"));
    QCOMPARE(rig.view.label(L::lbStatus), QStringLiteral("Not scanning."));
}

// QUIT gets no answer: after the deadline the run ends without a Done, and
// the next Scan works on a fresh client instance. Stopped while the scan
// rests, with no reply on its way, the client says goodbye.
void TestScanEngine::unansweredDisconnectEndsRun() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 2);
    rig.silenceOn("QUIT");
    const int id = rig.addGroup(QStringLiteral("alt.a"));
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    // Two GROUP commands and a resting engine mean that both articles are done and no reply is
    // outstanding. A stop at this point sends QUIT, unlike a stop in the middle of an article.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sent("GROUP").size() >= 2 && engine.idleWaiting(), kWait);
    engine.cbStopNow_Click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.server.commands.contains("QUIT"), kWait);
    // One second past the 120 allowed for an answer, so the next timer tick gives up on the
    // goodbye.
    rig.env.clock().advanceSeconds(121);
    engine.Timer_Timer();
    // The state stays at AwaitDisconnect because no Done arrived to change it. Scanning and
    // AwaitingResponse are what show that the run is over, and the next Scan must start from this
    // state.
    QCOMPARE(rig.context().State, SessionState::AwaitDisconnect);
    QVERIFY(!rig.app.Scanning);
    QVERIFY(!rig.context().AwaitingResponse);
    QVERIFY(!rig.view.timerOn(ScanTimerId::Timer));
    QVERIFY(!rig.view.timerOn(ScanTimerId::ScanTimer));
    QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("Status: Not connected."));
    QCOMPARE(rig.context().ClientIndex, std::int16_t(2));
    QVERIFY(rig.view.isEnabled(C::Scan));

    // The group grows from two articles to four, so that the second run has something to record.
    // Reaching position 4 over a second connection shows that the new client works.
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 4);
    engine.Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastMessageID(id).toInt(), 4, kWait);
    QCOMPARE(rig.server.connectionCount(), 2);
    engine.cbStopNow_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.context().State, SessionState::Idle, kWait);
}

// Each tick counts one second, whatever the clock says: 1 tick gives 00:01, 59 more make 60 and
// 01:00, and another 61 make 121 and 02:01.
void TestScanEngine::scanClock() {
    EngineRig rig;
    ScanEngine& engine = rig.makeEngine();
    engine.ScanTimer_Timer();
    QVERIFY(rig.view.labels.empty()); // not scanning: nothing counts
    rig.app.Scanning = true;
    engine.ScanTimer_Timer();
    QCOMPARE(rig.view.label(L::lbScanTime), QStringLiteral("00:01"));
    for (int i = 0; i < 59; ++i)
        engine.ScanTimer_Timer();
    QCOMPARE(rig.view.label(L::lbScanTime), QStringLiteral("01:00"));
    for (int i = 0; i < 61; ++i)
        engine.ScanTimer_Timer();
    QCOMPARE(rig.view.label(L::lbScanTime), QStringLiteral("02:01"));
}

// The article comes in 64-byte pieces and the clock stands still: from the
// 21st event on every 20th redraws bytes, percent and a throughput taken over
// one second; an overview byte count below the text received shows 100%.
void TestScanEngine::articleProgressAndThroughput() {
    EngineRig rig;
    slowArticles(rig, 2);
    // About 3.8 kB arrive per article. Against 5490 announced bytes the first one stays below 100
    // percent to its end; the second has passed its 100 bytes after two pieces and must be held at
    // 100.
    rig.server.groups["alt.a"].articles[0].overviewBytes = 5490; // more than arrives
    rig.server.groups["alt.a"].articles[1].overviewBytes = 100;  // less than arrives
    rig.addGroup(QStringLiteral("alt.a"));
    FetchingHandler& posts = rig.makeEngineWith<FetchingHandler>();
    ScanEngine& engine = *rig.engine;
    engine.Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(posts.articlesReceived.size(), 2, kWait);
    engine.cbStopNow_Click();

    const QStringList bytes = rig.view.history[L::lbBytes];
    const QStringList rates = rig.view.history[L::lbThroughput];
    QVERIFY(bytes.size() >= 4);
    // A redraw writes the byte label and the throughput together, while a reset writes "0" to the
    // byte label alone. Without the resets the two histories have the same length, so they can be
    // walked side by side below.
    QCOMPARE(rates.size(), bytes.size() - bytes.count(QStringLiteral("0")));
    const QRegularExpression shape(QStringLiteral("^([0-9,]+) - ([0-9]+)%$"));
    double peak = 0;
    int rate = 0;
    bool sawPartial = false;
    bool sawFullOfSecond = false;
    for (const QString& text : bytes) {
        if (text == QStringLiteral("0"))
            continue;
        const QRegularExpressionMatch match = shape.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        const qint64 length = match.captured(1).remove(QLatin1Char(',')).toLongLong();
        const int percent = match.captured(2).toInt();
        if (percent < 100) {
            sawPartial = true;
            // The share is taken of the announced size: 1,280 bytes of 5490 would have to read
            // 23%.
            QCOMPARE(percent, qRound(length * 100.0 / 5490));
        } else if (length < 5490) {
            // A full 100% at fewer than 5490 bytes can only come from the second article, since
            // the first would show a smaller share at that length.
            sawFullOfSecond = true;
        }
        // Kilobits per second with the time taken as one second: 1,280 bytes give 1280 * 8 / 1024
        // = 10.0. The clock does not move in this test, so the value depends on the length alone
        // and can be worked out exactly.
        const double throughput = length * 8.0 / 1024;
        QCOMPARE(rates.at(rate++), ScanFormat::oneDecimal(throughput));
        peak = std::max(peak, throughput);
    }
    QVERIFY(sawPartial);
    QVERIFY(sawFullOfSecond);
    QCOMPARE(rig.context().PeakThroughput, peak);
    QCOMPARE(rig.view.label(L::lbPeakThroughput), ScanFormat::oneDecimal(peak));
}

void TestScanEngine::overviewProgress() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 300);
    rig.server.script = [&rig](const QByteArray& command, int) -> std::optional<FakeReply> {
        // The first batch alone is scripted, and the server handles other commands itself.
        if (!command.startsWith("XOVER 1-"))
            return std::nullopt;
        // 101 lines in one piece, the 102nd in the next.
        QByteArray lines;
        for (int n = 1; n <= 101; ++n)
            lines +=
                FakeNntpServer::overviewLine(rig.server.groups["alt.a"].articles[size_t(n - 1)]) + "\r\n";
        const QByteArray last =
            FakeNntpServer::overviewLine(rig.server.groups["alt.a"].articles[101]) + "\r\n.\r\n";
        const QByteArray data = "224 data\r\n" + lines + last;
        return FakeReply{data, After::Stay, int(data.size() - last.size()), 30};
    };
    // The group keeps its last number, 300, while its list is cut to 102 articles, the size of one
    // batch. The script reads the list when the command arrives, after this cut.
    rig.server.groups["alt.a"].articles.resize(102);
    rig.addGroup(QStringLiteral("alt.a"));
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.sent("HEAD").isEmpty(), kWait);
    engine.cbStopNow_Click();
    const QStringList shown = rig.view.history[L::lbStatus2];
    QVERIFY(shown.contains(QStringLiteral("Downloading headers: 101 - 100%")));
    QVERIFY(shown.contains(QStringLiteral("Downloading headers: 102 - 100%")));
    // Takes the one text shown right after the last progress line. mid() gives an empty list if
    // nothing followed, so the comparison fails cleanly instead of reading past the end.
    QCOMPARE(shown.mid(shown.indexOf(QStringLiteral("Downloading headers: 102 - 100%")) + 1, 1),
             QStringList{QStringLiteral("Got headers.")});
}

// Zero is the special value here: thousands() gives an empty text for it, while percent() and
// oneDecimal() print a figure. percent() takes a fraction, so 50 / 101.0, about 0.495, becomes
// 50%. oneDecimal() rounds and puts in no thousands separator.
void TestScanEngine::formats() {
    QCOMPARE(ScanFormat::thousands(0), QString());
    QCOMPARE(ScanFormat::thousands(999), QStringLiteral("999"));
    QCOMPARE(ScanFormat::thousands(1234567), QStringLiteral("1,234,567"));
    QCOMPARE(ScanFormat::percent(50 / 101.0), QStringLiteral("50%"));
    QCOMPARE(ScanFormat::percent(0), QStringLiteral("0%"));
    QCOMPARE(ScanFormat::percent(1), QStringLiteral("100%"));
    QCOMPARE(ScanFormat::oneDecimal(0), QStringLiteral("0.0"));
    QCOMPARE(ScanFormat::oneDecimal(12345.67), QStringLiteral("12345.7"));
}

void TestScanEngine::asyncErrorTable_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("state"); // where the server falls silent
    QTest::addColumn<bool>("stopNow");
    // Apart from "-", the word "server" stands for the long help text in place of the usual
    // message. Other values are the exact ending of the message, including its trailing space
    // where there is one.
    QTest::addColumn<QString>("suffix"); // "-" for no message at all
    QTest::addColumn<bool>("reconnects");
    QTest::addColumn<bool>("movesOn");
    QTest::addColumn<bool>("skips");
    QTest::addColumn<bool>("endsRun");
    const int header = int(SessionState::AwaitHeader);
    const QString full = QStringLiteral("\nWill try to reconnect.");
    const QString dots = QStringLiteral("\nWill try to reconnect... ");
    const QString invalid = QStringLiteral("\nYou may have entered an invalid newsgroup: alt.a");
    QTest::newRow("20001 while stopping")
        << 20001 << header << true << "-" << false << false << false << false;
    QTest::newRow("20001") << 20001 << header << false << full << true << true << false << false;
    QTest::newRow("-2146808287 closed")
        << NewsError::ServerClosed << header << false << full << true << true << false << false;
    QTest::newRow("-2146808287 while stopping")
        << NewsError::ServerClosed << header << true << "-" << false << false << false << false;
    QTest::newRow("20002 not NNTP") << 20002 << header << false
                                    << QStringLiteral(
                                           "\nThe server's reply does not fit the protocol. This is "
                                           "reported once; the engine will try to reconnect... ")
                                    << true << false << false << false;
    // These numbers share one outcome: a message, then a reconnection in the same group. Their
    // rows are named after the number, since nothing else sets them apart.
    for (int n : {20003, 20004, 20005, 20006, 20007, 20009})
        QTest::addRow("%d", n) << n << header << false << dots << true << false << false << false;
    QTest::newRow("20008") << 20008 << header << false << invalid << false << true << false << false;
    QTest::newRow("-2146808280") << NewsError::InvalidGroup << header << false << invalid << false << true
                                 << false << false;
    // One error number, four meanings, decided by the step it arrives in: while connecting it ends
    // the run, while selecting it points to the group's name, for a header it skips the article
    // without a message, and for an overview it tells the user and reconnects.
    QTest::newRow("-2146808286 connecting") << NewsError::FailureCode << int(SessionState::AwaitConnect)
                                            << false << "server" << false << false << false << true;
    QTest::newRow("-2146808286 selecting group") << NewsError::FailureCode << int(SessionState::AwaitGroup)
                                                 << false << invalid << true << true << false << false;
    QTest::newRow("-2146808286 fetching header")
        << NewsError::FailureCode << header << false << "-" << true << false << true << false;
    QTest::newRow("-2146808286 fetching overview")
        << NewsError::FailureCode << int(SessionState::AwaitOverview) << false << dots << true << false
        << false << false;
    QTest::newRow("-2146808216 while stopping")
        << NewsError::ReadTimeout << header << true << "-" << false << false << false << false;
    QTest::newRow("-2146808216") << NewsError::ReadTimeout << header << false << full << true << false
                                 << false << false;
    QTest::newRow("-2146818234 reset")
        << NewsError::ConnectionReset << header << false << dots << true << false << false << false;
    QTest::newRow("-2146818230 shut down")
        << NewsError::SocketShutDown << header << false << dots << true << false << true << false;
    QTest::newRow("other number") << 10053 << header << false << dots << true << false << true << false;
}

// Groups alt.a (articles 1 to 3) and alt.b; the server falls silent at the
// given step (for the header: on article 2, after article 1 was recorded),
// and the error arrives there.
void TestScanEngine::asyncErrorTable() {
    QFETCH(int, number);
    QFETCH(int, state);
    QFETCH(bool, stopNow);
    QFETCH(QString, suffix);
    QFETCH(bool, reconnects);
    QFETCH(bool, movesOn);
    QFETCH(bool, skips);
    QFETCH(bool, endsRun);
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    rig.server.groups["alt.b"] = FakeNntpServer::makeGroup(1, 3);
    // Picks the command at which the server goes quiet, so that the engine stands in the wanted
    // state when the error is passed in. States not named here fall through to the header case.
    const QByteArray silentOn = state == int(SessionState::AwaitConnect)    ? "(greeting)"
                                : state == int(SessionState::AwaitGroup)    ? "GROUP"
                                : state == int(SessionState::AwaitOverview) ? "XOVER"
                                                                            : "HEAD 2";
    rig.silenceOn(silentOn);
    const int a = rig.addGroup(QStringLiteral("alt.a"));
    rig.addGroup(QStringLiteral("alt.b"));
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.context().State), state, kWait);
    if (state == int(SessionState::AwaitHeader))
        // Headers are read ahead: HEAD 2 can be out while the engine still
        // works on article 1, so wait until it is the article asked for.
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.context().Current.ArticleNo == 2 && rig.context().State == SessionState::AwaitHeader, kWait);
    else
        QTRY_VERIFY_WITH_TIMEOUT(rig.server.commands.size() + (state == int(SessionState::AwaitConnect)) > 0,
                                 kWait);
    // Taken before the error, for the rows that must not touch the position. In the header cases
    // article 1 is already recorded; in the earlier steps nothing has been.
    const QVariant before = rig.lastMessageID(a);
    // The flag is set directly and not through the stop button, which would also begin the
    // disconnection and change the state under test.
    rig.context().StopNow = stopNow;

    // The plain cause, as the engine tells it where the error arrives.
    const QString cause = engine.failureCause(number, QStringLiteral("what the client said"));
    engine.News_AsyncError(1, number, QStringLiteral("what the client said"));

    // The expected message in its order: opening line, the plain cause if there is one, then
    // number and description. The row's ending is added below.
    const QString said = QStringLiteral("Something has gone wrong.\n") +
                         (cause.isEmpty() ? QString() : cause + QLatin1Char('\n')) + QString::number(number) +
                         QStringLiteral(" - what the client said");
    if (suffix == QStringLiteral("-"))
        QVERIFY(rig.view.errBox.isEmpty());
    else if (suffix == QStringLiteral("server"))
        QCOMPARE(rig.view.errBox, QStringList{engine.ServerErrorText(cause)});
    else
        QCOMPARE(rig.view.errBox, QStringList{said + suffix});
    QCOMPARE(rig.context().ClientIndex, std::int16_t(reconnects ? 2 : 1));
    QCOMPARE(rig.site->currentIndex(), movesOn ? 1 : 0);
    // A skip records article 2, the one being waited for, so the next connection goes on with 3.
    // Otherwise the position is unchanged and the article is asked for again.
    QCOMPARE(rig.lastMessageID(a), skips ? QVariant(2) : before);
    QCOMPARE(rig.app.Scanning, !endsRun);
    if (endsRun) {
        QCOMPARE(rig.env.messages().beeps, 1);
        QVERIFY(rig.view.isEnabled(C::Scan));
        QVERIFY(!rig.view.timerOn(ScanTimerId::Timer));
        QVERIFY(!rig.view.timerOn(ScanTimerId::ScanTimer));
        QCOMPARE(rig.view.label(L::lbTimer), QStringLiteral("Status: Not connected."));
        QCOMPARE(rig.context().State, SessionState::AwaitConnect);
    }
    if (reconnects) {
        // The failed connection is gone; the next one is made after the
        // first wait of the back-off, 1 s.
        QCOMPARE(rig.context().State, SessionState::AwaitConnect);
        QVERIFY(engine.reconnectWaiting());
        QCOMPARE(rig.server.connectionCount(), 1);
        rig.env.clock().advanceSeconds(1);
        // The wait is over as soon as the fake clock has moved one second, before the event loop
        // has had a chance to connect.
        QVERIFY(!engine.reconnectWaiting());
        const QByteArray group = movesOn ? "GROUP alt.b" : "GROUP alt.a";
        // The connection numbers run parallel to the command log, so the last index of 2 points at
        // the newest command of the second connection. This wait is needed because, in the rows
        // that stay with alt.a, its GROUP command is already in the log from the first connection.
        QTRY_VERIFY_WITH_TIMEOUT(rig.server.commandConnections.contains(2) &&
                                     rig.server.commands.at(rig.server.commandConnections.lastIndexOf(2)) !=
                                         "",
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sent("GROUP").contains(group) && rig.server.connectionCount() == 2,
                                 kWait);
    }
    QVERIFY(rig.env.messages().informations.isEmpty());
}

// While the first batch of a newly selected group is being fetched, Current
// still holds the previous group's entry: a skip writes nothing.
void TestScanEngine::skipIgnoresEntryOfPreviousGroup() {
    EngineRig rig;
    rig.server.groups["alt.a"] = FakeNntpServer::makeGroup(1, 3);
    rig.server.groups["alt.b"] = FakeNntpServer::makeGroup(1, 3);
    // The counter is shared through a pointer because the script is a stored callable whose copy
    // could not otherwise change it. It counts overviews on the first connection: the first one,
    // alt.a's, is answered, and the second, alt.b's, meets silence. After a reconnection the
    // server answers normally.
    auto xovers = std::make_shared<int>(0);
    rig.server.script = [xovers](const QByteArray& command, int connection) -> std::optional<FakeReply> {
        if (connection == 1 && command.startsWith("XOVER") && ++*xovers == 2)
            return FakeReply{"", After::Silence, 0, 0};
        return std::nullopt;
    };
    const int a = rig.addGroup(QStringLiteral("alt.a"));
    const int b = rig.addGroup(QStringLiteral("alt.b"));
    ScanEngine& engine = rig.makeEngine();
    engine.Scan_Click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.sent("XOVER").size(), 2, kWait);
    QCOMPARE(rig.sent("GROUP").last(), QByteArray("GROUP alt.b"));
    // Article 3 belongs to alt.a while alt.b is already selected. This mismatch is the situation
    // under test, so it is confirmed before the error is sent.
    QCOMPARE(rig.context().Current.ArticleNo, 3);
    // This number skips the current article according to the table above. Here the entry is from
    // the other group, so the skip must not write 3 as alt.b's position: its articles 1 to 3 would
    // then be passed over unread.
    engine.News_AsyncError(1, 10053, QStringLiteral("other"));
    QCOMPARE(rig.lastMessageID(a).toInt(), 3);
    // Read directly after the error, before the engine's reconnection can have fetched something
    // of alt.b. A null value means that no position has been stored for the group.
    QVERIFY(rig.lastMessageID(b).isNull());
}

// Makes a main function with a core application and no window system, which is enough for the
// sockets and timers used here. The moc file is included below because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestScanEngine)
#include "tst_scanengine.moc"
