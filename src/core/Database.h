#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <memory>

// Grabwell.mdb: an SQLite file with the tables Channel, Hist, Parts and Version.
// Booleans are stored as 1 and 0; dates as bound QDateTime values.
namespace Database {

// Opens the file under the given connection name. A missing file is created
// with the three tables; an existing file that is not a Grabwell database
// throws AppError 3343 and is left untouched.
QSqlDatabase openAppDatabase(const QString& path, const QString& connectionName);

// A further connection to the same file, for a data-bound grid.
QSqlDatabase openConnection(const QString& path, const QString& connectionName);

// Adds table Version (one row, Number 2) and Hist.Headers, unless a table
// named exactly "Version" exists; then upgrades a database of Version 2 to 3
// (the per-group filter columns of Channel, null in every existing row), and
// one of Version 3 to 4 (table Retry, empty).
// Every upgrade is one transaction: cut short, it is done again next time.
void UpgradeDatabase(const QSqlDatabase& db);

// First-run setup: every newsgroup saves to the given directory.
void setEverySaveToDir(const QSqlDatabase& db, const QString& path);

// Prepares and runs a statement with bound values; a failure throws AppError
// (61 for a full disk, 3044 otherwise).
QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

bool hasTable(const QSqlDatabase& db, const QString& name);

// A statement run for every article: prepared on its first run on a
// connection, then only bound and run again. Failures throw as run() does.
// A query that returns rows is finish()ed once they are read, so that it
// holds no read snapshot of the file between runs.
class Statement {
public:
    explicit Statement(QString sql);
    ~Statement();
    QSqlQuery& run(const QSqlDatabase& db, const QVariantList& values = {});

private:
    QString m_sql;
    QString m_connection;
    std::unique_ptr<QSqlQuery> m_query;
};

} // namespace Database
