#pragma once

#include "ui/common/Throttle.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QLabel;
class QWidget;

// The texts that a window's engine writes into its labels, painted at most
// ten times a second: a text set while the last paint is younger than
// kIntervalMs waits for the next one, and a later text of the same label
// replaces it. text() reads the latest text back at once, painted or not.
class CoalescedLabels final : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = Throttle::kRepaintMs;

    // The window's one instance, made on first use and owned by the window.
    static CoalescedLabels& of(QWidget& window);

    void setText(QLabel* label, const QString& text);
    QString text(const QLabel* label) const;

private:
    explicit CoalescedLabels(QWidget& window);
    void paintWaiting();

    struct Waiting {
        QPointer<QLabel> label;
        QString text;
    };
    std::vector<Waiting> m_waiting; // a handful of labels: searched in order
    Throttle m_paint;               // paintWaiting
};
