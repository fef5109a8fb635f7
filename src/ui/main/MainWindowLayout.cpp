/*
 * Builds the main window's controls and menus and lays them out again when its size changes. Most
 * controls get a fixed place inside their frame once, in buildControls, while Form_Resize places
 * the frames and the grid from the window's outer size. Object names tie the parts together:
 * label() and connectEngine find labels and actions by them, so a name changed here breaks the
 * lookup elsewhere. buildControls needs m_newsgroups to exist, and Form_Resize copes with being
 * called before the viewer does.
 */
#include "ui/main/MainWindow.h"

#include "pipeline/BinaryPostHandler.h"
#include "ui/common/Twips.h"
#include "ui/main/NewsgroupGrid.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <algorithm>

// The main window's controls and menus with their places in twips, and the
// rules that move them when the window is resized.

using Twips::px;

namespace {
// Coordinates are relative to the widget's parent, so a control inside a frame moves with the
// frame and needs no new place on resizing.
void place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(Twips::rect(left, top, width, height));
}

// Gives the frame no place; Form_Resize does that for each frame made here.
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

// The label belongs to its parent, which deletes it. The name is the key by which
// MainWindow::label finds it later.
QLabel* MainWindow::makeLabel(QWidget* parent, const QString& name, const QString& text, int l, int t, int w,
                              int h, Qt::Alignment align) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(align);
    place(label, l, t, w, h);
    return label;
}

