/*
 * A running timer stands for a request already waiting, so further ones are dropped.
 */
#include "ui/common/Throttle.h"

Throttle::Throttle(int intervalMs, std::function<void()> action)
    : m_intervalMs(intervalMs)
    , m_action(std::move(action)) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { run(); });
}

void Throttle::request() {
    if (m_timer.isActive())
        return;
    // The first request counts as due; later, 30 ms into an interval of 100, the timer gets 70.
    const qint64 since = m_sinceRun.isValid() ? m_sinceRun.elapsed() : m_intervalMs;
    if (since >= m_intervalMs)
        run();
    else
        m_timer.start(int(m_intervalMs - since));
}

void Throttle::run() {
    m_sinceRun.start();
    m_action();
}
