#include "engine/ServerReactions.h"

#include "engine/NewsErrors.h"

#include <algorithm>

namespace ServerReaction {

namespace {

constexpr Reaction kNothing{Message::None, false, false, Then::Nothing, false};

constexpr Reaction reconnect(Message message, bool skip = false, bool nextGroup = false) {
    return {message, skip, nextGroup, Then::Reconnect, true};
}

Reaction failureCode(const Event& event) {
    using S = SessionState;
    if (event.state == S::AwaitConnect) {
        // The first connection of a run: the server cannot be contacted and
        // the run ends. Later the server was there a moment ago (a restart,
        // too many connections): try again after the wait.
        if (event.firstConnect)
            return {Message::ServerError, false, false, Then::EndRun, false};
        return reconnect(Message::ReconnectDots);
    }
    // A login the server asked for and then refused (RFC 4643 2.3: 481, 482):
    // trying again would only be refused again.
    if (event.replyCode == 481 || event.replyCode == 482)
        return {Message::ServerError, false, false, Then::EndRun, false};
    const bool article = event.state == S::AwaitHeader || event.state == S::AwaitArticle;
    if (article && articleNotThere(event.replyCode))
        return {Message::None, true, false, Then::NextArticle, false};
    if (misfit(event.replyCode))
        // A malformed GROUP reply leaves that group for the next one.
        return reconnect(Message::Misfit, false, event.state == S::AwaitGroup);
    switch (event.state) {
    case S::AwaitGroup:
        if (event.replyCode == 411) // no such group: the connection is fine
            return {Message::InvalidGroup, false, true, Then::SelectGroup, false};
        return reconnect(Message::InvalidGroup, false, true);
    case S::AwaitHeader:
        return reconnect(Message::None, true);
    default:
        return reconnect(Message::ReconnectDots);
    }
}

} // namespace

Reaction reactionTo(const Event& event) {
    using namespace NewsError;
    // Stop Now: the disconnect under way ends the run; nothing is retried.
    if (event.stopNow)
        return kNothing;
    const std::int32_t n = event.number;
    if (n == ComponentClosed || n == ServerClosed)
        return reconnect(Message::ReconnectFull, false, true);
    if (n == ComponentInvalidGroup || n == InvalidGroup)
        return {Message::InvalidGroup, false, true, Then::SelectGroup, false};
    if (n == ProtocolError)
        return reconnect(Message::Misfit);
    if (n > ProtocolError && n <= ComponentLast)
        return reconnect(Message::ReconnectDots);
    // The client closed the connection at its limits: the article is passed over.
    if (n == ReplyTooLong)
        return reconnect(Message::ReconnectDots, true);
    if (n == CertificateRefused)
        return {Message::Certificate, false, false, Then::EndRun, false};
    // Asking again would meet the same request for a login.
    if (n == LoginRequired)
        return {Message::LoginRequired, false, false, Then::EndRun, false};
    // The server box names the wrong kind of port: on the first connection
    // of a run nothing will change that. Later the server was there a
    // moment ago, and a silent greeting may pass.
    if (n == TlsMismatch)
        return event.firstConnect ? Reaction{Message::TlsMismatch, false, false, Then::EndRun, false}
                                  : reconnect(Message::TlsMismatch);
    if (n == FailureCode)
        return failureCode(event);
    if (n == ReadTimeout)
        return reconnect(Message::ReconnectFull);
    if (n == ConnectionReset)
        return reconnect(Message::ReconnectDots);
    // Any other number, a request on a closed connection included.
    return reconnect(Message::ReconnectDots, true);
}

QString messageSuffix(Message message) {
    switch (message) {
    case Message::ReconnectFull:
        return QStringLiteral("\nWill try to reconnect.");
    case Message::ReconnectDots:
        return QStringLiteral("\nWill try to reconnect... ");
    case Message::Misfit:
        return QStringLiteral("\nThe server's reply does not fit the protocol. This is reported once; ") +
               QStringLiteral("the engine will try to reconnect... ");
    case Message::LoginRequired:
        return QStringLiteral(
                   "\nThis server asks for a user name and password. Enter them on the Settings ") +
               QStringLiteral("window: tick \"My news server requires me to enter a user name and "
                              "password.\" and fill in both.");
    default:
        return {};
    }
}

qint64 Backoff::next() {
    const qint64 wait = m_next;
    m_next = std::min(m_next * 2, kLongest);
    return wait;
}

} // namespace ServerReaction