// Called once from the constructor. Widgets are made with a parent, so Qt deletes them and the
// members are plain pointers.
void MainWindow::buildControls() {
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    // The smallest outer size less the allowances: 9525 - 120 = 9405 by 6945 - 690 = 6255 twips.
    m_client->setMinimumSize(px(kMinOuterWidth - kDecorationWidth), px(kMinOuterHeight - kDecorationHeight));
    setCentralWidget(m_client);

    m_line3 = new QFrame(m_client);
    m_line3->setObjectName(QStringLiteral("Line3"));
    m_line3->setFrameShape(QFrame::HLine);
    m_line3->setFrameShadow(QFrame::Sunken);

    m_newsHostFrame = makeFrame(m_client, QStringLiteral("NewsHostFrame"), QStringLiteral("News Ser&ver"));
    m_tbNewsServer = new QLineEdit(m_newsHostFrame);
    m_tbNewsServer->setObjectName(QStringLiteral("tbNewsServer"));
    m_tbNewsServer->setAccessibleName(QStringLiteral("News Server"));
    place(m_tbNewsServer, 165, 285, 4425, 285);
    m_tbNewsServer->setToolTip(
        QStringLiteral("If your news server requires a password, please enter it on the Settings window."));
    // The constructor later puts the same filter on the application, so focus events of this box
    // reach eventFilter twice. m_serverBoxEntered stops the second entry, and the text comparison
    // in tbNewsServer_LostFocus stops the second save.
    m_tbNewsServer->installEventFilter(this);

    m_grid = new NewsgroupGrid(*m_newsgroups, m_client);
    connect(m_grid, &NewsgroupGrid::BeforeColEdit, this, &MainWindow::SiteGrid_BeforeColEdit);
    connect(m_grid, &NewsgroupGrid::AfterColEdit, this, &MainWindow::SiteGrid_AfterColEdit);
    connect(m_grid, &NewsgroupGrid::ButtonClick, this, &MainWindow::SiteGrid_ButtonClick);
    // Without this policy Qt does not emit customContextMenuRequested, and the row menu would
    // never open.
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, &MainWindow::SiteGrid_ContextMenu);
    m_mnuRow = new QMenu(this);
    m_mnuRow->setObjectName(QStringLiteral("mnuRow"));
    QAction* filters = m_mnuRow->addAction(QStringLiteral("Filters..."));
    filters->setObjectName(QStringLiteral("mnuFilters"));
    // The lambda reads m_menuRow when the entry is chosen, not now, and so gets the row that
    // SiteGrid_ContextMenu noted last.
    connect(filters, &QAction::triggered, this, [this] { mnuFilters_Click(m_menuRow); });

    m_statusFrame = makeFrame(m_client, QStringLiteral("StatusFrame"), QStringLiteral("Status"));
    // The status labels start empty. Form_Load gives lbStatus, lbStatus2 and lbBytes their first
    // texts, while the rate, file and group lines stay blank until something is reported. The last
    // row ends at 1365 + 255 = 1620, inside the frame's height of 1710.
    makeLabel(m_statusFrame, QStringLiteral("lbStatus"), {}, 150, 300, 4455, 255);
    makeLabel(m_statusFrame, QStringLiteral("lbStatus2"), {}, 150, 555, 4455, 255);
    makeLabel(m_statusFrame, QStringLiteral("Label1"), QStringLiteral("Bytes: "), 150, 825, 495, 255);
    makeLabel(m_statusFrame, QStringLiteral("lbBytes"), {}, 630, 825, 1215, 255);
    makeLabel(m_statusFrame, QStringLiteral("lbPartsLeft"), {}, 2025, 825, 2580, 255);
    // Two rows more: the rate and the file of parts under way, then what is
    // left of the group.
    makeLabel(m_statusFrame, QStringLiteral("lbRate"), {}, 150, 1095, 2415, 255);
    makeLabel(m_statusFrame, QStringLiteral("lbFileProgress"), {}, 2625, 1095, 1980, 255);
    makeLabel(m_statusFrame, QStringLiteral("lbGroupLeft"), {}, 150, 1365, 4455, 255);

    m_scanFrame = makeFrame(m_client, QStringLiteral("ScanFrame"), {});
    m_scan = makeButton(m_scanFrame, QStringLiteral("Scan"), QStringLiteral("&Scan"), 165, 270, 1065, 465);
    m_cbStopNow = makeButton(m_scanFrame, QStringLiteral("cbStopNow"), QStringLiteral("Stop &Now"), 2310, 270,
                             1065, 465);
    // Both stop buttons start disabled because no scan is running yet; ScanLabelView's
    // setControlEnabled is the engine's way to switch them.
    m_cbStopNow->setEnabled(false);
    m_cbStopLater = makeButton(m_scanFrame, QStringLiteral("cbStopLater"), QStringLiteral("Stop &Later"),
                               3495, 270, 1065, 465);
    m_cbStopLater->setEnabled(false);
    m_cbStopLater->setToolTip(QStringLiteral("Stops scanning after the current file is downloaded."));
    // Has exactly the place of Stop Later, so only one of the two may be visible at a time. It is
    // hidden here because a child widget would otherwise appear together with its window.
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
    // The picture is stretched to fill the label whatever its proportions, so the label's size
    // decides its shape. The place below is only a start; Form_Resize has the viewer size it
    // again.
    m_pic->setScaledContents(true);
    place(m_pic, 165, 135, 765, 975);

    m_statsFrame = makeFrame(m_client, QStringLiteral("StatsFrame"), QStringLiteral("Stats"));
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // One row of statistics: the caption with its left edge and width, then the value label and
    // its width. In each row cl + cw is 2490, such as 855 + 1635, so the right-aligned captions
    // end on one line, 105 before the values at 2595. A new row should keep that sum.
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
        {"lbSkippedCaption", "Articles skipped:", 675, 1815, "lbSkipped", 585},
        {"lbRefusedCaption", "Names refused:", 675, 1815, "lbRefused", 585},
        {"lbFromFillServerCaption", "From the fill server:", 675, 1815, "lbFromFillServer", 585},
    };
    // Ten rows in the frame's height (six, 300 apart, before the groups' own
    // filters, the skipped articles, the refused names and the fill server
    // were counted).
    int top = 270;
    // Row tops run 270, 500, 730 and so on to 270 + 9 * 230 = 2340. The last row ends at 2340 +
    // 225 = 2565, within the 2700 that Form_Resize gives the frame; an eleventh row at this
    // spacing would not fit.
    for (const Pair& pair : pairs) {
        makeLabel(m_statsFrame, QString::fromLatin1(pair.caption), QString::fromLatin1(pair.captionText),
                  pair.cl, top, pair.cw, 225, right);
        makeLabel(m_statsFrame, QString::fromLatin1(pair.value), {}, 2595, top, pair.vw, 225);
        top += 230;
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
    // The line is 30 wide, so it starts 15 early to be centred on 4275, between the end of lbTimer
    // at 45 + 4125 = 4170 and the next caption at 4350. Line1 is centred on 7740 in the same way.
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

    // Tab walks the server box, the grid and the scan buttons, in that order.
    setTabOrder(m_tbNewsServer, m_grid);
    setTabOrder(m_grid, m_scan);
    setTabOrder(m_scan, m_cbStopNow);
    setTabOrder(m_cbStopNow, m_cbStopLater);
    setTabOrder(m_cbStopLater, m_cbDontStop);
}

