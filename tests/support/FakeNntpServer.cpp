/*
 * Cuts what clients send into command lines and answers them from a script or an in-memory store,
 * driven by socket signals and timers on one event loop. onReadyRead() splits the bytes, respond()
 * gets a reply from answer() and logs it, paced() adds the server's chunking, and deliver() sends
 * it through write(). While a reply goes out in pieces, later commands wait in the backlog, so
 * replies keep the order of the commands. Nothing is locked, so tests must touch the public fields
 * from the server's own thread.
 */
#include "support/FakeNntpServer.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <zlib.h>

#include <sys/socket.h>

// Stays in m_open until the server is destroyed, even after its socket has disconnected. That is
// what lets the lambdas and timers below hold a raw pointer to it.
struct FakeNntpServer::Connection {
    int number = 0;
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    QByteArray group;
    bool loggedIn = false;
    // Set by After::Silence: commands are still logged, but no longer answered.
    bool silent = false;
    // Said goodbye: what the client still sends is read and dropped.
    bool closing = false;
    // A reply goes out in pieces: later commands wait, as on a real server.
    bool delivering = false;
    QList<QByteArray> backlog;
    // COMPRESS DEFLATE: answered, on from the next write; then on.
    bool compressNext = false;
    // One raw deflate stream per direction: in for the client's commands, out for the replies.
    // Negative window bits (-15) mean a 32 KB window without zlib header or checksum.
    struct Deflate {
        z_stream in{};
        z_stream out{};
        Deflate() {
            inflateInit2(&in, -15);
            deflateInit2(&out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        }
        ~Deflate() {
            inflateEnd(&in);
            deflateEnd(&out);
        }
        // Runs data through z and returns all the output it yields. z keeps its history between
        // calls, so the calls for one direction must follow the order of the bytes on the wire.
        static QByteArray run(z_stream& z, const QByteArray& data, bool deflating) {
            QByteArray out;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
            z.avail_in = static_cast<uInt>(data.size());
            do {
                char chunk[64 * 1024];
                z.next_out = reinterpret_cast<Bytef*>(chunk);
                z.avail_out = sizeof chunk;
                // A sync flush ends the output on a byte boundary, so the client can decode the
                // whole reply now instead of waiting for later data. When inflate cannot go on,
                // the rest of the input is dropped, as the loop would otherwise never end.
                if (deflating)
                    ::deflate(&z, Z_SYNC_FLUSH);
                else if (::inflate(&z, Z_SYNC_FLUSH) != Z_OK)
                    z.avail_in = 0;
                out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
            } while (z.avail_out == 0 || z.avail_in > 0);
            return out;
        }
    };
    std::unique_ptr<Deflate> deflate;
};

FakeNntpServer::FakeNntpServer()
    : m_server(new QTcpServer(this)) {
    // Port 0 lets the system pick a free one, so servers running side by side don't collide.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeNntpServer::onNewConnection);
    m_server->listen(QHostAddress::LocalHost, 0);
}

FakeNntpServer::FakeNntpServer(const QSslCertificate& certificate, const QSslKey& key) {
    auto* server = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    // Longer than a client waits for a greeting before it takes the port
    // for one that speaks TLS (Qt's default is 5 s).
    server->setHandshakeTimeout(60000);
    m_server = server;
    // For a QSslServer this signal comes once the handshake is done, unlike newConnection, so a
    // client that never completes TLS is neither counted nor greeted.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeNntpServer::onNewConnection);
    m_server->listen(QHostAddress::LocalHost, 0);
}

// Aborting here, while the members still exist, lets the disconnected handler count in m_ended.
FakeNntpServer::~FakeNntpServer() {
    for (auto& connection : m_open) {
        if (connection->socket)
            connection->socket->abort();
    }
}

// 0 when listen() failed.
quint16 FakeNntpServer::port() const {
    return m_server->serverPort();
}

QString FakeNntpServer::address() const {
    return QStringLiteral("127.0.0.1:") + QString::number(port());
}

// Compares the commands as they were received, so case matters here although answer() ignores it
// in the verb.
QList<QByteArray> FakeNntpServer::commandsStartingWith(const QByteArray& prefix) const {
    QList<QByteArray> found;
    for (const QByteArray& command : commands) {
        if (command.startsWith(prefix))
            found << command;
    }
    return found;
}

// Both ends are included, and last < first gives an empty store. The second body line starts with
// a dot so that ARTICLE has something to dot-stuff.
FakeGroup FakeNntpServer::makeGroup(std::int64_t first, std::int64_t last) {
    FakeGroup group;
    group.first = first;
    group.last = last;
    for (std::int64_t n = first; n <= last; ++n) {
        FakeArticle article;
        article.number = n;
        article.subject = "Article " + QByteArray::number(n);
        article.body = "Line one of " + QByteArray::number(n) + "\r\n.dot line\r\nlast line\r\n";
        group.articles.push_back(article);
    }
    return group;
}

// Tab-separated, without the final CRLF; the empty field after the message-id is References. For
// article 7 of makeGroup() the last two fields are 37 bytes and 3 lines. answer() reads the number
// back out of this message-id form, so the two must change together.
QByteArray FakeNntpServer::overviewLine(const FakeArticle& article) {
    const QByteArray n = QByteArray::number(article.number);
    return n + '\t' + article.subject + '\t' + article.from + "\tSun, 20 Dec 2026 15:07:09 +0000\t<" + n +
           "@fake.example>\t\t" +
           QByteArray::number(article.overviewBytes >= 0 ? qint64(article.overviewBytes)
                                                         : article.body.size()) +
           '\t' + QByteArray::number(article.body.count('\n'));
}

void FakeNntpServer::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->number = ++m_connections;
        // The new connection is already counted: with 5 accepted and 2 ended, 3 are open now.
        m_mostOpen = std::max(m_mostOpen, m_connections - m_ended);
        connection->socket = socket;
        Connection* raw = connection.get();
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadyRead(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_ended; });
        m_open.push_back(std::move(connection));
        // The greeting goes through the script as a made-up command, but it is not logged in
        // commands or replies, and it skips paced(), so the server's chunkSize does not split it.
        std::optional<FakeReply> scripted = script ? script("(greeting)", raw->number) : std::nullopt;
        deliver(raw, scripted ? *scripted : FakeReply::line(greeting));
    }
}

