#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Runs an action at once, unless it ran less than an interval ago: then
// once, at the end of that interval, however often it was asked meanwhile.
// For what follows the scan and would otherwise repaint many times a second.
class Throttle final {
public:
    // What follows the scan on the screen: ten times a second.
    static constexpr int kRepaintMs = 100;

    Throttle(int intervalMs, std::function<void()> action);
    void request();

private:
    void run();

    int m_intervalMs;
    std::function<void()> m_action;
    QTimer m_timer;
    QElapsedTimer m_sinceRun;
};
