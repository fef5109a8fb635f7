#include "ui/windows/TableCommands.h"

#include "core/Database.h"
#include "core/Messages.h"
#include "core/NumberFormat.h"
#include "ui/windows/TableGrid.h"

namespace TableCommands {

bool deleteSelected(Messages& messages, TableGrid& grid) {
    if (!grid.hasCurrentRow())
        return false; // an empty table has nothing to delete
    const QString name = grid.currentValue(QStringLiteral("FileName")).toString();
    if (!messages.question(QStringLiteral("Delete ") + name + QStringLiteral("?")))
        return false;
    grid.deleteCurrentRow();
    return true;
}

bool deleteAll(Messages& messages, const QSqlDatabase& db, const QString& table, TableGrid& grid) {
    if (!messages.question(QStringLiteral("Delete *ALL* entries?")) ||
        !messages.question(
            QStringLiteral("Are you absolutely certain that you want to delete *ALL* entries?")))
        return false;
    Database::run(db, QStringLiteral("Delete from ") + table);
    grid.refresh();
    return true;
}

QString rowCount(const QSqlDatabase& db, const QString& table) {
    QSqlQuery count = Database::run(db, QStringLiteral("Select count(*) as TheCount from ") + table);
    count.next();
    return groupedNumber(count.value(QStringLiteral("TheCount")).toLongLong());
}

} // namespace TableCommands
