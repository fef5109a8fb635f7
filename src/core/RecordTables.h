#pragma once

#include <QSqlDatabase>
#include <QString>

#include <vector>

// The tables whose rows the Duplicates and Parts windows show and delete.
enum class RecordTable { Hist, Parts };

// The row operations the windows ask of the database; every value is bound.
namespace RecordTables {

struct GroupEntry {
    int ID = 0;
    QString Name;
};

// Every newsgroup of table Channel but those the server did not know (their
// name starts with "No such group:").
std::vector<GroupEntry> groupsKnownToServer(const QSqlDatabase& db);
// Stores a newsgroup's last scanned article number.
void setLastMessageID(const QSqlDatabase& db, int groupId, qint64 lastMessageId);

qint64 rowCount(const QSqlDatabase& db, RecordTable table);
void deleteAll(const QSqlDatabase& db, RecordTable table);

} // namespace RecordTables
