#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

// A header or article as it arrives: unfolded header lines, the header
// block as sent, and the body.
struct ArticleReply {
    int code = 0;
    bool tooLong = false; // ended by the limits: nothing of it is kept
    QByteArray status;
    std::vector<QByteArray> lines;
    QByteArray text;
    QByteArray body;
    bool inBody = false;

    // The bytes it holds.
    qint64 bytes() const;
};

// What a NewsClient asks for ahead of its caller in an overview batch, and
// what it keeps of that: headers or whole articles within per-group and
// total budgets, the overview batches of the groups cycled, and what a
// connection leaves to the next. It sends nothing itself: the client asks
// it what to send for the article the caller wants (requestsFor), and
// finds the replies in it by the ticket of their request.
class ReadAheadPlan {
public:
    // See NewsClient::setReadAhead, setWholeArticleHint and
    // setArticleReadAheadBytes.
    static constexpr int kDefaultDepth = 101;
    static constexpr qint64 kDefaultArticleBudget = 6 << 20;
    static constexpr qint64 kMinArticleCost = 256 << 10;
    // A header read ahead may take this many bytes before it is read past and
    // asked for again when wanted (headers of real posts stay below 16 KiB).
    static constexpr qint64 kHeaderAllowance = 256 << 10;
    // The article budget holds for each group; what is read ahead for all
    // groups together is at most this many budgets.
    static constexpr qint64 kGroupBudgets = 3;
    // What was read ahead for a group that was left is dropped once this many
    // other selections came without it (a group switched off meanwhile). The
    // budget bounds what is kept; this only frees it for the groups scanned.
    static constexpr long kKeptGroupSelections = 100;

    using WholeArticleHint = std::function<bool(const QByteArray& overviewLine)>;
    // Read-ahead is kept per group, so that what was read ahead for a
    // group the caller left is still there when the caller comes back.
    using Key = std::pair<int, std::int64_t>; // group, article number

    // A request sent ahead of the caller: a header, or a whole article,
    // arrived or on its way.
    struct Ahead {
        ArticleReply head;
        QByteArray messageId; // of the overview line, which its reply must name
        bool whole = false;
        bool complete = false;
        qint64 cost = 0;          // bytes counted against the article budget
        qint64 allowance = 0;     // the most bytes it may take; past that it is read past
        std::uint64_t ticket = 0; // of the request that fills it (0: none)

        bool headerArrived() const { return complete || head.inBody; }
    };

    // One request to send, in the order given: the caller's own header
    // (asked for as the outstanding operation), or one ahead.
    struct Request {
        std::int64_t article = 0;
        bool callers = false;
        bool whole = false;       // ARTICLE rather than HEAD
        std::uint64_t ticket = 0; // of one ahead
    };

    // What a connection leaves to the one that takes its place: the
    // replies read ahead that arrived whole, the articles read past, and
    // those whose ARTICLE was lost with the connection.
    class Handover {
        friend class ReadAheadPlan;
        using Key = std::pair<QString, std::int64_t>; // group name, article number
        QString host;
        std::map<Key, Ahead> ahead;
        std::set<Key> notAhead;
        std::set<Key> wantedWhole;
    };

    void setDepth(int articles) { m_depth = articles; }
    void setWholeArticleHint(WholeArticleHint hint) { m_wholeHint = std::move(hint); }
    void setArticleBudget(qint64 bytes) { m_articleBudget = bytes; }

    // A new connection to host: what was asked ahead on the one before is
    // gone, the hand-over taken (for the same host only), the kept
    // overviews dropped.
    void startConnection(const QString& host);
    // The group selected (the numbers of the batch go with the last one);
    // groups not selected for a while are dropped.
    void selectGroup(const QString& name);
    Key key(std::int64_t article) const { return {m_group, article}; }

    // The overview batch of the selected group: begun empty, filled line by
    // line, then numbered (and kept for the group with its range).
    void startBatch();
    void addBatchLine(QByteArrayView line) { m_batch.emplace_back(line.toByteArray()); }
    const std::vector<QByteArray>& batch() const { return m_batch; }
    void numberBatch();
    void keepBatch(std::int64_t first, std::int64_t last);
    // Fills the batch from the group's kept overview when first lies in its
    // range; last is cut to the kept batch's end.
    bool batchFromKept(std::int64_t first, std::int64_t& last);
    // The message-id of article's line in the batch (empty when none).
    QByteArrayView messageIdOf(std::int64_t article) const;

    // The requests to send for the caller's fetch of article, whose own
    // header is among them unless it is asked for (or arrived) ahead.
    std::vector<Request> requestsFor(std::int64_t article);
    // The read-ahead of article in the selected group; null when none.
    Ahead* ahead(std::int64_t article);
    // The read-ahead that the reply to the request with ticket fills; null
    // when it is no longer wanted.
    Ahead* ahead(const Key& key, std::uint64_t ticket);
    const Ahead* ahead(const Key& key) const;
    void erase(std::int64_t article) { m_ahead.erase(key(article)); }
    // The read-ahead passed its allowance: dropped, and never read ahead again.
    void readPast(const Key& key);
    // The article arrived whole on another connection: served from here
    // like one read ahead.
    void give(std::int64_t article, ArticleReply reply);
    // Another connection fetches the article: it is never read ahead here.
    void leaveOut(std::int64_t article) { m_notAhead.insert(key(article)); }
    bool wasReadPast(const Key& key) const { return m_notAhead.count(key) != 0; }
    // The caller's ARTICLE was lost with its connection: the next read article whole.
    void articleLost(std::int64_t article) { m_wantedWhole.insert(key(article)); }
    // The connection is gone: what arrived stays, what was on its way is dropped.
    void connectionLost();
    // Nothing asked ahead is wanted any more.
    void forget();

    Handover handOver(const QString& host);
    void takeOver(Handover handover) { m_handover = std::move(handover); }

    // The bytes of the batch, the kept overviews and what was read ahead.
    qint64 heldBytes() const;

private:
    void forgetOldGroups();

    int m_depth = kDefaultDepth;
    WholeArticleHint m_wholeHint;
    qint64 m_articleBudget = kDefaultArticleBudget;

    std::vector<QByteArray> m_batch;
    std::vector<std::int64_t> m_batchNumbers; // 0 where the line's number cannot be read
    // The last overview batch fetched for each group on this connection. A
    // batch asked for inside it, when the caller comes back to the group
    // (group cycling), is served from it without a round trip; an article
    // gone meanwhile is refused when fetched, as any other.
    struct KeptOverview {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::vector<QByteArray> lines;
    };
    std::map<int, KeptOverview> m_keptOverview;

    size_t m_nextAhead = 0;          // index in m_batchNumbers of the next article to ask for
    size_t m_hintedIndex = SIZE_MAX; // the index the hint was last asked about,
    bool m_hintedWhole = false;      // and its answer
    std::map<Key, Ahead> m_ahead;    // sent ahead, not yet taken by the caller
    std::uint64_t m_lastTicket = 0;
    std::set<Key> m_notAhead; // read past for passing their allowance: never read ahead again
    // Articles whose ARTICLE was outstanding when a connection ended: read
    // whole, whatever the hint says, when the caller comes to them.
    std::set<Key> m_wantedWhole;
    Handover m_handover; // from the connection before, until startConnection

    // The selected group, as a number of this plan, and when each group was
    // last selected (a count of selections).
    int m_group = 0;
    std::map<QString, int> m_groupIds;
    std::map<int, long> m_groupSelected;
    long m_selections = 0;
};
