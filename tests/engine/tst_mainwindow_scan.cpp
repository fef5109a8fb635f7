#include "core/Database.h"
#include "core/SiteData.h"
#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "support/FakeNntpServer.h"
#include "support/TestEnvironment.h"
#include "ui/main/MainWindow.h"
#include "ui/windows/SharedWindows.h"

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
};

void TestMainWindowScan::scanAndStopFromTheWindow() {
    TestEnvironment env;
    AppContext& context = env.context();
    FakeNntpServer server;
    server.groups["alt.window"] = FakeNntpServer::makeGroup(1, 30);
    server.script = [](const QByteArray& command, int) -> std::optional<FakeReply> {
        // The 25th header comes slowly: the run is still on it when it is looked at.
        if (command == "HEAD 25")
            return FakeReply{"221 25 <25@x>\r\nSubject: slow\r\n.\r\n", FakeReply::After::Stay, 1, 100};
        return std::nullopt;
    };
    const QString dir = env.root() + QStringLiteral("/window");
    QDir().mkpath(dir);
    QDir().mkpath(context.AppSettings.PartsDir);
    Database::run(context.AppDatabase,
                  QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                  {QStringLiteral("alt.window"), dir});
    context.AppSettings.NewsServer = server.address();

    SharedWindows shared(env.messages());
    auto* window = new MainWindow(context, shared);
    std::unique_ptr<MainWindow> owner(window);
    window->siteData().refresh();
    window->siteData().moveFirst();
    window->show();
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

QTEST_MAIN(TestMainWindowScan)
#include "tst_mainwindow_scan.moc"
