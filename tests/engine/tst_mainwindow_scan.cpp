#include "core/Database.h"
#include "core/MessageLog.h"
#include "core/NewsgroupTable.h"
#include "engine/NewsClient.h"
#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "support/FakeNntpServer.h"
#include "support/TestCertificate.h"
#include "support/TestEnvironment.h"
#include "ui/common/CoalescedLabels.h"
#include "ui/main/MainWindow.h"
#include "ui/windows/MessageLogWindow.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

// The engine as the user drives it from the main window: the buttons, the
// status texts and the controls a run locks.
class TestMainWindowScan final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scanAndStopFromTheWindow();
    void reportDuringScanGoesToMessageWindow();
    void refusedCertificateIsTold();
    void statusFollowsTheArticlesReadAhead();
    void logKeepsEveryMessageInOrder();
    void earlierRunsMessageDoesNotStay();
    void articlesFromTheFillServerAreCounted();
};

namespace {

// A main window over env's context, showing, with one enabled group.
struct WindowRig {
    TestEnvironment env;
    AppContext& context;
    SharedWindows shared;
    std::unique_ptr<MainWindow> window;

    explicit WindowRig(const QString& server, const QStringList& groups = {QStringLiteral("alt.window")},
                       const QString& fillServer = {})
        : context(env.context())
        , shared(env.messages()) {
        const QString dir = env.root() + QStringLiteral("/window");
        QDir().mkpath(dir);
        QDir().mkpath(context.AppSettings.PartsDir);
        for (const QString& group : groups)
            Database::run(context.AppDatabase,
                          QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                          {group, dir});
        context.AppSettings.NewsServer = server;
        context.AppSettings.FillServer = fillServer;
        window = std::make_unique<MainWindow>(context, shared);
        window->newsgroups().refresh();
        window->newsgroups().moveFirst();
        window->show();
    }
    QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QString errBoxText() const { return shared.errBox() ? shared.errBox()->message() : QString(); }
};

} // namespace

void TestMainWindowScan::scanAndStopFromTheWindow() {
    FakeNntpServer server;
    server.groups["alt.window"] = FakeNntpServer::makeGroup(1, 30);
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        // The 25th header comes slowly: the run is still on it when it is looked at.
        if (command == "HEAD 25")
            return FakeReply{"221 25 <25@fake.example>\r\nSubject: slow\r\n.\r\n", FakeReply::After::Stay, 1,
                             100};
        return std::nullopt;
    };
    WindowRig rig(server.address());
    AppContext& context = rig.context;
    SharedWindows& shared = rig.shared;
    MainWindow* window = rig.window.get();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* scan = window->findChild<QPushButton*>(QStringLiteral("Scan"));
    auto* stopNow = window->findChild<QPushButton*>(QStringLiteral("cbStopNow"));
    auto* stopLater = window->findChild<QPushButton*>(QStringLiteral("cbStopLater"));
    auto* dontStop = window->findChild<QPushButton*>(QStringLiteral("cbDontStop"));
    auto* serverBox = window->findChild<QLineEdit*>(QStringLiteral("tbNewsServer"));
    QCOMPARE(serverBox->text(), server.address());
    QVERIFY(!window->timer()->isActive());

    QTest::mouseClick(scan, Qt::LeftButton);
    QVERIFY(context.Scanning);
    QVERIFY(!scan->isEnabled());
    QVERIFY(stopNow->isEnabled());
    QVERIFY(stopLater->isEnabled());
    QVERIFY(!serverBox->isEnabled());
    QVERIFY(!window->fileMenu()->menuAction()->isEnabled());
    QVERIFY(window->timer()->isActive());
    QTRY_COMPARE(window->label(QStringLiteral("lbStatus"))->text(),
                 QStringLiteral("29 articles in group. Currently on 25."));
    QCOMPARE(window->engine().context().State, SessionState::AwaitHeader);

    QTest::mouseClick(stopLater, Qt::LeftButton);
    QVERIFY(dontStop->isVisible());
    QVERIFY(!stopLater->isVisible());
    QVERIFY(!window->timer()->isActive());
    QTRY_COMPARE(window->label(QStringLiteral("lbTimer"))->text(),
                 QStringLiteral("Will stop after the current file is downloaded."));
    QTest::mouseClick(dontStop, Qt::LeftButton);
    QVERIFY(stopLater->isVisible());
    QVERIFY(window->timer()->isActive());

    QTest::mouseClick(stopNow, Qt::LeftButton);
    QTRY_COMPARE(window->label(QStringLiteral("lbStatus"))->text(), QStringLiteral("Not scanning."));
    QVERIFY(!context.Scanning);
    QVERIFY(scan->isEnabled());
    QVERIFY(!stopNow->isEnabled());
    QVERIFY(serverBox->isEnabled());
    QVERIFY(window->fileMenu()->menuAction()->isEnabled());
    QSqlQuery stored =
        Database::run(context.AppDatabase, QStringLiteral("SELECT LastMessageID FROM Channel"));
    QVERIFY(stored.next());
    QCOMPARE(stored.value(0).toInt(), 24);
    QVERIFY(shared.errBox() == nullptr || !shared.errBox()->isVisible());
}

