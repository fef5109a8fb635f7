#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <memory>

class AppError;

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

// How long a write waits for another program's write transaction.
inline constexpr int kBusyTimeoutMs = 5000;

// A failure of a statement or a transaction as the AppError the user is told
// of: 61 a full disk, 3027 a read-only file or file system, 3218 locked by
// another program past the busy timeout, 3044 anything else (with what).
AppError failure(const QSqlDatabase& db, const QSqlError& error, const QString& what);

// Opens a transaction that holds the write lock from its start, waiting the
// busy timeout for it; false when it cannot be had. (A transaction that began
// as a reader cannot write once another program has committed meanwhile.)
bool beginWrite(const QSqlDatabase& db);
// Throws failure() when the database cannot be written now (read-only, or
// locked past the busy timeout); writes nothing.
void checkWritable(const QSqlDatabase& db);

// Prepares and runs a statement with bound values; a failure throws
// failure().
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
