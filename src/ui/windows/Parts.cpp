/*
 * Shows the Parts table in a sortable grid above a strip of controls for the parts directory and
 * the removal age. The constructor builds the controls, registers a receiver for the directory
 * picker and fills everything from the database and AppSettings. Setting changes go both to
 * AppSettings, which the running program reads, and to the store. A newly picked directory arrives
 * in UpdatePartsDir(), which may run moveParts(). That move handles events while it runs, so
 * m_moving keeps the window from closing or re-enabling its button halfway.
 */
#include "ui/windows/Parts.h"

#include "core/AppContext.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "core/Messages.h"
#include "core/NumberFormat.h"
#include "core/SettingsStore.h"
#include "pipeline/PartsMove.h"
#include "ui/common/EscRule.h"
#include "ui/common/Twips.h"
#include "ui/common/WindowPlace.h"
#include "ui/windows/PartsList.h"
#include "ui/windows/ProgressWindow.h"
#include "ui/windows/SharedWindows.h"
#include "ui/windows/TableCommands.h"
#include "ui/windows/TableGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>

namespace {
QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}
} // namespace

// Members are initialised in the order the class declares them, so m_picture1 has to stay declared
// ahead of the labels, boxes and button that take it as their parent.
Parts::Parts(AppContext& context, SharedWindows& shared, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(context)
    , m_shared(shared)
    , m_grid(new TableGrid(
          context.AppDatabase, QStringLiteral("Parts"),
          {{QStringLiteral("FileName"), QStringLiteral("File Name"), TableGrid::Display::Text},
           {QStringLiteral("FirstFound"), QStringLiteral("First Found"), TableGrid::Display::ShortDate},
           {QStringLiteral("LastFound"), QStringLiteral("Last Found"), TableGrid::Display::ShortDate},
           {QStringLiteral("TotalParts"), QStringLiteral("Total Parts"), TableGrid::Display::Number},
           {QStringLiteral("PartsFound"), QStringLiteral("Parts Found"), TableGrid::Display::Number},
           {QStringLiteral("Done"), QStringLiteral("Done?"), TableGrid::Display::YesNo},
           {QStringLiteral("Extension"), QStringLiteral("File Type"), TableGrid::Display::Text}},
          this))
    , m_picture1(new QWidget(this))
    , m_lbTotal(makeLabel(m_picture1, QStringLiteral("lbTotal"), QStringLiteral("0 Files."),
                          Twips::rect(150, 465, 6645, 285)))
    , m_tbPartsPath(new QLineEdit(m_picture1))
    , m_cbBrowse(new QPushButton(QStringLiteral("Change Directory"), m_picture1))
    , m_lbSpace(makeLabel(m_picture1, QStringLiteral("lbSpace"), QStringLiteral("Space used:"),
                          Twips::rect(150, 1095, 7275, 285)))
    , m_daysCombo(new QComboBox(m_picture1))
    , m_boxNeverRemove(new QCheckBox(QStringLiteral("Never Remove"), m_picture1))
    , m_mnuDelete(new QMenu(QStringLiteral("Delete"), this)) {
    setObjectName(QStringLiteral("Parts"));
    // An accepted close deletes the object, so the destructor runs then and withdraws the receiver
    // registered below.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Parts Database"));
    resize(Twips::clientSize(7530, 4935));
    centreOnScreen(this);
    EscRule::coverWindow(this);

    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setAccessibleName(QStringLiteral("Parts Database"));
    m_grid->setGeometry(Twips::rect(165, 195, 7185, 2625));
    m_picture1->setObjectName(QStringLiteral("Picture1"));
    makeLabel(
        m_picture1, QStringLiteral("Label1"),
        QStringLiteral(
            "Multi-part files are stored as text (.txt) files until they are re-assembled and decoded."),
        Twips::rect(150, 150, 5895, 285));
    makeLabel(m_picture1, QStringLiteral("Label2"), QStringLiteral("Parts are stored in this directory:"),
              Twips::rect(150, 780, 2295, 285))
        ->setBuddy(m_tbPartsPath);
    m_tbPartsPath->setObjectName(QStringLiteral("tbPartsPath"));
    m_tbPartsPath->setGeometry(Twips::rect(2520, 705, 3345, 315));
    m_tbPartsPath->setReadOnly(true);
    m_cbBrowse->setObjectName(QStringLiteral("cbBrowse"));
    m_cbBrowse->setGeometry(Twips::rect(6000, 690, 1395, 345));
    QLabel* label3 =
        makeLabel(m_picture1, QStringLiteral("Label3"),
                  QStringLiteral("Uncompleted multi-part files are removed after not finding any new "
                                 "parts for this many days:"),
                  Twips::rect(150, 1455, 3345, 435));
    label3->setWordWrap(true);
    label3->setBuddy(m_daysCombo);
    label3->setToolTip(QStringLiteral("When a multi-part file is assembled, it's part files are removed."));
    m_daysCombo->setObjectName(QStringLiteral("DaysCombo"));
    m_daysCombo->setGeometry(Twips::rect(3510, 1530, 735, 315));
    m_boxNeverRemove->setObjectName(QStringLiteral("boxNeverRemove"));
    m_boxNeverRemove->setGeometry(Twips::rect(4380, 1560, 1485, 285));

    m_mnuDelete->addAction(QStringLiteral("Delete Selected Entry"), this, &Parts::mnuDeleteOne_Click);
    m_mnuDelete->addAction(QStringLiteral("Delete ALL Entries"), this, &Parts::mnuDeleteAll_Click);
    m_mnuSep1 = m_mnuDelete->addSeparator();
    m_mnuPartsList =
        m_mnuDelete->addAction(QStringLiteral("Show Parts List"), this, &Parts::mnuPartsList_Click);

    connect(m_grid, &TableGrid::headClicked, this, &Parts::DBGrid1_HeadClick);
    connect(m_grid, &TableGrid::rightButtonReleased, this, [this](const QPoint& at) {
        DBGrid1_MouseUp();
        m_mnuDelete->popup(at);
    });
    connect(m_cbBrowse, &QPushButton::clicked, this, &Parts::cbBrowse_Click);
    connect(m_boxNeverRemove, &QCheckBox::clicked, this, &Parts::boxNeverRemove_Click);
    // The receiver captures this window, so it must not outlive it; the destructor replaces it
    // with an empty one.
    m_shared.registerReceiver(QStringLiteral("PartsDir"),
                              [this](const QString& path) { UpdatePartsDir(path); });

    // Loading; filling the controls stores nothing.
    trapErrors(m_ctx.messages, QStringLiteral("Form_Load"), [this] {
        m_grid->setStatement(QStringLiteral("Select * from Parts Order by FileName"));
        m_grid->refresh();
        CountFiles();
        m_tbPartsPath->setText(m_ctx.AppSettings.PartsDir);
        CountSpace();
        // The items start at 1, so an item's index is one less than its days: index 29 reads "30".
        // That is why the stored value is looked up by text. A value outside 1 to 365 is not
        // found, and index -1 leaves nothing selected.
        for (int day = 1; day <= 365; ++day)
            m_daysCombo->addItem(QString::number(day));
        m_daysCombo->setCurrentIndex(
            m_daysCombo->findText(QString::number(m_ctx.AppSettings.RemovePartsDays)));
        // The box says the opposite of the setting: checked means RemovePartsOn is false, and then
        // the days cannot be chosen.
        m_boxNeverRemove->setChecked(!m_ctx.AppSettings.RemovePartsOn);
        m_daysCombo->setEnabled(m_ctx.AppSettings.RemovePartsOn);
    });
    // activated comes only from a choice by the user, not from setCurrentIndex(), so showing the
    // stored value does not write it back.
    connect(m_daysCombo, &QComboBox::activated, this, &Parts::DaysCombo_Click);
    // Wide enough for every column's heading and values.
    const int needed = m_grid->fitColumnsToTexts(130) +
                       Twips::px(450 - Twips::kBorderWidth); // as resizeEvent places the grid
    // Only ever widens the window. Centred a second time because the first centring used the width
    // before the columns were measured.
    resize(std::max(width(), needed), height());
    centreOnScreen(this);
}

// Withdraws the receiver and deletes the progress window, which has no parent to do it; the
// pointer is null if that window is already gone. The parts list also has no parent, but it
// deletes itself when closed and may stay open after this window.
Parts::~Parts() {
    m_shared.registerReceiver(QStringLiteral("PartsDir"), {});
    delete m_working;
}

// The list follows the column order given to the grid in the constructor, so the two must change
// together: column 2 is LastFound and sorts the latest first. A column outside the list gives an
// empty string, not an error.
QString Parts::sortStatement(int column) {
    static const QStringList statements = {
        QStringLiteral("Select * From Parts Order by FileName ASC"),
        QStringLiteral("Select * From Parts Order by FirstFound DESC"),
        QStringLiteral("Select * From Parts Order by LastFound DESC"),
        QStringLiteral("Select * From Parts Order by TotalParts DESC"),
        QStringLiteral("Select * From Parts Order by PartsFound DESC"),
        QStringLiteral("Select * From Parts Order by Done ASC"),
        QStringLiteral("Select * From Parts Order by Extension ASC"),
    };
    return statements.value(column);
}

// Besides the total, this sets the grid's statement back to file name order, replacing an order
// chosen by a heading click.
void Parts::CountFiles() {
    m_grid->setStatement(QStringLiteral("Select * From Parts Order by FileName"));
    m_lbTotal->setText(QStringLiteral("There are ") +
                       TableCommands::rowCount(m_ctx.AppDatabase, RecordTable::Parts) +
                       QStringLiteral(" mulitpart files in the database."));
}

// Adds up the files directly in the parts directory, hidden ones included, without going into
// subdirectories. The megabytes are of 1024 * 1024 bytes: 1572864 bytes come to 1.5. A directory
// that does not exist lists nothing and shows 0 files.
void Parts::CountSpace() {
    const QFileInfoList files = QDir(m_ctx.AppSettings.PartsDir).entryInfoList(QDir::Files | QDir::Hidden);
    qint64 bytes = 0;
    for (const QFileInfo& file : files)
        bytes += file.size();
    m_lbSpace->setText(QStringLiteral("There are ") + QString::number(files.size()) +
                       QStringLiteral(" files in the parts directory taking up ") +
                       groupedNumber(bytes / 1024.0 / 1024.0, 1) + QStringLiteral("mb."));
}

// Looks at Scanning each time the window becomes active, since a scan may have started or ended
// meanwhile. During a move it leaves the button alone: moveParts() handles events, so an
// activation can arrive then and would undo DisableStuff().
void Parts::Form_Activate() {
    if (m_moving)
        return;
    m_cbBrowse->setEnabled(!m_ctx.Scanning);
    m_tbPartsPath->setToolTip(m_ctx.Scanning ? QStringLiteral("You can only change this while not scanning.")
                                             : QString());
}

// ActivationChange comes on losing activation as well as on gaining it; only gaining it matters
// here.
void Parts::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Form_Activate();
}

