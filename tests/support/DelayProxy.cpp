#include "support/DelayProxy.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The option is not permanent, as the kernel may go back to delayed acknowledgements by itself, so
// take sets it again after every read.
void quickAck(QTcpSocket* socket) {
#ifdef TCP_QUICKACK
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
#endif
}

} // namespace

class DelayProxy::Worker final : public QObject {
public:
    Worker(DelayProxy& owner, quint16 targetPort, int roundTripMs, int lifetimeMs, int maxConnections,
           qint64 maxQueuedBytes)
        : m_owner(owner)
        , m_targetPort(targetPort)
        , m_halfTripNs(qint64(roundTripMs) * 1000000 / 2)
        , m_lifetimeMs(lifetimeMs)
        , m_maxConnections(maxConnections)
        , m_maxQueued(maxQueuedBytes) {}

    ~Worker() override { stop(); }

    // Runs in the worker's thread.
    quint16 start() {
        m_clock.start();
        // Created here and not in the constructor, which runs in the caller's thread: the server
        // has to belong to the thread whose event loop serves it.
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        connect(m_server, &QTcpServer::newConnection, this, &Worker::accept);
        QTimer::singleShot(m_lifetimeMs, this, &Worker::stop);
        return m_server->serverPort();
    }

private:
    struct Link;
    // One direction of a connection: what was read from `from` and is held
    // until its time to be written to `to`.
    struct Leg {
        QTcpSocket* from = nullptr;
        QTcpSocket* to = nullptr;
        struct Chunk {
            qint64 dueNs;
            QByteArray data;
            bool end; // `from` closed here: close `to` once everything before went out
        };
        std::deque<Chunk> queue;
        qint64 queued = 0;
        QTimer* timer = nullptr;
        Link* link = nullptr;
        qint64 passed = 0; // written to `to`
    };
    // The signal handlers keep raw pointers to a link and its legs, so it lives on the heap and
    // keeps its address when m_links grows or erases.
    struct Link {
        QTcpSocket* client = nullptr;
        QTcpSocket* server = nullptr;
        Leg up;   // client to server
        Leg down; // server to client
        int closed = 0;
    };

