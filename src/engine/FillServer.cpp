/*
 * Asks a second server for single articles by message-id and keeps each reply until the caller
 * collects it. A question goes from the queue to an idle connection, and its result is stored
 * under group and article number before settled is emitted, after which take() removes it. Each
 * connection moves through its stages on the Done and AsyncError signals of its client, and each
 * change that frees or loses one runs dispatch() again. With no connection up or coming up, queued
 * questions are answered at once with an empty reply. start() must come first, and tick() must be
 * called regularly for silent connections to be noticed.
 */
#include "engine/FillServer.h"

#include "core/AppError.h"
#include "core/Clock.h"
#include "engine/FetchPool.h"
#include "engine/NewsClient.h"
#include "engine/NewsClientCodes.h"
#include "engine/NewsErrors.h"

#include <algorithm>

// A link in Waiting or Retired has no client; the other stages need one. A job is set while the
// link is Fetching.
struct FillServer::Link {
    enum class Stage { Waiting, Connecting, Idle, Fetching, Quitting, Retired };
    int number = 0;
    std::unique_ptr<NewsClient> client;
    Stage stage = Stage::Waiting;
    std::optional<Job> job; // being fetched
    ServerReaction::Backoff backoff;
    Clock::Wait retry;
    QDateTime lastActivity;
};

QString FillServer::downText(const QString& host, const QString& why) {
    // One full stop, whether the reason brings its own or not.
    const QString reason = why.endsWith(QLatin1Char('.')) ? why.chopped(1) : why;
    return QStringLiteral("The fill server (") + host + QStringLiteral(") cannot be reached: ") + reason +
           QStringLiteral(". The scan goes on without it.");
}

