/*
 * Drives the main window through its real widgets and checks what the user sees and what gets
 * stored. Each test starts with a fresh TestEnvironment and SharedWindows. It puts the settings
 * and Channel rows the window should start with in place, calls openWindow(), and then acts
 * through handlers, menu actions, key presses or mouse clicks. Results are read back from widget
 * texts and geometry, the Channel table, the settings store and the recorded messages. Whatever
 * the window reads at start must therefore be set before openWindow(), and cleanup() takes
 * everything down in the opposite order. main() applies the program font and hands the test object
 * to Qt Test.
 */
#include "VisibleWindows.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "core/NewsgroupTable.h"
#include "support/TestEnvironment.h"
#include "ui/common/EscRule.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NewsgroupGrid.h"
#include "ui/main/Startup.h"
#include "ui/windows/PickDir.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

namespace {
// One Channel row as the tests compare it. The members stand in the order of the SELECT in
// channelRows(), which fills them by position, so the two must change together.
struct ChannelValues {
    int on;
    QString name;
    QString dir;
};

// Reads the whole table afresh on each call, so a test sees what is stored and not what the grid
// holds. Ordering by ID makes value(0) the group added first. Callers use QList::value(), which
// gives a default row (0 and empty strings) when the index is out of range, so a missing row fails
// a comparison instead of crashing. "On" is quoted because it is an SQL keyword.
QList<ChannelValues> channelRows(const QSqlDatabase& db) {
    QList<ChannelValues> rows;
    QSqlQuery q =
        Database::run(db, QStringLiteral("SELECT \"On\", Name, Save_To_Dir FROM Channel ORDER BY ID"));
    while (q.next())
        rows.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()});
    return rows;
}

// Puts a group straight into the table, without going through the window. The values are bound,
// not pasted into the SQL, so names and paths may contain quotes. Call it before openWindow() if
// the grid should show the row from the start.
void addChannel(const QSqlDatabase& db, int on, const QString& name, const QString& dir) {
    Database::run(db, QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (?, ?, ?)"),
                  {on, name, dir});
}

// Converts a widget's geometry, relative to its parent, to twips at a fixed 15 per pixel; a frame
// 278 pixels wide gives 4170. Results are whole multiples of 15, so a rule that isn't a multiple
// of 15 can only be met to within a pixel.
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
    void editingAnExistingGroupKeepsItsFolderAndOnValue_data();
    void editingAnExistingGroupKeepsItsFolderAndOnValue();
    void anEmptyNameIsStoredAsMustBeFilledIn();
    void typingANameOnTheNewRecordRowAddsAGroup();
    void onOffOnNewAndSavedRows();
    void upadateDirOnNewAndSavedRows();
    void typedSaveToDirectoryIsMadeAfterAsking_data();
    void typedSaveToDirectoryIsMadeAfterAsking();
    void pickerOpensAtTheRowsDirectory();
    void deleteNewsgroup();
    void newsServerBox_data();
    void newsServerBox();
    void newsServerBoxThroughTheFocus_data();
    void newsServerBoxThroughTheFocus();
    void tabWalksTheWindowAndLeavesTheGrid();
    void accessKeysDoNotClash();
    void menuShortcutsWorkFromEveryControl_data();
    void menuShortcutsWorkFromEveryControl();
    void storedPlaceIsKeptOnAScreen_data();
    void storedPlaceIsKeptOnAScreen();
    void helpFilesAndTheirFailureMessages();
    void closingStoresThePlaceUnlessMinimised();
    void escEndsTheProgramInCoveredWindowsOnly();
    void errorReportTextForm();
    void fileMenuOpensOneWindowOfEachKind();

private:
    // Declared before m_shared because SharedWindows is built on this environment's message
    // recorder and must be gone before it.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<SharedWindows> m_shared;
    // Owned by the test and deleted in cleanup(). It stays null in a test that never calls
    // openWindow().
    MainWindow* m_window = nullptr;
    void openWindow();
    void activate(QWidget* window);
};

// Builds the environment first, since SharedWindows takes its message recorder. The main window
// isn't opened here, so a test can still change settings and rows before it starts.
void TestMainWindow::init() {
    m_env = std::make_unique<TestEnvironment>();
    m_env->context();
    m_shared = std::make_unique<SharedWindows>(m_env->messages());
}

// The window goes first because it was constructed with the context of m_env and with *m_shared;
// releasing either earlier would leave it with dead references while it is being destroyed.
// Deleting a null pointer is harmless, which covers tests without a window.
void TestMainWindow::cleanup() {
    delete m_window;
    m_window = nullptr;
    deleteAllWindows();
    m_shared.reset();
    m_env.reset();
}

