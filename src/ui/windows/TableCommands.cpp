/*
 * Asks for confirmation before deleting one row or all rows of a table, and formats a table's row
 * count.
 */
#include "ui/windows/TableCommands.h"

#include "core/Messages.h"
#include "core/NumberFormat.h"
#include "core/RecordTables.h"
#include "ui/windows/TableGrid.h"

namespace TableCommands {

bool deleteSelected(Messages& messages, TableGrid& grid) {
    if (!grid.hasCurrentRow())
        return false; // an empty table has nothing to delete
    const QString name = grid.currentValue(QStringLiteral("FileName")).toString();
    if (!messages.question(QStringLiteral("Delete ") + name + QStringLiteral("?")))
        return false;
    // The grid reloads itself after this deletion, so no refresh is needed here.
    grid.deleteCurrentRow();
    return true;
}

bool deleteAll(Messages& messages, const QSqlDatabase& db, RecordTable table, TableGrid& grid) {
    // The || stops at the first No, so the second question appears only after a first Yes.
    if (!messages.question(QStringLiteral("Delete *ALL* entries?")) ||
        !messages.question(
            QStringLiteral("Are you absolutely certain that you want to delete *ALL* entries?")))
        return false;
    RecordTables::deleteAll(db, table);
    // The rows went from the database without the grid's part; until this reload it would still
    // show them.
    grid.refresh();
    return true;
}

QString rowCount(const QSqlDatabase& db, RecordTable table) {
    return groupedNumber(RecordTables::rowCount(db, table));
}

} // namespace TableCommands
