#include "VisibleWindows.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "core/SiteData.h"
#include "support/TestEnvironment.h"
#include "ui/common/EscRule.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SiteGrid.h"
#include "ui/main/Startup.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

namespace {
struct ChannelValues {
    int on;
    QString name;
    QString dir;
};

QList<ChannelValues> channelRows(const QSqlDatabase& db) {
    QList<ChannelValues> rows;
    QSqlQuery q =
        Database::run(db, QStringLiteral("SELECT \"On\", Name, Save_To_Dir FROM Channel ORDER BY ID"));
    while (q.next())
        rows.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()});
    return rows;
}

void addChannel(const QSqlDatabase& db, int on, const QString& name, const QString& dir) {
    Database::run(db, QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (?, ?, ?)"),
                  {on, name, dir});
}

QRect twipsGeometry(const QWidget* widget) {
    const QRect g = widget->geometry();
    return {g.x() * 15, g.y() * 15, g.width() * 15, g.height() * 15};
}
} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void startValues_data();
    void startValues();
    void dupesShowNotApplicableWhenCheckingIsOff();
    void resizeRules_data();
    void resizeRules();
    void resizeWhileMinimisedChangesNothing();
    void editingAnExistingGroupSwitchesItOnWithTheDefaultDirectory();
    void anEmptyNameIsStoredAsMustBeFilledIn();
    void typingANameOnTheNewRecordRowAddsAGroup();
    void onOffOnNewAndSavedRows();
    void upadateDirOnNewAndSavedRows();
    void deleteNewsgroup();
    void newsServerBox_data();
    void newsServerBox();
    void helpFilesAndTheirFailureMessages();
    void closingStoresThePlaceUnlessMinimised();
    void escEndsTheProgramInCoveredWindowsOnly();
    void errorReportTextForm();
    void fileMenuOpensOneWindowOfEachKind();

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<SharedWindows> m_shared;
    MainWindow* m_window = nullptr;
    void openWindow();
};

void TestMainWindow::init() {
    m_env = std::make_unique<TestEnvironment>();
    m_env->context();
    m_shared = std::make_unique<SharedWindows>(m_env->messages());
}

void TestMainWindow::cleanup() {
    delete m_window;
    m_window = nullptr;
    deleteAllWindows();
    m_shared.reset();
    m_env.reset();
}

void TestMainWindow::openWindow() {
    m_window = new MainWindow(m_env->context(), *m_shared);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestMainWindow::startValues_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    const char* const zeros[] = {"lbBytes",       "lbThroughput", "lbPeakThroughput",
                                 "lbImagesSaved", "lbPartsSaved", "lbMoviesSaved",
                                 "lbBytesSaved",  "lbDupes",      "lbCross"};
    for (const char* zero : zeros)
        QTest::newRow(zero) << QString::fromLatin1(zero) << QStringLiteral("0");
    QTest::newRow("lbStatus") << QStringLiteral("lbStatus") << QStringLiteral("Not scanning.");
    QTest::newRow("lbStatus2") << QStringLiteral("lbStatus2") << QStringLiteral("Not downloading.");
    QTest::newRow("lbPartsLeft") << QStringLiteral("lbPartsLeft") << QString();
    QTest::newRow("lbLastFile") << QStringLiteral("lbLastFile") << QString();
    QTest::newRow("lbTimer") << QStringLiteral("lbTimer") << QStringLiteral("Status: Not Connected");
    QTest::newRow("lbScanTime") << QStringLiteral("lbScanTime") << QStringLiteral("00:00");
}

void TestMainWindow::startValues() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    openWindow();
    QVERIFY2(m_window->label(name), qPrintable(name));
    QCOMPARE(m_window->label(name)->text(), text);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Grabwell"));
    QCOMPARE(m_window->findChild<QLineEdit*>(QStringLiteral("tbNewsServer"))->text(),
             QStringLiteral("Enter your news server here."));
    QVERIFY(!m_window->timer()->isActive());
    QCOMPARE(m_window->timer()->interval(), 1000);
    QVERIFY(m_window->expirePartsTimer()->isActive());
    QCOMPARE(m_window->expirePartsTimer()->interval(), 60000);
}