    void accept() {
        while (QTcpSocket* client = m_server->nextPendingConnection()) {
            if (int(m_links.size()) >= m_maxConnections) {
                client->abort();
                client->deleteLater();
                continue;
            }
            auto link = std::make_unique<Link>();
            Link* l = link.get();
            l->client = client;
            client->setParent(this);
            l->server = new QTcpSocket(this);
            for (QTcpSocket* socket : {l->client, l->server}) {
                // Qt stops reading from the kernel when its buffer is full, so
                // a paused leg pushes back on its sender.
                socket->setReadBufferSize(1024 * 1024);
            }
            l->up = makeLeg(l, l->client, l->server);
            l->down = makeLeg(l, l->server, l->client);
            wire(l, l->up);
            wire(l, l->down);
            connect(l->server, &QTcpSocket::connected, this,
                    [l] { l->server->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
            l->client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_links.push_back(std::move(link));
            ++m_owner.m_connections;
            l->server->connectToHost(QHostAddress::LocalHost, m_targetPort);
        }
    }

    Leg makeLeg(Link* link, QTcpSocket* from, QTcpSocket* to) {
        Leg leg;
        leg.link = link;
        leg.from = from;
        leg.to = to;
        leg.timer = new QTimer(this);
        leg.timer->setSingleShot(true);
        leg.timer->setTimerType(Qt::PreciseTimer);
        return leg;
    }

    void wire(Link* link, Leg& leg) {
        Leg* l = &leg;
        connect(l->from, &QTcpSocket::readyRead, this, [this, l] { take(*l); });
        connect(l->to, &QTcpSocket::bytesWritten, this, [this, l] { take(*l); });
        connect(l->timer, &QTimer::timeout, this, [this, l] { release(*l); });
        // The end marker queues behind the data read before it and waits its own half trip, so the
        // close cannot overtake the last bytes.
        connect(l->from, &QTcpSocket::disconnected, this, [this, l] {
            take(*l);
            push(*l, QByteArray(), true);
        });
        connect(l->from, &QTcpSocket::errorOccurred, this, [this, link](QAbstractSocket::SocketError error) {
            // An orderly close arrives as disconnected(); anything else ends both.
            if (error != QAbstractSocket::RemoteHostClosedError)
                drop(link);
        });
        // The two legs have different `to` sockets, so the count reaches 2 when both the client
        // and the server side have disconnected.
        connect(l->to, &QTcpSocket::disconnected, this, [this, link] {
            if (++link->closed == 2)
                drop(link);
        });
    }

    qint64 nowNs() const { return m_clock.nsecsElapsed(); }

    void take(Leg& leg) {
        // Held and unsent bytes both count against the limit. A leg paused here resumes when `to`
        // has written something or when release has freed room.
        while (leg.from->bytesAvailable() > 0 && leg.queued + leg.to->bytesToWrite() < m_maxQueued) {
            push(leg, leg.from->readAll(), false);
            quickAck(leg.from);
        }
    }

    void push(Leg& leg, QByteArray data, bool end) {
        leg.queued += data.size();
        // The delay is constant and the clock monotonic, so due times never decrease along the
        // queue. One timer for the front is enough, and a running one needs no change.
        leg.queue.push_back({nowNs() + m_halfTripNs, std::move(data), end});
        if (!leg.timer->isActive())
            arm(leg);
    }

    void arm(Leg& leg) {
        if (leg.queue.empty())
            return;
        // With 24,000,001 ns left the timer gets 25 ms, not 24.
        const qint64 waitNs = leg.queue.front().dueNs - nowNs();
        // Rounded up: a chunk never goes out early.
        leg.timer->start(waitNs <= 0 ? 0 : int((waitNs + 999999) / 1000000));
    }

    void release(Leg& leg) {
        const qint64 now = nowNs();
        while (!leg.queue.empty() && leg.queue.front().dueNs <= now) {
            Leg::Chunk chunk = std::move(leg.queue.front());
            leg.queue.pop_front();
            leg.queued -= chunk.data.size();
            if (chunk.end) {
                leg.to->disconnectFromHost();
                return;
            }
            if (leg.to->state() != QAbstractSocket::ConnectedState &&
                leg.to->state() != QAbstractSocket::ConnectingState)
                continue;
            if (&leg == &leg.link->down && passOn(leg, chunk.data))
                return; // cut: the link is gone
            leg.to->write(chunk.data);
            leg.passed += chunk.data.size();
        }
        arm(leg);
        take(leg);
    }

    // Counts the server's data on its way to the client; at the cut the
    // client gets what is left to the limit, and the link ends. True then.
    bool passOn(Leg& down, const QByteArray& data) {
        const qint64 limit = m_owner.m_cutBytes;
        const qint64 left = limit - down.passed;
        if (limit <= 0 || data.size() < left) {
            m_owner.m_bytesToClients += data.size();
            return false;
        }
        down.to->write(data.first(left));
        m_owner.m_bytesToClients += left;
        cut(down.link);
        return true;
    }

    // The server's side goes at once; the client's ends once every byte let
    // through has reached it (a path cuts what it forwarded, not what the
    // kernel still held): with FIN, what the client still sends read and
    // dropped so that the close stays clean, or with RST.
    void cut(Link* link) {
        QTcpSocket* client = link->client;
        client->disconnect(this);
        link->client = nullptr; // not aborted with the link
        drop(link);
        const bool reset = m_owner.m_cutReset;
        connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
        auto* poll = new QTimer(client);
        connect(poll, &QTimer::timeout, client, [client, poll, reset] {
            const int fd = int(client->socketDescriptor());
            int unacknowledged = 0;
            if (fd >= 0 && (client->bytesToWrite() > 0 ||
                            (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0)))
                return;
            poll->stop();
            if (fd < 0 || reset) {
                // SO_LINGER with a zero time makes close() send RST instead of FIN.
                const linger hard{1, 0};
                if (fd >= 0)
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                client->abort();
                client->deleteLater();
                return;
            }
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            ::shutdown(fd, SHUT_WR);
        });
        poll->start(1);
    }

    void drop(Link* link) {
        for (auto it = m_links.begin(); it != m_links.end(); ++it) {
            if (it->get() != link)
                continue;
            std::unique_ptr<Link> gone = std::move(*it);
            m_links.erase(it);
            for (QTcpSocket* socket : {gone->client, gone->server}) {
                if (!socket)
                    continue; // cut: it ends on its own
                socket->disconnect(this);
                socket->abort();
                socket->deleteLater();
            }
            for (QTimer* timer : {gone->up.timer, gone->down.timer}) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
    }

    // Runs when the lifetime ends and again from the destructor; the second call finds no links
    // left.
    void stop() {
        if (m_server)
            m_server->close();
        while (!m_links.empty())
            drop(m_links.back().get());
    }

    DelayProxy& m_owner;
    quint16 m_targetPort;
    qint64 m_halfTripNs;
    int m_lifetimeMs;
    int m_maxConnections;
    qint64 m_maxQueued;
    QElapsedTimer m_clock;
    QTcpServer* m_server = nullptr;
    std::vector<std::unique_ptr<Link>> m_links;
};

DelayProxy::DelayProxy(quint16 targetPort, int roundTripMs, int lifetimeMs, int maxConnections,
                       qint64 maxQueuedBytes)
    : m_thread(std::make_unique<QThread>()) {
    m_worker = new Worker(*this, targetPort, roundTripMs, lifetimeMs, maxConnections, maxQueuedBytes);
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(
        m_worker, [this] { return m_worker->start(); }, Qt::BlockingQueuedConnection, &m_port);
}

DelayProxy::~DelayProxy() {
    // The worker and its sockets go in their own thread.
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    // Only now may the event loop end, as the blocking call above needs it to run the deletion.
    m_thread->quit();
    m_thread->wait();
}

void DelayProxy::cutEvery(qint64 bytes, Cut how) {
    m_cutReset = how == Cut::Reset;
    m_cutBytes = bytes;
}

QString DelayProxy::address() const {
    return QStringLiteral("127.0.0.1:") + QString::number(m_port);
}
