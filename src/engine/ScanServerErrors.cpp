/*
 * Turns a failure reported by the client into a message and a next step. News_AsyncError first
 * offers a missing article to the fill server; otherwise reactToFailure asks reactionTo for a
 * decision, then shows the message, settles the article, moves the group and finally continues,
 * reconnects or ends the run. The decision depends on the session state and the stop flags as they
 * are when the failure arrives, so it is taken before any of these steps changes them.
 * failureCause only words the failure and has no part in the choice.
 */
#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/Messages.h"
#include "core/NewsgroupTable.h"
#include "engine/NewsClient.h"
#include "engine/NewsErrors.h"
#include "engine/ScanShared.h"
#include "engine/ScanView.h"
#include "engine/ServerAddress.h"
#include "engine/ServerReactions.h"

// Every answer of the engine to a failure the client reports
// (News_AsyncError), and the texts it shows for them.

using namespace ScanShared;

namespace {

const QString kHelpPage = QStringLiteral("https://grabwell.example.org/help/servers.html");

} // namespace

// An empty cause drops out together with its blank line, leaving the general advice. The server is
// quoted as it stands in the window, not as parsed, so that the user can compare it with the news
// reader's setting.
QString ScanEngine::ServerErrorText(const QString& cause) const {
    return QStringLiteral("Unable to contact your news server. ") +
           (cause.isEmpty() ? QString() : cause + QStringLiteral("\n\n")) +
           QStringLiteral("Please make sure that you have entered the URL (") + m_view.newsServerText() +
           QStringLiteral(") correctly. Make sure that it is entered ") +
           QStringLiteral("exactly as it is in your news reader's settings.") + QStringLiteral("\n\n") +
           QStringLiteral("If that does not solve the problem, then your news server may be ") +
           QStringLiteral("down at the momement. If you are also unable to connect with your ") +
           QStringLiteral("news reader, then wait a while and try it again.") + QStringLiteral("\n\n") +
           QStringLiteral("If you can connect to your news server with your news reader, then ") +
           QStringLiteral("it is possible that your new server is not compatible with ") + kProgramTitle +
           QStringLiteral(". In that case, or if you have a lot of trouble connecting ") +
           QStringLiteral("or staying connected to your news server, you may want to try a third ") +
           QStringLiteral("party news service. You can find a list of them at: ") + QLatin1Char('(') +
           kHelpPage + QLatin1Char(')') + QLatin1Char('.');
}

