/*
 * Builds the window in which a picture harvest is set up and followed, and acts as the view its
 * HarvestDriver reads settings from and reports progress to. The constructor makes and wires the
 * widgets, and buildLayout places them. A click on Get Pics passes through startRun, which checks
 * the Save-to folder before the driver hears of it; the driver's runStarted and runEnded signals
 * then come back to switch Stop on and off. The directory picker is shared with other windows, so
 * its answer arrives through a receiver registered under this window's tag, and that receiver has
 * to be withdrawn before the window goes.
 */
#include "ui/web/WebHarvester.h"

#include "core/AppContext.h"
#include "core/Messages.h"
#include "pipeline/FileWrite.h"
#include "ui/common/EscRule.h"
#include "ui/common/MakeDirectory.h"
#include "ui/common/Twips.h"
#include "ui/windows/SharedWindows.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace {
QLineEdit* textBox(const QString& name, const QString& text) {
    auto* box = new QLineEdit(text);
    box->setObjectName(name);
    return box;
}

// The directory picker's call-back tag of this window.
const QString kPickDirTag = QStringLiteral("WebHarvester");

bool hasScheme(const QString& text) {
    return text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive) ||
           text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive);
}

QLabel* labelFor(const QString& name, const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(buddy);
    return label;
}
} // namespace

// The widgets start without a parent and get one when buildLayout puts them into the window's
// layouts, which makes Qt delete them with the window. m_driver is set up after m_inet1 because it
// is handed the transfer; members are destroyed in reverse order, so the driver is gone before the
// transfer it was given.
WebHarvester::WebHarvester(AppContext& context, SharedWindows& shared, QWidget* parent)
    : QDialog(parent, Qt::Window)
    , m_messages(context.messages)
    , m_shared(shared)
    , m_label1(nullptr)
    , m_tbMatchPath(textBox(QStringLiteral("tbMatchPath"), QStringLiteral("www.example.com/pictures/")))
    , m_tbSave(textBox(QStringLiteral("tbSave"), context.paths.dataDir() + QStringLiteral("/Downloads")))
    , m_cbSave(new QPushButton(QStringLiteral("Browse")))
    , m_tbSize(textBox(QStringLiteral("tbSize"), QStringLiteral("10000")))
    , m_tbMaxDown(textBox(QStringLiteral("tbMaxDown"), QStringLiteral("10")))
    , m_cbAlwaysDownload(new QCheckBox(
          QStringLiteral("Download and over-write even if file already exists in \"Save\" directory.")))
    , m_tbMaxPages(textBox(QStringLiteral("tbMaxPages"), QStringLiteral("25")))
    , m_tbMaxImages(textBox(QStringLiteral("tbMaxImages"), QStringLiteral("25")))
    , m_tbStatus(new QPlainTextEdit)
    , m_getPics(new QPushButton(QStringLiteral("Get Pics")))
    , m_cbStop(new QPushButton(QStringLiteral("Stop")))
    , m_driver(*this, m_inet1, context.messages, context.AppSettings) {
    setObjectName(QStringLiteral("WebHarvester"));
    // Its own title, so that it is not taken for the main window.
    setWindowTitle(QStringLiteral("Web Harvester"));
    setSizeGripEnabled(false);
    m_cbAlwaysDownload->setObjectName(QStringLiteral("cbAlwaysDownload"));
    m_tbStatus->setObjectName(QStringLiteral("tbStatus"));
    m_tbStatus->setReadOnly(true);
    // A run can write a line for each of its 100,000 images and more: the log
    // keeps the last lines only, so that its memory stays bounded.
    m_tbStatus->setMaximumBlockCount(kLogLines);
    m_tbStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_getPics->setObjectName(QStringLiteral("GetPics"));
    m_getPics->setDefault(true);
    connect(m_getPics, &QPushButton::clicked, this, &WebHarvester::startRun);
    m_cbSave->setObjectName(QStringLiteral("cbSave"));
    // In a dialog a push button is auto-default and takes the default role while it has the focus.
    // Switching that off here and on Stop leaves the role with Get Pics.
    m_cbSave->setAutoDefault(false);
    m_cbSave->setAccessibleName(QStringLiteral("Browse for the Save to folder"));
    // The picker opens with the folder typed so far. The click itself yields no path: the choice
    // reaches tbSave through the receiver registered next.
    connect(m_cbSave, &QPushButton::clicked, this,
            [this] { m_shared.showPickDir(kPickDirTag, m_tbSave->text()); });
    m_shared.registerReceiver(kPickDirTag, [this](const QString& path) { m_tbSave->setText(path); });
    m_cbStop->setObjectName(QStringLiteral("cbStop"));
    m_cbStop->setAutoDefault(false);
    connect(m_cbStop, &QPushButton::clicked, &m_driver, &HarvestDriver::cbStop_Click);
    connect(&m_driver, &HarvestDriver::runStarted, this, [this] { showRunning(true); });
    connect(&m_driver, &HarvestDriver::runEnded, this, [this] { showRunning(false); });
    connect(m_tbMatchPath, &QLineEdit::textChanged, this, &WebHarvester::showSchemeOfStartBox);

    // This must come before any edit of the start box or any counter update: until it has run,
    // m_label1 is null and m_counters is empty.
    buildLayout();
    showRunning(false);
    resize(Twips::px(9990), Twips::px(5295));
    EscRule::coverWindow(this);
}

