/*
 * Runs a statement over one table and shows chosen fields of its rows, with at most one row
 * current. refresh adds each row's rowid to the statement and loads the result into the model,
 * which serves both the formatted cells and the raw values behind currentValue. Deletion goes by
 * that rowid and then reloads. A statement must be set before the first refresh, and a change made
 * to the table elsewhere shows only after another refresh.
 */
#include "ui/windows/TableGrid.h"

#include "core/AppError.h"
#include "core/Database.h"

#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlRecord>

// Shows the fields of the columns in their display form; the first field of
// each row is the row's identity, hidden.
class TableGrid::Model final : public QSqlQueryModel {
public:
    Model(std::vector<Column> columns, QObject* parent)
        : QSqlQueryModel(parent)
        , m_columns(std::move(columns)) {}

    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < columnCount({}))
            return m_columns[static_cast<size_t>(section)].header;
        return QSqlQueryModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole)
            return QSqlQueryModel::data(index, role);
        const Column& column = m_columns[static_cast<size_t>(index.column())];
        // The lookup goes by field name, so a column's place in the grid need not match its place
        // in the query, where the row identity comes first.
        const QVariant value = fieldValue(index.row(), column.field);
        if (value.isNull())
            return {};
        switch (column.display) {
        case Display::ShortDate:
            return QLocale().toString(value.toDateTime().date(), QLocale::ShortFormat);
        case Display::YesNo:
            return value.toInt() != 0 ? QStringLiteral("Yes") : QStringLiteral("No");
        case Display::Number:
            return value.toLongLong();
        case Display::Text:
            break;
        }
        return value.toString();
    }

    QVariant fieldValue(int row, const QString& field) const { return record(row).value(field); }

private:
    std::vector<Column> m_columns;
};

TableGrid::TableGrid(QSqlDatabase db, QString table, std::vector<Column> columns, QWidget* parent)
    : QTableView(parent)
    , m_db(std::move(db))
    , m_table(std::move(table))
    , m_model(new Model(std::move(columns), this)) {
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TableGrid::headClicked);
}

void TableGrid::refresh() {
    // The row identity comes first so that a row can be deleted by it.
    QString sql = m_statement;
    // Replaces the first nine characters by position, so the statement must begin with exactly
    // that prefix: "Select * From T" becomes "Select rowid AS RowIdentity, * From T".
    sql.replace(0, QStringLiteral("Select * ").size(), QStringLiteral("Select rowid AS RowIdentity, * "));
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        throw AppError(ErrorNumber::DatabaseError, sql + QStringLiteral(": ") + query.lastError().text());
    m_model->setQuery(std::move(query));
    // The model may load a result in portions; fetching the rest makes rowCount the full count, on
    // which deleteCurrentRow relies to place the selection.
    while (m_model->canFetchMore())
        m_model->fetchMore();
    if (m_model->rowCount() > 0)
        selectRow(0);
}

int TableGrid::fitColumnsToTexts(int firstColumnWidth) {
    resizeColumnsToContents();
    const int gap = fontMetrics().averageCharWidth() * 2;
    int needed = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < m_model->columnCount({}); ++column) {
        // With a gap of 14, a column fitted at 60 becomes 74; the first one becomes 100 if
        // firstColumnWidth is 100.
        int width = columnWidth(column) + gap;
        if (column == 0)
            width = std::max(width, firstColumnWidth);
        setColumnWidth(column, width);
        needed += width;
    }
    return needed;
}

bool TableGrid::hasCurrentRow() const {
    return currentIndex().isValid();
}

QVariant TableGrid::currentValue(const QString& field) const {
    return hasCurrentRow() ? m_model->fieldValue(currentIndex().row(), field) : QVariant();
}

void TableGrid::deleteCurrentRow() {
    if (!hasCurrentRow())
        return;
    // Noted before refresh, which selects row 0.
    const int row = currentIndex().row();
    Database::run(m_db, QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(m_table),
                  {currentValue(QStringLiteral("RowIdentity"))});
    refresh();
    // Selects the row that moved into the gap, or else the new last row: after deleting row 4 of
    // rows 0 to 4, min(4, 3) gives 3.
    if (m_model->rowCount() > 0)
        selectRow(std::min(row, m_model->rowCount() - 1));
}

void TableGrid::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        // The clicked row becomes current before the signal goes out, so a menu opened from it
        // acts on that row; a click below the rows leaves the current row as it was.
        if (index.isValid())
            selectRow(index.row());
        Q_EMIT rightButtonReleased(event->globalPosition().toPoint());
    }
}
