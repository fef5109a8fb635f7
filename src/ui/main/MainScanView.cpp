#include "ui/main/MainScanView.h"

#include "ui/main/MainWindow.h"
#include "ui/main/SiteGrid.h"
#include "ui/windows/SharedWindows.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

namespace {
QString labelName(ScanLabel label) {
    // In the order of ScanLabel.
    static const char* const names[] = {"lbStatus", "lbStatus2",  "lbBytes",      "lbPartsLeft",
                                        "lbTimer",  "lbScanTime", "lbThroughput", "lbPeakThroughput"};
    return QString::fromLatin1(names[static_cast<int>(label)]);
}
} // namespace

QString MainScanView::newsServerText() const {
    return m_window.findChild<QLineEdit*>(QStringLiteral("tbNewsServer"))->text();
}

QString MainScanView::labelText(ScanLabel label) const {
    return m_window.label(labelName(label))->text();
}

void MainScanView::setLabelText(ScanLabel label, const QString& text) {
    m_window.label(labelName(label))->setText(text);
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
    case ScanControl::SiteGrid:
        return &m_window.siteGrid();
    case ScanControl::tbNewsServer:
        return m_window.findChild<QLineEdit*>(QStringLiteral("tbNewsServer"));
    case ScanControl::mnuFile:
        return m_window.fileMenu();
    }
    return nullptr;
}

void MainScanView::setControlEnabled(ScanControl which, bool enabled) {
    if (which == ScanControl::Scan && enabled)
        m_window.ScanEnded(); // EnableAfterScan: the run is over
    if (which == ScanControl::mnuFile)
        m_window.fileMenu()->menuAction()->setEnabled(enabled);
    else
        control(which)->setEnabled(enabled);
}

void MainScanView::setControlVisible(ScanControl which, bool visible) {
    if (which == ScanControl::mnuFile)
        m_window.fileMenu()->menuAction()->setVisible(visible);
    else
        control(which)->setVisible(visible);
}

void MainScanView::setTimerEnabled(ScanTimerId timer, bool enabled) {
    QTimer* t = timer == ScanTimerId::Timer ? m_window.timer() : m_window.scanTimer();
    if (enabled)
        t->start();
    else
        t->stop();
}

void MainScanView::selectGroupRow(int row) {
    m_window.siteGrid().selectRow(row);
}

void MainScanView::showErrBox(const QString& message) {
    m_window.sharedWindows().showError(message);
}
