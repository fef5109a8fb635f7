#include "engine/NewsClient.h"

#include "engine/NewsClientCodes.h"
#include "engine/NewsErrors.h"
#include "engine/ServerAddress.h"

#include <algorithm>

// The failure paths of NewsClient: a connection lost or refused, a reply
// too long, misnamed or not NNTP, a login that cannot be given, a port
// that speaks the other of plain NNTP and TLS.

using namespace newsclient;

void NewsClient::onMisnamedReply() {
    // A reply repeated, left out or sent out of order: the replies still
    // to come answer other requests than the client would take them for.
    // Nothing of this one is kept; what was asked is asked for again on a
    // new connection.
    const ArticleRequest request = requestOf(m_pending.front()).value();
    const QString asked =
        (request.code == kHeadFollows ? QStringLiteral("HEAD ") : QStringLiteral("ARTICLE ")) +
        QString::number(request.number);
    m_head = Head();
    closeForProtocolError(
        QStringLiteral("The reply to ") + asked + QStringLiteral(" does not name that article (") +
        replyText(m_parser.code(), m_parser.text()) + QStringLiteral("); the connection was closed"));
}

void NewsClient::closeForProtocolError(const QString& why) {
    closeConnection(NewsError::ProtocolError, why);
}

void NewsClient::closeConnection(std::int32_t number, const QString& why) {
    dropSocket();
    dropPending();
    if (m_op != Op::None)
        return fail(number, why);
    m_lostNumber = number;
    m_lostDescription = why;
}

QString NewsClient::tooLongText(std::int64_t article) const {
    const QString what =
        article > 0 ? QStringLiteral("Article ") + QString::number(article) : QStringLiteral("The reply");
    return what + QStringLiteral(" is longer than ") + QString::number(m_articleLimit >> 20) +
           QStringLiteral(" MiB or has a line longer than 1 MiB; the connection was closed");
}

bool NewsClient::cutOverview() {
    // The overview line past the limits starts with its article number:
    // the batch ends before it (overviewCutAt says where), and the caller
    // goes on on a new connection. Without its number the request fails.
    const QByteArrayView unread = m_transport.unread();
    const qsizetype tab = unread.first(std::min<qsizetype>(unread.size(), 24)).indexOf('\t');
    const std::optional<std::int64_t> number = tab > 0 ? parseArticleNumber(unread.first(tab)) : std::nullopt;
    if (!number || *number < FirstArticle || *number > LastArticle)
        return false;
    const std::vector<QByteArray>& batch = m_plan.batch();
    if (!batch.empty() && overviewArticleNumber(batch.back()).value_or(0) >= *number)
        return false;
    dropSocket();
    dropPending();
    m_transport.keepUnread(false); // the rest of the line is not for anyone
    m_plan.numberBatch();
    LastArticle = *number - 1;
    m_overviewCut = *number;
    m_lostNumber = NewsError::ProtocolError;
    m_lostDescription = QStringLiteral("The connection was closed: the overview line of article ") +
                        QString::number(*number) + QStringLiteral(" is longer than 1 MiB");
    finish();
    return true;
}

void NewsClient::onTooLong() {
    // RFC 3977 gives no way to stop a reply midway: the connection goes.
    const Pending over = m_pending.front();
    std::int64_t article = 0;
    bool current = over.kind == Pending::Kind::Current;
    if (over.kind == Pending::Kind::ReadAhead) {
        if (Ahead* ahead = m_plan.ahead(over.article, over.ticket)) {
            ahead->head = Head();
            ahead->head.tooLong = true;
            ahead->complete = true;
            article = over.article.second;
            current = over.article == key(m_awaited) && m_op != Op::None;
        }
    } else if (current && (m_op == Op::Header || m_op == Op::Article)) {
        article = ArticleNumber;
    }
    if (current && m_op == Op::Overview && cutOverview())
        return;
    m_head = Head();
    dropSocket();
    dropPending();
    m_transport.keepUnread(false);
    const QString why = tooLongText(article);
    if (current && m_op != Op::None) {
        m_awaited = 0;
        return fail(NewsError::ReplyTooLong, why);
    }
    // A reply that was not the caller's: its own request is lost with the
    // connection, and is asked again on a new one.
    closeForProtocolError(QStringLiteral("The connection was closed: ") + why);
}

