/*
 * Runs the program's main window: it builds the scan objects around the window, loads and stores
 * its place and settings, and answers the grid, the menus and the server box. A scan starts
 * through m_run, whose engine the stop buttons call directly. Grid edits go to m_newsgroups, but a
 * row still being added lives in the grid model's buffer, so setOn, updateDirectory and
 * SiteGrid_ButtonClick first ask addNewState which of the two to use. The Exit command and the
 * window's own close both pass through ShutDown and closeEvent, and m_shutDownRunning keeps these
 * two from calling each other without end.
 */
#include "ui/main/MainWindow.h"

#include "core/AppContext.h"
#include "core/ErrorReport.h"
#include "core/Messages.h"
#include "core/NewsgroupTable.h"
#include "core/SettingsStore.h"
#include "engine/NewsClient.h"
#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "ui/common/EscRule.h"
#include "ui/common/MakeDirectory.h"
#include "ui/common/Twips.h"
#include "ui/common/WindowPlace.h"
#include "ui/main/BlockingNewsClient.h"
#include "ui/main/NewsgroupGrid.h"
#include "ui/web/WebHarvester.h"
#include "ui/windows/ChannelFilters.h"
#include "ui/windows/Dupes.h"
#include "ui/windows/MessageLogWindow.h"
#include "ui/windows/Parts.h"
#include "ui/windows/Prefs.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>

#include <algorithm>

using Twips::px;

