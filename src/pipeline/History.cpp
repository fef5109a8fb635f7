#include "pipeline/BinaryPipeline.h"

#include "core/AppContext.h"
#include "core/Clock.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "engine/NewsClient.h"

#include <QFileInfo>
#include <QSqlQuery>

QString BinaryPipeline::historyKey(const QString& fileName) {
    // ASCII letters folded, as COLLATE NOCASE compares them.
    QString key = fileName;
    for (QChar& c : key) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return key;
}

std::optional<BinaryPipeline::HistoryRow> BinaryPipeline::findInHistory(const QString& fileName) const {
    QSqlQuery& q = m_historyRow.run(m_context.AppDatabase, {fileName});
    std::optional<HistoryRow> row;
    if (q.next())
        row = HistoryRow{q.value(0).toLongLong(), q.value(1).toInt()};
    q.finish();
    return row;
}

qint64 BinaryPipeline::savedWithoutRow(const QString& fileName) const {
    // A file is named only once it is whole: one of the name that is there
    // was saved whole, and its row was lost with the database's write (a run
    // that ended on a database failure), or the user put it there. A link
    // is no file saved: the post replaces it.
    const QFileInfo saved(m_host.groupSaveDir() + fileName);
    return saved.isFile() && !saved.isSymLink() ? saved.size() : 0;
}

bool BinaryPipeline::inHistory(const QString& fileName) const {
    return m_context.AppSettings.DupeChecking && (m_saving.contains(historyKey(fileName)) ||
                                                  findInHistory(fileName) || savedWithoutRow(fileName) > 0);
}

bool BinaryPipeline::CheckHistory(const QString& fileName) {
    if (!m_context.AppSettings.DupeChecking)
        return false;
    // A file being saved gets its row when it is on the disk. Until then it
    // makes no duplicate: its decode is waited for, here, and if it failed
    // this copy is fetched.
    if (const auto saving = m_saving.find(historyKey(fileName)); saving != m_saving.end()) {
        const std::optional<DecodeThreads::Outcome> outcome = m_decodes.outcomeOf(saving->task);
        if (outcome && outcome->decode)
            return false;
        ++saving->foundAgain;
    } else {
        const std::optional<HistoryRow> row = findInHistory(fileName);
        if (!row) {
            // Had all the same: its row is written now.
            const qint64 length = savedWithoutRow(fileName);
            if (length == 0)
                return false;
            addHistoryRow(fileName, length, QVariant());
        } else {
            Database::run(
                m_context.AppDatabase,
                QStringLiteral("UPDATE Hist SET DateLastFound = ?, NoOfTimesFound = ? WHERE rowid = ?"),
                {m_context.clock.now(), row->timesFound + 1, row->rowId});
        }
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
    m_historyInsert.run(m_context.AppDatabase, {fileName, length, now, now, timesFound, headers});
}

void BinaryPipeline::DupeSettingChanged(bool dupeChecking) {
    trapErrors(m_context.messages, QStringLiteral("DupeSettingChanged"), [&] {
        m_view.setLabel(PipelineLabel::lbDupes, dupeChecking ? QStringLiteral("0") : QStringLiteral("N/A"));
    });
}
