#pragma once

#include "engine/NewsCompression.h"
#include "engine/NntpReply.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>

class QObject;
class QTcpSocket;

// The connection under the NNTP client: a TCP socket, or a TLS one, with
// what the kernel is asked about it on Linux (a duplicate of its
// descriptor that tells a reset from an orderly close, TCP_QUICKACK after
// every read) and the buffer of what arrived and was not yet read.
class NewsTransport final {
public:
    // What the socket reports, called with owner as the context: once owner
    // is gone nothing more is called.
    struct Events {
        std::function<void()> readyRead;
        std::function<void(QAbstractSocket::SocketError)> error;
        std::function<void()> disconnected;
    };
    NewsTransport(QObject& owner, Events events);
    ~NewsTransport();
    NewsTransport(const NewsTransport&) = delete;
    NewsTransport& operator=(const NewsTransport&) = delete;

    // Connects to address:port, with TLS when tlsPeerName is not empty; the
    // server's certificate is verified against that name and trusted when
    // it chains to the system's certificates or to extraCa. The buffer
    // starts empty.
    void open(const QString& address, quint16 port, const QString& tlsPeerName,
              const QList<QSslCertificate>& extraCa);
    // Drops the connection without a goodbye; no event follows.
    void close();
    bool isOpen() const { return m_socket != nullptr; }
    bool isConnected() const;
    // Why the socket failed, and the certificate failures of a TLS
    // handshake (empty when none).
    QString errorString() const;
    const QString& sslErrors() const { return m_sslErrors; }

    // Sends one command line, CRLF added, once the event loop comes round.
    void writeLine(const QByteArray& line);

    // Whether the connection that failed with RemoteHostClosedError was
    // reset by the peer rather than closed in order.
    bool wasReset() const;

    // Appends what the socket has to the buffer, straight behind what is
    // left of the last read. False when it had nothing.
    bool readMore();
    // Whether the buffer holds bytes not yet fed to a parser.
    bool hasUnread() const { return m_offset < m_buffer.size(); }
    QByteArrayView unread() const { return QByteArrayView(m_buffer).sliced(m_offset); }
    // Feeds parser from the unread bytes and moves past what it used.
    NntpReplyParser::Status feed(NntpReplyParser& parser, const NntpReplyParser::LineSink& sink,
                                 const NntpReplyParser::RunSink& runs) {
        return parser.feed(m_buffer, m_offset, sink, runs);
    }
    // After a round of feeding: the rest is kept for the next read when a
    // reply is still expected, else dropped. The buffer keeps its room.
    void keepUnread(bool replyExpected);
    // The room the buffer takes, and what waits to be inflated. Qt's own
    // buffer under it is held to kSocketBuffer, so a server that sends
    // faster than the client reads is slowed by TCP instead of filling
    // memory.
    qint64 heldBytes() const { return m_buffer.capacity() + (m_inflater ? m_inflater->heldBytes() : 0); }
    static constexpr qint64 kSocketBuffer = 1 << 20;

    // RFC 8054: from the bytes after the reply just read on, both directions
    // go through DEFLATE (the unread rest of the buffer is the first of the
    // compressed stream). Text is inflated at most kSocketBuffer at a time,
    // behind what is left of the last read, so a reply is held to the same
    // limits as on a plain connection, whatever it inflates to.
    void startCompression();
    bool compressing() const { return m_inflater != nullptr; }
    // The compressed stream from the server cannot be read: nothing more
    // comes from it.
    bool inflateFailed() const { return m_inflater && m_inflater->broken(); }
    // Bytes that came from the socket, and that went into it, since open:
    // what crossed the wire, compressed or not.
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 bytesWritten() const { return m_bytesWritten; }

private:
    void rearmQuickAck();
    // Qt may report a reset while the kernel still holds what came before
    // it: on a plain connection that is read through the duplicate into the
    // buffer. True when anything came.
    bool takeLeftInKernel();
    // What came from the socket: into the buffer, or the inflater.
    void arrived(QByteArrayView bytes);
    bool inflateMore();

    QObject& m_owner;
    Events m_events;
    QTcpSocket* m_socket = nullptr;  // a QSslSocket for NNTP over TLS
    int m_watchFd = -1;              // a duplicate of the socket's descriptor, to tell a reset from a close
    bool m_tookLeftInKernel = false; // readMore has that to hand on
    QString m_sslErrors;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    std::unique_ptr<NewsInflater> m_inflater; // both set while compressing
    std::unique_ptr<NewsDeflater> m_deflater;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesWritten = 0;
};