void FakeNntpServer::onReadyRead(Connection* connection) {
    if (!connection->socket)
        return;
    // TCP may split or join commands, so the unfinished tail stays in the buffer: "GROUP a\r\nXOV"
    // yields one command and keeps "XOV" for the next read. On a compressed connection, received
    // gets the inflated bytes.
    QByteArray bytes = connection->socket->readAll();
    if (connection->deflate)
        bytes = Connection::Deflate::run(connection->deflate->in, bytes, false);
    received += bytes;
    connection->buffer += bytes;
    const auto* tls = qobject_cast<QSslSocket*>(connection->socket.data());
    const bool encrypted = tls && tls->isEncrypted();
    qsizetype end;
    // closing is tested on each pass because answering a command, such as QUIT, can set it and
    // clear the buffer in the middle of this loop.
    while (!connection->closing && (end = connection->buffer.indexOf("\r\n")) >= 0) {
        const QByteArray command = connection->buffer.left(end);
        connection->buffer.remove(0, end + 2);
        commands << command;
        commandConnections << connection->number;
        commandEncrypted << encrypted;
        if (connection->silent)
            continue;
        // A waiting command is not even evaluated yet, so a GROUP in the backlog takes effect only
        // when its turn comes.
        if (connection->delivering)
            connection->backlog << command;
        else
            deliver(connection, paced(respond(command, connection)));
    }
}

