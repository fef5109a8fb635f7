#include "engine/NewsClient.h"

#include "core/AppError.h"
#include "engine/NewsErrors.h"
#include "engine/ServerAddress.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

#include <atomic>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> g_liveInstances{0};

// Status codes of RFC 3977 that the client acts on.
constexpr int kPostingAllowed = 200;
constexpr int kNoPosting = 201;
constexpr int kGroupSelected = 211;
constexpr int kArticleFollows = 220;
constexpr int kHeadFollows = 221;
constexpr int kOverviewFollows = 224;
constexpr int kAuthAccepted = 281;
constexpr int kPasswordRequired = 381;
constexpr int kNoCurrentArticle = 420;
constexpr int kNoArticleInRange = 423;
constexpr int kUnknownCommand = 500;
constexpr int kSyntaxError = 501;

QByteArray number(std::int32_t value)
{
    return QByteArray::number(value);
}

} // namespace

QString serverText(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

NewsClient::NewsClient(int index, QObject* parent)
    : QObject(parent)
    , m_index(index)
{
    ++g_liveInstances;
}

NewsClient::~NewsClient()
{
    // A destroyed instance drops its connection without a goodbye and
    // raises nothing more.
    dropSocket();
    if (m_waitLoop)
        static_cast<QEventLoop*>(m_waitLoop.data())->quit();
    --g_liveInstances;
}

int NewsClient::liveInstances()
{
    return g_liveInstances;
}

void NewsClient::addCaCertificates(const QList<QSslCertificate>& certificates)
{
    m_extraCa += certificates;
}

void NewsClient::setConnectAction(int action)
{
    if (action == 1)
        Connect();
    else if (action == 2)
        Disconnect();
}

bool NewsClient::connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState && m_readyForCommands;
}

void NewsClient::dropSocket()
{
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // It may be inside one of its own signals right now.
    socket->deleteLater();
    m_readyForCommands = false;
    if (m_watchFd >= 0) {
        ::close(m_watchFd);
        m_watchFd = -1;
    }
}

void NewsClient::Connect()
{
    const ServerAddress address = parseServerAddress(Host);
    if (!address.valid)
        throw AppError(NewsError::HostNotFound, QStringLiteral("Host not found: ") + Host);
    // The name is resolved at once, so that a wrong name is reported to the
    // caller directly rather than as an event.
    const QHostInfo info = QHostInfo::fromName(address.host);
    if (info.error() == QHostInfo::HostNotFound)
        throw AppError(NewsError::HostNotFound, QStringLiteral("Host not found: ") + address.host);
    if (info.error() != QHostInfo::NoError)
        throw AppError(NewsError::TryAgain, info.errorString());
    if (info.addresses().isEmpty())
        throw AppError(NewsError::NoAddress, QStringLiteral("No address for ") + address.host);

    dropSocket();
    m_buffer.clear();
    m_offset = 0;
    m_useOver = false;
    m_drainFirst = false;
    m_sslErrors.clear();
    // A plain connection goes without the TLS layer in between.
    QSslSocket* tls = address.tls ? new QSslSocket : nullptr;
    m_socket = tls ? tls : new QTcpSocket;
    connect(m_socket, &QTcpSocket::readyRead, this, &NewsClient::onReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &NewsClient::onSocketError);
    connect(m_socket, &QAbstractSocket::disconnected, this, &NewsClient::onDisconnected);
    connect(m_socket, &QAbstractSocket::connected, this, [this] {
        // Commands go out at once (no Nagle delay on our side).
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_watchFd = ::dup(static_cast<int>(m_socket->socketDescriptor()));
    });

    begin(Op::Connect, Step::Greeting, 0, {});
    const QString target = info.addresses().constFirst().toString();
    if (tls) {
        connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            QStringList texts;
            for (const QSslError& error : errors)
                texts << error.errorString();
            m_sslErrors = texts.join(QStringLiteral("; "));
        });
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_extraCa.isEmpty())
            config.addCaCertificates(m_extraCa);
        tls->setSslConfiguration(config);
        // Connect to the resolved address, verify the certificate against
        // the name the user entered (RFC 8143 section 5).
        tls->connectToHostEncrypted(target, address.port, address.host);
    } else {
        m_socket->connectToHost(target, address.port);
    }
    waitIfBlocking();
}

void NewsClient::Disconnect()
{
    if (!connected() || m_op == Op::Connect) {
        // Nothing to say goodbye on: the disconnect is complete at once.
        dropSocket();
        m_op = Op::Quit;
        if (Blocking) {
            m_op = Op::None;
            return;
        }
        QTimer::singleShot(0, this, [this] {
            if (m_op == Op::Quit)
                finish();
        });
        return;
    }
    // A fetch may be outstanding; its reply is read to its end first.
    m_drainFirst = m_op != Op::None && m_op != Op::Quit;
    m_op = Op::Quit;
    m_step = Step::Single;
    if (!m_drainFirst)
        m_parser.start(0);
    send("QUIT");
    waitIfBlocking();
}

