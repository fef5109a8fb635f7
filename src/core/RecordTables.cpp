/*
 * Reads and changes rows for the windows through Database::run, whose AppError passes on to the
 * caller. A RecordTable value picks the SQL, so no table name arrives as text.
 */
#include "core/RecordTables.h"

#include "core/Database.h"

#include <QSqlQuery>

namespace RecordTables {

namespace {
// A table name cannot be bound: each table has its own fixed statement texts.
struct TableStatements {
    QString count;
    QString deleteAll;
};

TableStatements statements(RecordTable table) {
    // Whatever is not Hist gets the Parts statements, so a new enum value needs its own branch, or
    // deleteAll would empty Parts for it.
    if (table == RecordTable::Hist)
        return {QStringLiteral("Select count(*) as TheCount from Hist"), QStringLiteral("Delete from Hist")};
    return {QStringLiteral("Select count(*) as TheCount from Parts"), QStringLiteral("Delete from Parts")};
}
} // namespace

std::vector<GroupEntry> groupsKnownToServer(const QSqlDatabase& db) {
    std::vector<GroupEntry> groups;
    QSqlQuery rows = Database::run(db, QStringLiteral("Select ID, Name from Channel"));
    while (rows.next()) {
        GroupEntry entry;
        entry.ID = rows.value(0).toInt();
        entry.Name = rows.value(1).toString();
        // 14 is the length of the prefix, colon included. The comparison respects case, and a null
        // name reads as empty and is kept.
        if (entry.Name.left(14) == QStringLiteral("No such group:"))
            continue;
        groups.push_back(std::move(entry));
    }
    return groups;
}

void setLastMessageID(const QSqlDatabase& db, int groupId, qint64 lastMessageId) {
    Database::run(db, QStringLiteral("Update Channel set LastMessageID = ? where ID = ?"),
                  {lastMessageId, groupId});
}

qint64 rowCount(const QSqlDatabase& db, RecordTable table) {
    QSqlQuery count = Database::run(db, statements(table).count);
    // count(*) gives one row even for an empty table, so next() lands on it and the result is 0.
    count.next();
    return count.value(0).toLongLong();
}

void deleteAll(const QSqlDatabase& db, RecordTable table) {
    Database::run(db, statements(table).deleteAll);
}

} // namespace RecordTables