// Overwrites m_window without deleting the old one, so a test that opens a second window has to
// delete the first itself. Waiting for exposure matters to the tests that go on to measure
// geometry or send input.
void TestMainWindow::openWindow() {
    m_window = new MainWindow(m_env->context(), *m_shared);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

// The window gains the activation the way a window manager gives it: through
// the platform's focus-window change, which hands the focus to the window's
// focus widget with the reason ActiveWindowFocusReason.
void TestMainWindow::activate(QWidget* window) {
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Fifteen rows, nine of them labels that start at zero, each checked in a window of its own.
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
    // An empty text still requires the label to exist: startValues() checks the pointer before it
    // compares the text.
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
    // The one-second timer is set up but idle at start, while the one-minute timer for expiring
    // parts is already running.
    QVERIFY(!m_window->timer()->isActive());
    QCOMPARE(m_window->timer()->interval(), 1000);
    QVERIFY(m_window->expirePartsTimer()->isActive());
    QCOMPARE(m_window->expirePartsTimer()->interval(), 60000);
}

// Both settings are changed before the window is built. Only lbDupes turns to N/A; lbImagesSaved
// is checked as well to show that the other counters keep their zero. The cloaked name has to
// replace the program's name in the title and in two menu entries.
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

// A height of 0 in the expected size marks the row where no snapping back is expected. For "large"
// the outer width is 900 * 15 + 120 = 13620 twips. For "below the minimum", 300 pixels are only
// 4500 twips, less than 9525, so the window has to return to its minimum size.
void TestMainWindow::resizeRules_data() {
    QTest::addColumn<QSize>("requestedPx");
    QTest::addColumn<QSize>("expectedOuterTwips");
    QTest::newRow("large") << QSize(900, 700) << QSize(900 * 15 + 120, 0);
    QTest::newRow("below the minimum") << QSize(300, 200) << QSize(9525, 6945);
}

// Resizes the window, lets the layout run and checks each frame against the outer size in twips.
// The frames depend on one another: ImageFrame hangs from the right edge, the left column fills
// the space up to it, and the vertical positions are counted up from the bottom. A change to one
// offset therefore shifts several of the checks below.
void TestMainWindow::resizeRules() {
    QFETCH(QSize, requestedPx);
    QFETCH(QSize, expectedOuterTwips);
    openWindow();
    m_window->resize(requestedPx);
    // The new size is only reliable after pending events are handled, which is why the
    // measurements come after this call.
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
    // Offsets such as 250 or 2080 are not multiples of 15, so edges derived from the outer size
    // may be off by up to a pixel. Fixed sizes are compared exactly: 4170 is 278 pixels and 735 is
    // 49.
    const int slack = 15; // one pixel
    const QRect image = frame("ImageFrame");
    // With an outer width of 13620 the right edge lies near 13370, which puts ImageFrame's left
    // edge near 9200. NewsHostFrame then ends 215 twips before that, near 8985, and the three
    // frames below it share its width.
    QVERIFY(std::abs((image.x() + image.width()) - (w - 250)) <= slack);
    QCOMPARE(image.width(), 4170);
    QCOMPARE(image.y(), 120);
    const QRect stats = frame("StatsFrame");
    QCOMPARE(stats.x(), image.x());
    QCOMPARE(stats.size(), QSize(4170, 2700));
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
    // Counted up from the bottom: at the minimum height of 6945, ScanFrame starts near 4865 and
    // StatusFrame near 3045. The grid gets what remains between 990 and StatusFrame less a gap of
    // 140, about 1915, and ImageFrame about 2785.
    QVERIFY(std::abs(scan.y() - (h - 2080)) <= slack);
    QVERIFY(std::abs(status.y() - (scan.y() - 1820)) <= slack);
    QCOMPARE(status.height(), 1710);
    QCOMPARE(stats.y(), status.y());
    QVERIFY(std::abs(grid.height() - (status.y() - 990 - 140)) <= slack);
    QVERIFY(std::abs(image.height() - (stats.y() - 120 - 140)) <= slack);
    QVERIFY(std::abs(frame("RightFrame").height() - (image.height() - 600)) <= slack);
    const QRect bar = frame("Picture1");
    // Picture1 is measured against the central widget and not the outer size, so it has to touch
    // the bottom and span the full width without any slack.
    QCOMPARE(bar.y() + bar.height(), m_window->centralWidget()->height() * 15);
    QCOMPARE(bar.width(), m_window->centralWidget()->width() * 15);
}

// The frame geometry is taken at 900 by 700, then the window is minimised and resized again. The
// layout rules must not run in that state, or the frames would have moved when compared.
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

void TestMainWindow::editingAnExistingGroupKeepsItsFolderAndOnValue_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("on");
    QTest::newRow("name of an Off row") << int(NewsgroupGridModel::ColName) << 0;
    QTest::newRow("name of an On row") << int(NewsgroupGridModel::ColName) << 1;
    QTest::newRow("save-to of an Off row") << int(NewsgroupGridModel::ColSaveTo) << 0;
}