// The registered receiver captures this window, while SharedWindows is held only by reference and
// can live longer. Replacing the receiver with an empty one keeps a late choice from calling into
// a destroyed object.
WebHarvester::~WebHarvester() {
    m_shared.registerReceiver(kPickDirTag, {}); // a choice made later goes nowhere
}

// The settings grid has four columns: labels in 0 and 2, number boxes in 1 and 3. The long fields
// span columns 1 to 3, and those two box columns share the spare width equally.
void WebHarvester::buildLayout() {
    auto* frame = new QGroupBox(QStringLiteral("Settings"));
    frame->setObjectName(QStringLiteral("Frame1"));
    auto* settings = new QGridLayout(frame);
    m_label1 = labelFor(QStringLiteral("Label1"), QString(), m_tbMatchPath);
    showSchemeOfStartBox();
    settings->addWidget(m_label1, 0, 0);
    settings->addWidget(m_tbMatchPath, 0, 1, 1, 3);
    settings->addWidget(labelFor(QStringLiteral("lbSave"), QStringLiteral("Save to:"), m_tbSave), 1, 0);
    auto* saveLine = new QHBoxLayout;
    saveLine->setSpacing(4);
    saveLine->addWidget(m_tbSave, 1);
    saveLine->addWidget(m_cbSave);
    settings->addLayout(saveLine, 1, 1, 1, 3);
    settings->addWidget(
        labelFor(QStringLiteral("lbSize"), QStringLiteral("Size Threshold (in bytes):"), m_tbSize), 2, 0);
    settings->addWidget(m_tbSize, 2, 1);
    settings->addWidget(
        labelFor(QStringLiteral("Label2"), QStringLiteral("Maximum download attempts:"), m_tbMaxDown), 2, 2);
    settings->addWidget(m_tbMaxDown, 2, 3);
    settings->addWidget(m_cbAlwaysDownload, 3, 0, 1, 4);
    settings->addWidget(
        labelFor(QStringLiteral("Label3"), QStringLiteral("Maximum Pages to Search:"), m_tbMaxPages), 4, 0);
    settings->addWidget(m_tbMaxPages, 4, 1);
    settings->addWidget(
        labelFor(QStringLiteral("Label4"), QStringLiteral("Maximum Images to Download:"), m_tbMaxImages), 5,
        0);
    settings->addWidget(m_tbMaxImages, 5, 1);
    settings->setContentsMargins(6, 4, 6, 4);
    settings->setVerticalSpacing(2);
    settings->setColumnStretch(1, 1);
    settings->setColumnStretch(3, 1);

    auto* counters = new QGridLayout;
    counters->setVerticalSpacing(1);
    // One row makes a counter's box and label and also its entry in m_counters. showCounter writes
    // through the pointer it looks up there, which is null for a Counter without a row, so a new
    // Counter needs a row here before it is shown.
    const struct {
        Counter box;
        const char* boxName;
        const char* labelName;
        const char* caption;
    } counterBoxes[] = {
        {Counter::tbPagesFound, "tbPagesFound", "Label8", "Pages Found"},
        {Counter::tbPagesSearched, "tbPagesSearched", "Label5", "Pages Searched"},
        {Counter::tbFound, "tbFound", "Label6", "Images Found"},
        {Counter::tbSkipped, "tbSkipped", "Label9", "Images Skipped"},
        {Counter::tbDownloaded, "tbDownloaded", "Label7", "Images Downloaded"},
    };
    int column = 0;
    for (const auto& c : counterBoxes) {
        QLineEdit* box = textBox(QString::fromLatin1(c.boxName), QStringLiteral("0"));
        box->setReadOnly(true);
        box->setAlignment(Qt::AlignCenter);
        // These boxes show results and take no input, so Tab and mouse clicks pass them by.
        box->setFocusPolicy(Qt::NoFocus);
        QLabel* label = labelFor(QString::fromLatin1(c.labelName), QString::fromLatin1(c.caption), box);
        label->setAlignment(Qt::AlignCenter);
        counters->addWidget(label, 0, column);
        counters->addWidget(box, 1, column);
        counters->setColumnStretch(column, 1);
        m_counters.insert(c.box, box);
        ++column;
    }

    auto* top = new QHBoxLayout;
    top->addWidget(frame, 1);
    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->addSpacing(Twips::px(120));
    buttonColumn->addWidget(m_getPics);
    buttonColumn->addWidget(m_cbStop);
    buttonColumn->addStretch();
    top->addLayout(buttonColumn);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(6, 6, 6, 6);
    window->setSpacing(4);
    window->addLayout(top);
    window->addLayout(counters);
    window->addWidget(m_tbStatus, 1);
}

