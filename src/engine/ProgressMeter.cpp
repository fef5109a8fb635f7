/*
 * Adds up a connection's byte counts into a run total that carries on across reconnects, and takes
 * the rate between the oldest and newest samples kept.
 */
#include "engine/ProgressMeter.h"

#include <cmath>

void ProgressMeter::restart() {
    m_samples.clear();
    m_total = 0;
    m_lastCount = 0;
    m_rate = 0;
    m_peak = 0;
}

void ProgressMeter::sample(qint64 atMs, qint64 received) {
    // The first count is only the base and adds nothing. After 900, a count of 1000 adds 100; a
    // count of 40 adds 40.
    if (!m_samples.empty())
        m_total += received >= m_lastCount ? received - m_lastCount : received;
    m_lastCount = received;
    m_samples.emplace_back(atMs, m_total);
    // The oldest sample kept is the last one at or before the window's start.
    while (m_samples.size() > 2 && m_samples[1].first <= atMs - kWindowMs)
        m_samples.pop_front();
    const auto& [fromMs, fromBytes] = m_samples.front();
    const qint64 spanMs = atMs - fromMs;
    m_rate = spanMs > 0 ? double(m_total - fromBytes) * 1000.0 / double(spanMs) : 0;
    if (m_rate > m_peak)
        m_peak = m_rate;
}

qint64 ProgressMeter::secondsFor(qint64 bytes) const {
    if (m_rate <= 0)
        return -1;
    return qint64(std::ceil(double(bytes) / m_rate));
}