// The row's own folder differs from DownloadPath, so an edit that wrongly filled in the defaults
// for a new group would show up in Save_To_Dir. Likewise the Off rows would reveal an edit that
// switches the group on. Both are checked twice: in the edit buffer right after beginEdit(), and
// in the table after the commit.
void TestMainWindow::editingAnExistingGroupKeepsItsFolderAndOnValue() {
    QFETCH(int, column);
    QFETCH(int, on);
    AppContext& ctx = m_env->context();
    const QString own = m_env->root() + QStringLiteral("/own");
    QVERIFY(QDir().mkpath(own));
    addChannel(ctx.AppDatabase, on, QStringLiteral("alt.old"), own);
    ctx.AppSettings.DownloadPath = m_env->programDir() + QStringLiteral("/Downloads");
    openWindow();
    NewsgroupGrid& grid = m_window->newsgroupGrid();
    grid.setCurrentRow(0);
    grid.beginEdit(column);
    QCOMPARE(NewsgroupGridModel::isOn(grid.gridModel().buffer().On), on != 0);
    QCOMPARE(grid.gridModel().buffer().Save_To_Dir, own);
    // The save-to edit types a second existing folder, so nothing is asked.
    const bool name = column == NewsgroupGridModel::ColName;
    const QString other = m_env->root() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    grid.commitCell(column, name ? QStringLiteral("alt.new") : other);
    const QString wantName = name ? QStringLiteral("alt.new") : QStringLiteral("alt.old");
    const QString wantDir = name ? own : other;
    // QTRY_COMPARE keeps handling events until the value matches or a timeout passes, so the write
    // may complete after commitCell() has returned. Once name and folder have arrived, the On
    // value can be compared directly.
    QTRY_COMPARE(channelRows(ctx.AppDatabase).value(0).name, wantName);
    QTRY_COMPARE(channelRows(ctx.AppDatabase).value(0).dir, wantDir);
    QCOMPARE(channelRows(ctx.AppDatabase).value(0).on, on);
    QVERIFY(m_env->messages().questions.isEmpty());
}

// Clearing the name of a group that is on must not delete the row or store an empty name: the
// fixed text takes its place, the group is switched off (1 becomes 0) and the table still has one
// row.
void TestMainWindow::anEmptyNameIsStoredAsMustBeFilledIn() {
    AppContext& ctx = m_env->context();
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.a"), QStringLiteral("/a"));
    openWindow();
    NewsgroupGrid& grid = m_window->newsgroupGrid();
    grid.setCurrentRow(0);
    grid.beginEdit(NewsgroupGridModel::ColName);
    grid.commitCell(NewsgroupGridModel::ColName, QString());
    QTRY_COMPARE(channelRows(ctx.AppDatabase).value(0).name, QStringLiteral("News group must be filled in."));
    QCOMPARE(channelRows(ctx.AppDatabase).value(0).on, 0);
    QCOMPARE(channelRows(ctx.AppDatabase).size(), 1);
}

// With one saved group at row 0, row 1 is the new-record row. Selecting it gives addNewState() 1
// and puts the data source at eof. Committing a name there adds a record that takes DownloadPath
// as its folder and is on, after which the state is back at 0. The apostrophe in the name would
// break an insert that pasted the text into its SQL.
void TestMainWindow::typingANameOnTheNewRecordRowAddsAGroup() {
    AppContext& ctx = m_env->context();
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.first"), QStringLiteral("/a"));
    ctx.AppSettings.DownloadPath = m_env->programDir() + QStringLiteral("/Downloads");
    openWindow();
    NewsgroupGrid& grid = m_window->newsgroupGrid();
    grid.setCurrentRow(1); // the new-record row
    QCOMPARE(grid.addNewState(), 1);
    QVERIFY(m_window->newsgroups().eof());
    grid.beginEdit(NewsgroupGridModel::ColName);
    grid.commitCell(NewsgroupGridModel::ColName, QStringLiteral("alt.binaries.pictures.o'neil"));
    QTRY_COMPARE(channelRows(ctx.AppDatabase).size(), 2);
    const ChannelValues added = channelRows(ctx.AppDatabase).value(1);
    QCOMPARE(added.name, QStringLiteral("alt.binaries.pictures.o'neil"));
    QCOMPARE(added.on, 1);
    QCOMPARE(added.dir, m_env->programDir() + QStringLiteral("/Downloads"));
    // The data source moved to its last record.
    QCOMPARE(m_window->newsgroups().currentIndex(), 1);
    QCOMPARE(grid.addNewState(), 0);
}

