#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

class QThread;

// A TCP proxy for benchmarks that stands in for a server across a network:
// it listens on 127.0.0.1 at a free port, forwards every connection to
// 127.0.0.1:targetPort and holds each chunk it reads for half the round trip
// before passing it on, in both directions, so that every request and its
// answer cost one round trip more. It runs in a thread of its own, so the
// program under test keeps its own event loop to itself.
//
// Bounded: at most maxConnections at a time (more are refused), at most
// maxQueuedBytes held per direction of a connection (reading pauses above
// it), and after lifetimeMs it closes everything and stops by itself.
//
// It acknowledges the server's data at once (TCP_QUICKACK), so a server that
// writes a status line and its data in two writes with Nagle on costs no more
// here than the round trip itself.
//
// It can also stand in for a path that cuts every connection after a few
// megabytes (cutEvery): the client gets that many of the server's bytes,
// then a clean close or a reset.
class DelayProxy final {
public:
    enum class Cut { Close, Reset };
    DelayProxy(quint16 targetPort, int roundTripMs, int lifetimeMs = 10 * 60 * 1000, int maxConnections = 16,
               qint64 maxQueuedBytes = 64 * 1024 * 1024);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // 0 when it could not listen.
    quint16 port() const { return m_port; }
    // "127.0.0.1:<port>", as the server box holds it.
    QString address() const;

    // From now on every connection ends, the way how says, once bytes of
    // the server's data went through it to the client (0: never).
    void cutEvery(qint64 bytes, Cut how);
    // The server's bytes passed on to clients, all connections together.
    qint64 bytesToClients() const { return m_bytesToClients; }
    // Connections accepted so far.
    int connections() const { return m_connections; }

private:
    class Worker;
    std::unique_ptr<QThread> m_thread;
    Worker* m_worker = nullptr; // lives in m_thread, deleted there
    quint16 m_port = 0;
    std::atomic<qint64> m_cutBytes{0};
    std::atomic<bool> m_cutReset{false};
    std::atomic<qint64> m_bytesToClients{0};
    std::atomic<int> m_connections{0};
};