void NewsClient::SelectGroup()
{
    // RFC 3977 6.1.1
    begin(Op::Group, Step::Single, 0, "GROUP " + GroupName.toUtf8());
}

void NewsClient::FetchOverview()
{
    // RFC 2980 2.8 XOVER; RFC 3977 8.3 OVER when the server does not know it.
    m_overview.clear();
    const QByteArray range = number(FirstArticle) + '-' + number(LastArticle);
    if (m_useOver)
        begin(Op::Overview, Step::Over, kOverviewFollows, "OVER " + range);
    else
        begin(Op::Overview, Step::Xover, kOverviewFollows, "XOVER " + range);
}

void NewsClient::FetchHeader()
{
    // RFC 3977 6.2.2
    begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(ArticleNumber));
}

void NewsClient::FetchArticle()
{
    // RFC 3977 6.2.1
    begin(Op::Article, Step::Single, kArticleFollows, "ARTICLE " + number(ArticleNumber));
}

void NewsClient::begin(Op op, Step step, int blockCode, const QByteArray& command)
{
    if (op == Op::Header || op == Op::Article) {
        m_headerLines.clear();
        m_headerText.clear();
        m_articleText.clear();
        m_inBody = false;
    }
    m_op = op;
    m_step = step;
    m_parser.start(blockCode);
    if (op == Op::Connect)
        return;
    if (!connected()) {
        failLater(NewsError::SocketShutDown, QStringLiteral("Cannot send after socket shutdown"));
        waitIfBlocking();
        return;
    }
    send(command);
    waitIfBlocking();
}

void NewsClient::send(const QByteArray& command)
{
    if (!m_socket)
        return;
    m_socket->write(command + "\r\n");
    m_socket->flush();
}

