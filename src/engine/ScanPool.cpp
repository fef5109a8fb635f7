#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/ErrorReport.h"
#include "engine/FetchPool.h"
#include "engine/FillServer.h"
#include "engine/NewsClient.h"
#include "engine/NewsClientCodes.h"
#include "engine/NewsErrors.h"
#include "engine/NntpReply.h"
#include "engine/ServerReactions.h"

// The connections besides the engine's own (AppSettings.Connections above
// 1): the walk over a group stays on its own connection, in order; the
// articles it will probably fetch go to the FetchPool, and the walk takes
// each, header and text, from the pool when it comes to it. Positions are
// recorded as with one connection, by the walk.

void ScanEngine::startPool() {
    m_poolWait = 0;
    startFill();
    const int connections = m_app.AppSettings.Connections;
    if (connections <= 1) {
        m_pool.reset();
        return;
    }
    m_pool = std::make_unique<FetchPool>(m_app.clock, connections - 1);
    connect(m_pool.get(), &FetchPool::settled, this, &ScanEngine::poolSettled);
    connect(m_pool.get(), &FetchPool::progress, this, [this] {
        if (m_poolWait != 0 && m_context.AwaitingResponse && !m_context.StopNow)
            armDeadline();
    });
    connect(m_pool.get(), &FetchPool::refused, this,
            [this](const QString& text) { reportOnce(QStringLiteral("connections refused"), text); });
    FetchPool::Server server;
    server.host = m_client->Host;
    server.loginName = m_client->LoginName;
    server.loginPassword = m_client->LoginPassword;
    server.extraCa = m_extraCa;
    if (m_articleReadAheadBytes >= 0)
        server.articleReadAheadBytes = m_articleReadAheadBytes;
    server.minutesToWait = m_app.AppSettings.MinutesToWaitBeforeReset;
    server.compress = m_app.AppSettings.Compress;
    m_pool->start(server);
}

void ScanEngine::stopPool() {
    m_poolWait = 0;
    if (m_pool)
        m_pool->stop();
    m_fillWait = {};
    if (m_fill)
        m_fill->stop();
}

void ScanEngine::startFill() {
    m_fillWait = {};
    const QString host = m_app.AppSettings.FillServer.trimmed();
    if (host.isEmpty()) {
        m_fill.reset();
        return;
    }
    m_fill = std::make_unique<FillServer>(m_app.clock, m_app.AppSettings.FillConnections);
    connect(m_fill.get(), &FillServer::settled, this, &ScanEngine::fillSettled);
    connect(m_fill.get(), &FillServer::progress, this, [this] {
        if (m_fillWait.article != 0 && m_context.AwaitingResponse && !m_context.StopNow)
            armDeadline();
    });
    connect(m_fill.get(), &FillServer::down, this,
            [this](const QString& text) { reportOnce(QStringLiteral("fill server down"), text); });
    FillServer::Server server;
    server.host = host;
    server.loginName = m_app.AppSettings.FillUserName;
    server.loginPassword = m_app.AppSettings.FillPassword;
    server.extraCa = m_extraCa;
    server.minutesToWait = m_app.AppSettings.MinutesToWaitBeforeReset;
    server.compress = m_app.AppSettings.Compress;
    m_fill->start(server);
}

bool ScanEngine::askFillServer(std::int32_t number, const QString& description) {
    const int code = m_client->FailedReplyCode();
    const bool fetching =
        m_context.State == SessionState::AwaitHeader || m_context.State == SessionState::AwaitArticle;
    const std::int64_t article = m_context.Current.ArticleNo;
    if (!m_fill || m_context.StopNow || !fetching || number != NewsError::FailureCode ||
        !ServerReaction::articleNotThere(code) || !articleUnderWork() ||
        m_context.Current.MessageID.isEmpty())
        return false;
    // Once for each article the news server lacks: the answer a refusal
    // brought back is reacted to as without a fill server.
    if (m_fillWait.article == article && m_fillWait.group == m_client->GroupName)
        return false;
    m_fillWait = {m_client->GroupName, article, m_context.State, number, description, code};
    m_fill->ask(m_client->GroupName, article, m_context.Current.MessageID.toUtf8());
    return true;
}