// The script comes first and replaces the built-in handling altogether: a scripted reply to
// AUTHINFO or GROUP changes neither loggedIn nor the selected group. Session commands come before
// the login check, since a client has to be able to log in.
FakeReply FakeNntpServer::answer(const QByteArray& command, Connection* connection) {
    if (script) {
        if (std::optional<FakeReply> scripted = script(command, connection->number))
            return *scripted;
    }
    // value() gives an empty word where the command is too short, so missing arguments need no
    // check of their own.
    const QList<QByteArray> words = command.split(' ');
    const QByteArray verb = words.value(0).toUpper();
    if (verb == "QUIT")
        return FakeReply::line("205 bye", FakeReply::After::Close);
    if (verb == "MODE")
        return FakeReply::line("200 reader");
    if (verb == "AUTHINFO") {
        if (words.value(1).toUpper() == "USER")
            return FakeReply::line("381 password please");
        // Any AUTHINFO other than USER logs in, whatever the name and password.
        connection->loggedIn = true;
        return FakeReply::line("281 welcome");
    }
    if (compresses && verb == "CAPABILITIES")
        return {"101 capability list\r\nVERSION 2\r\nREADER\r\nOVER\r\nCOMPRESS DEFLATE\r\n.\r\n"};
    if (compresses && verb == "COMPRESS") {
        if (connection->deflate)
            return FakeReply::line("502 already compressing");
        // The 206 itself must go out uncompressed, so this only asks write() to switch once it has
        // been written.
        connection->compressNext = true;
        return FakeReply::line("206 compression active");
    }
    // CAPABILITIES is answered in every state (RFC 3977 5.2); this server knows none.
    if (requiresLogin && !connection->loggedIn && verb != "CAPABILITIES")
        return FakeReply::line("480 authentication required");
    if (verb == "GROUP") {
        const auto found = groups.find(words.value(1));
        // A failed GROUP leaves the earlier selection in place.
        if (found == groups.end())
            return FakeReply::line("411 no such group");
        connection->group = words.value(1);
        const FakeGroup& group = found->second;
        // The count comes from the store, first and last from the group's own fields, so a test
        // can make them disagree. makeGroup(5, 7) gives "211 3 5 7" and the name.
        return FakeReply::line("211 " + QByteArray::number(qint64(group.articles.size())) + ' ' +
                               QByteArray::number(group.first) + ' ' + QByteArray::number(group.last) + ' ' +
                               words.value(1));
    }
    const auto group = groups.find(connection->group);
    if ((verb == "XOVER" && knowsXover) || verb == "OVER") {
        if (group == groups.end())
            return FakeReply::line("412 no group selected");
        // "5-7" gives 5 to 7, and a lone "5" gives just that article.
        const QList<QByteArray> range = words.value(1).split('-');
        const qint64 from = range.value(0).toLongLong();
        const qint64 to = range.size() > 1 ? range.value(1).toLongLong() : from;
        QByteArray lines;
        for (const FakeArticle& article : group->second.articles) {
            if (article.number >= from && article.number <= to)
                lines += overviewLine(article) + "\r\n";
        }
        // An empty range is an error only for OVER; XOVER answers 224 with an empty list.
        if (lines.isEmpty() && verb == "OVER")
            return FakeReply::line("423 no articles in that range");
        return {"224 overview follows\r\n" + lines + ".\r\n"};
    }
    if (verb == "HEAD" || verb == "ARTICLE") {
        // By message-id (RFC 3977 6.2.1: "<n@fake.example>", in any group,
        // answered with number 0), or by number in the selected group.
        const bool byId = words.value(1).startsWith('<');
        auto in = group;
        std::int64_t n = 0;
        if (byId) {
            n = words.value(1).mid(1).split('@').value(0).toLongLong();
            in = std::find_if(groups.begin(), groups.end(), [&](const auto& each) {
                return std::any_of(each.second.articles.begin(), each.second.articles.end(),
                                   [&](const FakeArticle& article) { return article.number == n; });
            });
            if (in == groups.end() || lacking.count(n) != 0)
                return FakeReply::line("430 no such article");
        } else {
            if (group == groups.end())
                return FakeReply::line("412 no group selected");
            n = words.value(1).toLongLong();
            // Tested before the search, so a lacking number gets 430 even where the group does not
            // hold it, which would otherwise be 423.
            if (lacking.count(n) != 0)
                return FakeReply::line("430 no such article");
        }
        const QByteArray status =
            QByteArray::number(byId ? 0 : n) + " <" + QByteArray::number(n) + "@fake.example>";
        for (const FakeArticle& article : in->second.articles) {
            if (article.number != n)
                continue;
            QByteArray head = "Subject: " + article.subject + "\r\nFrom: " + article.from +
                              "\r\nNewsgroups: " + in->first + "\r\nMessage-ID: <" + QByteArray::number(n) +
                              "@fake.example>\r\n";
            for (const QByteArray& extra : article.extraHeaders)
                head += extra + "\r\n";
            if (verb == "HEAD")
                return {"221 " + status + "\r\n" + head + ".\r\n"};
            QByteArray body;
            // Each piece keeps its "\r", so a blank line is "\r" and survives, while the empty
            // piece after the last "\n" is skipped. Dot-stuffing turns ".dot line" into "..dot
            // line", so that no body line can look like the final dot.
            for (const QByteArray& line : article.body.split('\n')) {
                if (line.isEmpty())
                    continue;
                body += (line.startsWith('.') ? "." + line : line) + "\n";
            }
            return {"220 " + status + "\r\n" + head + "\r\n" + body + ".\r\n"};
        }
        return FakeReply::line("423 no such article number in this group");
    }
    return FakeReply::line("500 what?");
}

FakeReply FakeNntpServer::respond(const QByteArray& command, Connection* connection) {
    FakeReply reply = answer(command, connection);
    // Logged after answer() ran, so a successful GROUP is listed under the group it selected. The
    // size is that of the full reply before chunking and compression.
    replies.push_back({connection->group, command, reply.data.size()});
    return reply;
}

