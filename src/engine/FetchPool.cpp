#include "engine/FetchPool.h"

#include "core/AppError.h"
#include "core/Clock.h"
#include "engine/NewsClient.h"
#include "engine/NewsClientCodes.h"
#include "engine/NewsErrors.h"

#include <algorithm>

namespace {

// The most articles one connection takes up at a time; its own read-ahead
// budget bounds their bytes.
constexpr size_t kMostJobs = 8;

// What all connections together read ahead, and what may wait for the walk
// once arrived, in article budgets (Server::articleReadAheadBytes): a few
// times what one connection reads ahead, whatever the number of them, so
// that memory stays bounded. Spread over 20 connections that still keeps
// far more in flight than a 120 ms round trip needs at 100 MB/s.
constexpr qint64 kPoolBudgets = 4;

// The greeting's answers of a server that has no room for one more
// connection (RFC 3977 5.1.1: 400 service not available, 502 refused).
bool tooManyConnections(int replyCode) {
    return replyCode == 400 || replyCode == 502;
}

} // namespace

struct FetchPool::Link {
    enum class Stage { Waiting, Connecting, Selecting, Header, Article, Idle, Quitting, Retired };
    int number = 0; // the scan's own connection is 1
    std::unique_ptr<NewsClient> client;
    Stage stage = Stage::Waiting;
    QString group;                 // selected on this connection
    std::deque<Job> jobs;          // taken up, in order; the first is being fetched
    bool newJobs = false;          // the client has not been given their overview lines yet
    NewsClient::Handover handover; // from the connection before
    ServerReaction::Backoff backoff;
    Clock::Wait retry;
    QDateTime lastActivity;

    bool working() const { return client && stage != Stage::Waiting && stage != Stage::Quitting; }
};

QString FetchPool::refusedText(const QString& reply) {
    return QStringLiteral("The news server refused one more connection (\"") + reply +
           QStringLiteral("\"). The scan goes on with the connections it has.");
}

