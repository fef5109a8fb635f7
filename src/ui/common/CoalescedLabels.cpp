/*
 * Keeps at most one waiting text per label and writes the whole batch when the throttle fires.
 * Readers get the waiting text first, so they never see the delay.
 */
#include "ui/common/CoalescedLabels.h"

#include <QLabel>
#include <QWidget>

CoalescedLabels::CoalescedLabels(QWidget& window)
    : QObject(&window)
    , m_paint(kIntervalMs, [this] { paintWaiting(); }) {
    setObjectName(QStringLiteral("CoalescedLabels"));
}

CoalescedLabels& CoalescedLabels::of(QWidget& window) {
    if (auto* found = window.findChild<CoalescedLabels*>(QString(), Qt::FindDirectChildrenOnly))
        return *found;
    return *new CoalescedLabels(window);
}

void CoalescedLabels::setText(QLabel* label, const QString& text) {
    for (Waiting& waiting : m_waiting) {
        if (waiting.label == label) {
            waiting.text = text;
            return;
        }
    }
    if (label->text() == text)
        return;
    // Queued before the request, because request() may paint at once.
    m_waiting.push_back({label, text});
    m_paint.request();
}

QString CoalescedLabels::text(const QLabel* label) const {
    for (const Waiting& waiting : m_waiting) {
        if (waiting.label == label)
            return waiting.text;
    }
    return label->text();
}

void CoalescedLabels::paintWaiting() {
    std::vector<Waiting> waiting;
    // The list is emptied before painting, so a text set meanwhile starts a new batch instead of
    // changing the one being walked.
    waiting.swap(m_waiting);
    for (const Waiting& w : waiting) {
        if (w.label)
            w.label->setText(w.text);
    }
}
