#pragma once

#include <QtGlobal>

#include <deque>
#include <utility>

// The figures of a run's progress that a person can read: the rate the
// connection receives at, over the last few seconds, and the run's peak of
// it. Fed the connection's byte count at each tick of the engine's timer;
// the time is the caller's clock, in milliseconds.
class ProgressMeter {
public:
    // The rate is taken over this span: long enough to smooth the pieces in
    // which the socket's data comes, short enough to follow a change.
    static constexpr qint64 kWindowMs = 5000;

    // A new run: no samples, the peak at 0.
    void restart();
    // received: bytes the connection has received so far. A count lower than
    // the last one is a new connection's, counted from 0.
    void sample(qint64 atMs, qint64 received);

    // Bytes a second over the window (0 before two samples).
    double bytesPerSecond() const { return m_rate; }
    double peakBytesPerSecond() const { return m_peak; }
    // Seconds that bytes take at the rate; -1 when there is no rate.
    qint64 secondsFor(qint64 bytes) const;

private:
    std::deque<std::pair<qint64, qint64>> m_samples; // (at, bytes received in the run so far)
    qint64 m_total = 0;
    qint64 m_lastCount = 0;
    double m_rate = 0;
    double m_peak = 0;
};
