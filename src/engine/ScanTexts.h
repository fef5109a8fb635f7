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
QString fileDownloaded(const QString& name);

// Beside the program's figures: the rate in megabytes a second and the
// run's peak; the file of parts under way; the group's articles left and
// the time they take; the rest between rounds; the articles skipped.
QString rate(const ScanProgress& progress);
QString fileProgress(const ScanProgress& progress);
QString groupLeft(const ScanProgress& progress);
QString waitingForPosts(qint64 secondsLeft);
QString checkingForPosts();
QString count(qint64 value);
// A duration as m:ss, or h:mm:ss from an hour on.
QString duration(qint64 seconds);
} // namespace ScanTexts
