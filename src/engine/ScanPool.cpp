#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/ErrorReport.h"
#include "engine/FetchPool.h"
#include "engine/NewsClient.h"
#include "engine/NntpReply.h"

// The connections besides the engine's own (AppSettings.Connections above
// 1): the walk over a group stays on its own connection, in order; the
// articles it will probably fetch go to the FetchPool, and the walk takes
// each, header and text, from the pool when it comes to it. Positions are
// recorded as with one connection, by the walk.

void ScanEngine::startPool() {
    m_poolWait = 0;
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
