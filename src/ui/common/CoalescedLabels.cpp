#include "ui/common/CoalescedLabels.h"

#include <QLabel>
#include <QWidget>

#include <algorithm>

CoalescedLabels::CoalescedLabels(QWidget& window)
    : QObject(&window) {
    setObjectName(QStringLiteral("CoalescedLabels"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CoalescedLabels::flush);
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
    if (!m_timer.isActive() && (!m_sincePaint.isValid() || m_sincePaint.elapsed() >= kIntervalMs)) {
        label->setText(text);
        m_sincePaint.start();
        return;
    }
    m_waiting.push_back({label, text});
    if (!m_timer.isActive())
        m_timer.start(static_cast<int>(std::max<qint64>(0, kIntervalMs - m_sincePaint.elapsed())));
}

QString CoalescedLabels::text(const QLabel* label) const {
    for (const Waiting& waiting : m_waiting) {
        if (waiting.label == label)
            return waiting.text;
    }
    return label->text();
}

void CoalescedLabels::flush() {
    m_timer.stop();
    std::vector<Waiting> waiting;
    waiting.swap(m_waiting);
    for (const Waiting& w : waiting) {
        if (w.label)
            w.label->setText(w.text);
    }
    m_sincePaint.start();
}
