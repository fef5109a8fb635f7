#include "core/Database.h"
#include "core/NewsgroupTable.h"
#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "support/FakeNntpServer.h"
#include "support/TestCertificate.h"
#include "support/TestEnvironment.h"
#include "ui/main/MainWindow.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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
    void articlesFromTheFillServerAreCounted();
};

namespace {

// A main window over env's context, showing, with one enabled group.
struct WindowRig {
    TestEnvironment env;
    AppContext& context;
    SharedWindows shared;
    std::unique_ptr<MainWindow> window;

    explicit WindowRig(const QString& server, const QString& fillServer = {})
        : context(env.context())
        , shared(env.messages()) {
        const QString dir = env.root() + QStringLiteral("/window");
        QDir().mkpath(dir);
        QDir().mkpath(context.AppSettings.PartsDir);
        Database::run(context.AppDatabase,
                      QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                      {QStringLiteral("alt.window"), dir});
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
    WindowRig rig(server.address(), fill.address());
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

QTEST_MAIN(TestMainWindowScan)
#include "tst_mainwindow_scan.moc"
