#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

// The local clock, and waits measured on it; tests set it instead of waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // Calls fn once, seconds from now, from the event loop. Dropping the
    // returned handle before then cancels the call.
    using Wait = std::shared_ptr<void>;
    virtual Wait callAfter(qint64 seconds, std::function<void()> fn) = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    Wait callAfter(qint64 seconds, std::function<void()> fn) override;

    // Reads the local time zone once for the run. With TZ unset the C library
    // looks at /etc/localtime again (a stat) at every reading of the local
    // time, which a scan makes for every article. Call first in main, before
    // any thread starts; a TZ the user set is kept.
    static void fixTimeZone();
};