// Accepting the close would delete this window while moveParts() is still on the stack and goes on
// to use its members.
void Parts::closeEvent(QCloseEvent* event) {
    // The move runs inside this window; it stays until the move ends or is cancelled.
    if (m_moving)
        event->ignore();
    else
        QWidget::closeEvent(event);
}

void Parts::DBGrid1_HeadClick(int colIndex) {
    trapErrors(m_ctx.messages, QStringLiteral("DBGrid1_HeadClick"), [this, colIndex] {
        m_grid->setStatement(sortStatement(colIndex));
        m_grid->refresh();
    });
}

// Called just before the menu pops up, so the menu fits the current row. With no current row the
// separator and "Show Parts List" are hidden too, and the two delete entries remain.
void Parts::DBGrid1_MouseUp() {
    // A finished file has no part files left to list.
    const bool unfinished =
        m_grid->hasCurrentRow() && m_grid->currentValue(QStringLiteral("Done")).toInt() == 0;
    m_mnuSep1->setVisible(unfinished);
    m_mnuPartsList->setVisible(unfinished);
}

// The total is counted again only if deleteSelected() returns true.
void Parts::mnuDeleteOne_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuDeleteOne_Click"), [this] {
        if (TableCommands::deleteSelected(m_ctx.messages, *m_grid))
            CountFiles();
    });
}

