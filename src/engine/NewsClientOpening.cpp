// The opening of a connection: the greeting asked for by Connect, the
// login resumed, the capabilities (RFC 3977 5.2) and compression (RFC 8054).

#include "core/AppError.h"
#include "engine/NewsClient.h"
#include "engine/NewsClientCodes.h"
#include "engine/NewsErrors.h"
#include "engine/ServerAddress.h"

#include <QHostInfo>

#include <utility>

using namespace newsclient;

void NewsClient::Connect() {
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
    m_pending.clear();
    m_awaited = 0;
    m_plan.startConnection(Host);
    m_useOver = false;
    m_lostNumber = 0;
    m_failedSocketError = QAbstractSocket::UnknownSocketError;
    m_compressAfterLogin = false;
    m_groupNumbers.clear();
    // The greeting is the reply to the connection itself.
    m_op = Op::Connect;
    m_step = Step::Greeting;
    m_pending.push_back({Pending::Kind::Current, 0, {}});
    m_parser.start(0);
    m_transport.open(info.addresses().constFirst().toString(), address.port,
                     address.tls ? address.host : QString(), m_extraCa);
    m_tls = address.tls;
    if (!m_tls)
        m_greetingWait.start(kGreetingWaitMs);
}

void NewsClient::resumeAfterLogin() {
    m_loggedIn = true;
    // RFC 4643 2.5.1: the capabilities may change with the login; they are
    // asked again, and compression comes now (RFC 8054 2.2.2: no login
    // after it).
    if (std::exchange(m_compressAfterLogin, false) && !m_transport.compressing())
        return askCapabilities();
    resumeInterrupted();
}

void NewsClient::resumeInterrupted() {
    m_op = m_resume.op;
    m_step = m_resume.step;
    send(m_resume.command, {Pending::Kind::Current, m_resume.blockCode, {}});
}

void NewsClient::askCapabilities() {
    m_step = Step::Capabilities;
    m_offersDeflate = false;
    m_offersLogin = false;
    send("CAPABILITIES", {Pending::Kind::Current, kCapabilitiesFollow, {}});
}

void NewsClient::takeCapabilityLine(QByteArrayView line) {
    // RFC 3977 5.2.2: a capability label, then its arguments, separated by
    // blanks; labels and arguments are case-insensitive.
    const QList<QByteArray> words = line.toByteArray().simplified().toUpper().split(' ');
    if (words.constFirst() == "COMPRESS" && words.indexOf("DEFLATE") > 0)
        m_offersDeflate = true;
    if (words.constFirst() == "AUTHINFO" && words.indexOf("USER") > 0)
        m_offersLogin = true;
}

bool NewsClient::takeCompressionReply(int code) {
    if (m_step == Step::Capabilities) {
        // 101, or a server that knows no CAPABILITIES (500): nothing offered.
        if (code != kCapabilitiesFollow || !m_offersDeflate || m_transport.compressing())
            return false;
        if (m_offersLogin && !LoginName.isEmpty() && !m_loggedIn) {
            // The server may still ask for the login, which may not come
            // after COMPRESS: compression waits for it.
            m_compressAfterLogin = true;
            return false;
        }
        m_step = Step::Compress;
        send("COMPRESS DEFLATE", {});
        return true;
    }
    // 206; or 403, 502 (compression in TLS already), anything else: the
    // connection goes on as it is.
    if (code == kCompressionActive)
        m_transport.startCompression();
    return false;
}