namespace {
// Not a message box text: SiteGrid_AfterColEdit writes it into the Name column of a row that was
// left without a name.
const QString kMustBeFilledIn = QStringLiteral("News group must be filled in.");

// The opener used until setFileOpener replaces it. A missing file fails here, before the desktop
// is asked; true means only that the desktop took the request, not that a viewer has shown the
// file.
bool openWithDesktop(const QString& path) {
    return QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
} // namespace

// The order of the steps matters. The grid needs m_newsgroups, the run needs the pipeline view,
// and connectEngine needs the buttons, the menu actions, the run and the viewer. m_scanView is
// handed to the run as a reference to this window, so it may only look up controls after
// buildControls.
MainWindow::MainWindow(AppContext& context, SharedWindows& shared, QWidget* parent)
    : QMainWindow(parent)
    , m_ctx(context)
    , m_shared(shared)
    , m_openFile(openWithDesktop)
    , m_log(context.clock, MessageLog::fileIn(context.paths.dataDir())) {
    setObjectName(QStringLiteral("DavuDezavivud"));
    // Closing only hides the window; the object lives on until whoever created it deletes it, so
    // members can still be used after closeEvent.
    setAttribute(Qt::WA_DeleteOnClose, false);
    EscRule::coverWindow(this);
    m_newsgroups = new NewsgroupTable(m_ctx.DatabasePath(), QStringLiteral("SiteData"), this);
    buildControls();
    buildMenus();
    m_pipelineView = std::make_unique<PipelineWindowView>(*this, m_shared);
    m_run = std::make_unique<ScanRun>(
        m_ctx, *m_newsgroups, m_scanView, *m_pipelineView,
        std::make_unique<ScanLock>(m_ctx.DatabasePath(), kProgramTitle + QStringLiteral(" window")));
    m_run->setLog(&m_log);
    m_ctx.messages.setLog(&m_log);
    m_viewer = std::make_unique<ViewerPresenter>(m_ctx, *m_pipelineView);
    // The pipeline gets a bare pointer and does not own the viewer. This is why m_viewer is
    // declared before m_run: members are destroyed in reverse order, so the run goes first.
    posts().pipeline().setLastFileView(m_viewer.get());
    connectEngine();
    // The menu shortcuts win over the keys that text boxes and grid editors
    // would take for themselves (Ctrl+E, Ctrl+D).
    qApp->installEventFilter(this);
    // SiteGrid_ButtonClick passes the same name to showPickDir. The two strings must stay equal
    // for a picked directory to find its way back to updateDirectory.
    m_shared.registerReceiver(QStringLiteral("DavuDezavivud"),
                              [this](const QString& path) { updateDirectory(path); });
    // While a scan runs every report goes to the message window, without
    // blocking; outside a scan it stays a box with OK.
    m_ctx.messages.setScanWindow(&m_ctx.Scanning, [this](const QString& text) { m_shared.showError(text); });
    // Last, because it fills labels made by buildControls and calls m_viewer.
    Form_Load();
}

MainWindow::~MainWindow() {
    // The message object belongs to the context and holds a callback that captures this window,
    // and a pointer to m_log. Both are taken back before the members are destroyed.
    m_ctx.messages.setScanWindow(nullptr, {});
    m_ctx.messages.setLog(nullptr);
}

// Needs the run and the menus in place: findChild gives null for an action that has not been made
// yet, and a connect with a null sender makes no connection. The two actions found by name here
// are the ones buildMenus leaves unconnected.
void MainWindow::connectEngine() {
    ScanEngine* engine = &m_run->engine();
    connect(m_scan, &QPushButton::clicked, this, &MainWindow::Scan_Click);
    connect(m_cbStopNow, &QPushButton::clicked, engine, &ScanEngine::cbStopNow_Click);
    connect(m_cbStopLater, &QPushButton::clicked, engine, &ScanEngine::cbStopLater_Click);
    connect(m_cbDontStop, &QPushButton::clicked, engine, &ScanEngine::cbDontStop_Click);
    auto* picsOn = findChild<QAction*>(QStringLiteral("mnuPicsOn"));
    connect(picsOn, &QAction::triggered, this, [this] { m_viewer->mnuPicsOn_Click(); });
    connect(findChild<QAction*>(QStringLiteral("mnuPostInfo")), &QAction::triggered, this,
            &MainWindow::mnuPostInfo_Click);
}

void MainWindow::Scan_Click() {
    m_run->start();
}

// Static, so it can run without touching a running scan or this window. The login is set before
// Connect, the group name before SelectGroup, and the article number is read while the connection
// is still up.
qint64 MainWindow::askLastArticle(const QString& host, const QString& userName, const QString& password,
                                  const QString& group, int timeoutMs) {
    // A client of its own, independent of the engine's, that waits for each answer.
    BlockingNewsClient news(timeoutMs);
    NewsClient& client = news.client();
    client.Host = host;
    client.LoginName = userName;
    client.LoginPassword = password;
    news.Connect();
    client.GroupName = group;
    news.SelectGroup();
    const qint64 last = client.LastArticle;
    news.Disconnect();
    return last;
}

// Finds a label at any depth by the object name given in buildControls, or null for an unknown
// name. Form_Load uses the result unchecked, so a label renamed there must be renamed here too.
QLabel* MainWindow::label(const QString& name) const {
    return findChild<QLabel*>(name);
}

void MainWindow::Form_Load() {
    trapErrors(m_ctx.messages, QStringLiteral("Form_Load"), [this] {
        // 1. Place and size; a stored value that is not a number is reported and
        // the design place kept, so that the window still loads whole.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // 9405 + 120 = 9525, the same as kMinOuterWidth. The height comes to 6255 + 540 + 690 =
        // 7485, which is 540 above kMinOuterHeight.
        const float designWidth = 9405 + kDecorationWidth;
        // 540 more than the form's 6255: the status frame's and the stats
        // frame's two rows more, so that the viewer keeps its room.
        const float designHeight = 6255 + 540 + kDecorationHeight;
        const float designLeft = Twips::fromPx(screen.center().x()) - designWidth / 2;
        const float designTop = Twips::fromPx(screen.center().y()) - designHeight / 2;
        float top = designTop, left = designLeft, width = designWidth, height = designHeight;
        trapErrors(m_ctx.messages, QStringLiteral("Form_Load"), [&] {
            // The reads stop at the first one that throws. If Width is bad, the stored top and
            // left are already taken, while width and height keep their design values.
            top = SettingsRead::single(m_ctx.store, SettingsKey::Top, designTop);
            left = SettingsRead::single(m_ctx.store, SettingsKey::Left, designLeft);
            width = SettingsRead::single(m_ctx.store, SettingsKey::Width, designWidth);
            height = SettingsRead::single(m_ctx.store, SettingsKey::Height, designHeight);
        });
        // QMainWindow's height includes the menu bar, but stored heights count only the client
        // area plus a fixed allowance. The allowance comes off and the real menu height goes on:
        // 7485 - 690 = 6795 twips for the client, which is 453 pixels at 15 twips each.
        const int menuHeight = menuBar()->sizeHint().height();
        resize(px(static_cast<int>(width) - kDecorationWidth),
               px(static_cast<int>(height) - kDecorationHeight) + menuHeight);
        move(px(static_cast<int>(left)), px(static_cast<int>(top)));

        // 2. Captions.
        const QString& name = m_ctx.AppSettings.CloakedName;
        setWindowTitle(name);
        m_mnuAbout->setText(QStringLiteral("About ") + name + QStringLiteral("..."));
        m_mnuManual->setText(name + QStringLiteral(" Manual..."));

        // 3. The server box.
        m_tbNewsServer->setText(m_ctx.AppSettings.NewsServer);

        // 5. to 8. The viewer and the status and statistics labels.
        label(QStringLiteral("lbLastFile"))->clear();
        label(QStringLiteral("lbPartsLeft"))->clear();
        label(QStringLiteral("lbStatus2"))->setText(QStringLiteral("Not downloading."));
        label(QStringLiteral("lbStatus"))->setText(QStringLiteral("Not scanning."));
        for (const char* counter : {"lbImagesSaved", "lbPartsSaved", "lbMoviesSaved", "lbDupes", "lbFiltered",
                                    "lbSkipped", "lbRefused"})
            label(QString::fromLatin1(counter))->setText(QStringLiteral("0"));
        if (!m_ctx.AppSettings.DupeChecking)
            label(QStringLiteral("lbDupes"))->setText(QStringLiteral("N/A"));
        for (const char* counter : {"lbBytesSaved", "lbBytes", "lbCross", "lbThroughput", "lbPeakThroughput"})
            label(QString::fromLatin1(counter))->setText(QStringLiteral("0"));
        // A fill server name made only of blanks counts as none, so the counter reads N/A instead
        // of 0.
        label(QStringLiteral("lbFromFillServer"))
            ->setText(m_ctx.AppSettings.FillServer.trimmed().isEmpty() ? QStringLiteral("N/A")
                                                                       : QStringLiteral("0"));

        // 10. The daily expiry flag runs on ScanRun's ExpirePartsTimer.

        // 11.
        m_viewer->UpdateImageMenu();
    });
}

// Measures the client area and adds fixed allowances, so the layout does not depend on how thick
// the desktop draws its borders. A client of 627 by 453 pixels at 15 twips each gives 9405 + 120 =
// 9525 by 6795 + 690 = 7485.
QSize MainWindow::outerTwips() const {
    return {Twips::fromPx(m_client->width()) + kDecorationWidth,
            Twips::fromPx(m_client->height()) + kDecorationHeight};
}

void MainWindow::showEvent(QShowEvent* event) {
    // A spontaneous show comes from the window system, for example on restoring a minimized
    // window, and must not move a window that the user has placed. The flag limits the check to
    // the first show made by the program.
    QMainWindow::showEvent(event);
    if (m_placeChecked || event->spontaneous())
        return;
    // A place stored at another scale or for a screen that is gone is kept
    // only where the title area can still be grabbed; the size is final now.
    m_placeChecked = true;
    move(keptOnAScreen(frameGeometry(), px(Twips::kTitleHeight)));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    Form_Resize();
}

void MainWindow::SiteGrid_BeforeColEdit(int) {
    trapErrors(m_ctx.messages, QStringLiteral("SiteGrid_BeforeColEdit"), [this] {
        // Only a group being added takes the defaults; an existing row keeps its
        // own folder and On value, and so does a new row whose folder or On was
        // already picked through the cell buttons.
        if (m_grid->addNewState() == 0)
            return;
        // A reference into the model, so the defaults land in the row being typed; bufferChanged
        // then tells the model about them.
        NewsgroupGridRow& row = m_grid->gridModel().buffer();
        if (row.On.isNull())
            row.On = QStringLiteral("-1");
        if (row.Save_To_Dir.isEmpty())
            row.Save_To_Dir = m_ctx.AppSettings.DownloadPath;
        m_grid->gridModel().bufferChanged();
    });
}

// Writes a finished cell edit to the table. It works on a copy of the edited values, so the
// replacement name and the forced Off go into the table and not back into the model's record of
// the edit.
void MainWindow::SiteGrid_AfterColEdit(int colIndex) {
    trapErrors(m_ctx.messages, QStringLiteral("SiteGrid_AfterColEdit"), [this, colIndex] {
        const NewsgroupGridModel::Edit edit = m_grid->gridModel().lastEdit();
        NewsgroupGridRow row = edit.values;
        // A row without a name is still saved, but switched off and with the reminder as its name.
        if (row.Name.isEmpty()) {
            row.Name = kMustBeFilledIn;
            row.On = false;
        }
        const bool on = NewsgroupGridModel::isOn(row.On);
        // Rows count from 0, so with five groups the rows 0 to 4 are updated and row 5, the
        // new-record row, is added.
        if (edit.row >= m_newsgroups->rowCount()) {
            m_newsgroups->addRow(on, row.Name, row.Save_To_Dir);
        } else {
            // updateCurrent writes to the table's current row, which need not be the edited one,
            // so the index is set first.
            m_newsgroups->setCurrentIndex(edit.row);
            m_newsgroups->updateCurrent(on, row.Name, row.Save_To_Dir);
        }
        m_newsgroups->moveLast();
        // A save-to directory typed that does not exist yet is made, after asking.
        if (colIndex == NewsgroupGridModel::ColSaveTo)
            offerToMakeDirectory(m_ctx.messages, row.Save_To_Dir);
    });
}

// Neither branch waits for an answer. The On menu comes back through mnuOn_Click or mnuOff_Click,
// the directory picker through updateDirectory.
void MainWindow::SiteGrid_ButtonClick(int colIndex) {
    trapErrors(m_ctx.messages, QStringLiteral("SiteGrid_ButtonClick"), [this, colIndex] {
        if (colIndex == NewsgroupGridModel::ColOn)
            m_mnuOnOff->popup(QCursor::pos());
        else if (colIndex == NewsgroupGridModel::ColSaveTo)
            m_shared.showPickDir(QStringLiteral("DavuDezavivud"),
                                 m_grid->addNewState() > 0 ? m_grid->gridModel().buffer().Save_To_Dir
                                                           : m_newsgroups->current().Save_To_Dir);
    });
}

void MainWindow::SiteGrid_ContextMenu(const QPoint& pos) {
    const int row = m_grid->rowAt(pos.y());
    // The new-record row has no group yet, and so no filters.
    if (row < 0 || row >= m_newsgroups->rowCount())
        return;
    // popup returns before an entry is chosen, so the row is kept for the Filters action to read
    // when it fires.
    m_menuRow = row;
    m_mnuRow->popup(m_grid->viewport()->mapToGlobal(pos));
}

// Returns null when the row is out of range or the window could not be made. The range is tested
// again here because the method is public and the table may have changed while the menu was open.
// Unlike the windows of showOne, a new one is made on each call.
ChannelFilters* MainWindow::mnuFilters_Click(int row) {
    ChannelFilters* window = nullptr;
    trapErrors(m_ctx.messages, QStringLiteral("mnuFilters_Click"), [&] {
        if (row < 0 || row >= m_newsgroups->rowCount())
            return;
        const ChannelRow& group = m_newsgroups->row(row);
        window = new ChannelFilters(m_ctx.AppDatabase, group.ID, group.Name, this);
        window->show();
    });
    return window;
}

// Shared by both menu commands; procedure is the name an error is reported under. A row being
// added has no table row yet, so only its buffer changes. For a saved group the name and directory
// are written back as they were.
void MainWindow::setOn(bool on, const QString& procedure) {
    trapErrors(m_ctx.messages, procedure, [this, on] {
        if (m_grid->addNewState() > 0) {
            m_grid->gridModel().buffer().On = on ? 1 : 0;
            m_grid->gridModel().bufferChanged();
        } else {
            // A copy, because updateCurrent changes the very row that these values come from.
            const ChannelRow row = m_newsgroups->current();
            m_newsgroups->updateCurrent(on, row.Name, row.Save_To_Dir);
        }
    });
}

void MainWindow::mnuOn_Click() {
    setOn(true, QStringLiteral("mnuOn_Click"));
}

void MainWindow::mnuOff_Click() {
    setOn(false, QStringLiteral("mnuOff_Click"));
}

void MainWindow::updateDirectory(const QString& path) {
    trapErrors(m_ctx.messages, QStringLiteral("UpadateDir"), [this, &path] {
        if (m_grid->addNewState() > 0) {
            m_grid->gridModel().buffer().Save_To_Dir = path;
            m_grid->gridModel().bufferChanged();
        } else {
            const ChannelRow row = m_newsgroups->current();
            m_newsgroups->updateCurrent(row.On, row.Name, path);
        }
        // Comes last, so that the picker stays open when storing the path throws.
        m_shared.unloadPickDir();
    });
}

void MainWindow::mnuDeleteNewsGroup_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuDeleteNewsGroup_Click"), [this] {
        // At eof the table has no current row to name in the question or to delete.
        if (m_newsgroups->eof()) {
            m_ctx.messages.information(QStringLiteral("Please select a newsgroup to delete first."));
            return;
        }
        if (m_ctx.messages.question(QStringLiteral("Delete ") + m_newsgroups->current().Name +
                                    QStringLiteral("?")))
            m_newsgroups->deleteCurrent();
    });
}

