#pragma once

#include "engine/FetchPool.h"
#include "engine/ReadAheadPlan.h"
#include "engine/ServerReactions.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Clock;
class NewsClient;

// A second server (the fill server) asked by message-id for an article the
// news server lacks: ARTICLE <message-id> (RFC 3977 6.2.1), no group, for
// its numbers are its own. Its connections (a NewsClient each, at most the
// FillConnections setting) log in, use TLS and wait a growing pause before
// they connect again on their own. An article is answered once: with the
// article (code 220) or with the refusal; while no connection is open
// (the server is down, or not yet there) every question is answered at
// once as a refusal, and the run goes on as without a fill server.
class FillServer final : public QObject {
    Q_OBJECT
public:
    // The fill server's address (in the form of the server box), login,
    // certificates, silence before a reset and compression.
    using Server = FetchPool::Server;

    FillServer(Clock& clock, int connections, QObject* parent = nullptr);
    ~FillServer() override;

    void start(const Server& server);
    void stop();

    // Asks for article of group by its message-id; settled tells when the answer is in.
    void ask(const QString& group, std::int64_t article, const QByteArray& messageId);
    bool answered(const QString& group, std::int64_t article) const;
    // The answer, taken out: code 220 with the article, else the refusal.
    ArticleReply take(const QString& group, std::int64_t article);
    // The watchdog's tick: silent connections are reset.
    void tick();

    int openConnections() const;
    int mostOpen() const { return m_mostOpen; }
    // Articles the fill server brought in this run.
    int delivered() const { return m_delivered; }
    static QString downText(const QString& host, const QString& why);

Q_SIGNALS:
    void settled(const QString& group, qint64 article);
    void progress();
    // The fill server could not be reached; said once a run.
    void down(const QString& text);

private:
    using Key = std::pair<QString, std::int64_t>;
    struct Job {
        Key key;
        QByteArray messageId;
    };
    struct Link;

    void connectLink(Link& link);
    void onDone(Link& link);
    void onError(Link& link, std::int32_t number, const QString& description);
    void dropLink(Link& link, bool retire);
    void answer(const Key& key, ArticleReply reply);
    void dispatch();
    bool anyConnected() const;
    void noteOpen();

    Clock& m_clock;
    Server m_server;
    bool m_running = false;
    bool m_downTold = false;
    int m_mostOpen = 0;
    int m_delivered = 0;
    std::vector<std::unique_ptr<Link>> m_links;
    std::deque<Job> m_queue;
    std::map<Key, ArticleReply> m_answers;
};
