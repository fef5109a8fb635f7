/*
 * A wait is a single-shot timer owned by the returned handle, so dropping the last copy destroys
 * the timer together with its callback.
 */
#include "core/Clock.h"

#include <QTimer>

void SystemClock::fixTimeZone() {
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

Clock::Wait SystemClock::callAfter(qint64 seconds, std::function<void()> fn) {
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fn));
    // A negative wait counts as zero: -5 fires on the next pass of the event loop.
    timer->start(std::chrono::seconds(std::max<qint64>(0, seconds)));
    return timer;
}