void Parts::mnuDeleteAll_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuDeleteAll_Click"), [this] {
        if (TableCommands::deleteAll(m_ctx.messages, m_ctx.AppDatabase, RecordTable::Parts, *m_grid))
            CountFiles();
    });
}

void Parts::mnuPartsList_Click() {
    if (!m_grid->hasCurrentRow())
        return;
    // One list window is used again for each file. It deletes itself on close, which turns the
    // pointer null, and the next request makes a new one.
    if (!m_partsList)
        m_partsList = new PartsList(m_ctx);
    m_partsList->LoadList(m_grid->currentValue(QStringLiteral("FileName")).toString());
    // Placed only when not yet showing, so a list the user has moved stays where it is when
    // another file is loaded.
    if (!m_partsList->isVisible())
        placeOver(m_partsList, this);
    m_partsList->show();
}

void Parts::DaysCombo_Click(int index) {
    trapErrors(m_ctx.messages, QStringLiteral("DaysCombo_Click"), [this, index] {
        // The days are the item's text, not its index: index 6 is "7".
        const QString text = m_daysCombo->itemText(index);
        m_ctx.AppSettings.RemovePartsDays = static_cast<qint16>(text.toInt());
        m_ctx.store.write(SettingsKey::RemovePartsDays, text);
    });
}

// Stores the opposite of the box, as it was loaded. RemovePartsDays is left as it is, so the
// chosen age is still there when removal is turned on again.
void Parts::boxNeverRemove_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("boxNeverRemove_Click"), [this] {
        const bool never = m_boxNeverRemove->isChecked();
        m_daysCombo->setEnabled(!never);
        m_ctx.store.write(SettingsKey::RemovePartsOn, yesNo(!never));
        m_ctx.AppSettings.RemovePartsOn = !never;
    });
}

// Nothing is returned here: the chosen path comes back through the receiver registered under the
// same "PartsDir" name, which calls UpdatePartsDir().
void Parts::cbBrowse_Click() {
    m_shared.showPickDir(QStringLiteral("PartsDir"), m_ctx.AppSettings.PartsDir);
}