// Searches the actions below this window afresh on each call, so later changes to shortcuts or
// enabled states count at once. Disabled actions are passed over, which leaves their keys to the
// control that has the focus.
bool MainWindow::isMenuShortcut(const QKeySequence& keys) const {
    const QList<QAction*> actions = findChildren<QAction*>();
    return std::any_of(actions.begin(), actions.end(), [&keys](const QAction* action) {
        return action->isEnabled() && !action->shortcut().isEmpty() &&
               action->shortcut().matches(keys) == QKeySequence::ExactMatch;
    });
}

// Installed on the application, so it sees events of other windows too; the window() test keeps
// their keys out of the shortcut rule. Focus events of the server box are only noted here and
// still passed on, so the box handles them as usual.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this &&
        isMenuShortcut(QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination())))
        return true; // not taken by the control: the menu's shortcut fires
    if (watched == m_tbNewsServer &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The box is entered by whatever gives it the focus first, the
        // window's own activation included. Another window or a menu taking
        // the focus for a while is not the user leaving the box: the edit goes
        // on when the focus comes back, against the text it started from.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (event->type() == QEvent::FocusIn) {
            // Switching to another program and back gives a FocusOut that is ignored and a FocusIn
            // that finds the flag still set. The text noted at the first entry therefore stays the
            // one to compare with.
            if (!m_serverBoxEntered) {
                m_serverBoxEntered = true;
                tbNewsServer_GotFocus();
            }
        } else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            m_serverBoxEntered = false;
            tbNewsServer_LostFocus();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::tbNewsServer_GotFocus() {
    m_serverTextOnFocus = m_tbNewsServer->text();
}

