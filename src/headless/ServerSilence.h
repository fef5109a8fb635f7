#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>

class Clock;
class ScanEngine;

// Ends a scan without a window whose server has not answered for a while:
// the engine would go on reconnecting to a server that never answers, and a
// timer's run would never end. The rest between rounds is no silence of the
// server's: it starts the count again.
class ServerSilence final : public QObject {
    Q_OBJECT
public:
    // minutes 0: never. onSilent is called once, from the event loop.
    ServerSilence(const ScanEngine& engine, const Clock& clock, int minutes, std::function<void()> onSilent);

    // Counting starts now (the run's start).
    void start();

private:
    void check();

    const ScanEngine& m_engine;
    const Clock& m_clock;
    qint64 m_limitSeconds;
    std::function<void()> m_onSilent;
    QDateTime m_lastAnswer;
    QTimer m_tick;
};
