#pragma once

#include "core/Database.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class Clock;

// The duplicate history: the table Hist of the files saved, keyed by the
// file name alone without regard to case, and the single-part files being
// saved meanwhile, which are had already once their save has started.
class HistoryStore final {
public:
    // database is the program's connection, followed where it is reopened.
    HistoryStore(const QSqlDatabase& database, Clock& clock);

    // The file's oldest row.
    struct Row {
        qint64 rowId = 0;
        int timesFound = 0;
    };
    std::optional<Row> find(const QString& fileName) const;
    void add(const QString& fileName, qint64 length, const QVariant& headers, int timesFound = 1);

    // Whether the file is had: being saved, in a row, or saved whole in
    // saveDir (the directory ending in '/') without one.
    bool known(const QString& fileName, const QString& saveDir) const;
    // The same, and the file noted as found again when it is had: in its
    // row (one written now for a file saved without one), or, for a copy
    // being saved, in the row that copy gets. A copy whose save failed
    // (saveFailed says so of its task, waiting for it as needed) is not had:
    // this one is fetched.
    using SaveFailed = std::function<bool(quint64 task)>;
    bool foundAgain(const QString& fileName, const QString& saveDir, const SaveFailed& saveFailed);

    // A copy of the file is being saved by that task.
    void saveStarted(const QString& fileName, quint64 task);
    // A save has ended, written or not: how many times the file was found
    // again meanwhile, once no other copy of it is under way (0 before).
    int saveEnded(const QString& fileName);

private:
    static QString key(const QString& fileName);
    // The size of the file of that name in saveDir (0 when there is none),
    // for a file without a row.
    static qint64 savedWithoutRow(const QString& saveDir, const QString& fileName);

    const QSqlDatabase& m_database;
    Clock& m_clock;
    // Single-part files being saved, by key: the decode task of the newest
    // copy, how many copies are under way, and how many times the file was
    // found again meanwhile.
    struct Saving {
        quint64 task = 0;
        int underWay = 0;
        int foundAgain = 0;
    };
    QHash<QString, Saving> m_saving;
    // Asked for every single-part file twice, from the read-ahead's hint and
    // CheckHistory.
    mutable Database::Statement m_row{QStringLiteral(
        "SELECT rowid, NoOfTimesFound FROM Hist WHERE FileName = ? COLLATE NOCASE ORDER BY rowid LIMIT 1")};
    Database::Statement m_insert{
        QStringLiteral("INSERT INTO Hist (FileName, FileSize, DateSaved, DateLastFound, NoOfTimesFound, "
                       "Headers) VALUES (?, ?, ?, ?, ?, ?)")};
};
