/*
 * Shows the newsgroup table in an editable grid and keeps the grid's current row and the table's
 * current record together. The model reads most rows straight from the table, but the current row
 * comes from an edit buffer, so changed values show before they are written. A committed cell goes
 * into that buffer, is copied as the last edit and is announced by a queued signal; nothing here
 * writes the values to the table itself. The m_syncing flag stops the two directions of row
 * tracking from answering each other.
 */
#include "ui/main/NewsgroupGrid.h"

#include "core/NewsgroupTable.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace {
const int kButtonWidth = 16;
}

NewsgroupGridModel::NewsgroupGridModel(NewsgroupTable& site, QObject* parent)
    : QAbstractTableModel(parent)
    , m_site(site) {
    connect(&m_site, &NewsgroupTable::rowsChanged, this, [this] {
        beginResetModel();
        // Dropped inside the reset, because the old row number may now belong to another record.
        // The grid loads the buffer again when it hears modelReset.
        m_bufferRow = -1;
        endResetModel();
    });
}

int NewsgroupGridModel::rowCount(const QModelIndex& parent) const {
    // With 3 records there are 4 rows, and row 3 is the new-record row. A valid parent gets 0, as
    // table cells have no children.
    return parent.isValid() ? 0 : m_site.rowCount() + 1;
}

int NewsgroupGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

int NewsgroupGridModel::newRecordRow() const {
    return m_site.rowCount();
}

bool NewsgroupGridModel::isOn(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Any number but zero counts as on, so "-1" and 1 both give true.
    return value.toInt() != 0;
}

void NewsgroupGridModel::loadBuffer(int row) {
    m_bufferRow = row;
    if (row >= 0 && row < m_site.rowCount()) {
        const ChannelRow& channel = m_site.row(row);
        m_buffer = {channel.On, channel.Name, channel.Save_To_Dir};
    } else {
        m_buffer = {};
    }
    bufferChanged();
}

void NewsgroupGridModel::bufferChanged() {
    // Row -1 means that no row is buffered, so there is nothing to repaint.
    if (m_bufferRow >= 0)
        Q_EMIT dataChanged(index(m_bufferRow, 0), index(m_bufferRow, 3));
}

QVariant NewsgroupGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const int row = index.row();
    const bool fromBuffer = row == m_bufferRow;
    if (!fromBuffer && row >= m_site.rowCount())
        return {}; // the empty new-record row
    // Null only for the buffered new-record row: the return above has dealt with the other rows
    // past the end. The On, Name and Save_To_Dir cases therefore use channel only when the row is
    // not buffered.
    const ChannelRow* channel = row < m_site.rowCount() ? &m_site.row(row) : nullptr;
    switch (index.column()) {
    case ColOn: {
        const QVariant on = fromBuffer ? m_buffer.On : QVariant(channel->On);
        // An empty buffer holds a null On, which shows as a blank cell and not as "Off".
        if (on.isNull())
            return {};
        return isOn(on) ? QStringLiteral("On") : QStringLiteral("Off");
    }
    case ColName:
        return fromBuffer ? m_buffer.Name : channel->Name;
    case ColSaveTo:
        return fromBuffer ? m_buffer.Save_To_Dir : channel->Save_To_Dir;
    case ColId:
        return channel ? QVariant(channel->ID) : QVariant();
    }
    return {};
}

QVariant NewsgroupGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section == newRecordRow() ? QStringLiteral("*") : QString();
    static const QStringList headers = {QStringLiteral("On"), QStringLiteral("News Group Name"),
                                        QStringLiteral("Save-To Directory"), QStringLiteral("ID")};
    return headers.value(section);
}

Qt::ItemFlags NewsgroupGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // On is set through its pop-up and ID by the data store; the other two are typed in.
    if (index.column() == ColName || index.column() == ColSaveTo)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool NewsgroupGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the buffered row takes edits, so loadBuffer must have run for a row before its editor
    // commits.
    if (role != Qt::EditRole || index.row() != m_bufferRow)
        return false;
    if (index.column() == ColName)
        m_buffer.Name = value.toString();
    else if (index.column() == ColSaveTo)
        m_buffer.Save_To_Dir = value.toString();
    else
        return false;
    bufferChanged();
    // Copied before the signal goes out, since the queued handler may run after the buffer has
    // been loaded with another row.
    m_lastEdit = {m_bufferRow, m_buffer};
    Q_EMIT cellEdited(index.column());
    return true;
}

QRect NewsgroupGridDelegate::buttonRect(const QRect& cell) {
    // QRect::right() is the last pixel inside the cell, hence the + 1. A cell from x = 0 that is
    // 40 wide has right 39, so the button covers 24 to 39.
    return {cell.right() - kButtonWidth + 1, cell.top(), kButtonWidth, cell.height()};
}

bool NewsgroupGridDelegate::hasButton(int column) {
    return column == NewsgroupGridModel::ColOn || column == NewsgroupGridModel::ColSaveTo;
}

void NewsgroupGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    if (!hasButton(index.column())) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem text = option;
    // The text ends just before the button: at 23 in a cell whose right is 39.
    text.rect.setRight(option.rect.right() - kButtonWidth);
    QStyledItemDelegate::paint(painter, text, index);
    QStyleOptionButton button;
    button.rect = buttonRect(option.rect);
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.text =
        index.column() == NewsgroupGridModel::ColOn ? QStringLiteral("\u25be") : QStringLiteral("...");
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter);
}

