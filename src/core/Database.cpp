#include "core/Database.h"

#include "core/AppError.h"

#include <QFileInfo>
#include <QSqlError>
#include <QStorageInfo>
#include <QStringList>

#include <utility>

namespace {
// What an existing file must have to be accepted. Version is not listed, since a database that
// upgradeToVersion2 has yet to reach lacks it.
const QStringList kRequiredTables = {QStringLiteral("Channel"), QStringLiteral("Hist"),
                                     QStringLiteral("Parts")};

// SQLite's primary result codes (the low byte of an extended one).
enum SqliteCode {
    Busy = 5,
    Locked = 6,
    ReadOnly = 8,
    IoError = 10,
    Corrupt = 11,
    Full = 13,
    CantOpen = 14,
    NotADatabase = 26
};

int sqliteCode(const QSqlError& error) {
    return error.nativeErrorCode().toInt() & 0xff;
}

// Less room than this left on the database's disk makes an I/O error a full disk.
constexpr qint64 kNearlyFull = 64 * 1024;

AppError readOnly(const QString& path, const QStorageInfo& volume) {
    return AppError(ErrorNumber::DatabaseReadOnly,
                    QStringLiteral("The database ") + path + QStringLiteral(" cannot be written: ") +
                        (volume.isValid() && volume.isReadOnly()
                             ? QStringLiteral("its file system is mounted read-only")
                             : QStringLiteral("the file is read-only")));
}

AppError diskFull(const QString& path) {
    return AppError(ErrorNumber::DiskFull,
                    QStringLiteral("Disk full: the database ") + path + QStringLiteral(" cannot be written"));
}

// Binds the values in order and runs a prepared query.
void execute(const QSqlDatabase& db, QSqlQuery& query, const QString& sql, const QVariantList& values) {
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i]);
    if (!query.exec())
        throw Database::failure(db, query.lastError(), sql);
}

void createSchema(const QSqlDatabase& db) {
    const QStringList statements = {
        QStringLiteral(
            "CREATE TABLE Channel (ID INTEGER PRIMARY KEY AUTOINCREMENT, \"On\" BOOLEAN, Name TEXT, "
            "Save_To_Dir TEXT, LastMessageID INTEGER)"),
        QStringLiteral("CREATE TABLE Hist (FileName TEXT, FileSize INTEGER, DateSaved DATETIME, "
                       "DateLastFound DATETIME, NoOfTimesFound INTEGER)"),
        QStringLiteral("CREATE TABLE Parts (FileName TEXT, FirstFound DATETIME, LastFound DATETIME, "
                       "TotalParts INTEGER, PartsFound INTEGER, Done BOOLEAN, Extension TEXT)"),
        QStringLiteral("CREATE INDEX HistFileName ON Hist (FileName)"),
        QStringLiteral("CREATE INDEX PartsFileName ON Parts (FileName)"),
    };
    QSqlDatabase handle = db;
    handle.transaction();
    for (const QString& sql : statements)
        Database::run(db, sql);
    if (!handle.commit())
        throw Database::failure(db, handle.lastError(), QStringLiteral("Cannot create the database"));
}
} // namespace

namespace Database {

AppError failure(const QSqlDatabase& db, const QSqlError& error, const QString& what) {
    const QString path = db.databaseName();
    const QStorageInfo volume(QFileInfo(path).absolutePath());
    switch (sqliteCode(error)) {
    case Full:
        return diskFull(path);
    case Busy:
    case Locked:
        return AppError(
            ErrorNumber::DatabaseLocked,
            QStringLiteral("The database ") + path +
                QStringLiteral(" is locked by another program, which did not let go of it within ") +
                QString::number(kBusyTimeoutMs / 1000) + QStringLiteral(" seconds"));
    case ReadOnly:
        return readOnly(path, volume);
    case IoError:
    case CantOpen:
        // SQLite's code does not say why a file could not be written or
        // grown (its -shm file, for one): the disk under it does.
        if (volume.isValid() && volume.isReadOnly())
            return readOnly(path, volume);
        if (volume.isValid() && volume.bytesAvailable() < kNearlyFull)
            return diskFull(path);
        break;
    default:
        break;
    }
    return AppError(ErrorNumber::DatabaseError, what + QStringLiteral(": ") + error.text());
}

bool beginWrite(const QSqlDatabase& db) {
    QSqlQuery begin(db);
    return begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

void checkWritable(const QSqlDatabase& db) {
    // The write lock, then a write that changes nothing: a read-only file
    // is refused only when a statement would write.
    run(db, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        run(db, QStringLiteral("UPDATE Channel SET ID = ID WHERE 0"));
    } catch (const AppError&) {
        run(db, QStringLiteral("ROLLBACK"));
        throw;
    }
    run(db, QStringLiteral("ROLLBACK"));
}

QSqlDatabase openConnection(const QString& path, const QString& connectionName) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    // Another program's write is waited for this long, SQLite trying again
    // meanwhile; then the write fails as locked.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(kBusyTimeoutMs));
    if (!db.open())
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Cannot open the database %1: %2").arg(path, db.lastError().text()));
    return db;
}

QSqlDatabase openAppDatabase(const QString& path, const QString& connectionName) {
    const bool existed = QFileInfo::exists(path);
    QSqlDatabase db = openConnection(path, connectionName);

    // Reading the table list is the first access: a file that is not SQLite
    // fails here, before anything could be written to it.
    {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
            const QSqlError why = probe.lastError();
            probe.finish();
            // A full disk or a read-only one is told as such: only a file
            // that is not SQLite, or is damaged, is a bad format.
            const AppError refused = failure(db, why, path);
            db.close();
            const int code = sqliteCode(why);
            if (code != NotADatabase && code != Corrupt && refused.number() != ErrorNumber::DatabaseError)
                throw refused;
            throw AppError(ErrorNumber::NotADatabase,
                           QStringLiteral("Unrecognized database format '%1' (%2)").arg(path, why.text()));
        }
    }
    if (existed) {
        for (const QString& table : kRequiredTables) {
            if (!hasTable(db, table)) {
                db.close();
                throw AppError(ErrorNumber::NotADatabase,
                               QStringLiteral("Unrecognized database format '%1' (it has no table %2)")
                                   .arg(path, table));
            }
        }
    }