// The same two menu handlers act differently by row. On the new-record row they change only the
// edit buffer and the displayed text, so the table keeps its single row with On at 1. On a saved
// row the change is in the table as soon as the handler returns, which is why no waiting
// comparison is needed.
void TestMainWindow::onOffOnNewAndSavedRows() {
    AppContext& ctx = m_env->context();
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.a"), QStringLiteral("/a"));
    openWindow();
    NewsgroupGrid& grid = m_window->newsgroupGrid();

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

// On a saved row updateDirectory() writes the table at once; on the new-record row it only fills
// the buffer, and the table stays at one row. The folder has to survive the start of a name edit,
// which must not put the default back.
void TestMainWindow::upadateDirOnNewAndSavedRows() {
    AppContext& ctx = m_env->context();
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.a"), QStringLiteral("/a"));
    openWindow();
    NewsgroupGrid& grid = m_window->newsgroupGrid();
    grid.setCurrentRow(0);
    m_window->updateDirectory(QStringLiteral("/srv/pics/"));
    QCOMPARE(channelRows(ctx.AppDatabase).value(0).dir, QStringLiteral("/srv/pics/"));
    grid.setCurrentRow(1);
    m_window->updateDirectory(QStringLiteral("/srv/other/"));
    QCOMPARE(grid.gridModel().buffer().Save_To_Dir, QStringLiteral("/srv/other/"));
    QCOMPARE(channelRows(ctx.AppDatabase).size(), 1);
    // Typing the new group's name afterwards keeps the folder picked for it.
    grid.beginEdit(NewsgroupGridModel::ColName);
    QCOMPARE(grid.gridModel().buffer().Save_To_Dir, QStringLiteral("/srv/other/"));
    // On is -1 in the buffer of a new group, while typingANameOnTheNewRecordRowAddsAGroup finds 1
    // in the table after its commit. Code that reads the buffer should therefore test for "not
    // zero", not for 1.
    QCOMPARE(grid.gridModel().buffer().On.toString(), QStringLiteral("-1"));
}

// In the "existing" row the answer is never used, because no question is asked; its "yes" is true
// only because the folder is there at the end either way.
void TestMainWindow::typedSaveToDirectoryIsMadeAfterAsking_data() {
    QTest::addColumn<QString>("typed"); // below the world's root
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("asked");
    QTest::newRow("new, Yes") << QStringLiteral("pics/new") << true << true;
    QTest::newRow("new, No") << QStringLiteral("pics/new") << false << true;
    QTest::newRow("existing") << QStringLiteral("there") << true << false;
}

// The typed path is stored in the row whichever answer is given; the answer decides only whether
// the folder gets made. So "new, No" ends with pics/new in the table and no such directory on
// disk.
void TestMainWindow::typedSaveToDirectoryIsMadeAfterAsking() {
    QFETCH(QString, typed);
    QFETCH(bool, yes);
    QFETCH(bool, asked);
    AppContext& ctx = m_env->context();
    QVERIFY(QDir().mkpath(m_env->root() + QStringLiteral("/there")));
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.a"), QStringLiteral("/a"));
    // Set before the edit because the question comes up while the cell is being committed, when
    // the test has no chance to reply.
    m_env->messages().answers = {yes};
    openWindow();
    NewsgroupGrid& grid = m_window->newsgroupGrid();
    grid.setCurrentRow(0);
    grid.beginEdit(NewsgroupGridModel::ColSaveTo);
    const QString path = m_env->root() + QLatin1Char('/') + typed;
    grid.commitCell(NewsgroupGridModel::ColSaveTo, path);
    QTRY_COMPARE(channelRows(ctx.AppDatabase).value(0).dir, path);
    QCOMPARE(m_env->messages().questions.size(), asked ? 1 : 0);
    QCOMPARE(QFileInfo(path).isDir(), yes);
    // A name edit asks nothing about the directory.
    grid.beginEdit(NewsgroupGridModel::ColName);
    grid.commitCell(NewsgroupGridModel::ColName, QStringLiteral("alt.b"));
    QTRY_COMPARE(channelRows(ctx.AppDatabase).value(0).name, QStringLiteral("alt.b"));
    // The count must be the same as before the name edit, so for "new, No" it stays at 1 although
    // the stored folder still doesn't exist.
    QCOMPARE(m_env->messages().questions.size(), asked ? 1 : 0);
}

// Clicks the middle of the button that the delegate places in the save-to cell, so the button's
// rectangle and the click handling are tested together. The folder is stored with a trailing slash
// and the picker has to report it without one.
void TestMainWindow::pickerOpensAtTheRowsDirectory() {
    AppContext& ctx = m_env->context();
    const QString dir = m_env->root() + QStringLiteral("/pictures");
    QVERIFY(QDir().mkpath(dir));
    addChannel(ctx.AppDatabase, 1, QStringLiteral("alt.a"), dir + QLatin1Char('/'));
    openWindow();
    m_window->newsgroupGrid().setCurrentRow(0);
    const QRect cell = m_window->newsgroupGrid().visualRect(
        m_window->newsgroupGrid().gridModel().index(0, NewsgroupGridModel::ColSaveTo));
    QTest::mouseClick(m_window->newsgroupGrid().viewport(), Qt::LeftButton, {},
                      NewsgroupGridDelegate::buttonRect(cell).center());
    PickDir* picker = m_shared->pickDir();
    QVERIFY(picker && picker->isVisible());
    QCOMPARE(picker->currentDirectory(), dir);
}

// Three steps on one window: with no group there is only a notice and no question; answering No
// keeps the row; answering Yes removes it. The group is added through newsgroups() so that the
// open window knows it, and moveFirst() makes it the current record, the one the handler deletes.
void TestMainWindow::deleteNewsgroup() {
    AppContext& ctx = m_env->context();
    MessageRecorder& messages = m_env->messages();
    openWindow();
    m_window->mnuDeleteNewsGroup_Click();
    QCOMPARE(messages.informations,
             QStringList{QStringLiteral("Please select a newsgroup to delete first.")});
    QVERIFY(messages.questions.isEmpty());

    m_window->newsgroups().addRow(true, QStringLiteral("alt.keep'me"), QStringLiteral("/a"));
    m_window->newsgroups().moveFirst();
    // Drops the notice from the first step, so that the recorder holds only what the following
    // steps produce.
    messages.clear();
    messages.answers = {false};
    m_window->mnuDeleteNewsGroup_Click();
    QCOMPARE(messages.questions, QStringList{QStringLiteral("Delete alt.keep'me?")});
    QCOMPARE(channelRows(ctx.AppDatabase).size(), 1);
    messages.answers = {true};
    m_window->mnuDeleteNewsGroup_Click();
    QCOMPARE(channelRows(ctx.AppDatabase).size(), 0);
}

// The message is expected only when one real server replaces another. Going from the placeholder
// to a name is stored silently, and an unchanged text isn't written at all.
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

// Calls the two focus handlers directly, which tests their rules without depending on window
// activation; newsServerBoxThroughTheFocus covers the real focus path. The starting value goes
// into AppSettings and not into the store, so finding the key in the store afterwards proves that
// tbNewsServer_LostFocus() wrote it.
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

// What the user does between the window's activation and leaving the box.
enum class ServerBoxSteps { None, Type, TypeThenOtherWindow, OtherWindowThenType, ClickGrid };

// The steps travel as int and are cast back in the test. Rows with a visit to another window
// expect the same result as typing and pressing Tab alone, so the visit must neither lose the
// change nor repeat the message.
void TestMainWindow::newsServerBoxThroughTheFocus_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("message");
    const QString placeholder = QStringLiteral("Enter your news server here.");
    const QString server = QStringLiteral("news.a.net");
    QTest::newRow("activated, Tab, nothing typed") << server << int(ServerBoxSteps::None) << false << false;
    QTest::newRow("activated placeholder, Tab, nothing typed")
        << placeholder << int(ServerBoxSteps::None) << false << false;
    QTest::newRow("activated, mouse into the grid, nothing typed")
        << server << int(ServerBoxSteps::ClickGrid) << false << false;
    QTest::newRow("activated placeholder, typed, Tab")
        << placeholder << int(ServerBoxSteps::Type) << true << false;
    QTest::newRow("activated server, typed, Tab") << server << int(ServerBoxSteps::Type) << true << true;
    QTest::newRow("typed, another window for a while, Tab")
        << server << int(ServerBoxSteps::TypeThenOtherWindow) << true << true;
    QTest::newRow("another window for a while, typed, Tab")
        << placeholder << int(ServerBoxSteps::OtherWindowThenType) << true << false;
}

