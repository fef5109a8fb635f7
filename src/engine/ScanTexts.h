#pragma once

#include "engine/ScanView.h"

#include <QString>

#include <cstdint>

// The program's texts for the scan's events, as the window's labels show
// them and the headless scanner prints them.
namespace ScanTexts {
QString connection(const ConnectionStatus& status);
QString download(const DownloadStatus& status);
QString notScanning();
QString articleExamined(std::int64_t fromFirst, std::int64_t count);
QString articleBytes(qint64 received, qint64 expected);
QString articleBytesCleared();
QString throughput(double kbps);
QString throughputStalled();
QString scanTime(int hours, int minutes);
QString partsLeft(int left);
QString fileSaved(const QString& name);
} // namespace ScanTexts
