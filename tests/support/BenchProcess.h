#pragma once

#include "support/InnServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

extern char** environ;

// What benchmarks share to time a child process of their own.
namespace BenchProcess {

// The peak resident memory (VmHWM) of a running process, in KiB; 0 when
// it has gone.
inline long highWaterKiB(pid_t pid) {
    QFile file(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

struct Run {
    bool exitedZero = false;
    double cpuSeconds = 0; // user and system time of the process
    long peakKiB = 0;      // its own high-water mark since its exec
};

// Runs argv (looked up in PATH) to its end. The peak memory is read while it
// runs: wait4's ru_maxrss would count the spawning parent's pages too.
inline Run run(std::vector<QByteArray> argv, const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> pointers;
    for (QByteArray& item : argv)
        pointers.push_back(item.data());
    pointers.push_back(nullptr);
    Run result;
    pid_t pid = 0;
    if (posix_spawnp(&pid, pointers[0], actions, nullptr, pointers.data(), environ) != 0)
        return result;
    int status = 0;
    rusage usage{};
    for (;;) {
        result.peakKiB = std::max(result.peakKiB, highWaterKiB(pid));
        if (::wait4(pid, &status, WNOHANG, &usage) == pid)
            break;
        ::usleep(10000);
    }
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// Runs start, then the event loop until done() holds (asked every pollMs)
// or timeoutMs have passed; the seconds from start to done, or -1.
inline double secondsUntil(const std::function<void()>& start, const std::function<bool()>& done, int pollMs,
                           int timeoutMs) {
    QElapsedTimer clock;
    QEventLoop loop;
    QTimer check;
    double seconds = -1;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
    });
    check.start(pollMs);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    start();
    loop.exec();
    return seconds;
}

// Starts a private INN holding groups; false, with the reason on stderr,
// when there is none here or it does not start.
inline bool startInn(InnServer& inn, const QStringList& groups) {
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "no INN here: %s\n", qPrintable(why));
        return false;
    }
    if (const QString why = inn.start(groups); !why.isEmpty()) {
        std::fprintf(stderr, "INN did not start: %s\n", qPrintable(why));
        return false;
    }
    return true;
}

} // namespace BenchProcess
