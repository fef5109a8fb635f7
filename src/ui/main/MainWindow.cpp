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
#include "ui/windows/Parts.h"
#include "ui/windows/Prefs.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>

#include <algorithm>

using Twips::px;

namespace {
const QString kMustBeFilledIn = QStringLiteral("News group must be filled in.");

bool openWithDesktop(const QString& path) {
    return QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(Twips::rect(left, top, width, height));
}

QGroupBox* makeFrame(QWidget* parent, const QString& name, const QString& title) {
    auto* frame = new QGroupBox(title, parent);
    frame->setObjectName(name);
    return frame;
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& text, int l, int t, int w,
                        int h) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    place(button, l, t, w, h);
    return button;
}
} // namespace

MainWindow::MainWindow(AppContext& context, SharedWindows& shared, QWidget* parent)
    : QMainWindow(parent)
    , m_ctx(context)
    , m_shared(shared)
    , m_openFile(openWithDesktop)
    , m_scanLock(context.DatabasePath(), kProgramTitle + QStringLiteral(" window")) {
    setObjectName(QStringLiteral("DavuDezavivud"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    EscRule::coverWindow(this);
    m_newsgroups = new NewsgroupTable(m_ctx.DatabasePath(), QStringLiteral("SiteData"), this);
    buildControls();
    buildMenus();
    m_pipelineView = std::make_unique<PipelineWindowView>(*this, m_shared);
    m_engine = std::make_unique<ScanEngine>(m_ctx, *m_newsgroups, m_scanView);
    m_posts = std::make_unique<BinaryPostHandler>(m_ctx, *m_engine, *m_pipelineView);
    m_viewer = std::make_unique<ViewerPresenter>(m_ctx, *m_pipelineView);
    m_posts->pipeline().setLastFileView(m_viewer.get());
    connectEngine();
    // The menu shortcuts win over the keys that text boxes and grid editors
    // would take for themselves (Ctrl+E, Ctrl+D).
    qApp->installEventFilter(this);
    m_shared.registerReceiver(QStringLiteral("DavuDezavivud"),
                              [this](const QString& path) { updateDirectory(path); });
    // While a scan runs every report goes to the message window, without
    // blocking; outside a scan it stays a box with OK.
    m_ctx.messages.setScanWindow(&m_ctx.Scanning, [this](const QString& text) { m_shared.showError(text); });
    Form_Load();
}

MainWindow::~MainWindow() {
    m_ctx.messages.setScanWindow(nullptr, {});
}

void MainWindow::connectEngine() {
    ScanEngine* engine = m_engine.get();
    connect(m_scan, &QPushButton::clicked, this, &MainWindow::Scan_Click);
    connect(m_cbStopNow, &QPushButton::clicked, engine, &ScanEngine::cbStopNow_Click);
    connect(m_cbStopLater, &QPushButton::clicked, engine, &ScanEngine::cbStopLater_Click);
    connect(m_cbDontStop, &QPushButton::clicked, engine, &ScanEngine::cbDontStop_Click);
    connect(m_timer, &QTimer::timeout, engine, &ScanEngine::Timer_Timer);
    connect(m_scanTimer, &QTimer::timeout, engine, &ScanEngine::ScanTimer_Timer);
    connect(m_expirePartsTimer, &QTimer::timeout, this, [this] { m_posts->ExpirePartsTimer_Timer(); });
    auto* picsOn = findChild<QAction*>(QStringLiteral("mnuPicsOn"));
    connect(picsOn, &QAction::triggered, this, [this] { m_viewer->mnuPicsOn_Click(); });
    connect(findChild<QAction*>(QStringLiteral("mnuPostInfo")), &QAction::triggered, this,
            &MainWindow::mnuPostInfo_Click);
}

void MainWindow::Scan_Click() {
    if (!m_scanLock.tryLock()) {
        m_ctx.messages.information(m_scanLock.refusalText(m_ctx.DatabasePath()));
        return;
    }
    m_engine->Scan_Click();
    if (!m_ctx.Scanning)
        m_scanLock.unlock();
}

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

QLabel* MainWindow::makeLabel(QWidget* parent, const QString& name, const QString& text, int l, int t, int w,
                              int h, Qt::Alignment align) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(align);
    place(label, l, t, w, h);
    return label;
}

void MainWindow::buildControls() {
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setMinimumSize(px(kMinOuterWidth - kDecorationWidth), px(kMinOuterHeight - kDecorationHeight));
    setCentralWidget(m_client);

    m_line3 = new QFrame(m_client);
    m_line3->setObjectName(QStringLiteral("Line3"));
    m_line3->setFrameShape(QFrame::HLine);
    m_line3->setFrameShadow(QFrame::Sunken);

    m_newsHostFrame = makeFrame(m_client, QStringLiteral("NewsHostFrame"), QStringLiteral("News Ser&ver"));
    m_tbNewsServer = new QLineEdit(m_newsHostFrame);
    m_tbNewsServer->setObjectName(QStringLiteral("tbNewsServer"));
    place(m_tbNewsServer, 165, 285, 4425, 285);
    m_tbNewsServer->setToolTip(
        QStringLiteral("If your news server requires a password, please enter it on the Settings window."));
    m_tbNewsServer->installEventFilter(this);

    m_grid = new NewsgroupGrid(*m_newsgroups, m_client);
    connect(m_grid, &NewsgroupGrid::BeforeColEdit, this, &MainWindow::SiteGrid_BeforeColEdit);
    connect(m_grid, &NewsgroupGrid::AfterColEdit, this, &MainWindow::SiteGrid_AfterColEdit);
    connect(m_grid, &NewsgroupGrid::ButtonClick, this, &MainWindow::SiteGrid_ButtonClick);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, &MainWindow::SiteGrid_ContextMenu);
    m_mnuRow = new QMenu(this);
    m_mnuRow->setObjectName(QStringLiteral("mnuRow"));
    QAction* filters = m_mnuRow->addAction(QStringLiteral("Filters..."));
    filters->setObjectName(QStringLiteral("mnuFilters"));
    connect(filters, &QAction::triggered, this, [this] { mnuFilters_Click(m_menuRow); });

    m_statusFrame = makeFrame(m_client, QStringLiteral("StatusFrame"), QStringLiteral("Status"));
    makeLabel(m_statusFrame, QStringLiteral("lbStatus"), {}, 150, 300, 4455, 255);
    makeLabel(m_statusFrame, QStringLiteral("lbStatus2"), {}, 150, 555, 4455, 255);
    makeLabel(m_statusFrame, QStringLiteral("Label1"), QStringLiteral("Bytes: "), 150, 825, 495, 255);
    makeLabel(m_statusFrame, QStringLiteral("lbBytes"), {}, 630, 825, 1215, 255);
    makeLabel(m_statusFrame, QStringLiteral("lbPartsLeft"), {}, 2025, 825, 2580, 255);

    m_scanFrame = makeFrame(m_client, QStringLiteral("ScanFrame"), {});
    m_scan = makeButton(m_scanFrame, QStringLiteral("Scan"), QStringLiteral("&Scan"), 165, 270, 1065, 465);
    m_cbStopNow = makeButton(m_scanFrame, QStringLiteral("cbStopNow"), QStringLiteral("Stop &Now"), 2310, 270,
                             1065, 465);
    m_cbStopNow->setEnabled(false);
    m_cbStopLater = makeButton(m_scanFrame, QStringLiteral("cbStopLater"), QStringLiteral("Stop &Later"),
                               3495, 270, 1065, 465);
    m_cbStopLater->setEnabled(false);
    m_cbStopLater->setToolTip(QStringLiteral("Stops scanning after the current file is downloaded."));
    m_cbDontStop = makeButton(m_scanFrame, QStringLiteral("cbDontStop"), QStringLiteral("&Don't Stop"), 3495,
                              270, 1065, 465);
    m_cbDontStop->setToolTip(QStringLiteral("Cancels the Stop Later command."));
    m_cbDontStop->hide();

    m_imageFrame = makeFrame(m_client, QStringLiteral("ImageFrame"), QStringLiteral("Image Viewer"));
    makeLabel(m_imageFrame, QStringLiteral("lbLastFile"), {}, 135, 255, 3915, 255);
    m_rightFrame = new QFrame(m_imageFrame);
    m_rightFrame->setObjectName(QStringLiteral("RightFrame"));
    m_rightFrame->setFrameShape(QFrame::NoFrame);
    m_pic = new QLabel(m_rightFrame);
    m_pic->setObjectName(QStringLiteral("Pic"));
    m_pic->setScaledContents(true);
    place(m_pic, 165, 135, 765, 975);

    m_statsFrame = makeFrame(m_client, QStringLiteral("StatsFrame"), QStringLiteral("Stats"));
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    struct Pair {
        const char* caption;
        const char* captionText;
        int cl, cw;
        const char* value;
        int vw;
    };
    const Pair pairs[] = {
        {"Label3", "Images Saved:", 855, 1635, "lbImagesSaved", 585},
        {"Label4", "Parts Saved:", 1095, 1395, "lbPartsSaved", 585},
        {"Label5", "Movies Saved:", 1185, 1305, "lbMoviesSaved", 555},
        {"Label2", "Duplicate files skipped:", 795, 1695, "lbDupes", 645},
        {"lb9", "Cross Posts Skipped:", 795, 1695, "lbCross", 645},
        {"Label6", "Megabytes downloaded:", 675, 1815, "lbBytesSaved", 585},
        {"lbFilteredCaption", "Filtered:", 675, 1815, "lbFiltered", 585},
    };
    // Seven rows in the frame's height (six, 300 apart, before the groups'
    // own filters were counted).
    int top = 270;
    for (const Pair& pair : pairs) {
        makeLabel(m_statsFrame, QString::fromLatin1(pair.caption), QString::fromLatin1(pair.captionText),
                  pair.cl, top, pair.cw, 225, right);
        makeLabel(m_statsFrame, QString::fromLatin1(pair.value), {}, 2595, top, pair.vw, 225);
        top += 270;
    }

    m_picture1 = new QFrame(m_client);
    m_picture1->setObjectName(QStringLiteral("Picture1"));
    m_picture1->setFrameShape(QFrame::Panel);
    m_picture1->setFrameShadow(QFrame::Sunken);
    makeLabel(m_picture1, QStringLiteral("lbTimer"), QStringLiteral("Status: Not Connected"), 45, 30, 4125,
              225);
    auto* line2 = new QFrame(m_picture1);
    line2->setObjectName(QStringLiteral("Line2"));
    line2->setFrameShape(QFrame::VLine);
    place(line2, 4275 - 15, 15, 30, 240);
    makeLabel(m_picture1, QStringLiteral("Label12"), QStringLiteral("Throughput (Kbps):"), 4350, 30, 1365,
              225);
    makeLabel(m_picture1, QStringLiteral("lbThroughput"), {}, 5745, 30, 615, 225);
    makeLabel(m_picture1, QStringLiteral("Label14"), QStringLiteral("Peak:"), 6420, 30, 465, 225);
    makeLabel(m_picture1, QStringLiteral("lbPeakThroughput"), {}, 6915, 30, 765, 255);
    auto* line1 = new QFrame(m_picture1);
    line1->setObjectName(QStringLiteral("Line1"));
    line1->setFrameShape(QFrame::VLine);
    place(line1, 7740 - 15, 15, 30, 240);
    makeLabel(m_picture1, QStringLiteral("Label11"), QStringLiteral("Scanning For:"), 7815, 30, 990, 225);
    makeLabel(m_picture1, QStringLiteral("lbScanTime"), QStringLiteral("00:00"), 8790, 30, 555, 225,
              Qt::AlignCenter);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer"));
    m_scanTimer = new QTimer(this);
    m_scanTimer->setObjectName(QStringLiteral("ScanTimer"));
    m_scanTimer->setInterval(60000);
    m_scanTimer->start(); // ticks outside a run do nothing
    m_expirePartsTimer = new QTimer(this);
    m_expirePartsTimer->setObjectName(QStringLiteral("ExpirePartsTimer"));

    // Tab walks the server box, the grid and the scan buttons, in that order.
    setTabOrder(m_tbNewsServer, m_grid);
    setTabOrder(m_grid, m_scan);
    setTabOrder(m_scan, m_cbStopNow);
    setTabOrder(m_cbStopNow, m_cbStopLater);
    setTabOrder(m_cbStopLater, m_cbDontStop);
}