// A report from inside the engine's handlers during a scan goes to the
// message window and the scan is not held up; Stop Now pressed while it
// shows ends the run. Outside a scan the same report is a box with OK.
void TestMainWindowScan::reportDuringScanGoesToMessageWindow() {
    FakeNntpServer server;
    server.groups["alt.window"] = FakeNntpServer::makeGroup(1, 3);
    // The group's row is gone when its GROUP is answered: "Can't find
    // newsgroup in database." from inside News_Done.
    WindowRig rig(server.address());
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    server.script = [&rig](const QByteArray& command, int) -> std::optional<FakeReply> {
        if (command.startsWith("GROUP"))
            Database::run(rig.context.AppDatabase, QStringLiteral("DELETE FROM Channel"));
        return std::nullopt;
    };
    QTest::mouseClick(rig.button("Scan"), Qt::LeftButton);
    QTRY_COMPARE(rig.errBoxText(), QStringLiteral("Can't find newsgroup in database."));
    QVERIFY(rig.shared.errBox()->isVisible());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // No box: the one box with OK is the window's note on a changed server, before the run.
    QVERIFY(!rig.env.messages().informations.contains(QStringLiteral("Can't find newsgroup in database.")));
    QVERIFY(rig.context.Scanning);

    QTest::mouseClick(rig.button("cbStopNow"), Qt::LeftButton);
    QTRY_VERIFY(!rig.context.Scanning);
    QCOMPARE(rig.window->label(QStringLiteral("lbStatus"))->text(), QStringLiteral("Not scanning."));
    QCOMPARE(server.commands.last(), QByteArray("QUIT"));
    QVERIFY(rig.button("Scan")->isEnabled());

    rig.context.messages.information(QStringLiteral("outside a scan"));
    QCOMPARE(rig.env.messages().informations.last(), QStringLiteral("outside a scan"));
    QCOMPARE(rig.errBoxText(), QStringLiteral("Can't find newsgroup in database."));
}

// The window's counter of articles from the fill server: N/A without one,
// then how many it brought.
void TestMainWindowScan::articlesFromTheFillServerAreCounted() {
    {
        WindowRig none(QStringLiteral("127.0.0.1:1"));
        QCOMPARE(none.window->label(QStringLiteral("lbFromFillServer"))->text(), QStringLiteral("N/A"));
    }
    FakeNntpServer server;
    FakeNntpServer fill;
    server.groups["alt.window"] = FakeNntpServer::makeGroup(1, 6);
    fill.groups["alt.window"] = FakeNntpServer::makeGroup(1, 6);
    server.lacking = {2, 5};
    WindowRig rig(server.address(), {QStringLiteral("alt.window")}, fill.address());
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    QLabel* counter = rig.window->label(QStringLiteral("lbFromFillServer"));
    QCOMPARE(counter->text(), QStringLiteral("0"));
    QTest::mouseClick(rig.button("Scan"), Qt::LeftButton);
    QTRY_COMPARE(counter->text(), QStringLiteral("2"));
    QCOMPARE(fill.commandsStartingWith("ARTICLE "),
             (QList<QByteArray>{"ARTICLE <2@fake.example>", "ARTICLE <5@fake.example>"}));
    QTest::mouseClick(rig.button("cbStopNow"), Qt::LeftButton);
    QTRY_VERIFY(!rig.context.Scanning);
}