// The label and the box read as the address a run starts at: the label
// names http only for a box without a scheme of its own.
void WebHarvester::showSchemeOfStartBox() {
    m_label1->setText(hasScheme(m_tbMatchPath->text()) ? QStringLiteral("Start on Page")
                                                       : QStringLiteral("Start on Page http://"));
}

// "Get Pics": a run starts only with a Save-to folder that is there and
// takes files, so that no request is made for files that cannot be saved.
void WebHarvester::startRun() {
    // While a run is going the folder check is skipped, so a click then asks nothing and makes no
    // folder. The driver receives the click in that case too and decides what it means.
    if (!m_driver.running() && !saveDirectoryReady())
        return;
    m_driver.GetPics_Click();
}

// A missing folder is made after asking, as the news side does for a typed
// save-to directory.
bool WebHarvester::saveDirectoryReady() {
    // The order matters: an empty text names no folder that could be offered, and the write test
    // needs a folder that exists. When the offer returns false, no further message is added here.
    const QString dir = m_tbSave->text();
    if (dir.isEmpty()) {
        m_messages.information(QStringLiteral("The Save to box is empty. Enter the folder the pictures "
                                              "are saved in, or choose it with Browse."));
        return false;
    }
    if (!offerToMakeDirectory(m_messages, dir))
        return false;
    if (!FileWrite::writableDirectory(dir)) {
        m_messages.information(QStringLiteral("The directory %1 cannot be written. Choose another folder in "
                                              "the Save to box.")
                                   .arg(dir));
        return false;
    }
    return true;
}

// Called from the driver's signals rather than from the button clicks, so Stop follows the actual
// state of the run. Nothing here locks Get Pics or the settings boxes meanwhile.
void WebHarvester::showRunning(bool running) {
    m_cbStop->setEnabled(running);
}

QString WebHarvester::statusText() const {
    return m_tbStatus->toPlainText();
}

void WebHarvester::closeEvent(QCloseEvent* event) {
    // Closing the window ends a run in progress.
    m_driver.abandonRun();
    QDialog::closeEvent(event);
}

// This and the other setting getters return what the widget holds at the moment of the call,
// untrimmed and unchecked; the number boxes too are passed on as text. As the boxes stay editable,
// two calls within one run can give different answers.
QString WebHarvester::tbMatchPath() const {
    return m_tbMatchPath->text();
}

QString WebHarvester::tbSave() const {
    return m_tbSave->text();
}

QString WebHarvester::tbSize() const {
    return m_tbSize->text();
}

QString WebHarvester::tbMaxDown() const {
    return m_tbMaxDown->text();
}

bool WebHarvester::cbAlwaysDownload() const {
    return m_cbAlwaysDownload->isChecked();
}

QString WebHarvester::tbMaxPages() const {
    return m_tbMaxPages->text();
}

QString WebHarvester::tbMaxImages() const {
    return m_tbMaxImages->text();
}

void WebHarvester::showCounter(Counter box, const QString& text) {
    m_counters.value(box)->setText(text);
}

// appendPlainText follows the new line only if the log already stood at its end. Moving the cursor
// and the scroll bar brings the newest line into view even after the user scrolled up, at the
// price of dropping any text selection.
void WebHarvester::appendStatus(const QString& line) {
    m_tbStatus->appendPlainText(line);
    m_tbStatus->moveCursor(QTextCursor::End);
    m_tbStatus->verticalScrollBar()->setValue(m_tbStatus->verticalScrollBar()->maximum());
}