// Makes each action and connects most of them at once. mnuPostInfo and mnuPicsOn are left to
// connectEngine, which runs when the run and the viewer exist. The shortcuts set here are also
// what isMenuShortcut compares keys with, so a new one takes its key from the text boxes of this
// window without further code.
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
    // A provisional text, as is that of About: Form_Load puts the program's configured name into
    // both. That is why these two actions are kept as members.
    m_mnuManual = m_helpMenu->addAction(QStringLiteral("Manual..."));
    m_mnuManual->setObjectName(QStringLiteral("mnuManual"));
    connect(m_mnuManual, &QAction::triggered, this, &MainWindow::mnuManual_Click);
    QAction* messageLog = m_helpMenu->addAction(QStringLiteral("Message &Log..."));
    messageLog->setObjectName(QStringLiteral("mnuMessageLog"));
    connect(messageLog, &QAction::triggered, this, &MainWindow::mnuMessageLog_Click);
    m_helpMenu->addSeparator();
    m_mnuAbout = m_helpMenu->addAction(QStringLiteral("About..."));
    m_mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    // The handler is looked up on each click, so setAboutHandler may be called after the menus are
    // built. Until then the command does nothing.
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

// Lays out the frames from the outer size in twips. At the design size of 9525 by 7485, imageLeft
// is 5105, leftWidth 4740, scanTop 5405, statusTop 3585 and imageHeight 3325. Extra width goes to
// the left column, and extra height to the grid and the image viewer; the other frames keep their
// heights.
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
        // Adds only what is lacking to the window's real size. An outer width of 9000 lacks 525
        // twips, which is 35 pixels at 15 twips each; a side that is large enough gets 0.
        resize(width() + px(w - outer.width()), height() + px(h - outer.height()));
        return;
    }
    const int imageWidth = 4170;
    // w includes the 120 of the decoration, so the 250 leaves 130 twips free at the right edge of
    // the client area.
    const int imageLeft = w - imageWidth - 250;
    const int leftWidth = imageLeft - 150 - 215;
    // Measured from the bottom, so the scan, status and stats frames keep their distance from the
    // status bar. At a height of 7485 the status frame ends at 3585 + 1710 = 5295, 110 above the
    // scan frame.
    const int scanTop = h - 2080;
    const int statusTop = scanTop - 1820; // the status frame's two rows more
    const int imageHeight = statusTop - 120 - 140;

    place(m_line3, 0, 0, w, 30);
    place(m_imageFrame, imageLeft, 120, imageWidth, imageHeight);
    // Shares its left edge with the image frame and its top with the status frame. The width
    // repeats imageWidth's 4170, so the two must be changed together.
    place(m_statsFrame, imageLeft, statusTop, 4170, 2700);
    place(m_newsHostFrame, 150, 120, leftWidth, 735);
    place(m_grid, 150, 990, leftWidth, statusTop - 990 - 140);
    place(m_statusFrame, 150, statusTop, leftWidth, 1710);
    place(m_scanFrame, 150, scanTop, leftWidth, 885);
    // Relative to the image frame, not the window. It starts below lbLastFile, which ends at 255 +
    // 255 = 510 less a small overlap, and shrinks and grows with the frame.
    place(m_rightFrame, 90, 495, 3975, imageHeight - 600);
    // The status bar is docked to the bottom edge and spans the width.
    m_picture1->setGeometry(0, m_client->height() - px(315), m_client->width(), px(315));
    // The viewer is made after the controls, so an early resize finds none. Its sizing comes last
    // because m_rightFrame must have its new place first.
    if (m_viewer)
        m_viewer->Size_Picture();
}
