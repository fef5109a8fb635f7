#include "engine/NewsTransport.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

NewsTransport::NewsTransport(QObject& owner, Events events)
    : m_owner(owner)
    , m_events(std::move(events)) {}

NewsTransport::~NewsTransport() {
    close();
}

void NewsTransport::open(const QString& address, quint16 port, const QString& tlsPeerName,
                         const QList<QSslCertificate>& extraCa) {
    close();
    m_buffer.clear();
    m_offset = 0;
    m_tookLeftInKernel = false;
    m_sslErrors.clear();
    m_inflater.reset();
    m_deflater.reset();
    m_bytesReceived = 0;
    m_bytesWritten = 0;
    // A plain connection goes without the TLS layer in between.
    QSslSocket* tls = tlsPeerName.isEmpty() ? nullptr : new QSslSocket;
    m_socket = tls ? tls : new QTcpSocket;
    m_socket->setReadBufferSize(kSocketBuffer);
    QObject::connect(m_socket, &QTcpSocket::readyRead, &m_owner, [this] { m_events.readyRead(); });
    QObject::connect(m_socket, &QAbstractSocket::errorOccurred, &m_owner,
                     [this, plain = tls == nullptr](QAbstractSocket::SocketError error) {
                         if (plain && takeLeftInKernel()) {
                             // Replies that arrived whole before the reset are kept.
                             QPointer<QObject> owner(&m_owner);
                             m_events.readyRead();
                             if (!owner || !m_socket)
                                 return;
                         }
                         m_events.error(error);
                     });
    QObject::connect(m_socket, &QAbstractSocket::disconnected, &m_owner, [this] { m_events.disconnected(); });
    QObject::connect(m_socket, &QAbstractSocket::connected, &m_owner, [this] {
        // Commands go out at once (no Nagle delay on our side).
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_watchFd = ::dup(static_cast<int>(m_socket->socketDescriptor()));
    });
    if (tls) {
        QObject::connect(tls, &QSslSocket::sslErrors, &m_owner, [this](const QList<QSslError>& errors) {
            QStringList texts;
            for (const QSslError& error : errors)
                texts << error.errorString();
            m_sslErrors = texts.join(QStringLiteral("; "));
        });
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!extraCa.isEmpty())
            config.addCaCertificates(extraCa);
        tls->setSslConfiguration(config);
        // Connect to the resolved address, verify the certificate against
        // the name the user entered (RFC 8143 section 5).
        tls->connectToHostEncrypted(address, port, tlsPeerName);
    } else {
        m_socket->connectToHost(address, port);
    }
}

void NewsTransport::close() {
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(&m_owner);
    socket->abort();
    // It may be inside one of its own signals right now.
    socket->deleteLater();
    if (m_watchFd >= 0) {
        ::close(m_watchFd);
        m_watchFd = -1;
    }
}

bool NewsTransport::isConnected() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QString NewsTransport::errorString() const {
    return m_socket ? m_socket->errorString() : QString();
}

void NewsTransport::writeLine(const QByteArray& line) {
    if (!m_socket)
        return;
    // Left to the socket to send once the event loop comes round: the
    // commands given in one pass (a batch of headers asked ahead) go out in
    // one write rather than a write each, which costs the sender the most
    // on a fast link.
    const QByteArray text = line + "\r\n";
    const QByteArray bytes = m_deflater ? m_deflater->deflate(text) : text;
    m_bytesWritten += bytes.size();
    m_socket->write(bytes);
}

void NewsTransport::startCompression() {
    if (m_inflater)
        return;
    m_inflater = std::make_unique<NewsInflater>();
    m_deflater = std::make_unique<NewsDeflater>();
    m_inflater->add(unread());
    m_buffer.resize(m_offset);
}

void NewsTransport::arrived(QByteArrayView bytes) {
    m_bytesReceived += bytes.size();
    if (m_inflater)
        m_inflater->add(bytes);
    else
        m_buffer.append(bytes);
}

bool NewsTransport::wasReset() const {
    // Qt reports a reset and an orderly close alike, and has closed its
    // descriptor by then. The kernel still knows through our duplicate:
    // after the peer's FIN the socket waits in CLOSE_WAIT, after a RST it
    // is closed outright.
    if (m_watchFd < 0)
        return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(m_watchFd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE;
}

void NewsTransport::rearmQuickAck() {
#ifdef TCP_QUICKACK
    // The kernel drops back to delayed ACKs after a while; a server that
    // writes a status line and its data in two writes with Nagle on would
    // then wait about 40 ms for our ACK on every reply.
    const qintptr fd = m_socket ? m_socket->socketDescriptor() : -1;
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
#endif
}

bool NewsTransport::takeLeftInKernel() {
    if (m_watchFd < 0)
        return false;
    const qint64 had = m_bytesReceived;
    // What Qt read already comes before it.
    if (m_socket && m_socket->bytesAvailable() > 0)
        arrived(m_socket->readAll());
    for (;;) {
        char chunk[64 * 1024];
        const ssize_t got = ::recv(m_watchFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0)
            break;
        arrived(QByteArrayView(chunk, got));
    }
    m_tookLeftInKernel = m_bytesReceived > had;
    return m_tookLeftInKernel;
}

bool NewsTransport::readMore() {
    const bool tookLeft = std::exchange(m_tookLeftInKernel, false);
    if (m_inflater)
        return inflateMore();
    if (tookLeft)
        return true;
    if (!m_socket || m_socket->bytesAvailable() <= 0)
        return false;
    // Straight behind what is left of the last read: no copy in between.
    const qsizetype had = m_buffer.size();
    const qint64 available = m_socket->bytesAvailable();
    m_buffer.resize(had + available);
    const qint64 got = m_socket->read(m_buffer.data() + had, available);
    m_buffer.resize(had + std::max<qint64>(got, 0));
    m_bytesReceived += std::max<qint64>(got, 0);
    rearmQuickAck();
    return true;
}

bool NewsTransport::inflateMore() {
    // The socket is read only once the inflater has used up what it had:
    // what waits compressed is at most one read, and a server that sends
    // faster is slowed by TCP.
    if (!m_inflater->pending() && m_socket && m_socket->bytesAvailable() > 0) {
        arrived(m_socket->readAll());
        rearmQuickAck();
    }
    if (!m_inflater->pending())
        return false;
    return m_inflater->inflate(m_buffer, kSocketBuffer);
}

void NewsTransport::keepUnread(bool replyExpected) {
    // A fresh buffer of a megabyte or more comes from the kernel a zeroed
    // page at a time, so the room stays.
    if (!replyExpected) {
        // Nothing was asked: whatever else came is not for us.
        m_buffer.resize(0);
    } else if (m_offset > 0) {
        // What is left is the start of a line.
        const qsizetype rest = m_buffer.size() - m_offset;
        std::memmove(m_buffer.data(), m_buffer.constData() + m_offset, size_t(rest));
        m_buffer.resize(rest);
    }
    m_offset = 0;
}
