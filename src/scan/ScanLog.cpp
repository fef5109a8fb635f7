#include "scan/ScanLog.h"

#include "core/MessageLog.h"
#include "engine/ScanTexts.h"

namespace {

// The watchdog's, the reconnection's and the rest's countdowns change every
// second; their start is the news.
bool sameCountdown(const ConnectionStatus& a, const ConnectionStatus& b) {
    using Kind = ConnectionStatus::Kind;
    const bool counts = a.kind == Kind::Silent || a.kind == Kind::ReconnectWait || a.kind == Kind::Resting;
    return counts && a.kind == b.kind && a.why == b.why && a.since == b.since;
}

} // namespace

void ScanLog::message(const QString& text) {
    if (m_log)
        m_log->add(text);
}

void ScanLog::show(Line line, const QString& text, bool kept) {
    QString& shown = m_lines[line];
    if (shown == text)
        return;
    shown = text;
    if (kept && m_log)
        m_log->add(text);
}

void ScanLog::connectionChanged(const ConnectionStatus& status) {
    const QString text = ScanTexts::connection(status);
    if (text == m_lines[Line::Connection])
        return;
    const bool counting = sameCountdown(status, m_connection);
    m_connection = status;
    show(Line::Connection, text, !counting);
}

void ScanLog::downloadChanged(const DownloadStatus& status) {
    show(Line::Download, ScanTexts::download(status), status.kind != DownloadStatus::Kind::HeadersArriving);
    if (status.kind == DownloadStatus::Kind::DownloadingFile && status.partTotal < 2)
        partsLeftCleared();
}

void ScanLog::scanStopped() {
    show(Line::Position, ScanTexts::notScanning(), true);
    downloadChanged({});
    partsLeftCleared();
}

void ScanLog::articleExamined(std::int64_t, std::int64_t) {
    // Progress, never kept: only that the line no longer says "Not
    // scanning." matters, and that without making its text per article.
    m_lines[Line::Position].clear();
}

void ScanLog::partsLeft(int left) {
    show(Line::PartsLeft, ScanTexts::partsLeft(left), true);
}

void ScanLog::partsLeftCleared() {
    show(Line::PartsLeft, QString(), false);
}

void ScanLog::fileDownloaded(const QString& name) {
    show(Line::Download, ScanTexts::fileDownloaded(name), true);
}
