// Overview lines from the server, through the news client into
// decodeOverviewLine. A peer inside this process answers XOVER with the
// input's lines; the client must hand back exactly those lines, and the
// decoded entry must hold the line's fields or fail with a reported error.

#include "FuzzSupport.h"
#include "FuzzWorld.h"

#include "core/AppError.h"
#include "engine/NewsClient.h"
#include "engine/ScanEngine.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// A news server that knows MODE READER and XOVER, and answers XOVER with
// whatever block it was given.
class OverviewPeer final : public QObject {
public:
    OverviewPeer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            m_socket->write("200 fuzz peer ready\r\n");
            connect(m_socket, &QTcpSocket::readyRead, this, &OverviewPeer::answer);
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(m_server.serverPort()); }
    QByteArray block;

private:
    void answer() {
        m_inbox += m_socket->readAll();
        qsizetype end;
        while ((end = m_inbox.indexOf("\r\n")) >= 0) {
            const QByteArray command = m_inbox.left(end);
            m_inbox.remove(0, end + 2);
            if (command.startsWith("XOVER "))
                m_socket->write("224 overview follows\r\n" + block + ".\r\n");
            else
                m_socket->write("200 fine\r\n");
        }
    }

    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_inbox;
};

// Runs one operation of the client to its end (Done or AsyncError, within
// five seconds); the engine, idle, does nothing with its events.
void runToEnd(NewsClient& client, void (NewsClient::*operation)()) {
    QEventLoop loop;
    const auto done = QObject::connect(&client, &NewsClient::Done, &loop, &QEventLoop::quit);
    const auto failed = QObject::connect(&client, &NewsClient::AsyncError, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    (client.*operation)();
    loop.exec();
    QObject::disconnect(done);
    QObject::disconnect(failed);
}

struct Rig {
    Rig()
        : engine(world.context, *world.site, world.view) {
        NewsClient& client = engine.client();
        client.Host = peer.address();
        runToEnd(client, &NewsClient::Connect);
    }
    FuzzWorld world;
    OverviewPeer peer;
    ScanEngine engine;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzWorld::application();
    static Rig rig;
    NewsClient& client = rig.engine.client();

    // One overview line per input line, sent dot-stuffed (RFC 3977 3.1.1).
    QByteArrayList lines = FuzzInput(data, size).rest().split('\n');
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    rig.peer.block.clear();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        rig.peer.block += (line.startsWith('.') ? "." : "") + line + "\r\n";
    }
    // Each input asks for a range of its own: a batch asked for inside the
    // last one would be served from the lines the client kept of it.
    static std::int64_t first = 1;
    client.FirstArticle = first;
    client.LastArticle = first + 101;
    first += 102;
    runToEnd(client, &NewsClient::FetchOverview);

    FUZZ_CHECK(client.OverviewCount() == lines.size());
    for (int i = 0; i < client.OverviewCount(); ++i) {
        const QByteArray& line = client.OverviewLine(i);
        FUZZ_CHECK(line == lines[i]);
        const QByteArrayList fields = line.split('\t');
        rig.engine.context().OverviewIndex = i;
        if (!rig.engine.decodeOverviewLine()) {
            // Too few fields, or a number that is missing or beyond 63 bits:
            // the line is passed over.
            continue;
        }
        FUZZ_CHECK(fields.size() >= 8);
        const OverviewEntry& entry = rig.engine.context().Current;
        FUZZ_CHECK(entry.ArticleNo > 0);
        FUZZ_CHECK(entry.Subject == serverText(fields[1]));
        FUZZ_CHECK(entry.From == serverText(fields[2]));
        FUZZ_CHECK(entry.MessageID == serverText(fields[4]));
        FUZZ_CHECK(entry.References == serverText(fields[5]));
        bool plain = false;
        const qint64 number = fields[0].toLongLong(&plain);
        if (plain && !fields[0].isEmpty() && std::isdigit(static_cast<unsigned char>(fields[0][0])))
            FUZZ_CHECK(entry.ArticleNo == number);
    }
    return 0;
}
