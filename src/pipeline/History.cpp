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

bool BinaryPipeline::inHistory(const QString& fileName) const {
    return m_context.AppSettings.DupeChecking && findInHistory(m_context.AppDatabase, fileName).next();
}

bool BinaryPipeline::CheckHistory(const QString& fileName) {
    const QSqlDatabase& db = m_context.AppDatabase;
    QSqlQuery q = findInHistory(db, fileName);
    if (!q.next() || !m_context.AppSettings.DupeChecking)
        return false;
    Database::run(db, QStringLiteral("UPDATE Hist SET DateLastFound = ?, NoOfTimesFound = ? WHERE rowid = ?"),
                  {m_context.clock.now(), q.value(1).toInt() + 1, q.value(0)});
    ++m_fields.DupesSkipped;
    m_view.setLabel(PipelineLabel::lbDupes, QString::number(m_fields.DupesSkipped));
    return true;
}

void BinaryPipeline::AddHistoryRow(const QString& fileName, qint64 length) {
    const QDateTime now = m_context.clock.now();
    const QVariant headers =
        m_context.AppSettings.SaveHeaders ? QVariant(serverText(m_host.article().HeaderText())) : QVariant();
    Database::run(
        m_context.AppDatabase,
        QStringLiteral("INSERT INTO Hist (FileName, FileSize, DateSaved, DateLastFound, NoOfTimesFound, "
                       "Headers) VALUES (?, ?, ?, ?, 1, ?)"),
        {fileName, length, now, now, headers});
}

void BinaryPipeline::DupeSettingChanged(bool dupeChecking) {
    trapErrors(m_context.messages, QStringLiteral("DupeSettingChanged"), [&] {
        m_view.setLabel(PipelineLabel::lbDupes, dupeChecking ? QStringLiteral("0") : QStringLiteral("N/A"));
    });
}
