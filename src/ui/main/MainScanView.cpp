/*
 * Carries out on the main window's widgets what the scan asks of its view. Label texts go through
 * CoalescedLabels, which limits how often they are painted; controls are looked up by object name
 * or taken from the window, and errors go to the shared windows. Labels and the CoalescedLabels
 * instance are found on first use and remembered for later calls.
 */
#include "ui/main/MainScanView.h"

#include "core/NewsgroupTable.h"
#include "ui/common/CoalescedLabels.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NewsgroupGrid.h"
#include "ui/windows/SharedWindows.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace {
// The value is the index, so ScanLabel 3 gives "lbPartsLeft"; a new label needs its name at the
// same position.
QString labelName(ScanLabel label) {
    // In the order of ScanLabel.
    static const char* const names[] = {"lbStatus", "lbStatus2",      "lbBytes",      "lbPartsLeft",
                                        "lbTimer",  "lbScanTime",     "lbThroughput", "lbPeakThroughput",
                                        "lbRate",   "lbFileProgress", "lbGroupLeft",  "lbSkipped"};
    return QString::fromLatin1(names[static_cast<int>(label)]);
}
} // namespace

MainScanView::MainScanView(MainWindow& window)
    : m_window(window) {}

QString MainScanView::newsServerText() const {
    return m_window.findChild<QLineEdit*>(QStringLiteral("tbNewsServer"))->text();
}

QLabel* MainScanView::label(ScanLabel which) const {
    // A reference into m_labels, so the assignment below fills the table for the next call.
    QLabel*& found = m_labels.at(static_cast<std::size_t>(which));
    if (!found)
        found = m_window.label(labelName(which));
    return found;
}

CoalescedLabels& MainScanView::labels() const {
    if (!m_coalesced)
        m_coalesced = &CoalescedLabels::of(m_window);
    return *m_coalesced;
}

// Gives the latest text set, which the QLabel itself may not show yet.
QString MainScanView::labelText(ScanLabel which) const {
    return labels().text(label(which));
}

void MainScanView::setLabelText(ScanLabel which, const QString& text) {
    labels().setText(label(which), text);
}

QWidget* MainScanView::control(ScanControl which) const {
    switch (which) {
    case ScanControl::Scan:
        return m_window.findChild<QPushButton*>(QStringLiteral("Scan"));
    case ScanControl::cbStopNow:
        return m_window.findChild<QPushButton*>(QStringLiteral("cbStopNow"));
    case ScanControl::cbStopLater:
        return m_window.findChild<QPushButton*>(QStringLiteral("cbStopLater"));
    case ScanControl::cbDontStop:
        return m_window.findChild<QPushButton*>(QStringLiteral("cbDontStop"));
    case ScanControl::NewsgroupGrid:
        return &m_window.newsgroupGrid();
    case ScanControl::tbNewsServer:
        return m_window.findChild<QLineEdit*>(QStringLiteral("tbNewsServer"));
    case ScanControl::mnuFile:
        return m_window.fileMenu();
    }
    return nullptr;
}

// The File entry in the menu bar follows the menu's action, not the menu widget.
void MainScanView::setControlEnabled(ScanControl which, bool enabled) {
    if (which == ScanControl::mnuFile)
        m_window.fileMenu()->menuAction()->setEnabled(enabled);
    else
        control(which)->setEnabled(enabled);
}

// setVisible on the QMenu itself would open it as a popup, so its entry in the menu bar is shown
// or hidden through the action.
void MainScanView::setControlVisible(ScanControl which, bool visible) {
    if (which == ScanControl::mnuFile)
        m_window.fileMenu()->menuAction()->setVisible(visible);
    else
        control(which)->setVisible(visible);
}

void MainScanView::selectGroupRow(int row) {
    // The grid shows the current group record, following it at most ten
    // times a second (NewsgroupGrid): selecting a row is moving that record.
    m_window.newsgroups().setCurrentIndex(row);
}

void MainScanView::showErrBox(const QString& message) {
    m_window.sharedWindows().showError(message);
}

void MainScanView::runStarted() {
    ScanLabelView::runStarted();
    // What an earlier run told is not news of this one.
    m_window.sharedWindows().clearErrors();
}

// This label is not in the ScanLabel table; it is found by name and written at once on each call,
// past the coalescing.
void MainScanView::articleFromFillServer(int count) {
    m_window.label(QStringLiteral("lbFromFillServer"))->setText(QString::number(count));
}