// nntps:// to a server with a self-signed certificate: the message window
// names the host and what is wrong, the status line says "Not connected".
void TestMainWindowScan::refusedCertificateIsTold() {
    const TestCertificate certificate = TestCertificate::create(QStringLiteral("localhost"));
    QVERIFY(certificate.valid());
    FakeNntpServer server(certificate.certificate, certificate.key);
    server.groups["alt.window"] = FakeNntpServer::makeGroup(1, 3);
    WindowRig rig(QStringLiteral("nntps://localhost:") + QString::number(server.port()));
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    QTest::mouseClick(rig.button("Scan"), Qt::LeftButton);
    QTRY_VERIFY(!rig.context.Scanning);
    const QString told = rig.errBoxText();
    QVERIFY2(told.contains(QStringLiteral("The certificate of localhost was refused: ")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("self-signed")), qPrintable(told));
    // Labels are painted at most ten times a second.
    QTRY_COMPARE(rig.window->label(QStringLiteral("lbTimer"))->text(),
                 QStringLiteral("Status: Not connected."));
    QVERIFY(rig.button("Scan")->isEnabled());
    QVERIFY(server.commands.isEmpty());
    QVERIFY(rig.env.messages().informations.filter(QStringLiteral("certificate")).isEmpty());
}

// A group left for the next after its first file (the groups rotate), while
// the articles after that file were read ahead: the next group's answer
// comes after their replies, some megabytes on a slow line. Meanwhile the
// window says what arrives and at what rate, rather than "Not downloading."
// over a figure that stands still.
void TestMainWindowScan::statusFollowsTheArticlesReadAhead() {
    FakeNntpServer server;
    FakeGroup pictures;
    pictures.first = 1;
    pictures.last = 7;
    const QByteArray line = QByteArray(60, 'M') + "\r\n";
    for (int n = 1; n <= 7; ++n)
        pictures.articles.push_back({n, "picture - p" + QByteArray::number(n) + ".jpg", line.repeated(6000)});
    server.groups["alt.window"] = pictures;
    server.groups["alt.second"] = FakeNntpServer::makeGroup(1, 1);
    // About 200 KB a second: the six articles read ahead take some seconds.
    server.chunkSize = 4096;
    server.chunkDelayMs = 20;
    WindowRig rig(server.address(), {QStringLiteral("alt.window"), QStringLiteral("alt.second")});
    rig.context.AppSettings.RotateGroupsOn = true;
    rig.context.AppSettings.RotateGroupsNo = 1;
    MainWindow* window = rig.window.get();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(rig.button("Scan"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!server.commandsStartingWith("GROUP alt.second").isEmpty(), 20000);
    QCOMPARE(window->engine().context().State, SessionState::AwaitGroup);
    QVERIFY(window->engine().client().readAheadArriving());

    // Three ticks of the window's timer, a second apart on the run's clock,
    // each after more of the articles read ahead came in.
    ScanEngine& engine = window->engine();
    QLabel* throughput = window->label(QStringLiteral("lbThroughput"));
    const QString throughputAtGroup = CoalescedLabels::of(*window).text(throughput);
    for (int tick = 0; tick < 3; ++tick) {
        const qint64 received = engine.client().bytesReceived();
        QTRY_VERIFY(engine.client().bytesReceived() > received);
        rig.env.clock().advanceSeconds(1);
        engine.Timer_Timer();
    }
    QCOMPARE(engine.context().State, SessionState::AwaitGroup);
    QLabel* status2 = window->label(QStringLiteral("lbStatus2"));
    QLabel* rate = window->label(QStringLiteral("lbRate"));
    QTRY_COMPARE(status2->text(), QStringLiteral("Receiving articles read ahead."));
    QVERIFY2(rate->text().endsWith(QStringLiteral(" MB/s")) &&
                 !rate->text().startsWith(QStringLiteral("0.00")),
             qPrintable(rate->text()));
    QTRY_COMPARE(throughput->text(), CoalescedLabels::of(*window).text(throughput));
    QVERIFY2(throughput->text() != throughputAtGroup, qPrintable(throughput->text()));
    QCOMPARE(engine.context().State, SessionState::AwaitGroup);

    QTest::mouseClick(rig.button("cbStopNow"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.context.Scanning, 20000);
}

// Three groups the server lacks, then one it has: the message window shows
// one message after the other, the newest with the count of those before
// it; afterwards the message log, opened from the Help menu, and its file
// hold every one of them, in the order shown, among the status changes.
void TestMainWindowScan::logKeepsEveryMessageInOrder() {
    FakeNntpServer server;
    server.groups["alt.window"] = FakeNntpServer::makeGroup(1, 2);
    WindowRig rig(server.address());
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    const QString dir = rig.env.root() + QStringLiteral("/window");
    for (const char* missing : {"alt.gone.one", "alt.gone.two", "alt.gone.three"})
        Database::run(rig.context.AppDatabase,
                      QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                      {QString::fromLatin1(missing), dir});
    rig.window->newsgroups().refresh();
    rig.window->newsgroups().moveFirst();
    // Every text the message window shows, as it shows it.
    rig.shared.showError(QStringLiteral("made before the run"));
    rig.shared.clearErrors();
    QStringList shown;
    auto* box = rig.shared.errBox()->findChild<QPlainTextEdit*>(QStringLiteral("Msg"));
    connect(box, &QPlainTextEdit::textChanged, this, [&] {
        if (!rig.shared.errBox()->message().isEmpty())
            shown << rig.shared.errBox()->message();
    });

    QTest::mouseClick(rig.button("Scan"), Qt::LeftButton);
    const auto position = [&] {
        QSqlQuery query = Database::run(rig.context.AppDatabase,
                                        QStringLiteral("SELECT LastMessageID FROM Channel WHERE Name = ?"),
                                        {QStringLiteral("alt.window")});
        return query.next() ? query.value(0).toInt() : -1;
    };
    QTRY_COMPARE(position(), 2);
    QTest::mouseClick(rig.button("cbStopNow"), Qt::LeftButton);
    QTRY_VERIFY(!rig.context.Scanning);
    QCOMPARE(shown.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(
            shown.at(i).contains(
                QStringLiteral("alt.gone.") +
                QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}.at(i)),
            qPrintable(shown.at(i)));
    QCOMPARE(rig.shared.errBox()->earlier(), 2);
    QVERIFY2(box->toPlainText().endsWith(QStringLiteral("2 messages came before this one: see Help, "
                                                        "Message Log.")),
             qPrintable(box->toPlainText()));

    auto* open = rig.window->findChild<QAction*>(QStringLiteral("mnuMessageLog"));
    QVERIFY(open && open->isEnabled());
    open->trigger();
    auto* logWindow = rig.window->findChild<MessageLogWindow*>();
    QVERIFY(logWindow && logWindow->isVisible());
    const QStringList lines = logWindow->lines();
    QStringList expected;
    for (const QString& message : shown)
        expected << message.simplified();
    QStringList messagesLogged;
    for (const QString& line : lines) {
        // "yyyy-MM-dd hh:mm:ss " before each text.
        const QString text = line.mid(20);
        if (expected.contains(text))
            messagesLogged << text;
    }
    QCOMPARE(messagesLogged, expected);
    // The status changes are there too, the scan's end last.
    QVERIFY(lines.filter(QStringLiteral("Status: Connecting to ")).size() == 1);
    QVERIFY2(lines.last().endsWith(QStringLiteral("Not scanning.")), qPrintable(lines.join(u'\n')));
    QFile file(rig.window->messageLog().filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), lines.join(u'\n') + u'\n');
}

// "Disk full." from an earlier run is not left standing over a run that
// goes well: the message window closes as the new run starts, and what it
// said stays in the message log.
void TestMainWindowScan::earlierRunsMessageDoesNotStay() {
    FakeNntpServer server;
    server.groups["alt.window"] = FakeNntpServer::makeGroup(1, 2);
    WindowRig rig(server.address());
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    rig.context.Scanning = true;
    rig.context.messages.information(QStringLiteral("Disk full."));
    rig.context.Scanning = false;
    QVERIFY(rig.shared.errBox()->isVisible());
    QCOMPARE(rig.errBoxText(), QStringLiteral("Disk full."));

    QTest::mouseClick(rig.button("Scan"), Qt::LeftButton);
    QVERIFY(rig.context.Scanning);
    QVERIFY(!rig.shared.errBox()->isVisible());
    QTest::mouseClick(rig.button("cbStopNow"), Qt::LeftButton);
    QTRY_VERIFY(!rig.context.Scanning);
    QVERIFY(!rig.shared.errBox()->isVisible());
    QCOMPARE(rig.errBoxText(), QString());
    QCOMPARE(rig.window->messageLog().entries().front().text, QStringLiteral("Disk full."));
}

QTEST_MAIN(TestMainWindowScan)
#include "tst_mainwindow_scan.moc"
