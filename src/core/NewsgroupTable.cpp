/*
 * Holds the whole table in memory and answers row and current-record reads from that copy. Each
 * write goes to the database first, then refresh reads everything again and signals rowsChanged.
 * The current position is an index into the copy, not an ID, so an update or a delete sets it
 * again after the refresh.
 */
#include "core/NewsgroupTable.h"

#include "core/AppError.h"
#include "core/Database.h"

#include <QSqlQuery>

NewsgroupTable::NewsgroupTable(const QString& databasePath, const QString& connectionName, QObject* parent)
    : QObject(parent)
    , m_connectionName(connectionName)
    , m_db(Database::openConnection(databasePath, connectionName)) {
    refresh();
    m_current = rowCount() > 0 ? 0 : -1;
}

NewsgroupTable::~NewsgroupTable() {
    m_db.close();
    // removeDatabase wants no QSqlDatabase left that uses the connection, so the member lets go of
    // it first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void NewsgroupTable::refresh() {
    QSqlQuery query = Database::run(
        m_db, QStringLiteral("SELECT ID, \"On\", Name, Save_To_Dir, LastMessageID FROM Channel ORDER BY ID"));
    m_rows.clear();
    while (query.next()) {
        ChannelRow row;
        row.ID = query.value(0).toInt();
        row.On = query.value(1).toInt() != 0;
        row.Name = query.value(2).toString();
        row.Save_To_Dir = query.value(3).toString();
        row.LastMessageID = query.value(4);
        m_rows.push_back(std::move(row));
    }
    // Index 3 with 3 rows becomes 2, so EOF too is pulled back to the last row, and an empty table
    // gives -1. No currentChanged tells of this.
    if (m_current >= rowCount())
        m_current = rowCount() - 1;
    Q_EMIT rowsChanged();
}

void NewsgroupTable::setCurrentIndex(int index) {
    // One past the last row is allowed and means EOF: with 3 rows, 7 becomes 3.
    const int bounded = index < 0 ? -1 : std::min(index, rowCount());
    if (bounded == m_current)
        return;
    m_current = bounded;
    Q_EMIT currentChanged(m_current);
}

void NewsgroupTable::updateCurrent(bool on, const QString& name, const QString& saveToDir) {
    if (eof())
        throw AppError(3021, QStringLiteral("No current record."));
    const int id = current().ID;
    Database::run(m_db,
                  QStringLiteral("UPDATE Channel SET \"On\" = ?, Name = ?, Save_To_Dir = ? WHERE ID = ?"),
                  {on ? 1 : 0, name, saveToDir, id});
    const int keep = m_current;
    refresh();
    setCurrentIndex(keep);
}

int NewsgroupTable::addRow(bool on, const QString& name, const QString& saveToDir) {
    QSqlQuery query = Database::run(
        m_db, QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (?, ?, ?)"),
        {on ? 1 : 0, name, saveToDir});
    const int id = query.lastInsertId().toInt();
    refresh();
    return id;
}

void NewsgroupTable::deleteCurrent() {
    if (eof())
        throw AppError(3021, QStringLiteral("No current record."));
    Database::run(m_db, QStringLiteral("DELETE FROM Channel WHERE ID = ?"), {current().ID});
    const int keep = m_current;
    refresh();
    // The row that followed the deleted one moves up to its index and becomes current; if the last
    // row went, it is the one before.
    setCurrentIndex(std::min(keep, rowCount() - 1));
}