// Saves the server name when the box is really left. An unchanged text returns early, so walking
// through the box with Tab neither writes the settings nor shows the note.
void MainWindow::tbNewsServer_LostFocus() {
    trapErrors(m_ctx.messages, QStringLiteral("tbNewsServer_LostFocus"), [this] {
        const QString text = m_tbNewsServer->text();
        if (text == m_serverTextOnFocus)
            return;
        // The store comes first: if the write throws, AppSettings still holds the old server.
        m_ctx.store.write(SettingsKey::NewsServer, text);
        m_ctx.AppSettings.NewsServer = text;
        // Filling in a server for the first time is no change of server, so the note about article
        // numbers is left out.
        if (m_serverTextOnFocus != kNoServerText)
            m_ctx.messages.information(
                kProgramTitle +
                QStringLiteral(
                    " keeps track of the last post that it downloaded for each newsgroup by storing the "
                    "article ID number in the Grabwell.mdb file. However, each news server uses it's own "
                    "ID numbers. So, if you change news servers, you will probably want to use either "
                    "the Reset or Clear Newsgroup command on the Settings window for each of your "
                    "newsgroups."));
        // The saved text becomes the new base of comparison, so a second call for the same
        // departure finds no difference.
        m_serverTextOnFocus = text;
    });
}