void NewsClient::rearmQuickAck()
{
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

void NewsClient::onReadyRead()
{
    QPointer<NewsClient> self(this);
    while (m_socket && m_socket->bytesAvailable() > 0) {
        m_buffer += m_socket->readAll();
        rearmQuickAck();
        processBuffer();
        if (!self)
            return;
    }
}

void NewsClient::processBuffer()
{
    QPointer<NewsClient> self(this);
    while (m_op != Op::None && m_offset < m_buffer.size()) {
        m_gotData = false;
        const auto status
            = m_parser.feed(m_buffer, m_offset, [this](QByteArrayView line) { takeLine(line); });
        if (m_gotData && !Blocking && (m_op == Op::Overview || m_op == Op::Header || m_op == Op::Article)) {
            Q_EMIT DataReady(m_index);
            if (!self || m_op == Op::None)
                return;
        }
        if (status == NntpReplyParser::Status::Incomplete)
            break;
        if (status == NntpReplyParser::Status::Malformed) {
            dropSocket();
            fail(NewsError::ProtocolError, QStringLiteral("The server's reply is not NNTP"));
            return;
        }
        onReplyComplete();
        if (!self)
            return;
    }
    if (m_op == Op::None) {
        // Nothing was asked: whatever else came is not for us.
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

void NewsClient::takeLine(QByteArrayView line)
{
    if (m_drainFirst)
        return;
    m_gotData = true;
    switch (m_op) {
    case Op::Overview:
        m_overview.emplace_back(line.toByteArray());
        break;
    case Op::Header:
    case Op::Article:
        if (m_inBody) {
            m_articleText.append(line);
            m_articleText.append("\r\n", 2);
            break;
        }
        if (line.isEmpty()) {
            m_inBody = true;
            break;
        }
        m_headerText.append(line);
        m_headerText.append("\r\n", 2);
        // RFC 5322 2.2.3: a line starting with blank continues the previous one.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !m_headerLines.empty())
            m_headerLines.back().append(line);
        else
            m_headerLines.emplace_back(line.toByteArray());
        break;
    default:
        break;
    }
}

void NewsClient::onReplyComplete()
{
    const int code = m_parser.code();
    const QString text = QString::number(code) + QLatin1Char(' ') + serverText(m_parser.text());
    if (m_op == Op::Quit && m_drainFirst) {
        // The fetch's reply is through; QUIT's answer comes next.
        m_drainFirst = false;
        m_parser.start(0);
        return;
    }
    switch (m_op) {
    case Op::Connect:
        switch (m_step) {
        case Step::Greeting:
            if (code != kPostingAllowed && code != kNoPosting)
                return fail(NewsError::FailureCode, text);
            // RFC 3977 5.3: a server that is both feeder and reader waits
            // for MODE READER before it serves reading commands.
            m_readyForCommands = true;
            m_step = Step::ModeReader;
            m_parser.start(0);
            send("MODE READER");
            return;
        case Step::ModeReader:
            if (code != kPostingAllowed && code != kNoPosting && code != kUnknownCommand && code != kSyntaxError)
                return fail(NewsError::FailureCode, text);
            if (LoginName.isEmpty())
                return finish();
            // RFC 4643 2.3
            m_step = Step::AuthUser;
            m_parser.start(0);
            send("AUTHINFO USER " + LoginName.toUtf8());
            return;
        case Step::AuthUser:
            if (code == kAuthAccepted)
                return finish();
            if (code != kPasswordRequired)
                return fail(NewsError::FailureCode, text);
            m_step = Step::AuthPass;
            m_parser.start(0);
            send("AUTHINFO PASS " + LoginPassword.toUtf8());
            return;
        case Step::AuthPass:
            if (code != kAuthAccepted)
                return fail(NewsError::FailureCode, text);
            return finish();
        default:
            return;
        }
    case Op::Group: {
        if (code != kGroupSelected)
            return fail(NewsError::FailureCode, text);
        // "211 count first last name"
        const QList<QByteArray> fields = m_parser.text().split(' ');
        bool okFirst = false;
        bool okLast = false;
        const qint64 first = fields.value(1).toLongLong(&okFirst);
        const qint64 last = fields.value(2).toLongLong(&okLast);
        if (!okFirst || !okLast || first < 0 || last < 0 || first > INT32_MAX || last > INT32_MAX)
            return fail(NewsError::FailureCode, text + QStringLiteral(" (article numbers out of range)"));
        FirstArticle = static_cast<std::int32_t>(first);
        LastArticle = static_cast<std::int32_t>(last);
        return finish();
    }
    case Op::Overview:
        if (code == kOverviewFollows)
            return finish();
        // An empty range: INN answers XOVER with 224 and no lines, OVER with 423.
        if (code == kNoArticleInRange || code == kNoCurrentArticle)
            return finish();
        if (code == kUnknownCommand && m_step == Step::Xover) {
            m_useOver = true;
            FetchOverview();
            return;
        }
        return fail(NewsError::FailureCode, text);
    case Op::Header:
        return code == kHeadFollows ? finish() : fail(NewsError::FailureCode, text);
    case Op::Article:
        return code == kArticleFollows ? finish() : fail(NewsError::FailureCode, text);
    case Op::Quit:
        // 205, or whatever else the server says: the connection ends here.
        dropSocket();
        return finish();
    case Op::None:
        return;
    }
}

void NewsClient::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_op == Op::Quit) {
        // The server hung up on our goodbye: that is what was asked for.
        dropSocket();
        return finish();
    }
    const bool connecting = m_op == Op::Connect;
    const bool reset = error == QAbstractSocket::RemoteHostClosedError && wasReset();
    QString description = m_socket ? m_socket->errorString() : QString();
    if (!m_sslErrors.isEmpty())
        description = m_sslErrors;
    dropSocket();
    if (m_op == Op::None)
        return;
    if (reset)
        return fail(NewsError::ConnectionReset, QStringLiteral("Connection reset by peer"));
    fail(NewsError::numberForSocketError(error, connecting), description);
}

bool NewsClient::wasReset() const
{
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

void NewsClient::onDisconnected()
{
    if (m_op == Op::Quit) {
        dropSocket();
        return finish();
    }
    if (m_op == Op::None) {
        dropSocket();
        return;
    }
    dropSocket();
    fail(NewsError::ServerClosed, QStringLiteral("The server closed the connection"));
}

void NewsClient::finish()
{
    m_op = Op::None;
    if (m_waiting) {
        m_waitDone = true;
        if (m_waitLoop)
            static_cast<QEventLoop*>(m_waitLoop.data())->quit();
        return;
    }
    Q_EMIT Done(m_index, 0);
}

void NewsClient::fail(std::int32_t number, const QString& description)
{
    m_op = Op::None;
    if (m_waiting) {
        m_waitDone = true;
        m_waitError = number;
        m_waitDescription = description;
        if (m_waitLoop)
            static_cast<QEventLoop*>(m_waitLoop.data())->quit();
        return;
    }
    Q_EMIT AsyncError(m_index, number, description);
}

void NewsClient::failLater(std::int32_t number, const QString& description)
{
    if (Blocking)
        return fail(number, description);
    // Never inside the caller's own call: it returns first, as with any event.
    QTimer::singleShot(0, this, [this, number, description] { fail(number, description); });
}

void NewsClient::waitIfBlocking()
{
    if (!Blocking)
        return;
    m_waiting = true;
    QEventLoop loop;
    m_waitLoop = &loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    if (m_op != Op::None && !m_waitDone) {
        deadline.start(m_blockingTimeoutMs);
        loop.exec();
    }
    m_waiting = false;
    const bool wasConnecting = m_op == Op::Connect;
    const long error = m_waitError;
    const QString description = m_waitDescription;
    m_waitDone = false;
    m_waitError = 0;
    m_waitDescription.clear();
    if (timedOut) {
        dropSocket();
        m_op = Op::None;
        if (wasConnecting)
            throw AppError(NewsError::ConnectTimeout, QStringLiteral("Connection timed out"));
        throw AppError(NewsError::ReadTimeout, QStringLiteral("Timed out waiting for the server"));
    }
    if (error != 0)
        throw AppError(error, description);
}

QString NewsClient::header(const char* name) const
{
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : m_headerLines) {
        if (line.size() >= prefix.size() && qstrnicmp(line.constData(), prefix.constData(), prefix.size()) == 0)
            return serverText(QByteArrayView(line).sliced(prefix.size()).trimmed());
    }
    return {};
}
