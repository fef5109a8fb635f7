#pragma once

#include "engine/ScanView.h"

#include <QString>

// The labels and controls of the window that show a scan, by their names
// in the main window.
enum class ScanLabel {
    lbStatus,
    lbStatus2,
    lbBytes,
    lbPartsLeft,
    lbTimer,
    lbScanTime,
    lbThroughput,
    lbPeakThroughput
};
enum class ScanControl { Scan, cbStopNow, cbStopLater, cbDontStop, mnuFile, NewsgroupGrid, tbNewsServer };

// The scan's events as the window shows them: the program's texts on its
// labels (ScanTexts), its controls locked while a run goes on. The window
// implements the labels and controls; tests keep them in memory.
class ScanLabelView : public ScanView {
public:
    virtual QString labelText(ScanLabel label) const = 0;
    virtual void setLabelText(ScanLabel label, const QString& text) = 0;
    virtual void setControlEnabled(ScanControl control, bool enabled) = 0;
    virtual void setControlVisible(ScanControl control, bool visible) = 0;

    void runStarted() override;
    void runEnded() override;
    void stopLaterChanged(bool pending) override;
    // The watchdog tells its status every second: a text already shown is
    // not set again.
    void connectionChanged(const ConnectionStatus& status) override;
    void downloadChanged(const DownloadStatus& status) override;
    void scanStopped() override;
    void articleExamined(std::int64_t fromFirst, std::int64_t count) override;
    void articleBytes(qint64 received, qint64 expected) override;
    void articleBytesCleared() override;
    void throughput(double kbps) override;
    void throughputStalled() override;
    void peakThroughput(double kbps) override;
    void scanTime(int hours, int minutes) override;
    void partsLeft(int left) override;
    void partsLeftCleared() override;
    void fileSaved(const QString& name, const QString& path) override;
};
