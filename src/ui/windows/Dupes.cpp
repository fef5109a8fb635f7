/*
 * Shows the Hist table of saved files in a sortable grid, lets the user delete entries or look at
 * a file's headers, and switches the duplicate check on or off. The grid is driven by SQL
 * statements: loading and each deletion set the file-name order through CountFiles, and a click on
 * a heading sets another. The check box keeps three places in step: the settings store, the
 * settings in memory and the callback given by the opener. Positions are reckoned in twips, and
 * resizeEvent and the constructor's final width must use the same margins.
 */
#include "ui/windows/Dupes.h"

#include "core/AppContext.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "core/Messages.h"
#include "core/SettingsStore.h"
#include "ui/common/EscRule.h"
#include "ui/common/Twips.h"
#include "ui/common/WindowPlace.h"
#include "ui/windows/ShowHeaders.h"
#include "ui/windows/TableCommands.h"
#include "ui/windows/TableGrid.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>

// The order of the columns given to the grid is also the index sortStatement goes by, so a column
// added or moved here needs the same change there.
Dupes::Dupes(AppContext& context, std::function<void(bool)> dupeSettingChanged, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(context)
    , m_dupeSettingChanged(std::move(dupeSettingChanged))
    , m_grid(new TableGrid(
          context.AppDatabase, QStringLiteral("Hist"),
          {{QStringLiteral("FileName"), QStringLiteral("File Name"), TableGrid::Display::Text},
           {QStringLiteral("FileSize"), QStringLiteral("File Size"), TableGrid::Display::Number},
           {QStringLiteral("DateSaved"), QStringLiteral("Saved On"), TableGrid::Display::ShortDate},
           {QStringLiteral("DateLastFound"), QStringLiteral("Last Found On"), TableGrid::Display::ShortDate},
           {QStringLiteral("NoOfTimesFound"), QStringLiteral("No. of Times Found"),
            TableGrid::Display::Number}},
          this))
    , m_picture1(new QWidget(this))
    , m_checkDupeOn(new QCheckBox(
          QStringLiteral("When this box is checked, duplicate files will not be downloaded."), m_picture1))
    , m_lbTotal(new QLabel(m_picture1))
    , m_mnuDelete(new QMenu(QStringLiteral("Delete"), this)) {
    setObjectName(QStringLiteral("Dupes"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Duplicates Database"));
    resize(Twips::clientSize(7050, 4305));
    centreOnScreen(this);
    EscRule::coverWindow(this);

    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setAccessibleName(QStringLiteral("Duplicates Database"));
    m_grid->setGeometry(Twips::rect(195, 195, 6645, 3585));
    m_picture1->setObjectName(QStringLiteral("Picture1"));
    m_checkDupeOn->setObjectName(QStringLiteral("checkDupeOn"));
    m_checkDupeOn->setGeometry(Twips::rect(195, 0, 4965, 405));
    m_lbTotal->setObjectName(QStringLiteral("lbTotal"));
    m_lbTotal->setGeometry(Twips::rect(5520, 75, 1275, 255));
    m_lbTotal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_mnuDelete->addAction(QStringLiteral("Delete Selected Entry"), this, &Dupes::mnuDeleteOne_Click);
    m_mnuDelete->addAction(QStringLiteral("Delete ALL Entries"), this, &Dupes::mnuDeleteAll_Click);
    m_mnuDelete->addAction(QStringLiteral("Show Headers"), this, &Dupes::mnuShowHeaders_Click);
    m_mnuDelete->addAction(QStringLiteral("How Duplicates are Determined..."), this, &Dupes::mnuHow_Click);
    connect(m_grid, &TableGrid::headClicked, this, &Dupes::DBGrid1_HeadClick);
    // popup takes a position on the screen, so the grid's signal has to deliver one. It returns at
    // once, and the chosen action runs later from its own connection.
    connect(m_grid, &TableGrid::rightButtonReleased, this,
            [this](const QPoint& at) { m_mnuDelete->popup(at); });
    // clicked is emitted for the user's clicks but not for setChecked, which is why loading the
    // box below stores nothing and calls no callback; toggled would fire for both.
    connect(m_checkDupeOn, &QCheckBox::clicked, this, &Dupes::checkDupeOn_Click);

    // Loading: the setting as the box shows it (stores nothing), then the rows.
    trapErrors(m_ctx.messages, QStringLiteral("Form_Load"), [this] {
        // Any stored value other than 0 ticks the box; the default setting, turned into 1 or 0, is
        // the fallback handed to the read.
        m_checkDupeOn->setChecked(SettingsRead::int16(m_ctx.store, SettingsKey::DupeChecking,
                                                      defaultSettings().DupeChecking ? 1 : 0) != 0);
        CountFiles();
        m_grid->refresh();
    });
    // Wide enough for every column's heading and values.
    const int needed = m_grid->fitColumnsToTexts(150) +
                       Twips::px(500 - Twips::kBorderWidth); // as resizeEvent places the grid
    // This undoes the sum in resizeEvent: for a grid of G twips the client width is G + 500 less
    // the border; resizeEvent adds the border back and takes off 500, which leaves G. The window
    // is only ever widened here, and centred again because its width may have changed.
    resize(std::max(width(), needed), height());
    centreOnScreen(this);
}

// Names sort from A up, while sizes, dates and counts put the largest or latest first. A second
// click on the same heading gives the same order, not the reverse. An index outside 0 to 4 yields
// an empty string.
QString Dupes::sortStatement(int column) {
    static const QStringList statements = {
        QStringLiteral("Select * From Hist Order by FileName ASC"),
        QStringLiteral("Select * From Hist Order by FileSize DESC"),
        QStringLiteral("Select * From Hist Order by DateSaved DESC"),
        QStringLiteral("Select * From Hist Order by DateLastFound DESC"),
        QStringLiteral("Select * From Hist Order by NoOfTimesFound DESC"),
    };
    return statements.value(column);
}

// Setting the statement here replaces a sort chosen by heading, so after a deletion the file-name
// order applies again. The total is asked of the table itself and does not depend on the rows the
// grid has loaded. No refresh is made here; loading calls it afterwards.
void Dupes::CountFiles() {
    m_grid->setStatement(QStringLiteral("Select * From Hist Order by FileName"));
    m_lbTotal->setText(TableCommands::rowCount(m_ctx.AppDatabase, RecordTable::Hist) +
                       QStringLiteral(" files."));
}

void Dupes::DBGrid1_HeadClick(int colIndex) {
    trapErrors(m_ctx.messages, QStringLiteral("DBGrid1_HeadClick"), [this, colIndex] {
        m_grid->setStatement(sortStatement(colIndex));
        m_grid->refresh();
    });
}

void Dupes::checkDupeOn_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("checkDupeOn_Click"), [this] {
        const bool on = m_checkDupeOn->isChecked();
        // The store is written first: if that throws, neither the setting in memory nor the
        // callback is reached, and the running program does not claim a setting that was not
        // saved.
        m_ctx.store.write(SettingsKey::DupeChecking, on ? QStringLiteral("1") : QStringLiteral("0"));
        m_ctx.AppSettings.DupeChecking = on;
        if (m_dupeSettingChanged)
            m_dupeSettingChanged(on);
    });
}

void Dupes::mnuDeleteOne_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuDeleteOne_Click"), [this] {
        // A false result leaves the total and the current sort order as they are; the same holds
        // for deleting all entries.
        if (TableCommands::deleteSelected(m_ctx.messages, *m_grid))
            CountFiles();
    });
}

