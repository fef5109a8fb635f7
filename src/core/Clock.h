#pragma once

#include <QDateTime>

// The local clock; tests set it instead of waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }

    // Reads the local time zone once for the run. With TZ unset the C library
    // looks at /etc/localtime again (a stat) at every reading of the local
    // time, which a scan makes for every article. Call first in main, before
    // any thread starts; a TZ the user set is kept.
    static void fixTimeZone();
};
