#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QTcpServer;
class QTcpSocket;

// One article of the fake server's store.
struct FakeArticle {
    std::int64_t number = 0;
    QByteArray subject;
    QByteArray body; // lines ending in CRLF, not dot-stuffed
    QByteArray from = "poster@example.com";
    QList<QByteArray> extraHeaders{};
    std::int64_t overviewBytes = -1; // the overview's byte count; -1: the body's size
};

struct FakeGroup {
    std::int64_t first = 1; // as GROUP reports them, whatever the store holds
    std::int64_t last = 0;
    std::vector<FakeArticle> articles;
};

// What the server does with one command: send data (at once, or in chunks
// with a pause between them), then keep the connection, close it, reset it,
// or fall silent for good.
struct FakeReply {
    enum class After { Stay, Close, Reset, Silence };
    FakeReply(QByteArray data_ = {}, After after_ = After::Stay, int chunkSize_ = 0, int chunkDelayMs_ = 0)
        : data(std::move(data_))
        , after(after_)
        , chunkSize(chunkSize_)
        , chunkDelayMs(chunkDelayMs_) {}
    QByteArray data;
    After after = After::Stay;
    int chunkSize = 0;
    int chunkDelayMs = 0;
    // After data: this unit over and over, as fast as the client takes it,
    // until endlessBytes of it went out or the connection ends.
    QByteArray endlessUnit;
    qint64 endlessBytes = 0;

    static FakeReply line(const QByteArray& text, After after = After::Stay) {
        return {text + "\r\n", after, 0, 0};
    }
};

// A scriptable NNTP server on 127.0.0.1 (plain, or TLS with the given
// certificate). It serves a small store of groups and articles; a script may
// answer any command its own way first.
class FakeNntpServer final : public QObject {
    Q_OBJECT
public:
    FakeNntpServer();
    FakeNntpServer(const QSslCertificate& certificate, const QSslKey& key);
    ~FakeNntpServer() override;

    quint16 port() const;
    // "127.0.0.1:<port>", as the server box holds it.
    QString address() const;

    QByteArray greeting = "200 fake news server ready";
    // Answers a command (line without CRLF) of connection n (from 1), or
    // nullopt to let the store answer.
    std::function<std::optional<FakeReply>(const QByteArray& command, int connection)> script;
    std::map<QByteArray, FakeGroup> groups;
    bool knowsXover = true;
    // Articles whose bodies are gone while the overview still lists them:
    // HEAD and ARTICLE answer 430, by number and by message-id.
    std::set<std::int64_t> lacking;
    // A server that wants a login: every reading command of a connection
    // that has not logged in is answered 480 (RFC 4643 2.2).
    bool requiresLogin = false;
    // A server that offers COMPRESS DEFLATE (RFC 8054) in CAPABILITIES and
    // takes it: after its 206 a connection's commands are inflated and its
    // replies deflated. Otherwise CAPABILITIES is unknown to it.
    bool compresses = false;
    // Paces the store's own answers: sent in pieces of this many bytes with
    // a pause between them (0: at once), so that a client can be caught in
    // the middle of a reply.
    int chunkSize = 0;
    int chunkDelayMs = 0;

    // Every command received, in order, with the connection it came on.
    QList<QByteArray> commands;
    QList<int> commandConnections;
    // For each command: whether it came over TLS that was already up.
    QList<bool> commandEncrypted;
    // Every byte read from the clients: on a plain server as it came (a TLS
    // handshake and all), on a TLS server once decrypted.
    QByteArray received;
    int connectionCount() const { return m_connections; }
    // Connections that have ended, closed by either side.
    int endedConnections() const { return m_ended; }
    // The most connections open at one moment, as this side saw them.
    int mostOpen() const { return m_mostOpen; }
    // Every reply, in the order of the commands: the group selected on its
    // connection, the command, and the reply's size (an endless reply counts
    // only its start).
    struct Sent {
        QByteArray group;
        QByteArray command;
        qint64 bytes = 0;
    };
    std::vector<Sent> replies;
    // Bytes written to the clients, all connections together.
    qint64 bytesSent() const { return m_bytesSent; }
    // Commands that start with prefix.
    QList<QByteArray> commandsStartingWith(const QByteArray& prefix) const;

    // A group of articles first..last, each a plain text post.
    static FakeGroup makeGroup(std::int64_t first, std::int64_t last);
    static QByteArray overviewLine(const FakeArticle& article);

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(Connection* connection);
    FakeReply answer(const QByteArray& command, Connection* connection);
    FakeReply respond(const QByteArray& command, Connection* connection);
    // The store's pacing, for a reply that has none of its own.
    FakeReply paced(FakeReply reply) const;
    void deliver(Connection* connection, FakeReply reply);
    void stream(Connection* connection, QByteArray unit, qint64 left);
    qint64 write(QTcpSocket* socket, const QByteArray& data);
    Connection* connectionOf(QTcpSocket* socket) const;

    QTcpServer* m_server = nullptr;
    int m_connections = 0;
    int m_mostOpen = 0;
    int m_ended = 0;
    qint64 m_bytesSent = 0;
    std::vector<std::unique_ptr<Connection>> m_open;
};