void Dupes::mnuDeleteAll_Click() {
    trapErrors(m_ctx.messages, QStringLiteral("mnuDeleteAll_Click"), [this] {
        if (TableCommands::deleteAll(m_ctx.messages, m_ctx.AppDatabase, RecordTable::Hist, *m_grid))
            CountFiles();
    });
}

// Returns the new window, or null when no row is current. Headers is not among the grid's columns,
// but every statement used here selects *, so the row carries it; a statement naming single
// columns would have to include it. A null value gets a substitute sentence, whereas an empty text
// is shown as it is.
QWidget* Dupes::mnuShowHeaders_Click() {
    if (!m_grid->hasCurrentRow())
        return nullptr;
    const QVariant headers = m_grid->currentValue(QStringLiteral("Headers"));
    auto* window = new ShowHeaders(
        QStringLiteral("Headers for file: ") + m_grid->currentValue(QStringLiteral("FileName")).toString(),
        headers.isNull() ? QStringLiteral("No headers were saved for this file.") : headers.toString());
    placeOver(window, this);
    window->show();
    return window;
}

void Dupes::mnuHow_Click() {
    m_ctx.messages.information(
        QStringLiteral("Duplicates are determined by filename. ") + m_ctx.AppSettings.CloakedName +
        QStringLiteral(
            " does not use file size since that can only be determined after the file has been "
            "downloaded. Yes, some posts have the number of bytes in the subject, but many do not. The "
            "article size is also available in the header, however that includes the entire body, which "
            "often contains other stuff.") +
        QStringLiteral("\r\r") +
        QStringLiteral(
            "We could download the file to get it's size and then check if we already have it, but that "
            "would slow things down. So in the interests of speed, some files are sacrificed."));
}

// While minimized, the window keeps its old arrangement. Otherwise the grid's size is taken from
// the outer window size, border and title included, less fixed margins, and held at 0 or more for
// a very small window. Its top left corner stays where the constructor put it, and the strip with
// the check box and total is moved to the bottom edge.
void Dupes::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isMinimized())
        return;
    const int outerWidth = Twips::fromPx(width()) + Twips::kBorderWidth;
    const int outerHeight = Twips::fromPx(height()) + Twips::kTitleHeight;
    m_grid->resize(std::max(0, Twips::px(outerWidth - 500)), std::max(0, Twips::px(outerHeight - 1160)));
    m_picture1->setGeometry(0, height() - Twips::px(435), width(), Twips::px(435));
}