void MainWindow::openHelp(const QString& fileName, const QString& failureMessage) {
    if (!m_openFile(m_ctx.paths.helpDir() + QLatin1Char('/') + fileName))
        m_ctx.messages.information(failureMessage);
}

void MainWindow::mnuQuickStart_Click() {
    openHelp(QStringLiteral("QuickStart.txt"),
             QStringLiteral(
                 "Sorry, unable to start the text viewer. Please open the QuickStart.txt file in your ") +
                 m_ctx.AppSettings.CloakedName + QStringLiteral(" directory with a word processor program."));
}

void MainWindow::mnuManual_Click() {
    openHelp(
        QStringLiteral("Manual.txt"),
        QStringLiteral("Sorry, unable to start the text viewer. Please open the Manual.txt file in your ") +
            kProgramTitle + QStringLiteral(" directory with a word processor program."));
}

// One window of each kind at a time; a second command brings the open one forward.
template <typename Window, typename Make> static void showOne(QPointer<Window>& window, Make make) {
    // QPointer turns null once its window is deleted, so a window destroyed on closing is made
    // anew, while one that was only hidden comes back as it was.
    if (!window)
        window = make();
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::mnuDupes_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuDupes_Click"), [this] {
        showOne(m_dupes, [this] { return new Dupes(m_ctx, [this](bool on) { DupeSettingChanged(on); }); });
    });
}