void MainWindow::buildMenus() {
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* postInfo = m_fileMenu->addAction(QStringLiteral("Article &Info"));
    postInfo->setObjectName(QStringLiteral("mnuPostInfo"));
    m_fileMenu->addSeparator();
    QAction* deleteGroup = m_fileMenu->addAction(QStringLiteral("Delete &Newsgroup"));
    deleteGroup->setObjectName(QStringLiteral("mnuDeleteNewsGroup"));
    connect(deleteGroup, &QAction::triggered, this, &MainWindow::mnuDeleteNewsGroup_Click);
    m_fileMenu->addSeparator();
    QAction* dupes = m_fileMenu->addAction(QStringLiteral("&Duplicates Database"));
    dupes->setObjectName(QStringLiteral("mnuDupes"));
    dupes->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(dupes, &QAction::triggered, this, &MainWindow::mnuDupes_Click);
    QAction* parts = m_fileMenu->addAction(QStringLiteral("&Parts Database"));
    parts->setObjectName(QStringLiteral("mnuParts"));
    parts->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(parts, &QAction::triggered, this, &MainWindow::mnuParts_Click);
    m_fileMenu->addSeparator();
    QAction* picsOn = m_fileMenu->addAction(QStringLiteral("Image Viewer - On"));
    picsOn->setObjectName(QStringLiteral("mnuPicsOn"));
    QAction* settings = m_fileMenu->addAction(QStringLiteral("&Settings"));
    settings->setObjectName(QStringLiteral("mnuSettings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(settings, &QAction::triggered, this, &MainWindow::mnuSettings_Click);
    QAction* web = m_fileMenu->addAction(QStringLiteral("&Web Harvester..."));
    web->setObjectName(QStringLiteral("mnuWebHarvester"));
    connect(web, &QAction::triggered, this, &MainWindow::mnuWebHarvester_Click);
    m_fileMenu->addSeparator();
    QAction* exit = m_fileMenu->addAction(QStringLiteral("&Exit"));
    exit->setObjectName(QStringLiteral("mnuExit"));
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(exit, &QAction::triggered, this, &MainWindow::mnuExit_Click);

    m_helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* quickStart = m_helpMenu->addAction(QStringLiteral("&QuickStart Guide..."));
    quickStart->setObjectName(QStringLiteral("mnuQuickStart"));
    quickStart->setShortcut(QKeySequence(Qt::Key_F1));
    connect(quickStart, &QAction::triggered, this, &MainWindow::mnuQuickStart_Click);
    m_mnuManual = m_helpMenu->addAction(QStringLiteral("Manual..."));
    m_mnuManual->setObjectName(QStringLiteral("mnuManual"));
    connect(m_mnuManual, &QAction::triggered, this, &MainWindow::mnuManual_Click);
    m_helpMenu->addSeparator();
    m_mnuAbout = m_helpMenu->addAction(QStringLiteral("About..."));
    m_mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    connect(m_mnuAbout, &QAction::triggered, this, [this] {
        if (m_about)
            m_about();
    });

    // The pop-up of the grid's On column; it never shows in the menu bar.
    m_mnuOnOff = new QMenu(QStringLiteral("On/Off"), this);
    m_mnuOnOff->setObjectName(QStringLiteral("mnuOnOff"));
    QAction* on = m_mnuOnOff->addAction(QStringLiteral("On"));
    on->setObjectName(QStringLiteral("mnuOn"));
    connect(on, &QAction::triggered, this, &MainWindow::mnuOn_Click);
    QAction* off = m_mnuOnOff->addAction(QStringLiteral("Off"));
    off->setObjectName(QStringLiteral("mnuOff"));
    connect(off, &QAction::triggered, this, &MainWindow::mnuOff_Click);
}

QLabel* MainWindow::label(const QString& name) const {
    return findChild<QLabel*>(name);
}

void MainWindow::Form_Load() {
    trapErrors(m_ctx.messages, QStringLiteral("Form_Load"), [this] {
        // 1. Place and size; a stored value that is not a number is reported and
        // the design place kept, so that the window still loads whole.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const float designWidth = 9405 + kDecorationWidth;
        const float designHeight = 6255 + kDecorationHeight;
        const float designLeft = Twips::fromPx(screen.center().x()) - designWidth / 2;
        const float designTop = Twips::fromPx(screen.center().y()) - designHeight / 2;
        float top = designTop, left = designLeft, width = designWidth, height = designHeight;
        trapErrors(m_ctx.messages, QStringLiteral("Form_Load"), [&] {
            top = SettingsRead::single(m_ctx.store, SettingsKey::Top, designTop);
            left = SettingsRead::single(m_ctx.store, SettingsKey::Left, designLeft);
            width = SettingsRead::single(m_ctx.store, SettingsKey::Width, designWidth);
            height = SettingsRead::single(m_ctx.store, SettingsKey::Height, designHeight);
        });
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
        m_timer->stop();
        m_timer->setInterval(1000);
        label(QStringLiteral("lbStatus2"))->setText(QStringLiteral("Not downloading."));
        label(QStringLiteral("lbStatus"))->setText(QStringLiteral("Not scanning."));
        for (const char* counter :
             {"lbImagesSaved", "lbPartsSaved", "lbMoviesSaved", "lbDupes", "lbFiltered"})
            label(QString::fromLatin1(counter))->setText(QStringLiteral("0"));
        if (!m_ctx.AppSettings.DupeChecking)
            label(QStringLiteral("lbDupes"))->setText(QStringLiteral("N/A"));
        for (const char* counter : {"lbBytesSaved", "lbBytes", "lbCross", "lbThroughput", "lbPeakThroughput"})
            label(QString::fromLatin1(counter))->setText(QStringLiteral("0"));

        // 10. The daily expiry flag.
        m_expirePartsTimer->setInterval(60000);
        m_expirePartsTimer->start();

        // 11.
        m_viewer->UpdateImageMenu();
    });
}

QSize MainWindow::outerTwips() const {
    return {Twips::fromPx(m_client->width()) + kDecorationWidth,
            Twips::fromPx(m_client->height()) + kDecorationHeight};
}

void MainWindow::showEvent(QShowEvent* event) {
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

void MainWindow::Form_Resize() {
    if (isMinimized() || !m_client)
        return;
    const QSize outer = outerTwips();
    int w = outer.width();
    int h = outer.height();
    if (h < kMinOuterHeight || w < kMinOuterWidth) {
        // The minimum size; the resize that follows lays the window out.
        h = std::max(h, kMinOuterHeight);
        w = std::max(w, kMinOuterWidth);
        resize(width() + px(w - outer.width()), height() + px(h - outer.height()));
        return;
    }
    const int imageWidth = 4170;
    const int imageLeft = w - imageWidth - 250;
    const int leftWidth = imageLeft - 150 - 215;
    const int scanTop = h - 2080;
    const int statusTop = scanTop - 1280;
    const int imageHeight = statusTop - 120 - 140;

    place(m_line3, 0, 0, w, 30);
    place(m_imageFrame, imageLeft, 120, imageWidth, imageHeight);
    place(m_statsFrame, imageLeft, statusTop, 4170, 2160);
    place(m_newsHostFrame, 150, 120, leftWidth, 735);
    place(m_grid, 150, 990, leftWidth, statusTop - 990 - 140);
    place(m_statusFrame, 150, statusTop, leftWidth, 1170);
    place(m_scanFrame, 150, scanTop, leftWidth, 885);
    place(m_rightFrame, 90, 495, 3975, imageHeight - 600);
    // The status bar is docked to the bottom edge and spans the width.
    m_picture1->setGeometry(0, m_client->height() - px(315), m_client->width(), px(315));
    if (m_viewer)
        m_viewer->Size_Picture();
}

void MainWindow::SiteGrid_BeforeColEdit(int) {
    trapErrors(m_ctx.messages, QStringLiteral("SiteGrid_BeforeColEdit"), [this] {
        NewsgroupGridRow& row = m_grid->gridModel().buffer();
        row.On = QStringLiteral("-1");
        row.Save_To_Dir = m_ctx.AppSettings.DownloadPath;
        m_grid->gridModel().bufferChanged();
    });
}

void MainWindow::SiteGrid_AfterColEdit(int colIndex) {
    trapErrors(m_ctx.messages, QStringLiteral("SiteGrid_AfterColEdit"), [this, colIndex] {
        const NewsgroupGridModel::Edit edit = m_grid->gridModel().lastEdit();
        NewsgroupGridRow row = edit.values;
        if (row.Name.isEmpty()) {
            row.Name = kMustBeFilledIn;
            row.On = false;
        }
        const bool on = NewsgroupGridModel::isOn(row.On);
        if (edit.row >= m_newsgroups->rowCount()) {
            m_newsgroups->addRow(on, row.Name, row.Save_To_Dir);
        } else {
            m_newsgroups->setCurrentIndex(edit.row);
            m_newsgroups->updateCurrent(on, row.Name, row.Save_To_Dir);
        }
        m_newsgroups->moveLast();
        // A save-to directory typed that does not exist yet is made, after asking.
        if (colIndex == NewsgroupGridModel::ColSaveTo)
            offerToMakeDirectory(m_ctx.messages, row.Save_To_Dir);
    });
}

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
    m_menuRow = row;
    m_mnuRow->popup(m_grid->viewport()->mapToGlobal(pos));
}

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

void MainWindow::setOn(bool on, const QString& procedure) {
    trapErrors(m_ctx.messages, procedure, [this, on] {
        if (m_grid->addNewState() > 0) {
            m_grid->gridModel().buffer().On = on ? 1 : 0;
            m_grid->gridModel().bufferChanged();
        } else {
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
        m_shared.unloadPickDir();
    });
}

void MainWindow::mnuDeleteNewsGroup_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuDeleteNewsGroup_Click"), [this] {
        if (m_newsgroups->eof()) {
            m_ctx.messages.information(QStringLiteral("Please select a newsgroup to delete first."));
            return;
        }
        if (m_ctx.messages.question(QStringLiteral("Delete ") + m_newsgroups->current().Name +
                                    QStringLiteral("?")))
            m_newsgroups->deleteCurrent();
    });
}