// Applies to scripted replies too. A reply without a chunk size also has its own delay replaced.
FakeReply FakeNntpServer::paced(FakeReply reply) const {
    if (reply.chunkSize == 0) {
        reply.chunkSize = chunkSize;
        reply.chunkDelayMs = chunkDelayMs;
    }
    return reply;
}

// Sends one piece per call and leaves the rest to a timer: 10 bytes with a chunk size of 4 go out
// as 4, 4 and 2. The rest carries after and endlessUnit along, so they take effect only once the
// last piece has been written.
void FakeNntpServer::deliver(Connection* connection, FakeReply reply) {
    QTcpSocket* socket = connection->socket;
    if (!socket)
        return;
    const int chunk = reply.chunkSize > 0 ? reply.chunkSize : static_cast<int>(reply.data.size());
    if (reply.data.size() > chunk) {
        connection->delivering = true;
        write(socket, reply.data.left(chunk));
        socket->flush();
        FakeReply rest = reply;
        rest.data = reply.data.mid(chunk);
        QTimer::singleShot(reply.chunkDelayMs, this, [this, connection, rest] { deliver(connection, rest); });
        return;
    }
    connection->delivering = false;
    write(socket, reply.data);
    socket->flush();
    if (!reply.endlessUnit.isEmpty()) {
        connection->delivering = true;
        stream(connection, reply.endlessUnit, reply.endlessBytes);
        return;
    }
    switch (reply.after) {
    case FakeReply::After::Stay:
        break;
    case FakeReply::After::Silence:
        connection->silent = true;
        break;
    case FakeReply::After::Close: {
        // An orderly end (FIN) once the reply is out. Closing with commands
        // of a pipelining client still unread would make the kernel reset
        // the connection instead.
        connection->closing = true;
        connection->buffer.clear();
        // shutdown() acts on the system's socket and knows nothing of Qt's write buffer, so it has
        // to wait until that is empty. The direct call below covers the case where flush() has
        // already emptied it.
        const auto shut = [socket] {
            if (socket->bytesToWrite() == 0)
                ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        };
        if (socket->bytesToWrite() > 0)
            connect(socket, &QTcpSocket::bytesWritten, socket, shut);
        shut();
        break;
    }
    case FakeReply::After::Reset: {
        // SO_LINGER with a zero time makes close() send RST instead of FIN.
        const linger hard{1, 0};
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        // Whatever is still unsent is discarded, so the client may not see the end of a long reply
        // before the reset.
        socket->abort();
        break;
    }
    }
    // Each deliver() called here runs this loop again for what is left. If one of the replies is
    // chunked, the loop stops and the timer that sends its last piece picks the backlog up again.
    while (!connection->backlog.isEmpty() && !connection->delivering && !connection->silent &&
           !connection->closing && connection->socket)
        deliver(connection, paced(respond(connection->backlog.takeFirst(), connection)));
}

// All replies leave through here, so m_bytesSent counts what is handed to the socket, after
// compression; a failed write (-1) counts as 0. The switch to deflate must follow socket->write(),
// or the 206 would be compressed itself.
qint64 FakeNntpServer::write(QTcpSocket* socket, const QByteArray& data) {
    Connection* connection = compresses ? connectionOf(socket) : nullptr;
    const QByteArray bytes = connection && connection->deflate
                                 ? Connection::Deflate::run(connection->deflate->out, data, true)
                                 : data;
    const qint64 written = socket->write(bytes);
    m_bytesSent += std::max<qint64>(written, 0);
    if (connection && std::exchange(connection->compressNext, false))
        connection->deflate = std::make_unique<Connection::Deflate>();
    return written;
}

// Null when no connection has this socket. The scan covers ended connections as well, since m_open
// keeps them.
FakeNntpServer::Connection* FakeNntpServer::connectionOf(QTcpSocket* socket) const {
    for (const auto& connection : m_open) {
        if (connection->socket == socket)
            return connection.get();
    }
    return nullptr;
}

// Sends whole units only, so it may overshoot: 2500 bytes left with a unit of 1000 sends 3000.
// unit must not be empty, or left would never shrink; deliver() checks that. left counts bytes
// before compression.
void FakeNntpServer::stream(Connection* connection, QByteArray unit, qint64 left) {
    // Keeps about a megabyte queued: the server's memory stays small, and
    // it goes as fast as the client reads.
    QTcpSocket* socket = connection->socket;
    // Ends the chain of timers once the client has gone.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    while (left > 0 && socket->bytesToWrite() < (1 << 20)) {
        write(socket, unit);
        left -= unit.size();
    }
    socket->flush();
    if (left <= 0)
        return;
    QTimer::singleShot(1, this, [this, connection, unit, left] { stream(connection, unit, left); });
}
