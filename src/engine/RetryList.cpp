/*
 * Keeps a queue per group in memory, filled from the table when next first asks for the group, and
 * writes changes to the table as they come. next leaves its article at the front until done or
 * failedAgain takes it off. Between hold and release, done only notes the article, and release
 * then deletes the row.
 */
#include "engine/RetryList.h"

#include <QSqlQuery>

void RetryList::clear() {
    m_available.reset();
    m_frozen = false;
    m_queues.clear();
    m_held.clear();
    m_doneWhileHeld.clear();
}

bool RetryList::available(const QSqlDatabase& db) {
    if (!m_available)
        m_available = Database::hasTable(db, QStringLiteral("Retry"));
    return *m_available;
}

std::optional<std::int64_t> RetryList::next(const QSqlDatabase& db, int group) {
    auto queue = m_queues.find(group);
    // An empty queue stays in the map too, so the table is read once per group until clear. An
    // article added after that read is not in the queue.
    if (queue == m_queues.end()) {
        queue = m_queues.try_emplace(group).first;
        if (available(db)) {
            QSqlQuery& rows = m_select.run(db, {group});
            while (rows.next())
                queue->second.push_back(rows.value(0).toLongLong());
            rows.finish();
        }
    }
    if (queue->second.empty())
        return std::nullopt;
    return queue->second.front();
}

bool RetryList::add(const QSqlDatabase& db, int group, std::int64_t article) {
    if (!available(db))
        return false;
    if (!m_frozen)
        m_insert.run(db, {group, qint64(article)});
    return true;
}

void RetryList::pop(const Key& key) {
    const auto queue = m_queues.find(key.first);
    if (queue != m_queues.end() && !queue->second.empty() && queue->second.front() == key.second)
        queue->second.pop_front();
}

void RetryList::remove(const QSqlDatabase& db, const Key& key) {
    if (!m_frozen)
        m_delete.run(db, {key.first, qint64(key.second)});
}

void RetryList::done(const QSqlDatabase& db, int group, std::int64_t article) {
    const Key key{group, article};
    pop(key);
    if (m_held.count(key) != 0)
        m_doneWhileHeld.insert(key);
    else
        remove(db, key);
}

bool RetryList::failedAgain(const QSqlDatabase& db, int group, std::int64_t article) {
    const Key key{group, article};
    pop(key);
    if (m_frozen)
        return false;
    // Counted up before it is read: LaterRuns 2 becomes 3, which reaches kLaterRuns, and the row
    // goes. Without a row the answer is false.
    m_count.run(db, {group, qint64(article)});
    QSqlQuery& runs = m_runs.run(db, {group, qint64(article)});
    const bool last = runs.next() && runs.value(0).toInt() >= kLaterRuns;
    runs.finish();
    if (last)
        remove(db, key);
    return last;
}

void RetryList::release(const QSqlDatabase& db, int group, std::int64_t article) {
    const Key key{group, article};
    // Released without done, the article keeps its row.
    if (m_held.erase(key) == 0)
        return;
    if (m_doneWhileHeld.erase(key) != 0)
        remove(db, key);
}