// Here the focus itself triggers the handlers: activation gives the box its first focus, the steps
// run, and then Tab or a click into the grid takes it away. The outcome is read only after the
// focus has left the box for good.
void TestMainWindow::newsServerBoxThroughTheFocus() {
    QFETCH(QString, before);
    QFETCH(int, steps);
    QFETCH(bool, stored);
    QFETCH(bool, message);
    m_env->context().AppSettings.NewsServer = before;
    openWindow();
    activate(m_window);
    auto* box = m_window->findChild<QLineEdit*>(QStringLiteral("tbNewsServer"));
    QCOMPARE(QApplication::focusWidget(), box);
    // A separate top-level window, shown only by the steps that need to take the activation away
    // from the main window for a while.
    QWidget other;
    other.resize(200, 100);
    const auto visitOtherWindow = [&] {
        other.show();
        activate(&other);
        activate(m_window);
        // Returning to the main window must put the focus back in the box, or the keys that follow
        // would test something else.
        QCOMPARE(QApplication::focusWidget(), box);
    };
    const QString typed = QStringLiteral("news.b.net");
    switch (ServerBoxSteps(steps)) {
    case ServerBoxSteps::None:
    case ServerBoxSteps::ClickGrid:
        break;
    case ServerBoxSteps::Type:
        // Selecting everything first makes the typed name replace the old text instead of being
        // inserted into it.
        box->selectAll();
        QTest::keyClicks(box, typed);
        break;
    case ServerBoxSteps::TypeThenOtherWindow:
        box->selectAll();
        QTest::keyClicks(box, typed);
        visitOtherWindow();
        break;
    case ServerBoxSteps::OtherWindowThenType:
        visitOtherWindow();
        box->selectAll();
        QTest::keyClicks(box, typed);
        break;
    }
    if (ServerBoxSteps(steps) == ServerBoxSteps::ClickGrid)
        QTest::mouseClick(m_window->newsgroupGrid().viewport(), Qt::LeftButton, {}, QPoint(60, 5));
    else
        QTest::keyClick(box, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != box);
    QCOMPARE(m_env->store().contains(SettingsKey::NewsServer), stored);
    // Without a change the setting must still hold exactly the starting text, and that includes
    // the placeholder.
    QCOMPARE(m_env->context().AppSettings.NewsServer, stored ? typed : before);
    QCOMPARE(m_env->messages().informations.size(), message ? 1 : 0);

    // Back into the box and out again without typing: nothing more happens.
    const QString storedText = m_env->store().read(SettingsKey::NewsServer, QStringLiteral("(none)"));
    box->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(m_env->store().read(SettingsKey::NewsServer, QStringLiteral("(none)")), storedText);
    QCOMPARE(m_env->messages().informations.size(), message ? 1 : 0);
}

