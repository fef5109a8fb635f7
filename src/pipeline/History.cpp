/*
 * Ties the pipeline to the duplicate history: lookups consult it only while duplicate checking is
 * on, whereas AddHistoryRow writes its row whatever that setting is.
 */
#include "pipeline/BinaryPipeline.h"

#include "core/AppContext.h"
#include "core/ErrorReport.h"
#include "engine/NewsClient.h"

// Only asks: unlike CheckHistory it changes no row and no count, so it can be called ahead of the
// real check.
bool BinaryPipeline::inHistory(const QString& fileName) const {
    return m_context.AppSettings.DupeChecking && m_history.known(fileName, m_host.groupSaveDir());
}

bool BinaryPipeline::CheckHistory(const QString& fileName) {
    if (!m_context.AppSettings.DupeChecking)
        return false;
    const bool had = m_history.foundAgain(fileName, m_host.groupSaveDir(), [this](quint64 task) {
        // No outcome, or one without a decode error, counts as not failed, so this copy is skipped
        // as a duplicate.
        const std::optional<DecodeThreads::Outcome> outcome = m_decodes.outcomeOf(task);
        return outcome && outcome->decode;
    });
    if (!had)
        return false;
    ++m_fields.DupesSkipped;
    m_view.setLabel(PipelineLabel::lbDupes, QString::number(m_fields.DupesSkipped));
    return true;
}

void BinaryPipeline::AddHistoryRow(const QString& fileName, qint64 length) {
    // With SaveHeaders off the Headers column gets null.
    m_history.add(fileName, length,
                  m_context.AppSettings.SaveHeaders ? QVariant(serverText(m_host.article().HeaderText()))
                                                    : QVariant());
}

void BinaryPipeline::DupeSettingChanged(bool dupeChecking) {
    trapErrors(m_context.messages, QStringLiteral("DupeSettingChanged"), [&] {
        m_view.setLabel(PipelineLabel::lbDupes, dupeChecking ? QStringLiteral("0") : QStringLiteral("N/A"));
    });
}