NewsgroupGrid::NewsgroupGrid(NewsgroupTable& site, QWidget* parent)
    : QTableView(parent)
    , m_site(site)
    , m_model(new NewsgroupGridModel(site, this))
    , m_followSite(Throttle::kRepaintMs, [this] { syncFromSite(); }) {
    setObjectName(QStringLiteral("SiteGrid"));
    setAccessibleName(QStringLiteral("Newsgroups"));
    // Comes before the column widths and the selectionModel() connection below, which need the
    // model's columns and the selection model that setModel creates.
    setModel(m_model);
    setItemDelegate(new NewsgroupGridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab and Shift+Tab leave the grid; the arrow keys move inside it.
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed |
                    QAbstractItemView::EditKeyPressed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setFixedWidth(16);
    setColumnWidth(NewsgroupGridModel::ColOn, 40);
    setColumnWidth(NewsgroupGridModel::ColName, 110);
    setColumnWidth(NewsgroupGridModel::ColId, 30);
    horizontalHeader()->setSectionResizeMode(NewsgroupGridModel::ColSaveTo, QHeaderView::Stretch);

    // Queued: the data source reloads on a write, which must not happen inside the editor's commit.
    connect(m_model, &NewsgroupGridModel::cellEdited, this, &NewsgroupGrid::AfterColEdit,
            Qt::QueuedConnection);
    // Slots run in the order they were connected: the view's own reset, hooked up by setModel,
    // comes first, and then the current row is set again.
    connect(m_model, &QAbstractItemModel::modelReset, this, &NewsgroupGrid::syncFromSite);
    connect(m_model, &QAbstractItemModel::modelReset, this, &NewsgroupGrid::fitNameColumn);
    // The scan moves the current record many times a second with cycling on.
    connect(&m_site, &NewsgroupTable::currentChanged, this, [this] { m_followSite.request(); });
    connect(
        selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
            // While syncFromSite moves the selection, the table already has the right record and
            // the buffer is loaded there, so nothing is sent back.
            if (m_syncing || !current.isValid())
                return;
            m_model->loadBuffer(current.row());
            m_syncing = true;
            m_site.setCurrentIndex(current.row()); // the new-record row is past the end: no current record
            m_syncing = false;
        });
    syncFromSite();
}

void NewsgroupGrid::fitNameColumn() {
    // The names as wide as they are, up to half of the grid: the save-to
    // directories take the rest.
    const int wanted = std::max(110, sizeHintForColumn(NewsgroupGridModel::ColName));
    // The lower limit wins in a narrow grid. For names 400 wide, a viewport of 600 gives 300,
    // while one of 200 gives 110.
    const int bound = std::max(110, viewport()->width() / 2);
    setColumnWidth(NewsgroupGridModel::ColName, std::min(wanted, bound));
}

void NewsgroupGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fitNameColumn();
}

void NewsgroupGrid::syncFromSite() {
    if (m_syncing)
        return;
    m_syncing = true;
    // At the end of the table there is no current record, so the grid rests on the new-record row.
    const int row = m_site.eof() ? m_model->newRecordRow() : m_site.currentIndex();
    m_model->loadBuffer(row);
    // Keeps the column the user was in; with no current cell the column is -1 and becomes 0.
    setCurrentIndex(m_model->index(row, std::max(currentIndex().column(), 0)));
    selectRow(row);
    m_syncing = false;
}

int NewsgroupGrid::currentRow() const {
    // Without a current cell the grid counts as standing on the new-record row, so addNewState
    // gives 1 then too.
    return currentIndex().isValid() ? currentIndex().row() : m_model->newRecordRow();
}

int NewsgroupGrid::addNewState() const {
    return currentRow() == m_model->newRecordRow() ? 1 : 0;
}

void NewsgroupGrid::setCurrentRow(int row) {
    // Loading the buffer and moving the table are left to the currentRowChanged handler, which
    // does not run if the row stays the same.
    setCurrentIndex(m_model->index(row, std::max(currentIndex().column(), 0)));
}

void NewsgroupGrid::beginEdit(int column) {
    const QModelIndex index = m_model->index(currentRow(), column);
    setCurrentIndex(index);
    // DoubleClicked is one of the grid's edit triggers, so the call passes the check in edit() and
    // raises BeforeColEdit as a real double click does.
    edit(index, QAbstractItemView::DoubleClicked, nullptr);
}

void NewsgroupGrid::commitCell(int column, const QString& text) {
    m_model->setData(m_model->index(currentRow(), column), text, Qt::EditRole);
}

bool NewsgroupGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Cells that cannot be edited, and calls during a running edit, go straight to the base class,
    // so BeforeColEdit is not raised for them.
    if (!index.isValid() || !(m_model->flags(index) & Qt::ItemIsEditable) || state() == EditingState)
        return QTableView::edit(index, trigger, event);
    // A trigger that is not enabled must not raise BeforeColEdit, as no editor would follow.
    // AllEditTriggers is what Qt passes when code asks for an edit directly.
    if (trigger != AllEditTriggers && !(editTriggers() & trigger))
        return false;
    // The editor's value would be refused by setData if another row were buffered.
    if (index.row() != m_model->bufferRow())
        m_model->loadBuffer(index.row());
    Q_EMIT BeforeColEdit(index.column());
    return QTableView::edit(index, trigger, event);
}

void NewsgroupGrid::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && NewsgroupGridDelegate::hasButton(index.column()) &&
        NewsgroupGridDelegate::buttonRect(visualRect(index)).contains(event->position().toPoint())) {
        // Makes the row current first, so its buffer is loaded by the time ButtonClick is handled.
        // The base class does not see this press.
        setCurrentIndex(index);
        Q_EMIT ButtonClick(index.column());
        return;
    }
    QTableView::mousePressEvent(event);
}