void TestMainWindow::dupesShowNotApplicableWhenCheckingIsOff() {
    m_env->context().AppSettings.DupeChecking = false;
    m_env->context().AppSettings.CloakedName = QStringLiteral("Picture Tool");
    openWindow();
    QCOMPARE(m_window->label(QStringLiteral("lbDupes"))->text(), QStringLiteral("N/A"));
    QCOMPARE(m_window->label(QStringLiteral("lbImagesSaved"))->text(), QStringLiteral("0"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Picture Tool"));
    QCOMPARE(m_window->findChild<QAction*>(QStringLiteral("mnuAbout"))->text(),
             QStringLiteral("About Picture Tool..."));
    QCOMPARE(m_window->findChild<QAction*>(QStringLiteral("mnuManual"))->text(),
             QStringLiteral("Picture Tool Manual..."));
}

void TestMainWindow::resizeRules_data() {
    QTest::addColumn<QSize>("requestedPx");
    QTest::addColumn<QSize>("expectedOuterTwips");
    QTest::newRow("large") << QSize(900, 700) << QSize(900 * 15 + 120, 0);
    QTest::newRow("below the minimum") << QSize(300, 200) << QSize(9525, 6945);
}

void TestMainWindow::resizeRules() {
    QFETCH(QSize, requestedPx);
    QFETCH(QSize, expectedOuterTwips);
    openWindow();
    m_window->resize(requestedPx);
    QCoreApplication::processEvents();
    const QSize outer = m_window->outerTwips();
    if (expectedOuterTwips.height() == 0) {
        QCOMPARE(outer.width(), expectedOuterTwips.width());
        QVERIFY(outer.height() > 6945);
    } else {
        // Snapped back to the minimum, within one pixel of rounding.
        QVERIFY2(std::abs(outer.width() - expectedOuterTwips.width()) < 15,
                 qPrintable(QString::number(outer.width())));
        QVERIFY2(std::abs(outer.height() - expectedOuterTwips.height()) < 15,
                 qPrintable(QString::number(outer.height())));
    }
    auto frame = [this](const char* name) {
        return twipsGeometry(m_window->findChild<QWidget*>(QString::fromLatin1(name)));
    };
    const int w = outer.width(), h = outer.height();
    const int slack = 15; // one pixel
    const QRect image = frame("ImageFrame");
    QVERIFY(std::abs((image.x() + image.width()) - (w - 250)) <= slack);
    QCOMPARE(image.width(), 4170);
    QCOMPARE(image.y(), 120);
    const QRect stats = frame("StatsFrame");
    QCOMPARE(stats.x(), image.x());
    QCOMPARE(stats.size(), QSize(4170, 2160));
    const QRect host = frame("NewsHostFrame");
    QCOMPARE(host.topLeft(), QPoint(150, 120));
    QCOMPARE(host.height(), 735);
    QVERIFY(std::abs((host.x() + host.width()) - (image.x() - 215)) <= slack);
    const QRect grid = frame("SiteGrid");
    const QRect status = frame("StatusFrame");
    const QRect scan = frame("ScanFrame");
    QCOMPARE(grid.topLeft(), QPoint(150, 990));
    QCOMPARE(grid.width(), host.width());
    QCOMPARE(status.width(), host.width());
    QCOMPARE(scan.width(), host.width());
    QVERIFY(std::abs(scan.y() - (h - 2080)) <= slack);
    QVERIFY(std::abs(status.y() - (scan.y() - 1280)) <= slack);
    QCOMPARE(stats.y(), status.y());
    QVERIFY(std::abs(grid.height() - (status.y() - 990 - 140)) <= slack);
    QVERIFY(std::abs(image.height() - (stats.y() - 120 - 140)) <= slack);
    QVERIFY(std::abs(frame("RightFrame").height() - (image.height() - 600)) <= slack);
    const QRect bar = frame("Picture1");
    QCOMPARE(bar.y() + bar.height(), m_window->centralWidget()->height() * 15);
    QCOMPARE(bar.width(), m_window->centralWidget()->width() * 15);
}

void TestMainWindow::resizeWhileMinimisedChangesNothing() {
    openWindow();
    m_window->resize(900, 700);
    QCoreApplication::processEvents();
    const QRect before = m_window->findChild<QWidget*>(QStringLiteral("ImageFrame"))->geometry();
    m_window->setWindowState(Qt::WindowMinimized);
    m_window->resize(1000, 750);
    QCoreApplication::processEvents();
    QCOMPARE(m_window->findChild<QWidget*>(QStringLiteral("ImageFrame"))->geometry(), before);
}

void TestMainWindow::editingAnExistingGroupSwitchesItOnWithTheDefaultDirectory() {
    AppContext& ctx = m_env->context();
    addChannel(ctx.AppDatabase, 0, QStringLiteral("alt.old"), QStringLiteral("/somewhere"));
    ctx.AppSettings.DownloadPath = QStringLiteral("/home/me/Downloads");
    openWindow();
    SiteGrid& grid = m_window->siteGrid();
    grid.setCurrentRow(0);
    grid.beginEdit(SiteGridModel::ColName);
    QCOMPARE(grid.gridModel().buffer().On.toString(), QStringLiteral("-1"));
    QCOMPARE(grid.gridModel().buffer().Save_To_Dir, QStringLiteral("/home/me/Downloads"));
    grid.commitCell(SiteGridModel::ColName, QStringLiteral("alt.new"));
    QTRY_COMPARE(channelRows(ctx.AppDatabase).value(0).name, QStringLiteral("alt.new"));
    const ChannelValues row = channelRows(ctx.AppDatabase).value(0);
    QCOMPARE(row.on, 1);
    QCOMPARE(row.dir, QStringLiteral("/home/me/Downloads"));
}

void TestMainWindow::anEmptyNameIsStoredAsMustBeFilledIn() {
    AppContext& ctx = m_env->context();
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.a"), QStringLiteral("/a"));
    openWindow();
    SiteGrid& grid = m_window->siteGrid();
    grid.setCurrentRow(0);
    grid.beginEdit(SiteGridModel::ColName);
    grid.commitCell(SiteGridModel::ColName, QString());
    QTRY_COMPARE(channelRows(ctx.AppDatabase).value(0).name, QStringLiteral("News group must be filled in."));
    QCOMPARE(channelRows(ctx.AppDatabase).value(0).on, 0);
    QCOMPARE(channelRows(ctx.AppDatabase).size(), 1);
}

void TestMainWindow::typingANameOnTheNewRecordRowAddsAGroup() {
    AppContext& ctx = m_env->context();
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.first"), QStringLiteral("/a"));
    ctx.AppSettings.DownloadPath = m_env->programDir() + QStringLiteral("/Downloads");
    openWindow();
    SiteGrid& grid = m_window->siteGrid();
    grid.setCurrentRow(1); // the new-record row
    QCOMPARE(grid.addNewState(), 1);
    QVERIFY(m_window->siteData().eof());
    grid.beginEdit(SiteGridModel::ColName);
    grid.commitCell(SiteGridModel::ColName, QStringLiteral("alt.binaries.pictures.o'neil"));
    QTRY_COMPARE(channelRows(ctx.AppDatabase).size(), 2);
    const ChannelValues added = channelRows(ctx.AppDatabase).value(1);
    QCOMPARE(added.name, QStringLiteral("alt.binaries.pictures.o'neil"));
    QCOMPARE(added.on, 1);
    QCOMPARE(added.dir, m_env->programDir() + QStringLiteral("/Downloads"));
    // The data source moved to its last record.
    QCOMPARE(m_window->siteData().currentIndex(), 1);
    QCOMPARE(grid.addNewState(), 0);
}

void TestMainWindow::onOffOnNewAndSavedRows() {
    AppContext& ctx = m_env->context();
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.a"), QStringLiteral("/a"));
    openWindow();
    SiteGrid& grid = m_window->siteGrid();

    grid.setCurrentRow(1);
    m_window->mnuOff_Click();
    QCOMPARE(grid.gridModel().buffer().On.toInt(), 0);
    QCOMPARE(grid.gridModel().index(1, 0).data().toString(), QStringLiteral("Off"));
    QCOMPARE(channelRows(ctx.AppDatabase).size(), 1);
    QCOMPARE(channelRows(ctx.AppDatabase).value(0).on, 1);
    m_window->mnuOn_Click();
    QCOMPARE(grid.gridModel().buffer().On.toInt(), 1);

    grid.setCurrentRow(0);
    m_window->mnuOff_Click();
    QCOMPARE(channelRows(ctx.AppDatabase).value(0).on, 0);
    QCOMPARE(grid.gridModel().index(0, 0).data().toString(), QStringLiteral("Off"));
    m_window->mnuOn_Click();
    QCOMPARE(channelRows(ctx.AppDatabase).value(0).on, 1);
    QVERIFY(m_env->messages().informations.isEmpty());
}

void TestMainWindow::upadateDirOnNewAndSavedRows() {
    AppContext& ctx = m_env->context();
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.a"), QStringLiteral("/a"));
    openWindow();
    SiteGrid& grid = m_window->siteGrid();
    grid.setCurrentRow(0);
    m_window->UpadateDir(QStringLiteral("/srv/pics/"));
    QCOMPARE(channelRows(ctx.AppDatabase).value(0).dir, QStringLiteral("/srv/pics/"));
    grid.setCurrentRow(1);
    m_window->UpadateDir(QStringLiteral("/srv/other/"));
    QCOMPARE(grid.gridModel().buffer().Save_To_Dir, QStringLiteral("/srv/other/"));
    QCOMPARE(channelRows(ctx.AppDatabase).size(), 1);
}

void TestMainWindow::deleteNewsgroup() {
    AppContext& ctx = m_env->context();
    MessageRecorder& messages = m_env->messages();
    openWindow();
    m_window->mnuDeleteNewsGroup_Click();
    QCOMPARE(messages.informations,
             QStringList{QStringLiteral("Please select a newsgroup to delete first.")});
    QVERIFY(messages.questions.isEmpty());

    m_window->siteData().addRow(true, QStringLiteral("alt.keep'me"), QStringLiteral("/a"));
    m_window->siteData().moveFirst();
    messages.clear();
    messages.answers = {false};
    m_window->mnuDeleteNewsGroup_Click();
    QCOMPARE(messages.questions, QStringList{QStringLiteral("Delete alt.keep'me?")});
    QCOMPARE(channelRows(ctx.AppDatabase).size(), 1);
    messages.answers = {true};
    m_window->mnuDeleteNewsGroup_Click();
    QCOMPARE(channelRows(ctx.AppDatabase).size(), 0);
}

void TestMainWindow::newsServerBox_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("message");
    QTest::newRow("placeholder to a name")
        << QStringLiteral("Enter your news server here.") << QStringLiteral("news.a.net") << true << false;
    QTest::newRow("one server to another")
        << QStringLiteral("news.a.net") << QStringLiteral("news.b.net") << true << true;
    QTest::newRow("unchanged") << QStringLiteral("news.a.net") << QStringLiteral("news.a.net") << false
                               << false;
}

void TestMainWindow::newsServerBox() {
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(bool, stored);
    QFETCH(bool, message);
    m_env->context().AppSettings.NewsServer = before;
    openWindow();
    auto* box = m_window->findChild<QLineEdit*>(QStringLiteral("tbNewsServer"));
    m_window->tbNewsServer_GotFocus();
    box->setText(typed);
    m_window->tbNewsServer_LostFocus();
    QCOMPARE(m_env->store().contains(SettingsKey::NewsServer), stored);
    if (stored) {
        QCOMPARE(m_env->store().read(SettingsKey::NewsServer, {}), typed);
        QCOMPARE(m_env->context().AppSettings.NewsServer, typed);
    }
    QCOMPARE(m_env->messages().informations.size(), message ? 1 : 0);
    if (message)
        QVERIFY(m_env->messages().informations.first().startsWith(
            QStringLiteral("Grabwell keeps track of the last post that it downloaded for each newsgroup")));
}

void TestMainWindow::helpFilesAndTheirFailureMessages() {
    m_env->context().AppSettings.CloakedName = QStringLiteral("Cloak");
    openWindow();
    QStringList opened;
    bool succeed = true;
    m_window->setFileOpener([&](const QString& path) {
        opened.append(path);
        return succeed;
    });
    m_window->mnuQuickStart_Click();
    m_window->mnuManual_Click();
    QCOMPARE(opened, (QStringList{m_env->programDir() + QStringLiteral("/QuickStart.txt"),
                                  m_env->programDir() + QStringLiteral("/Manual.txt")}));
    QVERIFY(m_env->messages().informations.isEmpty());
    succeed = false;
    m_window->mnuQuickStart_Click();
    m_window->mnuManual_Click();
    QCOMPARE(m_env->messages().informations,
             (QStringList{
                 QStringLiteral("Sorry, unable to start the text viewer. Please open the QuickStart.txt file "
                                "in your Cloak directory with a word processor program."),
                 QStringLiteral("Sorry, unable to start the text viewer. Please open the Manual.txt file in "
                                "your Grabwell directory with a word processor program.")}));
}

void TestMainWindow::closingStoresThePlaceUnlessMinimised() {
    // A multi-part file that has not grown for 30 days: closing removes it.
    AppContext& ctx = m_env->context();
    QDir().mkpath(ctx.AppSettings.PartsDir);
    const QDateTime old = m_env->clock().now().addDays(-30);
    Database::run(ctx.AppDatabase,
                  QStringLiteral("INSERT INTO Parts VALUES ('stale.txt', ?, ?, 4, 1, 0, 'jpg')"), {old, old});
    QFile part(ctx.AppSettings.PartsDir + QStringLiteral("001stale.txt"));
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.close();
    openWindow();
    m_window->resize(800, 600);
    QCoreApplication::processEvents();
    const QSize outer = m_window->outerTwips();
    m_window->close();
    QSqlQuery left = Database::run(ctx.AppDatabase, QStringLiteral("SELECT count(*) FROM Parts"));
    QVERIFY(left.next());
    QCOMPARE(left.value(0).toInt(), 0);
    QVERIFY(!part.exists());
    QCOMPARE(m_env->store().read(SettingsKey::Width, {}), QString::number(outer.width()));
    QCOMPARE(m_env->store().read(SettingsKey::Height, {}), QString::number(outer.height()));
    QVERIFY(m_env->store().contains(SettingsKey::Top));
    QVERIFY(m_env->store().contains(SettingsKey::Left));
    delete m_window;

    // The stored place is used by the next window, and a minimised close keeps it.
    openWindow();
    QCOMPARE(m_window->outerTwips(), outer);
    m_window->resize(1000, 700);
    m_window->setWindowState(Qt::WindowMinimized);
    m_window->close();
    QCOMPARE(m_env->store().read(SettingsKey::Width, {}), QString::number(outer.width()));
}

void TestMainWindow::escEndsTheProgramInCoveredWindowsOnly() {
    int exits = 0;
    EscRule rule([&] { ++exits; });
    openWindow();
    auto* box = m_window->findChild<QLineEdit*>(QStringLiteral("tbNewsServer"));
    QTest::keyClick(box, Qt::Key_A);
    QCOMPARE(exits, 0);
    QTest::keyClick(box, Qt::Key_Escape);
    QCOMPARE(exits, 1);

    QWidget working; // a progress window is not covered
    working.setObjectName(QStringLiteral("Working"));
    auto* cancel = new QLineEdit(&working);
    working.show();
    QTest::keyClick(cancel, Qt::Key_Escape);
    QCOMPARE(exits, 1);
}

void TestMainWindow::errorReportTextForm() {
    QCOMPARE(errorReportText(QStringLiteral("GotHeader"), 61, QStringLiteral("Disk full")),
             QStringLiteral("GotHeader\n\n61 - Disk full"));
    MessageRecorder recorder;
    const bool ran = trapErrors(recorder, QStringLiteral("Scan_Click"),
                                [] { throw AppError(76, QStringLiteral("Path not found")); });
    QVERIFY(!ran);
    QCOMPARE(recorder.informations, QStringList{QStringLiteral("Scan_Click\n\n76 - Path not found")});
}

void TestMainWindow::fileMenuOpensOneWindowOfEachKind() {
    openWindow();
    const QStringList entries = {QStringLiteral("mnuSettings"), QStringLiteral("mnuDupes"),
                                 QStringLiteral("mnuParts"), QStringLiteral("mnuWebHarvester")};
    for (const QString& entry : entries) {
        auto* action = m_window->findChild<QAction*>(entry);
        QVERIFY2(action && action->isEnabled(), qPrintable(entry));
        action->trigger();
        action->trigger();
    }
    QCOMPARE(visibleWindows<Prefs>(), 1);
    QCOMPARE(visibleWindows<Dupes>(), 1);
    QCOMPARE(visibleWindows<Parts>(), 1);
    QCOMPARE(visibleWindows<WebHarvester>(), 1);
    QCOMPARE(m_window->prefsWindow()->windowTitle(), QStringLiteral("Settings"));
    for (QWidget* window :
         {static_cast<QWidget*>(m_window->prefsWindow()), static_cast<QWidget*>(m_window->dupesWindow()),
          static_cast<QWidget*>(m_window->partsWindow())})
        window->close();
    QVERIFY(m_env->messages().informations.isEmpty());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Startup::applyProgramFont(app);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