FetchPool::FetchPool(Clock& clock, int connections, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {
    for (int i = 0; i < connections; ++i) {
        m_links.push_back(std::make_unique<Link>());
        m_links.back()->number = i + 2;
    }
}

FetchPool::~FetchPool() = default;

void FetchPool::start(const Server& server) {
    m_server = server;
    m_running = true;
    m_refusalTold = false;
    m_mostOpen = 0;
    m_queue.clear();
    m_arrived.clear();
    for (auto& link : m_links) {
        link->client.reset();
        link->jobs.clear();
        link->group.clear();
        link->handover = {};
        link->backoff.reset();
        connectLink(*link);
    }
}

void FetchPool::stop() {
    m_running = false;
    m_queue.clear();
    m_arrived.clear();
    for (auto& link : m_links) {
        link->retry.reset();
        link->jobs.clear();
        link->handover = {};
        if (!link->client) {
            link->stage = Link::Stage::Waiting;
            continue;
        }
        // A goodbye where the connection is free for it; it goes either way.
        link->stage = Link::Stage::Quitting;
        link->lastActivity = m_clock.now();
        link->client->Disconnect();
    }
}

std::unique_ptr<NewsClient> FetchPool::makeClient(int number, const Server& server) {
    auto client = std::make_unique<NewsClient>(number);
    client->Host = server.host;
    client->LoginName = server.loginName;
    client->LoginPassword = server.loginPassword;
    client->addCaCertificates(server.extraCa);
    client->setCompression(server.compress);
    return client;
}

void FetchPool::connectLink(Link& link) {
    link.retry.reset();
    link.client.reset(); // the old one first: never more connections than the setting
    link.client = makeClient(link.number, m_server);
    NewsClient& client = *link.client;
    client.setWholeArticleHint([](const QByteArray&) { return true; });
    client.setArticleReadAheadBytes(
        std::max(ReadAheadPlan::kMinArticleCost,
                 kPoolBudgets * m_server.articleReadAheadBytes / qint64(m_links.size())));
    client.takeOver(std::exchange(link.handover, {}));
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
    link.stage = Link::Stage::Connecting;
    link.group.clear();
    link.newJobs = true;
    link.lastActivity = m_clock.now();
    noteOpen();
    try {
        client.Connect();
    } catch (const AppError&) {
        dropLink(link, false);
    }
}

void FetchPool::noteOpen() {
    m_mostOpen = std::max(m_mostOpen, openConnections());
}

int FetchPool::openConnections() const {
    return int(
        std::count_if(m_links.begin(), m_links.end(), [](const auto& link) { return bool(link->client); }));
}

bool FetchPool::usable() const {
    return m_running && std::any_of(m_links.begin(), m_links.end(),
                                    [](const auto& link) { return link->stage != Link::Stage::Retired; });
}

void FetchPool::onDone(Link& link) {
    link.lastActivity = m_clock.now();
    switch (link.stage) {
    case Link::Stage::Connecting:
        link.stage = Link::Stage::Idle;
        return nextStep(link);
    case Link::Stage::Selecting:
        link.group = link.jobs.empty() ? QString() : link.jobs.front().key.first;
        link.newJobs = true; // a selection starts the client's batch afresh
        link.stage = Link::Stage::Idle;
        return nextStep(link);
    case Link::Stage::Header:
        link.stage = Link::Stage::Article;
        link.client->FetchArticle();
        return;
    case Link::Stage::Article: {
        ArticleReply reply = link.client->takeArticle();
        reply.code = newsclient::kArticleFollows;
        const Key key = link.jobs.front().key;
        link.jobs.pop_front();
        link.backoff.reset();
        link.stage = Link::Stage::Idle;
        m_arrived[key] = std::move(reply);
        Q_EMIT settled(key.first, qint64(key.second));
        return nextStep(link);
    }
    case Link::Stage::Quitting:
        link.client.reset();
        link.stage = Link::Stage::Waiting;
        return;
    default:
        return;
    }
}

void FetchPool::onError(Link& link, std::int32_t number, const QString& description) {
    link.lastActivity = m_clock.now();
    const int code = link.client ? link.client->FailedReplyCode() : 0;
    const bool refusal = number == NewsError::FailureCode;
    switch (link.stage) {
    case Link::Stage::Quitting:
        link.client.reset();
        link.stage = Link::Stage::Waiting;
        return;
    case Link::Stage::Connecting:
        if (refusal && tooManyConnections(code) && !m_refusalTold) {
            m_refusalTold = true;
            Q_EMIT refused(refusedText(description));
        }
        // Refused at the greeting or at the login: not asked again in this run.
        return dropLink(link, refusal);
    case Link::Stage::Selecting:
        return dropLink(link, refusal);
    case Link::Stage::Header:
    case Link::Stage::Article:
        if (refusal) {
            // Not there (or an answer that does not fit): the walk asks
            // for it itself and reacts as with one connection.
            Job job = std::move(link.jobs.front());
            link.jobs.pop_front();
            link.stage = Link::Stage::Idle;
            giveBack(std::move(job));
            return nextStep(link);
        }
        if (!link.jobs.empty())
            ++link.jobs.front().failures;
        return dropLink(link, false);
    default:
        return dropLink(link, false);
    }
}

void FetchPool::dropLink(Link& link, bool retire) {
    if (link.client) {
        link.handover = link.client->handOver();
        link.client.reset();
    }
    std::deque<Job> jobs = std::exchange(link.jobs, {});
    std::vector<Key> told;
    if (retire || !m_running) {
        link.stage = retire ? Link::Stage::Retired : Link::Stage::Waiting;
        link.handover = {};
    } else {
        link.stage = Link::Stage::Waiting;
        // The jobs wait for this connection (what arrived on it is handed
        // over), unless one failed twice; the walk may take any of them
        // meanwhile (where() says Queued), and is told so.
        for (Job& job : jobs) {
            if (job.failures < 2) {
                told.push_back(job.key);
                link.jobs.push_back(std::move(job));
            }
        }
        std::erase_if(jobs, [](const Job& job) { return job.failures < 2; });
        Link* at = &link;
        link.retry = m_clock.callAfter(link.backoff.next(), [this, at] { connectLink(*at); });
    }
    if (!usable()) {
        for (Job& job : std::exchange(m_queue, {}))
            jobs.push_back(std::move(job));
    }
    // With no connection at work, what is queued comes no sooner than the
    // walk can fetch it itself.
    if (!anyWorking()) {
        for (const Job& job : m_queue)
            told.push_back(job.key);
    }
    for (Job& job : jobs)
        giveBack(std::move(job));
    for (const Key& key : told)
        Q_EMIT settled(key.first, qint64(key.second));
}

bool FetchPool::anyWorking() const {
    return std::any_of(m_links.begin(), m_links.end(), [](const auto& link) { return link->working(); });
}

bool FetchPool::anyReady() const {
    return std::any_of(m_links.begin(), m_links.end(), [](const auto& link) {
        return link->working() && link->stage != Link::Stage::Connecting;
    });
}

qint64 FetchPool::bound() const {
    return kPoolBudgets * m_server.articleReadAheadBytes;
}

bool FetchPool::comingSoon(const QString& group, std::int64_t article) const {
    const Key key{group, article};
    // While every connection is still being made, the walk gets on by itself.
    return group == m_walkGroup && anyReady() && heldBytes(group) <= bound() &&
           std::any_of(m_queue.begin(), m_queue.end(), [&](const Job& job) { return job.key == key; });
}

void FetchPool::giveBack(Job job) {
    Q_EMIT settled(job.key.first, qint64(job.key.second));
}

void FetchPool::add(const QString& group, std::int64_t article, const QByteArray& overviewLine) {
    if (!usable() || where(group, article) != Where::None)
        return;
    // The walk hands over the batch of its own group; it asks for the
    // first of them at once (passed), which sets the connections going.
    m_walkGroup = group;
    m_queue.push_back({{group, article}, overviewLine});
}

FetchPool::Where FetchPool::where(const QString& group, std::int64_t article) const {
    const Key key{group, article};
    if (m_arrived.count(key) != 0)
        return Where::Arrived;
    for (const auto& link : m_links) {
        for (const Job& job : link->jobs) {
            if (job.key == key)
                return link->working() ? Where::Fetching : Where::Queued;
        }
    }
    for (const Job& job : m_queue) {
        if (job.key == key)
            return Where::Queued;
    }
    return Where::None;
}

ArticleReply FetchPool::take(const QString& group, std::int64_t article) {
    const auto found = m_arrived.find({group, article});
    if (found == m_arrived.end())
        return {};
    ArticleReply reply = std::move(found->second);
    m_arrived.erase(found);
    dispatch(); // room for more
    return reply;
}

void FetchPool::withdraw(const QString& group, std::int64_t article) {
    const Key key{group, article};
    std::erase_if(m_queue, [&](const Job& job) { return job.key == key; });
    for (auto& link : m_links) {
        if (!link->working())
            std::erase_if(link->jobs, [&](const Job& job) { return job.key == key; });
    }
}

void FetchPool::passed(const QString& group, std::int64_t article) {
    m_walkGroup = group;
    auto before = [&](const Key& key) { return key.first == group && key.second < article; };
    std::erase_if(m_queue, [&](const Job& job) { return before(job.key); });
    std::erase_if(m_arrived, [&](const auto& entry) { return before(entry.first); });
    dispatch();
}

qint64 FetchPool::heldBytes(const QString& group) const {
    qint64 bytes = 0;
    for (const auto& [key, reply] : m_arrived) {
        if (key.first == group)
            bytes += reply.bytes();
    }
    return bytes;
}

void FetchPool::dispatch() {
    for (auto& link : m_links) {
        if (link->stage == Link::Stage::Idle && link->jobs.empty())
            nextStep(*link);
    }
}

void FetchPool::nextStep(Link& link) {
    if (!m_running || link.stage != Link::Stage::Idle || !link.client)
        return;
    if (link.jobs.empty() && !m_queue.empty()) {
        // Only the walk's group is fetched: what is queued for a group the
        // walk left waits until it comes back (nothing that arrived is ever
        // dropped to be fetched again). What arrived for the walk's group
        // and waits for it is bounded.
        if (heldBytes(m_walkGroup) > bound())
            return;
        const QString group = m_walkGroup;
        const size_t queued = size_t(std::count_if(m_queue.begin(), m_queue.end(),
                                                   [&](const Job& job) { return job.key.first == group; }));
        const size_t links =
            std::max<size_t>(1, size_t(std::count_if(m_links.begin(), m_links.end(), [](const auto& l) {
                                 return l->stage != Link::Stage::Retired;
                             })));
        const size_t share = std::clamp<size_t>((queued + links - 1) / links, 1, kMostJobs);
        for (auto it = m_queue.begin(); it != m_queue.end() && link.jobs.size() < share;) {
            if (it->key.first == group) {
                link.jobs.push_back(std::move(*it));
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
        link.newJobs = true;
    }
    if (link.jobs.empty())
        return;
    NewsClient& client = *link.client;
    const Job& job = link.jobs.front();
    if (link.group != job.key.first) {
        link.stage = Link::Stage::Selecting;
        client.GroupName = job.key.first;
        client.SelectGroup();
        return;
    }
    if (link.newJobs) {
        std::vector<QByteArray> lines;
        for (const Job& each : link.jobs)
            lines.push_back(each.line);
        client.useOverview(lines);
        link.newJobs = false;
    }
    link.stage = Link::Stage::Header;
    client.ArticleNumber = job.key.second;
    client.FetchHeader();
}

void FetchPool::tick() {
    const QDateTime now = m_clock.now();
    for (auto& link : m_links) {
        if (!link->client || link->stage == Link::Stage::Idle)
            continue;
        if (now <= link->lastActivity.addSecs(qint64(m_server.minutesToWait) * 60))
            continue;
        if (link->stage == Link::Stage::Quitting) {
            link->client.reset();
            link->stage = Link::Stage::Waiting;
            continue;
        }
        if (!link->jobs.empty())
            ++link->jobs.front().failures;
        dropLink(*link, false);
    }
}