// The tests run from the specific to the general, and the first match wins. An empty result means
// there is no plainer wording, and the callers then leave the line out.
QString ScanEngine::failureCause(std::int32_t number, const QString& description) const {
    using namespace NewsError;
    const ServerAddress address = parseServerAddress(m_view.newsServerText());
    const QString host = address.host;
    // Host and port as parsed, for example "news:119", so the message shows which port was really
    // tried.
    const QString where = host + QLatin1Char(':') + QString::number(address.port);
    if (isNameNotResolved(number))
        return QStringLiteral("The server name ") + host +
               QStringLiteral(
                   " was not found: no computer of that name is known. Check its spelling in the News "
                   "Server box.");
    if (number == CertificateRefused)
        return QStringLiteral("The server's certificate was refused (") + m_client->CertificateProblems() +
               QStringLiteral(
                   "), so no secure connection was made. Check that the News Server box names the "
                   "server as your provider does; if it does, the provider's certificate is at fault.");
    if (number == ServerClosed || number == ComponentClosed)
        return QStringLiteral("The server closed the connection.");
    if (number == ConnectionReset)
        return QStringLiteral("The connection to the server was broken off (connection reset).");
    if (number == SocketShutDown)
        return QStringLiteral("The connection to the server was already closed.");
    if (number == ReplyTooLong)
        return QStringLiteral("The server sent more than this program takes in one reply: that article is "
                              "passed over.");
    const bool connecting = m_context.State == SessionState::AwaitConnect;
    if (number == TlsMismatch) {
        // While connecting, a mismatch whose socket error is a timeout means that the server
        // accepted but stayed silent. It is told apart here, since advice about the kind of
        // connection would mislead.
        if (connecting && m_client->FailedSocketError() == QAbstractSocket::SocketTimeoutError)
            return QStringLiteral("The server at ") + where +
                   QStringLiteral(" took the connection but sent no greeting in time (timed out).");
        return QStringLiteral("The server at ") + where +
               QStringLiteral(" speaks another kind of connection than the News Server box asks for: plain "
                              "news (nntp://) and secure news (nntps://) have ports of their own.");
    }
    if (number == ReadTimeout || number == ConnectTimeout)
        return QStringLiteral("The server at ") + where +
               QStringLiteral(" did not answer in time (timed out).");
    // RFC 4643 2.3: the login is given when the server asks, at any command.
    const int reply = number == FailureCode ? m_client->FailedReplyCode() : 0;
    // Stands before the connecting branch, so a login refused during the connect is blamed on the
    // user name and password and not on a busy server.
    if (reply == 481 || reply == 482)
        return QStringLiteral("The server refused the user name and password (") + description +
               QStringLiteral("). Check both on the Settings window.");
    // The same code has two meanings by state: 502 in AwaitGroup gives this text, while 502 in
    // AwaitConnect falls through to the text about a connection turned away.
    if (reply == 502 && !connecting)
        return QStringLiteral("The server refused access (") + description +
               QStringLiteral("): check the user name and password on the Settings window, or ask your "
                              "provider whether this account may read news.");
    if (number == FailureCode && connecting) {
        switch (reply) {
        // No reply code at all: the connection failed before the server answered, so the socket
        // error tested after the switch decides the wording.
        case 0:
            break;
        default:
            return QStringLiteral("The server turned the connection away (") + description +
                   QStringLiteral("): it may be busy, or not let this computer or account read news. Try "
                                  "again later, or ask your provider.");
        }
        if (m_client->FailedSocketError() == QAbstractSocket::ConnectionRefusedError)
            return QStringLiteral("Nothing at ") + where +
                   QStringLiteral(
                       " takes news connections (connection refused): the server is not running, or "
                       "the port is wrong. Check the port in the News Server box (119 for plain "
                       "news, 563 for nntps://).");
        return QStringLiteral("No connection to ") + where + QStringLiteral(" could be made (") +
               description + QStringLiteral("). Check your network connection.");
    }
    // Only the answer to selecting a group is read this way; in another state 411 gets no cause.
    if (reply == 411 && m_context.State == SessionState::AwaitGroup)
        return QStringLiteral("The server has no newsgroup ") + currentGroupName() +
               QStringLiteral(". Check its name in the grid; the scan goes on with the next group.");
    return {};
}

// Reads the grid's current row, unlike groupName, which reads the selected record. GoToNextGroup
// changes that row, so a message about the failed group has to be built before the move.
QString ScanEngine::currentGroupName() const {
    return m_newsgroups.eof() ? QString() : m_newsgroups.current().Name;
}

// True also guarantees that GroupRecord is set; skipCurrentArticle, putOffCurrentArticle and
// thirdFailureAtArticle use the record without a further test.
bool ScanEngine::articleUnderWork() const {
    // Only an entry of the selected group's own batch.
    return m_context.GroupRecord && m_currentFromRecord && m_context.Current.ArticleNo != 0;
}

void ScanEngine::skipCurrentArticle() {
    if (!articleUnderWork())
        return;
    // Recorded before it is counted: if the database refuses, the exception leaves the count of
    // skipped articles as it was.
    recordCurrentArticle();
    ++m_context.ArticlesSkipped;
}

void ScanEngine::putOffCurrentArticle() {
    if (!articleUnderWork())
        return;
    const int group = m_context.GroupRecord->ID;
    if (m_retrying == 0) {
        // On the list (unless the database has no table Retry), and the
        // position moves on past it.
        m_retries.add(m_app.AppDatabase, group, m_context.Current.ArticleNo);
        // Returns here because skipCurrentArticle already adds to ArticlesSkipped; going on would
        // count the article twice. The list entry is made first, so the position does not pass an
        // article that could not be put on the list.
        return skipCurrentArticle();
    }
    ++m_context.ArticlesSkipped;
    // An article already on the list leaves the position alone. The user hears of it only when
    // failedAgain returns true, that is when it is given up; earlier failures stay silent.
    if (m_retries.failedAgain(m_app.AppDatabase, group, m_retrying))
        m_view.showErrBox(QStringLiteral("Article ") + QString::number(m_retrying) + QStringLiteral(" of ") +
                          m_context.GroupRecord->Name + QStringLiteral(" failed again in ") +
                          QString::number(RetryList::kLaterRuns) +
                          QStringLiteral(" later scans and is given up."));
}