    run(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    run(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
    if (!existed)
        createSchema(db);
    return db;
}

bool hasTable(const QSqlDatabase& db, const QString& name) {
    // Exact, case included: a table "version" is not "Version".
    return db.tables(QSql::Tables).contains(name, Qt::CaseSensitive);
}

namespace {

// Upgrades a database of Version `from` to the next with the statements, in
// one transaction; any other number is left alone.
void upgradeFrom(const QSqlDatabase& db, int from, const QStringList& statements) {
    {
        QSqlQuery version = run(db, QStringLiteral("SELECT count(*), min(Number) FROM Version"));
        if (!version.next() || version.value(0).toInt() != 1 || version.value(1).toInt() != from)
            return;
    }
    QSqlDatabase handle = db;
    handle.transaction();
    try {
        for (const QString& sql : statements)
            run(db, sql);
        run(db, QStringLiteral("UPDATE Version SET Number = ?"), {from + 1});
    } catch (...) {
        handle.rollback();
        throw;
    }
    if (!handle.commit())
        throw Database::failure(db, handle.lastError(), QStringLiteral("Cannot upgrade the database"));
}

// Version 3: the per-group filters, five columns of Channel that are null
// (no filter) in every row there was. Only a database of Version 2 is
// upgraded; any other number is left alone.
void upgradeToVersion3(const QSqlDatabase& db) {
    QStringList statements;
    for (const char* column : {"MinBytes INTEGER", "MaxBytes INTEGER", "TakeSubjects TEXT",
                               "SkipSubjects TEXT", "SkipPosters TEXT"})
        statements << QStringLiteral("ALTER TABLE Channel ADD COLUMN ") + QString::fromLatin1(column);
    upgradeFrom(db, 2, statements);
}

// Version 4: table Retry, the articles of each group passed over when their
// connection failed again and again, to be fetched first by later runs.
void upgradeToVersion4(const QSqlDatabase& db) {
    upgradeFrom(
        db, 3,
        {QStringLiteral("CREATE TABLE Retry (ChannelID INTEGER, ArticleNo INTEGER, LaterRuns INTEGER, "
                        "PRIMARY KEY (ChannelID, ArticleNo))")});
}

// Version 5: table YencParts, the parts of the yEnc sets decoded in place in
// the parts directory (pipeline/PartsStore.h): where each part's bytes lie
// in the set's file and their CRC, with the file's name, size and CRC as the
// parts say them. A database without it has no such sets.
void upgradeToVersion5(const QSqlDatabase& db) {
    upgradeFrom(db, 4,
                {QStringLiteral("CREATE TABLE YencParts (FileName TEXT, PartNo INTEGER, Begin INTEGER, Size "
                                "INTEGER, Crc INTEGER, Name BLOB, FileSize INTEGER, FileCrc INTEGER, "
                                "PRIMARY KEY (FileName, PartNo))")});
}

// Version 2: table Version and Hist.Headers, unless a table Version exists.
void upgradeToVersion2(const QSqlDatabase& db) {
    if (hasTable(db, QStringLiteral("Version")))
        return;
    // One transaction: an upgrade cut short leaves the old schema, and the next
    // start upgrades again instead of running without Hist.Headers.
    QSqlDatabase handle = db;
    handle.transaction();
    try {
        run(db, QStringLiteral("CREATE TABLE Version (Number SMALLINT)"));
        run(db, QStringLiteral("INSERT INTO Version (Number) VALUES (?)"), {2});
        run(db, QStringLiteral("ALTER TABLE Hist ADD COLUMN Headers TEXT"));
    } catch (...) {
        handle.rollback();
        throw;
    }
    if (!handle.commit())
        throw Database::failure(db, handle.lastError(), QStringLiteral("Cannot upgrade the database"));
}

} // namespace

void UpgradeDatabase(const QSqlDatabase& db) {
    upgradeToVersion2(db);
    upgradeToVersion3(db);
    upgradeToVersion4(db);
    upgradeToVersion5(db);
}

void setEverySaveToDir(const QSqlDatabase& db, const QString& path) {
    run(db, QStringLiteral("UPDATE Channel SET Save_To_Dir = ?"), {path});
}

QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QVariantList& values) {
    QSqlQuery query(db);
    if (!query.prepare(sql))
        throw Database::failure(db, query.lastError(), sql);
    execute(db, query, sql, values);
    return query;
}

Statement::Statement(QString sql)
    : m_sql(std::move(sql)) {}

Statement::~Statement() = default;

QSqlQuery& Statement::run(const QSqlDatabase& db, const QVariantList& values) {
    if (!m_query || m_connection != db.connectionName()) {
        m_query.reset();
        auto query = std::make_unique<QSqlQuery>(db);
        if (!query->prepare(m_sql))
            throw Database::failure(db, query->lastError(), m_sql);
        m_query = std::move(query);
        m_connection = db.connectionName();
    }
    execute(db, *m_query, m_sql, values);
    return *m_query;
}

} // namespace Database
