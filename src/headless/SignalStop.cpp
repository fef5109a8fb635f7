/*
 * Carries SIGINT and SIGTERM into Qt's event loop: handle() writes the signal number as one byte
 * to a socket pair, the notifier wakes the loop, and readSignal() emits stopRequested. The
 * descriptors are global because a signal handler is given no object, so only one instance may
 * exist at a time.
 */
#include "headless/SignalStop.h"

#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fds[2] = {-1, -1}; // [0] written by the handler, [1] read by the loop
} // namespace

SignalStop::SignalStop(QObject* parent)
    : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0)
        qFatal("SignalStop: no socket pair");
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalStop::readSignal);
    struct sigaction action {};
    action.sa_handler = &SignalStop::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

SignalStop::~SignalStop() {
    // The default actions come back before the descriptors are closed, so that a late signal does
    // not write to a closed one.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    delete m_notifier;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void SignalStop::handle(int signalNumber) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe; a full pipe drops the byte, and one is enough.
    [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
}

void SignalStop::readSignal() {
    unsigned char byte = 0;
    // The socket does not block, so the loop ends once it is empty; each byte gives one
    // stopRequested.
    while (::read(g_fds[1], &byte, 1) == 1)
        Q_EMIT stopRequested(byte);
}
