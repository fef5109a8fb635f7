#pragma once

#include "engine/ScanLabelView.h"

#include <array>

class CoalescedLabels;
class MainWindow;
class QLabel;
class QWidget;

// The main window as the scanning engine sees it: its labels, buttons, menu,
// grid, server box and the "Whoops" window (the timers are ScanRun's). Label texts are painted at most
// ten times a second (CoalescedLabels) and read back as last set; the grid
// follows the engine's group as often, to the latest row.
class MainScanView final : public ScanLabelView {
public:
    explicit MainScanView(MainWindow& window);

    QString newsServerText() const override;
    QString labelText(ScanLabel label) const override;
    void setLabelText(ScanLabel label, const QString& text) override;
    void setControlEnabled(ScanControl control, bool enabled) override;
    void setControlVisible(ScanControl control, bool visible) override;
    void selectGroupRow(int row) override;
    void showErrBox(const QString& message) override;
    void runStarted() override;
    void articleFromFillServer(int count) override;

private:
    QWidget* control(ScanControl which) const;
    QLabel* label(ScanLabel which) const;
    CoalescedLabels& labels() const;
    MainWindow& m_window;
    // Found on first use: the view is made before the window's controls.
    mutable std::array<QLabel*, 12> m_labels{};
    mutable CoalescedLabels* m_coalesced = nullptr;
};