void MainWindow::mnuParts_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuParts_Click"),
               [this] { showOne(m_parts, [this] { return new Parts(m_ctx, m_shared); }); });
}

void MainWindow::mnuSettings_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuSettings_Click"), [this] {
        showOne(m_prefs, [this] {
            return new Prefs(m_ctx, m_shared, [this](const QString& mode) {
                // No pointer to the picker is kept, so each request from the settings window makes
                // another one. The callback passes no timeout, so askLastArticle uses its default
                // of 60000 ms, one minute.
                auto* picker = new PickGroup(
                    m_ctx, [](const QString& host, const QString& user, const QString& password,
                              const QString& group) { return askLastArticle(host, user, password, group); });
                picker->Init(mode);
                picker->show();
            });
        });
    });
}

void MainWindow::mnuPostInfo_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuPostInfo_Click"), [this] {
        PostInfo* info = m_pipelineView->loadPostInfo();
        posts().pipeline().LoadPostInfo();
        info->show();
        info->raise();
    });
}

void MainWindow::mnuWebHarvester_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuWebHarvester_Click"),
               [this] { showOne(m_webHarvester, [this] { return new WebHarvester(m_ctx, m_shared); }); });
}

void MainWindow::DupeSettingChanged(bool dupeChecking) {
    posts().pipeline().DupeSettingChanged(dupeChecking);
}

void MainWindow::mnuExit_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuExit_Click"), [this] { ShutDown(); });
}

// Reached from Exit and from closeEvent. From Exit, close() below leads to closeEvent, whose own
// call returns at the flag. From closeEvent, close() finds the window already closing and does
// nothing more.
void MainWindow::ShutDown() {
    if (m_shutDownRunning)
        return;
    m_shutDownRunning = true;
    posts().ExpireParts();
    // Every window of the program, this one last: its close stores the place.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The list is a copy, so windows that close during the loop do not upset it.
    for (QWidget* window : windows)
        if (window != this && window->isVisible())
            window->close();
    close();
}

// Stores the place in twips, in the form that Form_Load reads back: the frame's corner, and the
// client size plus the allowances. A minimized window has no useful place, so the values stored
// earlier stay.
void MainWindow::storePosition() {
    if (isMinimized())
        return;
    const QSize outer = outerTwips();
    const QPoint topLeft = frameGeometry().topLeft();
    m_ctx.store.write(SettingsKey::Top, QString::number(static_cast<float>(Twips::fromPx(topLeft.y()))));
    m_ctx.store.write(SettingsKey::Left, QString::number(static_cast<float>(Twips::fromPx(topLeft.x()))));
    m_ctx.store.write(SettingsKey::Width, QString::number(static_cast<float>(outer.width())));
    m_ctx.store.write(SettingsKey::Height, QString::number(static_cast<float>(outer.height())));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    trapErrors(m_ctx.messages, QStringLiteral("Form_Unload"), [this] {
        storePosition();
        ShutDown();
    });
    // Outside trapErrors, so the window still closes after an error has been reported.
    event->accept();
}

MessageLogWindow* MainWindow::mnuMessageLog_Click() {
    // The window deletes itself on closing, which empties m_logWindow. It is placed over this
    // window only when newly made, so repeating the command leaves it where the user moved it.
    if (!m_logWindow) {
        m_logWindow = new MessageLogWindow(m_log, this);
        m_logWindow->setAttribute(Qt::WA_DeleteOnClose);
        placeOver(m_logWindow, this);
    }
    m_logWindow->show();
    m_logWindow->raise();
    m_logWindow->activateWindow();
    return m_logWindow;
}
