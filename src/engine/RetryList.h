#pragma once

#include "core/Database.h"

#include <QSqlDatabase>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>

// Table Retry: articles passed over because their connection failed again
// and again (not because the server refused them). The stored position moves
// on past such an article; the next runs fetch it first, each selecting its
// group once, until it is fetched, refused, or has failed in kLaterRuns
// later runs as well and is given up. Like a stored position, a row whose
// article's file is still being made off the scan's thread goes only once
// the file is on the disk.
class RetryList final {
public:
    static constexpr int kLaterRuns = 3;

    // A new run: the rows are read again as each group comes up.
    void clear();
    // The run ends for a failure that undid the database's writes since its
    // last commit: nothing more is written.
    void freeze() { m_frozen = true; }

    // The next article of the group to try again in this run, oldest first.
    std::optional<std::int64_t> next(const QSqlDatabase& db, int group);
    // Puts an article passed over in this run on the list; false when the
    // database has no table Retry (one of an unknown Version).
    bool add(const QSqlDatabase& db, int group, std::int64_t article);
    // The article tried again is finished with (fetched, refused, or gone):
    // off the list, once no file of it is being made.
    void done(const QSqlDatabase& db, int group, std::int64_t article);
    // Its connection failed again and again in this run too: true when that
    // was its last run, and it is given up (off the list).
    bool failedAgain(const QSqlDatabase& db, int group, std::int64_t article);
    void hold(int group, std::int64_t article) { m_held.insert({group, article}); }
    void release(const QSqlDatabase& db, int group, std::int64_t article);

private:
    using Key = std::pair<int, std::int64_t>; // group, article
    bool available(const QSqlDatabase& db);
    void pop(const Key& key);
    void remove(const QSqlDatabase& db, const Key& key);

    std::optional<bool> m_available;
    bool m_frozen = false;
    std::map<int, std::deque<std::int64_t>> m_queues; // the groups come up this run, what is left to try
    std::set<Key> m_held;
    std::set<Key> m_doneWhileHeld;
    Database::Statement m_select{
        QStringLiteral("SELECT ArticleNo FROM Retry WHERE ChannelID = ? ORDER BY ArticleNo")};
    Database::Statement m_insert{
        QStringLiteral("INSERT OR IGNORE INTO Retry (ChannelID, ArticleNo, LaterRuns) VALUES (?, ?, 0)")};
    Database::Statement m_delete{QStringLiteral("DELETE FROM Retry WHERE ChannelID = ? AND ArticleNo = ?")};
    Database::Statement m_count{
        QStringLiteral("UPDATE Retry SET LaterRuns = LaterRuns + 1 WHERE ChannelID = ? AND ArticleNo = ?")};
    Database::Statement m_runs{
        QStringLiteral("SELECT LaterRuns FROM Retry WHERE ChannelID = ? AND ArticleNo = ?")};
};