// Tab must pass over the grid as one stop even though it has two saved rows with several cells. At
// rest the ring is tbNewsServer, SiteGrid, Scan, so four presses go round once and end on the
// grid; two presses with Shift from there lead back to tbNewsServer and then Scan.
void TestMainWindow::tabWalksTheWindowAndLeavesTheGrid() {
    addChannel(m_env->context().AppDatabase, 1, QStringLiteral("alt.a"), QStringLiteral("/a"));
    addChannel(m_env->context().AppDatabase, 1, QStringLiteral("alt.b"), QStringLiteral("/b"));
    openWindow();
    activate(m_window);
    const auto focused = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    };
    // Sends every press to whichever widget has the focus at that moment and records where it
    // went, so a wrong stop shows up by name in the compared list.
    const auto walk = [&](Qt::KeyboardModifiers modifiers, int presses) {
        QStringList seen;
        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            seen.append(focused());
        }
        return seen;
    };
    QCOMPARE(focused(), QStringLiteral("tbNewsServer"));
    // Before a run the stop buttons are disabled and skipped.
    QCOMPARE(walk(Qt::NoModifier, 4),
             QStringList({QStringLiteral("SiteGrid"), QStringLiteral("Scan"), QStringLiteral("tbNewsServer"),
                          QStringLiteral("SiteGrid")}));
    QCOMPARE(walk(Qt::ShiftModifier, 2),
             QStringList({QStringLiteral("tbNewsServer"), QStringLiteral("Scan")}));
    // During a run: Scan is disabled and Stop Now and Stop Later are reachable.
    m_window->findChild<QPushButton*>(QStringLiteral("Scan"))->setEnabled(false);
    m_window->findChild<QPushButton*>(QStringLiteral("cbStopNow"))->setEnabled(true);
    m_window->findChild<QPushButton*>(QStringLiteral("cbStopLater"))->setEnabled(true);
    // The focus is set to the grid explicitly, because disabling Scan may have moved it and the
    // expected list starts from the grid.
    m_window->newsgroupGrid().setFocus(Qt::TabFocusReason);
    QCOMPARE(walk(Qt::NoModifier, 3), QStringList({QStringLiteral("cbStopNow"), QStringLiteral("cbStopLater"),
                                                   QStringLiteral("tbNewsServer")}));
}