bool MainWindow::isMenuShortcut(const QKeySequence& keys) const {
    const QList<QAction*> actions = findChildren<QAction*>();
    return std::any_of(actions.begin(), actions.end(), [&keys](const QAction* action) {
        return action->isEnabled() && !action->shortcut().isEmpty() &&
               action->shortcut().matches(keys) == QKeySequence::ExactMatch;
    });
}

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

void MainWindow::tbNewsServer_LostFocus() {
    trapErrors(m_ctx.messages, QStringLiteral("tbNewsServer_LostFocus"), [this] {
        const QString text = m_tbNewsServer->text();
        if (text == m_serverTextOnFocus)
            return;
        m_ctx.store.write(SettingsKey::NewsServer, text);
        m_ctx.AppSettings.NewsServer = text;
        if (m_serverTextOnFocus != kNoServerText)
            m_ctx.messages.information(
                kProgramTitle +
                QStringLiteral(
                    " keeps track of the last post that it downloaded for each newsgroup by storing the "
                    "article ID number in the Grabwell.mdb file. However, each news server uses it's own "
                    "ID numbers. So, if you change news servers, you will probably want to use either "
                    "the Reset or Clear Newsgroup command on the Settings window for each of your "
                    "newsgroups."));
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
        m_posts->pipeline().LoadPostInfo();
        info->show();
        info->raise();
    });
}

void MainWindow::mnuWebHarvester_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuWebHarvester_Click"),
               [this] { showOne(m_webHarvester, [this] { return new WebHarvester(m_ctx); }); });
}

void MainWindow::DupeSettingChanged(bool dupeChecking) {
    m_posts->pipeline().DupeSettingChanged(dupeChecking);
}

void MainWindow::mnuExit_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuExit_Click"), [this] { ShutDown(); });
}

void MainWindow::ShutDown() {
    if (m_shutDownRunning)
        return;
    m_shutDownRunning = true;
    m_posts->ExpireParts();
    // Every window of the program, this one last: its close stores the place.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (window != this && window->isVisible())
            window->close();
    close();
}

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
    event->accept();
}