FillServer::FillServer(Clock& clock, int connections, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {
    // At least one link is made even for 0; with 3 the numbers are 101, 102 and 103. The links sit
    // behind unique_ptr and the list stays as built here, so the callbacks can keep a plain
    // pointer to a link.
    for (int i = 0; i < std::max(1, connections); ++i) {
        m_links.push_back(std::make_unique<Link>());
        // Numbered apart from the news server's connections in error reports.
        m_links.back()->number = 101 + i;
    }
}

FillServer::~FillServer() = default;

void FillServer::start(const Server& server) {
    m_server = server;
    m_running = true;
    m_downTold = false;
    m_mostOpen = 0;
    m_delivered = 0;
    m_queue.clear();
    m_answers.clear();
    for (auto& link : m_links) {
        link->job.reset();
        link->backoff.reset();
        connectLink(*link);
    }
}

void FillServer::stop() {
    // Cleared first, so that a late error or question cannot start a new connection. Open
    // questions are dropped without settled.
    m_running = false;
    m_queue.clear();
    m_answers.clear();
    for (auto& link : m_links) {
        link->retry.reset();
        link->job.reset();
        if (!link->client) {
            link->stage = Link::Stage::Waiting;
            continue;
        }
        // The client stays, and counts as open, until its Done, an error or the silence limit in
        // tick() ends it.
        link->stage = Link::Stage::Quitting;
        link->lastActivity = m_clock.now();
        link->client->Disconnect();
    }
}

void FillServer::connectLink(Link& link) {
    link.retry.reset();
    link.client.reset(); // the old one first: never more connections than the setting
    link.client = FetchPool::makeClient(link.number, m_server);
    NewsClient& client = *link.client;
    client.setReadAhead(0);
    Link* at = &link;
    connect(&client, &NewsClient::Done, this, [this, at](int, int) { onDone(*at); });
    connect(&client, &NewsClient::AsyncError, this,
            [this, at](int, std::int32_t number, const QString& description) {
                onError(*at, number, description);
            });
    connect(&client, &NewsClient::DataReady, this, [this, at](int) {
        at->lastActivity = m_clock.now();
        Q_EMIT progress();
    });
    // Set before Connect(), because onError() chooses by stage and a thrown error takes the same
    // path as a signalled one.
    link.stage = Link::Stage::Connecting;
    link.lastActivity = m_clock.now();
    noteOpen();
    try {
        client.Connect();
    } catch (const AppError& error) {
        onError(link, error.number(), error.description());
    }
}

void FillServer::noteOpen() {
    m_mostOpen = std::max(m_mostOpen, openConnections());
}

int FillServer::openConnections() const {
    return int(
        std::count_if(m_links.begin(), m_links.end(), [](const auto& link) { return bool(link->client); }));
}

// A link still connecting counts, so questions wait in the queue for it; one pausing before a
// retry does not.
bool FillServer::anyConnected() const {
    return std::any_of(m_links.begin(), m_links.end(), [](const auto& link) {
        return link->stage == Link::Stage::Connecting || link->stage == Link::Stage::Idle ||
               link->stage == Link::Stage::Fetching;
    });
}

void FillServer::ask(const QString& group, std::int64_t article, const QByteArray& messageId) {
    const Key key{group, article};
    // An earlier answer to the same question must not pass for the new one.
    m_answers.erase(key);
    m_queue.push_back({key, messageId});
    // This can emit settled before ask() returns, when there is nobody to ask.
    dispatch();
}

bool FillServer::answered(const QString& group, std::int64_t article) const {
    return m_answers.count({group, article}) != 0;
}

ArticleReply FillServer::take(const QString& group, std::int64_t article) {
    const auto found = m_answers.find({group, article});
    if (found == m_answers.end())
        return {};
    ArticleReply reply = std::move(found->second);
    m_answers.erase(found);
    return reply;
}

void FillServer::answer(const Key& key, ArticleReply reply) {
    if (reply.code == newsclient::kArticleFollows)
        ++m_delivered;
    // Stored before the signal, so that a slot can call take() straight away.
    m_answers[key] = std::move(reply);
    Q_EMIT settled(key.first, qint64(key.second));
}

void FillServer::dispatch() {
    if (!m_running || !anyConnected()) {
        // Nobody to ask: refused at once, as without a fill server.
        for (Job& job : std::exchange(m_queue, {}))
            answer(job.key, {});
        return;
    }
    for (auto& link : m_links) {
        if (m_queue.empty())
            return;
        if (link->stage != Link::Stage::Idle)
            continue;
        link->job = std::move(m_queue.front());
        m_queue.pop_front();
        link->stage = Link::Stage::Fetching;
        link->lastActivity = m_clock.now();
        link->client->FetchArticleById(link->job->messageId);
    }
}

void FillServer::onDone(Link& link) {
    link.lastActivity = m_clock.now();
    switch (link.stage) {
    case Link::Stage::Connecting:
        link.stage = Link::Stage::Idle;
        // A connection that came up starts the pauses from the beginning again.
        link.backoff.reset();
        return dispatch();
    case Link::Stage::Fetching: {
        // The article is taken out while the link is still Fetching: once it is Idle, answer() or
        // dispatch() may start the next fetch on the same client.
        ArticleReply reply = link.client->takeArticle();
        reply.code = newsclient::kArticleFollows;
        const Key key = link.job->key;
        link.job.reset();
        link.stage = Link::Stage::Idle;
        answer(key, std::move(reply));
        return dispatch();
    }
    case Link::Stage::Quitting:
        link.client.reset();
        link.stage = Link::Stage::Waiting;
        return;
    default:
        return;
    }
}

void FillServer::onError(Link& link, std::int32_t number, const QString& description) {
    link.lastActivity = m_clock.now();
    const bool refusal = number == NewsError::FailureCode;
    switch (link.stage) {
    case Link::Stage::Quitting:
        link.client.reset();
        link.stage = Link::Stage::Waiting;
        return;
    case Link::Stage::Connecting:
        if (!m_downTold) {
            m_downTold = true;
            Q_EMIT down(downText(m_server.host, description));
        }
        // Refused at the greeting or at the login: not asked again in this run.
        return dropLink(link, refusal);
    case Link::Stage::Fetching:
        if (refusal) {
            // The fill server lacks it too.
            ArticleReply refused;
            // A refusal concerns this article alone, so the connection stays open and takes the
            // next question.
            refused.code = link.client->FailedReplyCode();
            const Key key = link.job->key;
            link.job.reset();
            link.stage = Link::Stage::Idle;
            answer(key, std::move(refused));
            return dispatch();
        }
        return dropLink(link, false);
    default:
        return dropLink(link, false);
    }
}

void FillServer::dropLink(Link& link, bool retire) {
    link.client.reset();
    // The article under way is not asked again: it is skipped, as without
    // a fill server.
    if (link.job)
        answer(std::exchange(link.job, std::nullopt)->key, {});
    if (retire || !m_running) {
        link.stage = retire ? Link::Stage::Retired : Link::Stage::Waiting;
    } else {
        link.stage = Link::Stage::Waiting;
        Link* at = &link;
        link.retry = m_clock.callAfter(link.backoff.next(), [this, at] { connectLink(*at); });
    }
    // If this was the last link up, the questions still queued are refused now instead of waiting
    // out the pause.
    dispatch();
}

void FillServer::tick() {
    const QDateTime now = m_clock.now();
    for (auto& link : m_links) {
        // An idle connection has nothing to answer, so its silence is no sign of failure.
        if (!link->client || link->stage == Link::Stage::Idle)
            continue;
        // With 2 minutes and the last activity at 12:00:00, a tick at 12:02:00 still keeps the
        // link and a later one resets it.
        if (now <= link->lastActivity.addSecs(qint64(m_server.minutesToWait) * 60))
            continue;
        // A link that is closing is just let go, without the retry that dropLink() would set up in
        // a run.
        if (link->stage == Link::Stage::Quitting) {
            link->client.reset();
            link->stage = Link::Stage::Waiting;
            continue;
        }
        dropLink(*link, false);
    }
}