// Collects the access keys that compete with each other and fails with a list of the pairs that
// share one. Window controls and menu bar titles form one group, since they all react to Alt with
// a letter; the entries of each menu form a group of their own.
void TestMainWindow::accessKeysDoNotClash() {
    openWindow();
    // The keys reachable from the window itself: buttons, frames and the menu bar.
    QMap<int, QString> windowKeys;
    // Returns an empty string when the text has no access key or is the first to use it, and
    // otherwise names both texts. If "&Scan" is already entered, "&Save" yields "&Scan and &Save".
    const auto take = [](QMap<int, QString>& keys, const QString& text) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (key.isEmpty())
            return QString();
        const int code = key[0].toCombined();
        if (keys.contains(code))
            return keys[code] + QStringLiteral(" and ") + text;
        keys.insert(code, text);
        return QString();
    };
    QStringList clashes;
    QStringList withKeys;
    for (QAbstractButton* button : m_window->findChildren<QAbstractButton*>())
        if (!button->text().isEmpty())
            clashes << take(windowKeys, button->text());
    for (QGroupBox* frame : m_window->findChildren<QGroupBox*>())
        clashes << take(windowKeys, frame->title());
    for (QAction* menu : m_window->menuBar()->actions())
        clashes << take(windowKeys, menu->text());
    for (QAction* menu : m_window->menuBar()->actions()) {
        // A new map for each menu, because the same letter may be used again in a different menu.
        // The loop expects every title in the menu bar to have a menu behind it.
        QMap<int, QString> menuKeys;
        for (QAction* entry : menu->menu()->actions())
            clashes << take(menuKeys, entry->text());
    }
    // Every text without a clash added an empty string, and these have to go before the list can
    // be tested for emptiness.
    clashes.removeAll(QString());
    QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral("; "))));
    // A button without an access key would pass the clash check unnoticed, so these four are
    // required to have one.
    for (const char* name : {"Scan", "cbStopNow", "cbStopLater", "cbDontStop"}) {
        auto* button = m_window->findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY2(!QKeySequence::mnemonic(button->text()).isEmpty(), name);
    }
    // The frame's key takes the focus to the server box.
    activate(m_window);
    // The focus starts in the grid, so finding it in the server box afterwards can only be the
    // effect of Alt+V.
    m_window->newsgroupGrid().setFocus();
    QTest::keyClick(m_window, Qt::Key_V, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("tbNewsServer"));
}

// Four controls with three shortcuts each make twelve rows. "grid editor" is not an object name
// but a mark for the line edit that opens inside a cell, and "(closed)" stands for the main window
// being gone from the screen.
void TestMainWindow::menuShortcutsWorkFromEveryControl_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("window");
    for (const char* control : {"tbNewsServer", "SiteGrid", "grid editor", "Scan"}) {
        QTest::addRow("%s, Ctrl+D", control)
            << QString::fromLatin1(control) << int(Qt::Key_D) << QStringLiteral("Duplicates");
        QTest::addRow("%s, Ctrl+P", control)
            << QString::fromLatin1(control) << int(Qt::Key_P) << QStringLiteral("Parts");
        QTest::addRow("%s, Ctrl+E", control)
            << QString::fromLatin1(control) << int(Qt::Key_E) << QStringLiteral("(closed)");
    }
}

// Sends the shortcut to the control that has the focus, as a real key press would arrive, and
// checks its effect on the window. Text fields are the hard case, since a line edit handles some
// Ctrl combinations itself.
void TestMainWindow::menuShortcutsWorkFromEveryControl() {
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(QString, window);
    addChannel(m_env->context().AppDatabase, 1, QStringLiteral("alt.a"), QStringLiteral("/a"));
    openWindow();
    activate(m_window);
    QWidget* target = nullptr;
    if (control == QStringLiteral("grid editor")) {
        m_window->newsgroupGrid().setCurrentRow(0);
        m_window->newsgroupGrid().beginEdit(NewsgroupGridModel::ColName);
        // The cell's editor is reached through the focus. The two checks after this make sure it
        // is a line edit and not the server box, which is one as well.
        target = QApplication::focusWidget();
        QVERIFY(qobject_cast<QLineEdit*>(target));
        QVERIFY(target->objectName() != QStringLiteral("tbNewsServer"));
    } else {
        target = m_window->findChild<QWidget*>(control);
        target->setFocus(Qt::TabFocusReason);
    }
    QCOMPARE(QApplication::focusWidget(), target);
    const QString textBefore =
        qobject_cast<QLineEdit*>(target) ? qobject_cast<QLineEdit*>(target)->text() : QString();
    QTest::keyClick(target, Qt::Key(key), Qt::ControlModifier);
    if (window == QStringLiteral("Duplicates"))
        QVERIFY(m_window->dupesWindow() && m_window->dupesWindow()->isVisible());
    else if (window == QStringLiteral("Parts"))
        QVERIFY(m_window->partsWindow() && m_window->partsWindow()->isVisible());
    else
        QVERIFY(!m_window->isVisible());
    // The control did not take the key for itself.
    if (auto* edit = qobject_cast<QLineEdit*>(target))
        QCOMPARE(edit->text(), textBefore);
}

