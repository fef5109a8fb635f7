#pragma once

#include "core/MessageLog.h"
#include "scan/ScanRun.h"
#include "ui/main/MainScanView.h"
#include "ui/web/WebHarvester.h"
#include "ui/windows/Dupes.h"
#include "ui/windows/Parts.h"
#include "ui/windows/PickGroup.h"
#include "ui/windows/PipelineWindowView.h"
#include "ui/windows/Prefs.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

struct AppContext;
class QAction;
class QFrame;
class QGroupBox;
class QKeySequence;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class ChannelFilters;
class MessageLogWindow;
class SharedWindows;
class NewsgroupTable;
class NewsgroupGrid;

// The main window: news server, newsgroup grid, status lines, statistics,
// status bar, image viewer and scan buttons. Places are given in twips.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // Opens a help file; false when it could not be opened.
    using FileOpener = std::function<bool(const QString& path)>;

    MainWindow(AppContext& context, SharedWindows& shared, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The outer size of the window in twips: the client area plus the
    // allowance of a decorated window at 96 dpi (borders, title and menu bar),
    // which is what the layout rules measure from.
    QSize outerTwips() const;
    static constexpr int kMinOuterWidth = 9525;
    static constexpr int kMinOuterHeight = 6945;
    static constexpr int kDecorationWidth = 120;  // Twips::kBorderWidth
    static constexpr int kDecorationHeight = 690; // Twips::kTitleHeight + Twips::kMenuHeight

    // Window commands, public so that tests drive them as a user would.
    // Scan: the engine's Scan_Click once this window holds the database's
    // scan lock; refused with a message naming the holder otherwise.
    void Scan_Click();
    void mnuDeleteNewsGroup_Click();
    void mnuOn_Click();
    void mnuOff_Click();
    void mnuQuickStart_Click();
    void mnuManual_Click();
    void mnuExit_Click();
    // The picked directory into the selected row (reported as "UpadateDir").
    void updateDirectory(const QString& path);
    void tbNewsServer_GotFocus();
    void tbNewsServer_LostFocus();
    void ShutDown();
    void DupeSettingChanged(bool dupeChecking);
    void mnuDupes_Click();
    void mnuParts_Click();
    void mnuSettings_Click();
    void mnuWebHarvester_Click();
    void mnuPostInfo_Click();
    // Help, Message Log: the log of this program's messages and status changes.
    MessageLogWindow* mnuMessageLog_Click();
    MessageLog& messageLog() { return m_log; }
    // The grid row's "Filters..." entry: the group's own filters.
    ChannelFilters* mnuFilters_Click(int row);
    Dupes* dupesWindow() const { return m_dupes; }
    Parts* partsWindow() const { return m_parts; }
    Prefs* prefsWindow() const { return m_prefs; }

    void setFileOpener(FileOpener opener) { m_openFile = std::move(opener); }
    // The About command shows this.
    void setAboutHandler(std::function<void()> about) { m_about = std::move(about); }
    // How the Clear Newsgroup command asks the server for a group's last article.
    // Throws AppError; 10060 when no connection is made within timeoutMs.
    static qint64 askLastArticle(const QString& host, const QString& userName, const QString& password,
                                 const QString& group, int timeoutMs = 60000);

    NewsgroupTable& newsgroups() { return *m_newsgroups; }
    SharedWindows& sharedWindows() { return m_shared; }
    ScanEngine& engine() { return m_run->engine(); }
    BinaryPostHandler& posts() { return m_run->posts(); }
    NewsgroupGrid& newsgroupGrid() { return *m_grid; }
    QMenu* fileMenu() const { return m_fileMenu; }
    QMenu* onOffMenu() const { return m_mnuOnOff; }
    QLabel* label(const QString& name) const;
    QTimer* timer() const { return m_run->timer(); }
    QTimer* scanTimer() const { return m_run->scanTimer(); }
    QTimer* expirePartsTimer() const { return m_run->expirePartsTimer(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void connectEngine();
    void Form_Load();
    void Form_Resize();
    void SiteGrid_BeforeColEdit(int colIndex);
    void SiteGrid_AfterColEdit(int colIndex);
    void SiteGrid_ButtonClick(int colIndex);
    void SiteGrid_ContextMenu(const QPoint& pos);
    void setOn(bool on, const QString& procedure);
    void openHelp(const QString& fileName, const QString& failureMessage);
    void storePosition();
    bool isMenuShortcut(const QKeySequence& keys) const;
    QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int l, int t, int w, int h,
                      Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);

    AppContext& m_ctx;
    SharedWindows& m_shared;
    NewsgroupTable* m_newsgroups = nullptr;
    FileOpener m_openFile;
    std::function<void()> m_about;
    QPointer<Dupes> m_dupes;
    QPointer<Parts> m_parts;
    QPointer<Prefs> m_prefs;
    QPointer<WebHarvester> m_webHarvester;
    QPointer<MessageLogWindow> m_logWindow;
    MessageLog m_log;
    MainScanView m_scanView{*this};
    std::unique_ptr<PipelineWindowView> m_pipelineView;
    std::unique_ptr<ViewerPresenter> m_viewer; // shows what the run's posts save: goes after m_run
    std::unique_ptr<ScanRun> m_run;
    QString m_serverTextOnFocus;
    bool m_serverBoxEntered = false;
    bool m_placeChecked = false;
    bool m_shutDownRunning = false;

    QWidget* m_client = nullptr;
    QFrame* m_line3 = nullptr;
    QGroupBox* m_newsHostFrame = nullptr;
    QLineEdit* m_tbNewsServer = nullptr;
    NewsgroupGrid* m_grid = nullptr;
    QGroupBox* m_statusFrame = nullptr;
    QGroupBox* m_scanFrame = nullptr;
    QPushButton* m_scan = nullptr;
    QPushButton* m_cbStopNow = nullptr;
    QPushButton* m_cbStopLater = nullptr;
    QPushButton* m_cbDontStop = nullptr;
    QGroupBox* m_imageFrame = nullptr;
    QFrame* m_rightFrame = nullptr;
    QLabel* m_pic = nullptr;
    QGroupBox* m_statsFrame = nullptr;
    QFrame* m_picture1 = nullptr;

    QMenu* m_fileMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QMenu* m_mnuOnOff = nullptr;
    QMenu* m_mnuRow = nullptr; // the grid row's context menu
    int m_menuRow = -1;
    QAction* m_mnuManual = nullptr;
    QAction* m_mnuAbout = nullptr;
};
