#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/Messages.h"
#include "core/NewsgroupTable.h"
#include "engine/NewsClient.h"
#include "engine/NewsErrors.h"
#include "engine/ScanShared.h"
#include "engine/ScanView.h"
#include "engine/ServerReactions.h"

// Every answer of the engine to a failure the client reports
// (News_AsyncError), and the texts it shows for them.

using namespace ScanShared;

namespace {

const QString kHelpPage = QStringLiteral("https://grabwell.example.org/help/servers.html");

} // namespace

QString ScanEngine::ServerErrorText() const {
    return QStringLiteral("Unable to contact your news server. ") +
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

QString ScanEngine::currentGroupName() const {
    return m_newsgroups.eof() ? QString() : m_newsgroups.current().Name;
}

bool ScanEngine::articleUnderWork() const {
    // Only an entry of the selected group's own batch.
    return m_context.GroupRecord && m_currentFromRecord && m_context.Current.ArticleNo != 0;
}

void ScanEngine::skipCurrentArticle() {
    if (!articleUnderWork())
        return;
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
        return skipCurrentArticle();
    }
    ++m_context.ArticlesSkipped;
    if (m_retries.failedAgain(m_app.AppDatabase, group, m_retrying))
        m_view.showErrBox(QStringLiteral("Article ") + QString::number(m_retrying) + QStringLiteral(" of ") +
                          m_context.GroupRecord->Name + QStringLiteral(" failed again in ") +
                          QString::number(RetryList::kLaterRuns) +
                          QStringLiteral(" later scans and is given up."));
}

void ScanEngine::News_AsyncError(int /*index*/, std::int32_t number, const QString& description) {
    if (askFillServer(number, description))
        return;
    reactToFailure(number, description, m_client->FailedReplyCode());
}

void ScanEngine::reactToFailure(std::int32_t number, const QString& description, int replyCode) {
    using namespace ServerReaction;
    const QString said = QStringLiteral("Something has gone wrong.\n") + QString::number(number) +
                         QStringLiteral(" - ") + description;
    try {
        const Reaction reaction =
            reactionTo({number, m_context.State, replyCode, m_context.StopNow, m_context.FirstConnect});
        switch (reaction.message) {
        case Message::None:
            break;
        case Message::ServerError:
            m_app.messages.beep();
            m_view.showErrBox(ServerErrorText());
            break;
        case Message::InvalidGroup:
            reportOnce(QStringLiteral("group ") + currentGroupName(),
                       said + QStringLiteral("\nYou may have entered an invalid newsgroup: ") +
                           currentGroupName());
            break;
        case Message::TlsMismatch:
            reportOnce(QStringLiteral("tls mismatch"), said);
            break;
        case Message::Misfit:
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
        if (reaction.nextGroup)
            GoToNextGroup();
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
        m_view.showErrBox(QStringLiteral("Something has gone wrong.\nErrorHandler: ") +
                          QString::number(number) + QStringLiteral(" - ") + description +
                          messageSuffix(Message::ReconnectDots));
        scheduleReconnect(description);
    }
}
