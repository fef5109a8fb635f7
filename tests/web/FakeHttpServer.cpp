/*
 * Answers HTTP requests on the loopback address from a table of routes, some of which misbehave on
 * purpose by dropping the connection, cutting the body short or leaving out the length. accept()
 * gathers a request's header, answer() looks up the route and writes the reply, and stream() feeds
 * large generated bodies as the socket drains. Progress for each connection is kept in properties
 * on its socket, and a connection gets one answer. listen() has to succeed before hostAndPort()
 * gives a usable address.
 */
#include "FakeHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {
constexpr qint64 kStreamPiece = 64 * 1024;
const char* const kStreamedProperty = "grabwellStreamed";
const char* const kStreamTotalProperty = "grabwellStreamTotal";
} // namespace

FakeHttpServer::FakeHttpServer(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::accept);
}

// Sockets left open by GoSilent are cut here. An entry is null when the client hung up earlier and
// the socket deleted itself.
FakeHttpServer::~FakeHttpServer() {
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_silent)) {
        if (socket)
            socket->abort();
    }
}

bool FakeHttpServer::listen() {
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString FakeHttpServer::hostAndPort() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void FakeHttpServer::accept() {
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // A request may arrive in pieces, so the bytes so far are kept on the socket until the
            // blank line that ends the header.
            QByteArray request = socket->property("request").toByteArray() + socket->readAll();
            socket->setProperty("request", request);
            if (!request.contains("\r\n\r\n"))
                return;
            const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
            if (words.size() < 2 || socket->property("answered").toBool())
                return;
            // Set before answering, so bytes that arrive later on this connection cannot set off a
            // second reply.
            socket->setProperty("answered", true);
            answer(socket, words.at(0), QString::fromLatin1(words.at(1)));
        });
    }
}

void FakeHttpServer::answer(QTcpSocket* socket, const QByteArray& method, const QString& path) {
    requests.append(QString::fromLatin1(method) + u' ' + path);
    const Route route = m_routes.value(path, body(QByteArrayLiteral("<html>Not found</html>"), 404));
    if (route.behaviour == Behaviour::DropConnection) {
        socket->abort();
        return;
    }

    const bool head = method == "HEAD";
    const qint64 bodySize = route.generatedSize >= 0 ? route.generatedSize : route.body.size();
    // headLength lets HEAD announce something other than what GET delivers: with a 25000-byte body
    // and a headLength of 500, HEAD says 500 and GET says 25000.
    const qint64 announced = head && route.headLength >= 0 ? route.headLength : bodySize;
    QByteArray headers = "HTTP/1.0 " + QByteArray::number(route.status) + " Whatever\r\n";
    headers += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    const bool announce = route.behaviour != Behaviour::NoContentLength &&
                          !(route.behaviour == Behaviour::LengthOnHeadOnly && !head);
    if (announce)
        headers += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    for (const QByteArray& line : route.extraHeaders)
        headers += line + "\r\n";
    socket->write(headers + "\r\n");

    if (head) {
        // disconnectFromHost() closes only after the queued bytes are written, so the header still
        // goes out; abort() would discard it.
        socket->disconnectFromHost();
        return;
    }
    switch (route.behaviour) {
    // The header has announced the full size: for a 1000-byte body the client is promised 1000,
    // gets 500 and then sees the connection close.
    case Behaviour::ShortBody:
        socket->write(route.body.left(route.body.size() / 2));
        socket->disconnectFromHost();
        break;
    // Half the body is sent as well, but the socket stays open, so the client notices nothing
    // until its own timeout.
    case Behaviour::GoSilent:
        socket->write(route.body.left(route.body.size() / 2));
        m_silent.append(socket);
        break;
    default:
        if (route.generatedSize >= 0) {
            socket->setProperty(kStreamedProperty, qint64(0));
            socket->setProperty(kStreamTotalProperty, route.generatedSize);
            // Each time the socket has written something, stream() tops it up; the direct call
            // after this starts the cycle.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { stream(socket); });
            stream(socket);
        } else {
            socket->write(route.body);
            socket->disconnectFromHost();
        }
        break;
    }
}

// Writes the generated body a piece at a time, never more than a few pieces
// ahead of the socket, so the server holds little of it in memory.
void FakeHttpServer::stream(QTcpSocket* socket) {
    qint64 sent = socket->property(kStreamedProperty).toLongLong();
    const qint64 total = socket->property(kStreamTotalProperty).toLongLong();
    // Stops adding once 256 KiB are queued, so less than 320 KiB wait at a time whatever the total
    // size.
    while (sent < total && socket->bytesToWrite() < 4 * kStreamPiece) {
        const qint64 size = std::min(kStreamPiece, total - sent);
        QByteArray piece(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            piece[i] = generatedByte(sent + i);
        socket->write(piece);
        sent += size;
        streamedBytes += size;
    }
    socket->setProperty(kStreamedProperty, sent);
    // When the last piece is queued the socket is usually still busy; a later bytesWritten signal
    // comes back here and closes it.
    if (sent >= total && socket->bytesToWrite() == 0)
        socket->disconnectFromHost();
}