void ScanEngine::fillSettled(const QString& group, qint64 article) {
    if (m_fillWait.article == 0 || article != m_fillWait.article || group != m_fillWait.group)
        return;
    ArticleReply reply = m_fill->take(group, article);
    if (group != m_client->GroupName || m_context.State != m_fillWait.state || m_context.StopNow) {
        // The walk moved on meanwhile (a reset, a stop): the article is
        // asked again when the walk comes to it again.
        m_fillWait = {};
        return;
    }
    trapErrors(m_app.messages, QStringLiteral("ScanGroup"), [&] {
        armDeadline();
        if (reply.code != newsclient::kArticleFollows) {
            // The fill server lacks it too: skipped as without one.
            const FillWait failed = m_fillWait;
            reactToFailure(failed.number, failed.description, failed.replyCode);
            return;
        }
        m_fillWait = {};
        m_view.articleFromFillServer(m_fill->delivered());
        // Served to the step that waits as if read ahead on this connection.
        m_client->giveArticle(article, std::move(reply));
        m_client->ArticleNumber = article;
        if (m_context.State == SessionState::AwaitHeader)
            m_client->FetchHeader();
        else
            m_client->FetchArticle();
    });
}

void ScanEngine::handBatchToPool() {
    if (!m_pool || !m_pool->usable() || !m_wholeHint)
        return;
    // The first articles the hint names, as many as this connection reads
    // ahead whole, stay with it as with one connection: it has them at once,
    // while the others connect and select the group. The pool takes the
    // rest, and whatever it has already.
    const qint64 window =
        m_articleReadAheadBytes >= 0 ? m_articleReadAheadBytes : NewsClient::kDefaultArticleReadAheadBytes;
    qint64 own = 0;
    const QString& group = m_client->GroupName;
    for (int i = 0; i < m_client->OverviewCount(); ++i) {
        const QByteArray& line = m_client->OverviewLine(i);
        const std::optional<std::int64_t> number = overviewArticleNumber(line);
        if (!number || *number <= 0 || !m_wholeHint(line))
            continue;
        if (m_pool->where(group, *number) == FetchPool::Where::None) {
            const qint64 cost = std::max(overviewField(line, 6).toLongLong(), NewsClient::kMinArticleCost);
            if (own == 0 || own + cost <= window) {
                own += cost;
                continue;
            }
            m_pool->add(group, *number, line);
        }
        m_client->leaveToAnother(*number);
    }
}

void ScanEngine::fetchHeader() {
    m_poolWait = 0;
    if (m_pool) {
        const QString& group = m_client->GroupName;
        const std::int64_t article = m_context.Current.ArticleNo;
        m_pool->passed(group, article);
        switch (m_pool->where(group, article)) {
        case FetchPool::Where::Fetching:
            m_poolWait = article; // the header comes with the article (poolSettled)
            return;
        case FetchPool::Where::Arrived:
            m_client->giveArticle(article, m_pool->take(group, article));
            break;
        case FetchPool::Where::Queued:
            if (m_pool->comingSoon(group, article)) {
                m_poolWait = article;
                return;
            }
            m_pool->withdraw(group, article); // this connection is free for it now
            break;
        case FetchPool::Where::None:
            break;
        }
    }
    m_client->FetchHeader();
}

void ScanEngine::poolSettled(const QString& group, qint64 article) {
    if (m_poolWait == 0 || article != m_poolWait || group != m_client->GroupName ||
        m_context.State != SessionState::AwaitHeader || m_context.StopNow)
        return;
    trapErrors(m_app.messages, QStringLiteral("ScanGroup"), [&] {
        // The wait for an answer starts again: served now, or asked for now.
        armDeadline();
        fetchHeader();
    });
}