void ScanEngine::News_AsyncError(int /*index*/, std::int32_t number, const QString& description) {
    // When the fill server takes the question, the reaction is only postponed: fillSettled serves
    // the article, or calls reactToFailure with the failure kept from here.
    if (askFillServer(number, description))
        return;
    // The code is passed as an argument because fillSettled comes later and hands over the one it
    // stored when the failure happened.
    reactToFailure(number, description, m_client->FailedReplyCode());
}

void ScanEngine::reactToFailure(std::int32_t number, const QString& description, int replyCode) {
    using namespace ServerReaction;
    // What went wrong in plain words first, then the number and the client's description.
    const QString cause = failureCause(number, description);
    // Built up front, while the state and the current group are still those of the failure.
    // Without a cause, the number and description follow the first line directly.
    const QString said = QStringLiteral("Something has gone wrong.\n") +
                         (cause.isEmpty() ? QString() : cause + QLatin1Char('\n')) + QString::number(number) +
                         QStringLiteral(" - ") + description;
    try {
        const Reaction reaction =
            reactionTo({number, m_context.State, replyCode, m_context.StopNow, m_context.FirstConnect});
        switch (reaction.message) {
        case Message::None:
            break;
        case Message::ServerError:
            m_app.messages.beep();
            m_view.showErrBox(ServerErrorText(cause));
            break;
        case Message::InvalidGroup:
            // The key carries the group name, so each bad group is reported once even when every
            // round meets it again, until resetPacing clears the keys.
            reportOnce(QStringLiteral("group ") + currentGroupName(),
                       said + QStringLiteral("\nYou may have entered an invalid newsgroup: ") +
                           currentGroupName());
            break;
        case Message::TlsMismatch:
            reportOnce(QStringLiteral("tls mismatch"), said);
            break;
        case Message::Misfit:
            // The key joins number, state and reply code, for example "misfit 7 3 400". The same
            // failure in another state is therefore reported separately, while a repeat stays
            // quiet.
            reportOnce(QStringLiteral("misfit %1 %2 %3").arg(number).arg(int(m_context.State)).arg(replyCode),
                       said + messageSuffix(reaction.message));
            break;
        default:
            m_view.showErrBox(said + messageSuffix(reaction.message));
            break;
        }
        // Before a move to the next group, which may end the round: the
        // round failed.
        if (reaction.failure)
            m_roundHadError = true;
        // Passed over after its connection failed again and again, the
        // article is tried again by a later run; refused, it is not.
        if (reaction.skipArticle)
            skipCurrentArticle();
        else if (reaction.failure && thirdFailureAtArticle())
            putOffCurrentArticle();
        // Moves the row only. SelectGroup below then opens the new group through InitGroup, so the
        // move has to come first; the article was settled before it, while its own group was still
        // current.
        if (reaction.nextGroup)
            GoToNextGroup();
        // Comes last because these calls start new work: nextArticle may send the next request at
        // once, and scheduleReconnect replaces the client.
        switch (reaction.then) {
        case Then::Nothing:
            break;
        case Then::NextArticle:
            nextArticle();
            break;
        case Then::SelectGroup:
            InitGroup();
            break;
        case Then::Reconnect:
            scheduleReconnect(description);
            break;
        case Then::EndRun:
            endRunNotConnected();
            break;
        }
    } catch (const std::exception&) {
        // A step above threw, perhaps while recording the article. The failure is shown with its
        // number and description, and the run goes on through a delayed reconnect instead of
        // standing still without a request.
        m_view.showErrBox(QStringLiteral("Something has gone wrong.\nErrorHandler: ") +
                          QString::number(number) + QStringLiteral(" - ") + description +
                          messageSuffix(Message::ReconnectDots));
        scheduleReconnect(description);
    }
}
