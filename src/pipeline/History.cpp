#include "pipeline/BinaryPipeline.h"

#include "core/AppContext.h"
#include "core/Clock.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "engine/NewsClient.h"

#include <QSqlQuery>

namespace {

// The duplicate key is the file name alone, without regard to case.
QSqlQuery findInHistory(const QSqlDatabase& db, const QString& fileName) {
    return Database::run(db,
                         QStringLiteral("SELECT rowid, NoOfTimesFound FROM Hist WHERE FileName = ? COLLATE "
                                        "NOCASE ORDER BY rowid LIMIT 1"),
                         {fileName});
}

} // namespace

QString BinaryPipeline::historyKey(const QString& fileName) {
    // ASCII letters folded, as COLLATE NOCASE compares them.
    QString key = fileName;
    for (QChar& c : key) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return key;
}

bool BinaryPipeline::inHistory(const QString& fileName) const {
    return m_context.AppSettings.DupeChecking &&
           (m_saving.contains(historyKey(fileName)) || findInHistory(m_context.AppDatabase, fileName).next());
}

bool BinaryPipeline::CheckHistory(const QString& fileName) {
    if (!m_context.AppSettings.DupeChecking)
        return false;
    // A file being saved gets its row when it is on the disk.
    if (const auto saving = m_saving.find(historyKey(fileName)); saving != m_saving.end()) {
        ++*saving;
    } else {
        const QSqlDatabase& db = m_context.AppDatabase;
        QSqlQuery q = findInHistory(db, fileName);
        if (!q.next())
            return false;
        Database::run(db,
                      QStringLiteral("UPDATE Hist SET DateLastFound = ?, NoOfTimesFound = ? WHERE rowid = ?"),
                      {m_context.clock.now(), q.value(1).toInt() + 1, q.value(0)});
    }
    ++m_fields.DupesSkipped;
    m_view.setLabel(PipelineLabel::lbDupes, QString::number(m_fields.DupesSkipped));
    return true;
}

void BinaryPipeline::AddHistoryRow(const QString& fileName, qint64 length) {
    addHistoryRow(fileName, length,
                  m_context.AppSettings.SaveHeaders ? QVariant(serverText(m_host.article().HeaderText()))
                                                    : QVariant());
}

void BinaryPipeline::addHistoryRow(const QString& fileName, qint64 length, const QVariant& headers,
                                   int timesFound) {
    const QDateTime now = m_context.clock.now();
    Database::run(
        m_context.AppDatabase,
        QStringLiteral("INSERT INTO Hist (FileName, FileSize, DateSaved, DateLastFound, NoOfTimesFound, "
                       "Headers) VALUES (?, ?, ?, ?, ?, ?)"),
        {fileName, length, now, now, timesFound, headers});
}

void BinaryPipeline::DupeSettingChanged(bool dupeChecking) {
    trapErrors(m_context.messages, QStringLiteral("DupeSettingChanged"), [&] {
        m_view.setLabel(PipelineLabel::lbDupes, dupeChecking ? QStringLiteral("0") : QStringLiteral("N/A"));
    });
}
