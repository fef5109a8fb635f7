#pragma once

#include "core/RecordTables.h"

#include <QSqlDatabase>
#include <QString>

class Messages;
class TableGrid;

// The pop-up commands that the Duplicates and Parts windows share, acting on
// the grid's current row; each returns true when rows were deleted.
namespace TableCommands {
// "Delete <FileName>?"; on Yes the current row goes.
bool deleteSelected(Messages& messages, TableGrid& grid);
// Two questions; only after two Yes every row of the table goes.
bool deleteAll(Messages& messages, const QSqlDatabase& db, RecordTable table, TableGrid& grid);
// The row count of a table, with digit groups.
QString rowCount(const QSqlDatabase& db, RecordTable table);
} // namespace TableCommands