// Keeps a second directory change from being started with the button, and the grid from being
// used, while moveParts() lets events through.
void Parts::DisableStuff() {
    m_cbBrowse->setEnabled(false);
    m_grid->setEnabled(false);
}

void Parts::EnableStuff() {
    m_cbBrowse->setEnabled(true);
    m_grid->setEnabled(true);
}

void Parts::UpdatePartsDir(const QString& path) {
    trapErrors(m_ctx.messages, QStringLiteral("UpdatePartsDir"), [this, &path] {
        m_tbPartsPath->setText(path);
        m_ctx.store.write(SettingsKey::PartsDir, path);
        // The old path has to be taken before the next line overwrites it. The new directory is in
        // force from here on, whatever becomes of the files: answering no to the question leaves
        // them in the old one.
        const QString oldDir = m_ctx.AppSettings.PartsDir;
        m_ctx.AppSettings.PartsDir = path;

        // The same directory chosen again has nothing to move.
        if (QFileInfo(oldDir).canonicalFilePath() == QFileInfo(path).canonicalFilePath())
            return;
        // Hidden files count, subdirectories do not. An old directory that no longer exists lists
        // nothing, so no question is asked.
        if (QDir(oldDir).entryList(QDir::Files | QDir::Hidden).isEmpty())
            return;
        if (!m_ctx.messages.question(
                QStringLiteral("Would you like to move the parts files to the new directory?")))
            return;
        moveParts(oldDir, path);
    });
}

// Moves every file of the old directory (PartsMove), with a progress window
// that can cancel between files. A copy that fails stops the move and says
// which files stayed behind.
void Parts::moveParts(const QString& from, const QString& to) {
    // Set before any events are handled, since closeEvent() and Form_Activate() rely on it.
    m_moving = true;
    DisableStuff();
    const QStringList files = PartsMove::filesToMove(from);
    m_working = new ProgressWindow;
    // SetUpWorking() gets a 16-bit number, so the total is capped: 40000 files are announced as
    // 32767. The list itself is not cut, and moveFiles() still gets every name.
    m_working->SetUpWorking(static_cast<qint16>(std::min<qsizetype>(files.size(), 32767)),
                            QStringLiteral("Copying Parts: "));
    activateWindow();
    // Lets the progress window be drawn before the copying begins.
    QCoreApplication::processEvents();

    // The callback shows the progress and then handles events, so that a click that closes the
    // progress window is noticed. It returns false once that window is hidden or deleted. The
    // pointer is tested after the events, because they may have deleted the window.
    const PartsMove::Outcome outcome = PartsMove::moveFiles(from, to, files, [this](int number) {
        m_working->DoWorking(number);
        QCoreApplication::processEvents();
        return m_working && m_working->isVisible();
    });
    // From here the window may close and follow activation again. The progress window may already
    // be gone; deleting its null pointer then does nothing.
    m_moving = false;
    delete m_working;
    EnableStuff();
    // Any result other than Failed or Moved ends without a message or a beep.
    if (outcome.result == PartsMove::Outcome::Result::Failed)
        m_ctx.messages.information(outcome.failureText(from, to));
    else if (outcome.result == PartsMove::Outcome::Result::Moved)
        m_ctx.messages.beep();
}

void Parts::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isMinimized())
        return;
    // The margins below are measured from the outer window in twips, while Qt gives the inner size
    // in pixels, so the border and title are added first. The constructor takes the border off
    // again when it works out the width the columns need.
    const int outerWidth = Twips::fromPx(width()) + Twips::kBorderWidth;
    const int outerHeight = Twips::fromPx(height()) + Twips::kTitleHeight;
    // An outer width of 7650 leaves 7200 for the grid. An outer height of 2000 would give -650, so
    // the size stops at 0.
    m_grid->resize(std::max(0, Twips::px(outerWidth - 450)), std::max(0, Twips::px(outerHeight - 2650)));
    // The strip keeps its height and stays at the bottom; extra height goes to the grid.
    m_picture1->setGeometry(0, height() - Twips::px(1965), width(), Twips::px(1965));
    // "Change Directory" keeps a margin from the right edge and the width of
    // its text; the path box takes the room between it and its label.
    const int buttonWidth = std::max(m_cbBrowse->sizeHint().width(), Twips::px(1395));
    m_cbBrowse->setGeometry(width() - Twips::px(150) - buttonWidth, Twips::px(690), buttonWidth,
                            Twips::px(345));
    const int pathLeft = Twips::px(2520);
    m_tbPartsPath->setGeometry(pathLeft, Twips::px(705),
                               std::max(0, m_cbBrowse->x() - Twips::px(120) - pathLeft), Twips::px(315));
}
