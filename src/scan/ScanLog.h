#pragma once

#include "engine/ScanView.h"

#include <QString>

#include <map>

class MessageLog;

// What of a scan goes into the message log: every message, and each change
// of the status lines, except progress within one step (the position in the
// group, the headers' percentage, the countdowns of the watchdog, the
// reconnection and the rest between rounds, the figures of bytes,
// throughput and scan time). The window and the headless scanner keep the
// same lines.
class ScanLog {
public:
    // None: nothing is kept.
    void setLog(MessageLog* log) { m_log = log; }

    void message(const QString& text);
    void connectionChanged(const ConnectionStatus& status);
    void downloadChanged(const DownloadStatus& status);
    void scanStopped();
    void articleExamined(std::int64_t fromFirst, std::int64_t count);
    void partsLeft(int left);
    void partsLeftCleared();
    void fileDownloaded(const QString& name);

private:
    // The status lines a scan shows.
    enum class Line { Position, Download, Connection, PartsLeft };
    // Keeps text when it is news on its line and kept is true.
    void show(Line line, const QString& text, bool kept);

    MessageLog* m_log = nullptr;
    std::map<Line, QString> m_lines;
    ConnectionStatus m_connection;
};
