#include "pipeline/HistoryStore.h"

#include "core/Clock.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlQuery>

HistoryStore::HistoryStore(const QSqlDatabase& database, Clock& clock)
    : m_database(database)
    , m_clock(clock) {}

QString HistoryStore::key(const QString& fileName) {
    // ASCII letters folded, as COLLATE NOCASE compares them.
    QString key = fileName;
    for (QChar& c : key) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return key;
}

std::optional<HistoryStore::Row> HistoryStore::find(const QString& fileName) const {
    QSqlQuery& q = m_row.run(m_database, {fileName});
    std::optional<Row> row;
    if (q.next())
        row = Row{q.value(0).toLongLong(), q.value(1).toInt()};
    q.finish();
    return row;
}

void HistoryStore::add(const QString& fileName, qint64 length, const QVariant& headers, int timesFound) {
    const QDateTime now = m_clock.now();
    m_insert.run(m_database, {fileName, length, now, now, timesFound, headers});
}

qint64 HistoryStore::savedWithoutRow(const QString& saveDir, const QString& fileName) {
    // A file is named only once it is whole: one of the name that is there
    // was saved whole, and its row was lost with the database's write (a run
    // that ended on a database failure), or the user put it there. A link
    // is no file saved: the post replaces it.
    const QFileInfo saved(saveDir + fileName);
    return saved.isFile() && !saved.isSymLink() ? saved.size() : 0;
}

bool HistoryStore::known(const QString& fileName, const QString& saveDir) const {
    return m_saving.contains(key(fileName)) || find(fileName) || savedWithoutRow(saveDir, fileName) > 0;
}

bool HistoryStore::foundAgain(const QString& fileName, const QString& saveDir, const SaveFailed& saveFailed) {
    // A file being saved gets its row when it is on the disk. Until then it
    // makes no duplicate: its save is waited for, here, and if it failed
    // this copy is fetched.
    if (const auto saving = m_saving.find(key(fileName)); saving != m_saving.end()) {
        if (saveFailed(saving->task))
            return false;
        ++saving->foundAgain;
        return true;
    }
    const std::optional<Row> row = find(fileName);
    if (!row) {
        // Had all the same: its row is written now.
        const qint64 length = savedWithoutRow(saveDir, fileName);
        if (length == 0)
            return false;
        add(fileName, length, QVariant());
        return true;
    }
    Database::run(m_database,
                  QStringLiteral("UPDATE Hist SET DateLastFound = ?, NoOfTimesFound = ? WHERE rowid = ?"),
                  {m_clock.now(), row->timesFound + 1, row->rowId});
    return true;
}

void HistoryStore::saveStarted(const QString& fileName, quint64 task) {
    Saving& saving = m_saving[key(fileName)];
    saving.task = task;
    ++saving.underWay;
}

int HistoryStore::saveEnded(const QString& fileName) {
    // The times found again go with the last copy under way: a copy that
    // failed was fetched again only after its failure was seen.
    const auto saving = m_saving.find(key(fileName));
    if (saving == m_saving.end() || --saving->underWay > 0)
        return 0;
    const int foundAgain = saving->foundAgain;
    m_saving.erase(saving);
    return foundAgain;
}