void NewsClient::onSocketError(QAbstractSocket::SocketError error) {
    if (m_op == Op::Quit) {
        // The server hung up on our goodbye: that is what was asked for.
        dropSocket();
        dropPending();
        return finish();
    }
    const bool connecting = m_op == Op::Connect;
    if (connecting)
        m_failedSocketError = error;
    const bool reset = error == QAbstractSocket::RemoteHostClosedError && m_transport.wasReset();
    const bool certificate = connecting && !m_transport.sslErrors().isEmpty();
    if (connecting && m_tls && !certificate && error == QAbstractSocket::SslHandshakeFailedError)
        return failTlsMismatch(
            QStringLiteral("The TLS handshake with ") + hostAndPort() + QStringLiteral(" failed (") +
            m_transport.errorString() +
            QStringLiteral("): the port seems to speak plain NNTP. If it does, enter nntp://") +
            hostAndPort() + QStringLiteral(" in the News Server box"));
    QString description = m_transport.errorString();
    if (certificate)
        description = QStringLiteral("The certificate of ") + parseServerAddress(Host).host +
                      QStringLiteral(" was refused: ") + m_transport.sslErrors();
    // What arrived ahead stays good; only what is still coming is lost.
    dropSocket();
    dropPending();
    m_failedReplyCode = 0;
    const std::int32_t number = certificate ? NewsError::CertificateRefused
                                : reset     ? NewsError::ConnectionReset
                                            : NewsError::numberForSocketError(error, connecting);
    if (reset)
        description = QStringLiteral("Connection reset by peer");
    if (m_op == Op::None) {
        // Nothing outstanding: the next request reports why.
        m_lostNumber = number;
        m_lostDescription = description;
        return;
    }
    fail(number, description);
}

void NewsClient::onDisconnected() {
    if (m_op == Op::Quit) {
        dropSocket();
        dropPending();
        return finish();
    }
    dropSocket();
    dropPending();
    if (m_op == Op::None) {
        if (m_lostNumber == 0) {
            m_lostNumber = NewsError::ServerClosed;
            m_lostDescription = QStringLiteral("The server closed the connection");
        }
        return;
    }
    fail(NewsError::ServerClosed, QStringLiteral("The server closed the connection"));
}

void NewsClient::failLogin(const QString& why) {
    // The server waits for a login that cannot be given: the connection goes.
    dropSocket();
    dropPending();
    fail(NewsError::LoginRequired, why);
}

void NewsClient::onNoGreeting() {
    if (m_op != Op::Connect || m_step != Step::Greeting)
        return;
    // While the connection itself is still being made, the caller's own
    // deadline is the one that counts.
    if (!m_transport.isConnected())
        return m_greetingWait.start(kGreetingWaitMs);
    m_failedSocketError = QAbstractSocket::SocketTimeoutError;
    failTlsMismatch(hostAndPort() + QStringLiteral(" sent no greeting within ") +
                    QString::number(kGreetingWaitMs / 1000) +
                    QStringLiteral(" seconds, as a port that speaks NNTP over TLS does until the client "
                                   "begins. If it is one, enter nntps://") +
                    hostAndPort() + QStringLiteral(" in the News Server box"));
}

bool NewsClient::tlsWhereGreetingShouldBe() const {
    if (m_op != Op::Connect || m_step != Step::Greeting || m_tls)
        return false;
    // A TLS record: handshake (22) or alert (21), then version 3.0 to 3.4.
    const QByteArrayView bytes = m_transport.unread();
    return bytes.size() >= 3 && (bytes[0] == 0x16 || bytes[0] == 0x15) && bytes[1] == 0x03 &&
           quint8(bytes[2]) <= 0x04;
}

void NewsClient::failTlsMismatch(const QString& why) {
    dropSocket();
    dropPending();
    m_failedReplyCode = 0;
    fail(NewsError::TlsMismatch, why);
}

QString NewsClient::hostAndPort() const {
    const ServerAddress address = parseServerAddress(Host);
    const QString host = address.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + address.host + QLatin1Char(']')
                             : address.host;
    return host + QLatin1Char(':') + QString::number(address.port);
}

void NewsClient::fail(std::int32_t number, const QString& description) {
    if (m_op == Op::Article && !m_transport.isOpen())
        m_plan.articleLost(ArticleNumber); // lost with its connection
    m_op = Op::None;
    m_awaited = 0;
    Q_EMIT AsyncError(m_index, number, description);
}

void NewsClient::failLater(std::int32_t number, const QString& description) {
    // Never inside the caller's own call: it returns first, as with any event.
    const Op op = m_op;
    QMetaObject::invokeMethod(
        this,
        [this, op, number, description] {
            if (m_op == op)
                fail(number, description);
        },
        Qt::QueuedConnection);
}
