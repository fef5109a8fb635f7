#pragma once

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
#include <utility>
#include <vector>

class Clock;
class NewsClient;

// The connections besides the scan's own that fetch whole articles for it,
// when the Connections setting is above 1. The scan's walk (GROUP, overview,
// HEAD and every decision) stays on its own connection; it hands the pool
// the articles of a batch it will probably fetch (add), and takes each one
// when it comes to it, in article order (take). Each connection selects the
// group, logs in and reads ahead on its own (a NewsClient each), waits a
// growing pause before it connects again, and is reset when it falls silent
// for longer than the scan's own deadline. One the server refuses at its
// greeting (too many connections) is not tried again in the run; the pool
// goes on with the others. An article the pool cannot get (not there, a
// connection that keeps failing, every connection gone) is handed back:
// the walk fetches it itself, as with one connection.
class FetchPool final : public QObject {
    Q_OBJECT
public:
    struct Server {
        QString host; // the server box's text
        QString loginName;
        QString loginPassword;
        QList<QSslCertificate> extraCa;
        qint64 articleReadAheadBytes = ReadAheadPlan::kDefaultArticleBudget;
        int minutesToWait = 2; // silence before a connection is reset
        bool compress = false; // COMPRESS DEFLATE where the server offers it
    };

    // A client for one connection to server, its signals to be connected:
    // the address, the login, the certificates and compression set.
    static std::unique_ptr<NewsClient> makeClient(int number, const Server& server);

    // connections: how many besides the scan's own.
    FetchPool(Clock& clock, int connections, QObject* parent = nullptr);
    ~FetchPool() override;

    // Opens every connection; stop() closes them.
    void start(const Server& server);
    void stop();

    // Whether an article handed over now may still be fetched here: some
    // connection is not refused.
    bool usable() const;
    // An article of group the walk will probably fetch, with its overview line.
    void add(const QString& group, std::int64_t article, const QByteArray& overviewLine);
    enum class Where { None, Queued, Fetching, Arrived };
    Where where(const QString& group, std::int64_t article) const;
    // The arrived article, taken out of the pool.
    ArticleReply take(const QString& group, std::int64_t article);
    // A queued article that a connection at work will take up next, rather
    // than the walk fetching it itself.
    bool comingSoon(const QString& group, std::int64_t article) const;
    // Handed back to the walk before any connection took it up.
    void withdraw(const QString& group, std::int64_t article);
    // The walk is at article of group: what lies before it is not wanted.
    void passed(const QString& group, std::int64_t article);
    // The watchdog's tick: silent connections are reset.
    void tick();

    // Connections open or being opened, now and at most so far in the run.
    int openConnections() const;
    int mostOpen() const { return m_mostOpen; }
    // The text told once when the server refuses a connection.
    static QString refusedText(const QString& reply);

Q_SIGNALS:
    // The article arrived or was handed back (where() then says None).
    void settled(const QString& group, qint64 article);
    // Bytes came on some connection.
    void progress();
    // The server refused a connection at its greeting; said once a run.
    void refused(const QString& text);

private:
    using Key = std::pair<QString, std::int64_t>; // group, article
    struct Job {
        Key key;
        QByteArray line;
        int failures = 0;
    };
    struct Link;

    void connectLink(Link& link);
    void onDone(Link& link);
    void onError(Link& link, std::int32_t number, const QString& description);
    // The connection failed: its jobs wait for it or go back to the walk,
    // and it connects again after its back-off wait.
    void dropLink(Link& link, bool retire);
    void giveBack(Job job);
    void dispatch();
    bool anyWorking() const;
    bool anyReady() const; // connected and logged in (as far as asked)
    qint64 bound() const;  // of what arrived for the walk's group and waits for it
    void nextStep(Link& link);
    void noteOpen();
    qint64 heldBytes(const QString& group) const; // of what arrived

    Clock& m_clock;
    Server m_server;
    bool m_running = false;
    bool m_refusalTold = false;
    int m_mostOpen = 0;
    std::vector<std::unique_ptr<Link>> m_links;
    std::deque<Job> m_queue; // in the order the walk will come to them
    std::map<Key, ArticleReply> m_arrived;
    QString m_walkGroup; // the group the walk is in: only its jobs go out
};
