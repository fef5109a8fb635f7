#pragma once

#include <QString>

// The labels, controls and timers of a scan's view that the engine touches,
// by their names in the main window.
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
enum class ScanTimerId { Timer, ScanTimer };

// How the engine reaches its view. The main window and the headless scanner
// implement it; tests use a fake that keeps the texts the user would see.
class ScanView {
public:
    virtual ~ScanView() = default;

    // The text of the server box tbNewsServer.
    virtual QString newsServerText() const = 0;
    virtual QString labelText(ScanLabel label) const = 0;
    virtual void setLabelText(ScanLabel label, const QString& text) = 0;
    virtual void setControlEnabled(ScanControl control, bool enabled) = 0;
    virtual void setControlVisible(ScanControl control, bool visible) = 0;
    // Timer (1000 ms) calls ScanEngine::Timer_Timer, ScanTimer (60000 ms)
    // calls ScanEngine::ScanTimer_Timer.
    virtual void setTimerEnabled(ScanTimerId timer, bool enabled) = 0;
    // Makes row the grid's only selected row (NewsgroupTable's current row has
    // already been moved there).
    virtual void selectGroupRow(int row) = 0;
    // ErrBox.InitAndOpen: the non-blocking message window.
    virtual void showErrBox(const QString& message) = 0;
    // A round over the enabled groups has ended, back at the group it began
    // with; foundNew tells whether any group had an article to examine,
    // failed whether anything in it failed (a lost connection, a refused
    // command: then not everything was examined). The window needs nothing
    // of it; a scan that ends when idle does.
    virtual void roundEnded(bool foundNew, bool failed) {
        (void)foundNew;
        (void)failed;
    }
    // The run is being ended on a failure that the message window told (a
    // full disk): a scan that ends by itself reports the run as failed.
    virtual void runFailed() {}
};