// Positions are derived from the primary screen, so the rows hold at any resolution. right() is
// the last pixel inside the screen, hence the + 1: on a screen from 0 to 1919, "120 px in" is 1920
// - 120 = 1800. The rows with 120 and 60 pixels enclose the limit for how much of the title must
// remain visible.
void TestMainWindow::storedPlaceIsKeptOnAScreen_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<bool>("kept");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QTest::newRow("inside") << screen.left() + 20 << screen.top() + 10 << true;
    QTest::newRow("title 120 px in at the right") << screen.right() + 1 - 120 << screen.top() + 10 << true;
    QTest::newRow("title 60 px in at the right") << screen.right() + 1 - 60 << screen.top() + 10 << false;
    QTest::newRow("far to the left, as on a second monitor that is gone") << -3000 << 40 << false;
    QTest::newRow("above the top") << screen.left() + 20 << screen.top() - 15 << false;
    QTest::newRow("below the bottom") << screen.left() + 20 << screen.bottom() + 5 << false;
}

// The place is written to the store before the window is built, in twips: a left of 1800 pixels is
// stored as 27000. A position that is kept must be restored to the exact pixel.
void TestMainWindow::storedPlaceIsKeptOnAScreen() {
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(bool, kept);
    m_env->store().write(SettingsKey::Left, QString::number(left * 15));
    m_env->store().write(SettingsKey::Top, QString::number(top * 15));
    openWindow();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    if (kept) {
        QCOMPARE(frame.topLeft(), QPoint(left, top));
    } else {
        // A rejected place is replaced by one centred horizontally, with a pixel allowed for
        // rounding. Vertically it is enough that the top 27 pixels of the frame lie on the screen
        // over their full width, so the window can be grabbed and moved.
        QVERIFY(qAbs(frame.center().x() - screen.center().x()) <= 1);
        QVERIFY(frame.top() >= screen.top());
        QVERIFY(screen.contains(QRect(frame.topLeft(), QSize(frame.width(), 27))));
    }
}

// Replaces the function that opens files, so no viewer is started and a failure can be chosen
// through "succeed". The lambda refers to local variables, so it may only be called while this
// test is running. A successful open must stay silent; a failed one names the file and its
// directory.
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

// Closes the window twice: first in its normal state, which must store place and size and clear
// out old parts, then minimised, which must leave the stored values alone.
void TestMainWindow::closingStoresThePlaceUnlessMinimised() {
    // A multi-part file that has not grown for 30 days: closing removes it.
    AppContext& ctx = m_env->context();
    QDir().mkpath(ctx.AppSettings.PartsDir);
    // The age is counted from the environment's clock and not from the system time.
    const QDateTime old = m_env->clock().now().addDays(-30);
    Database::run(ctx.AppDatabase,
                  QStringLiteral("INSERT INTO Parts VALUES ('stale.txt', ?, ?, 4, 1, 0, 'jpg')"), {old, old});
    // The file name is joined to PartsDir without a separator, so PartsDir has to end with one.
    QFile part(ctx.AppSettings.PartsDir + QStringLiteral("001stale.txt"));
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.close();
    openWindow();
    m_window->resize(800, 600);
    QCoreApplication::processEvents();
    // Taken before closing, as the reference for both the stored values and the size of the next
    // window.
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
    // The window still exists after close(), and openWindow() would overwrite the pointer, so it
    // is deleted here.
    delete m_window;

    // The stored place is used by the next window, and a minimised close keeps it.
    openWindow();
    QCOMPARE(m_window->outerTwips(), outer);
    m_window->resize(1000, 700);
    m_window->setWindowState(Qt::WindowMinimized);
    m_window->close();
    // Still the width from the first close: by the sum in resizeRules_data, 800 pixels give 12120
    // twips, and the 15120 of the later resize to 1000 must not have been stored.
    QCOMPARE(m_env->store().read(SettingsKey::Width, {}), QString::number(outer.width()));
}

// Counts the calls in place of ending the program, which would end the test run as well. An
// ordinary key leaves the count at 0, Esc in the main window raises it to 1, and Esc in the window
// named Working leaves it there.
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

// Needs no main window. The first check fixes the text form: the place, an empty line, then number
// and description. The second throws through trapErrors(), which has to catch the AppError, report
// it in that same form and return false.
void TestMainWindow::errorReportTextForm() {
    QCOMPARE(errorReportText(QStringLiteral("GotHeader"), 61, QStringLiteral("Disk full")),
             QStringLiteral("GotHeader\n\n61 - Disk full"));
    MessageRecorder recorder;
    const bool ran = trapErrors(recorder, QStringLiteral("Scan_Click"),
                                [] { throw AppError(76, QStringLiteral("Path not found")); });
    QVERIFY(!ran);
    QCOMPARE(recorder.informations, QStringList{QStringLiteral("Scan_Click\n\n76 - Path not found")});
}

// Triggers each entry twice and expects one visible window of each kind, so the second trigger
// must reuse the first window. Closing three of them untouched must not bring up a message; the
// remaining one is left to cleanup().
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

// Written out instead of using QTEST_MAIN so that the program font is set on the application
// before any test builds a window. qExec() returns the number of failed tests, so the process ends
// with 0 only if all of them passed.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Startup::applyProgramFont(app);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
