#include "engine/ReadAheadPlan.h"

#include "engine/NntpReply.h"

#include <algorithm>

qint64 ArticleReply::bytes() const {
    qint64 held = text.size() + body.size();
    for (const QByteArray& line : lines)
        held += line.size();
    return held;
}

void ReadAheadPlan::startConnection(const QString& host) {
    forget();
    Handover handover = std::exchange(m_handover, {});
    if (handover.host == host) { // another server's article numbers mean nothing here
        auto local = [this](const Handover::Key& where) {
            const int group = m_groupIds.try_emplace(where.first, int(m_groupIds.size()) + 1).first->second;
            // A group the caller does not come back to ages out as any other.
            m_groupSelected.try_emplace(group, m_selections);
            return Key{group, where.second};
        };
        for (auto& [where, ahead] : handover.ahead) {
            ahead.ticket = 0; // arrived: no request of this connection fills it
            m_ahead.try_emplace(local(where), std::move(ahead));
        }
        for (const Handover::Key& where : handover.notAhead)
            m_notAhead.insert(local(where));
        for (const Handover::Key& where : handover.wantedWhole)
            m_wantedWhole.insert(local(where));
    }
    m_keptOverview.clear();
}

void ReadAheadPlan::selectGroup(const QString& name) {
    // What was read ahead for the group left stays: the caller may come
    // back to that group.
    m_nextAhead = 0;
    m_hintedIndex = SIZE_MAX;
    m_batchNumbers.clear();
    const auto known = m_groupIds.try_emplace(name, int(m_groupIds.size()) + 1).first;
    m_group = known->second;
    m_groupSelected[m_group] = ++m_selections;
    forgetOldGroups();
}

void ReadAheadPlan::forgetOldGroups() {
    // A group not selected again for a while is not coming back soon: what
    // it holds would only keep the budget from the groups scanned now.
    std::vector<int> old;
    for (const auto& [group, selected] : m_groupSelected) {
        if (selected < m_selections - kKeptGroupSelections)
            old.push_back(group);
    }
    for (const int group : old) {
        m_groupSelected.erase(group);
        m_keptOverview.erase(group);
        std::erase_if(m_ahead, [group](const auto& entry) { return entry.first.first == group; });
    }
}

void ReadAheadPlan::startBatch() {
    // What was read ahead of this group stays: a batch asked for again
    // after the caller came back to the group starts with it.
    m_nextAhead = 0;
    m_hintedIndex = SIZE_MAX;
    m_batch.clear();
    m_batchNumbers.clear();
}

void ReadAheadPlan::numberBatch() {
    m_batchNumbers.clear();
    for (const QByteArray& line : m_batch)
        m_batchNumbers.push_back(overviewArticleNumber(line).value_or(0));
}

void ReadAheadPlan::keepBatch(std::int64_t first, std::int64_t last) {
    m_keptOverview[m_group] = {first, last, m_batch};
}

bool ReadAheadPlan::batchFromKept(std::int64_t first, std::int64_t& last) {
    const auto kept = m_keptOverview.find(m_group);
    if (kept == m_keptOverview.end() || first < kept->second.first || first > kept->second.last)
        return false;
    // A range that reaches past the kept batch ends with it, as a batch cut
    // short does: the caller asks for the rest next.
    last = std::min(last, kept->second.last);
    // The lines from the first numbered at or after first to the last
    // numbered at or before last; lines whose number cannot be read go
    // with their neighbours, as the server sent them.
    const std::vector<QByteArray>& lines = kept->second.lines;
    size_t from = 0;
    while (from < lines.size() && overviewArticleNumber(lines[from]).value_or(first) < first)
        ++from;
    size_t to = lines.size();
    while (to > from && overviewArticleNumber(lines[to - 1]).value_or(last) > last)
        --to;
    m_batch.assign(lines.begin() + qsizetype(from), lines.begin() + qsizetype(to));
    numberBatch();
    return true;
}

QByteArrayView ReadAheadPlan::messageIdOf(std::int64_t article) const {
    const auto at = std::find(m_batchNumbers.cbegin(), m_batchNumbers.cend(), article);
    if (at == m_batchNumbers.cend())
        return {};
    return overviewField(m_batch[size_t(at - m_batchNumbers.cbegin())], 4);
}

std::vector<ReadAheadPlan::Request> ReadAheadPlan::requestsFor(std::int64_t article) {
    std::vector<Request> requests;
    if (m_depth <= 0)
        return requests;
    // Keep up to m_depth articles of the batch asked for beyond the one the
    // caller waits for, so that the server is never idle while the caller
    // handles an article (one command at a time costs a round trip per
    // article).
    const auto at = std::find(m_batchNumbers.cbegin(), m_batchNumbers.cend(), article);
    if (at == m_batchNumbers.cend())
        return requests;
    m_nextAhead = std::max(m_nextAhead, static_cast<size_t>(at - m_batchNumbers.cbegin()));
    // What the caller went past in this group is read past.
    m_ahead.erase(m_ahead.lower_bound({m_group, 0}), m_ahead.lower_bound(key(article)));
    m_wantedWhole.erase(m_wantedWhole.lower_bound({m_group, 0}), m_wantedWhole.lower_bound(key(article)));
    // The budget is per group, so that what is kept for the groups left
    // does not starve the one scanned now; all groups together hold at most
    // kGroupBudgets of it.
    qint64 groupBytes = 0;
    qint64 allBytes = 0;
    for (const auto& [number, ahead] : m_ahead) {
        allBytes += ahead.cost;
        if (number.first == m_group)
            groupBytes += ahead.cost;
    }
    // The entries of this group beyond the caller's article.
    auto beyond = [this, article] {
        const auto from = m_ahead.upper_bound(key(article));
        const auto to = m_ahead.lower_bound({m_group + 1, 0});
        return qsizetype(std::distance(from, to));
    };
    while (m_nextAhead < m_batchNumbers.size() && beyond() < m_depth) {
        const QByteArray& line = m_batch[m_nextAhead];
        const std::int64_t next = m_batchNumbers[m_nextAhead];
        if (next == 0 || m_ahead.count(key(next)) != 0) {
            // Its number cannot be read (the caller passes over it), or it
            // was read ahead before the caller left the group and came back.
            ++m_nextAhead;
            continue;
        }
        // The hint is asked once per article, even when the budget holds it back.
        if (m_hintedIndex != m_nextAhead) {
            m_hintedIndex = m_nextAhead;
            m_hintedWhole = (m_wholeHint && m_wholeHint(line)) || m_wantedWhole.count(key(next)) != 0;
        }
        if (next == article && !m_hintedWhole) {
            // The caller's own header, asked for now as the outstanding
            // operation, ahead of what is read ahead after it.
            ++m_nextAhead;
            requests.push_back({article, true});
            continue;
        }
        if (m_notAhead.count(key(next)) != 0) {
            // Read past once for passing its allowance: it comes only when asked for.
            ++m_nextAhead;
            if (next == article)
                requests.push_back({article, true});
            continue;
        }
        Ahead ahead;
        ahead.whole = m_hintedWhole;
        ahead.messageId = overviewField(line, 4).toByteArray();
        if (ahead.whole) {
            const qint64 bytes = overviewField(line, 6).toLongLong();
            ahead.cost = std::max(bytes, kMinArticleCost);
            // The caller's own article is a request, not read-ahead: it
            // goes out now whatever is kept.
            if (next != article && groupBytes > 0 &&
                (groupBytes + ahead.cost > m_articleBudget ||
                 allBytes + ahead.cost > kGroupBudgets * m_articleBudget))
                break; // until the caller has taken what is here
            groupBytes += ahead.cost;
            allBytes += ahead.cost;
            // Room for the whole text at once (the count includes the header).
            ahead.head.body.reserve(std::clamp(bytes, qint64(0), m_articleBudget));
            // A server whose counts are far too low gets no more than this.
            ahead.allowance = 2 * ahead.cost + kHeaderAllowance;
        } else {
            ahead.allowance = kHeaderAllowance;
        }
        ++m_nextAhead;
        ahead.ticket = ++m_lastTicket;
        requests.push_back({next, false, ahead.whole, ahead.ticket});
        m_ahead[key(next)] = std::move(ahead);
    }
    return requests;
}

ReadAheadPlan::Ahead* ReadAheadPlan::ahead(std::int64_t article) {
    const auto found = m_ahead.find(key(article));
    return found == m_ahead.end() ? nullptr : &found->second;
}

ReadAheadPlan::Ahead* ReadAheadPlan::ahead(const Key& key, std::uint64_t ticket) {
    const auto found = m_ahead.find(key);
    return found == m_ahead.end() || found->second.ticket != ticket ? nullptr : &found->second;
}

const ReadAheadPlan::Ahead* ReadAheadPlan::ahead(const Key& key) const {
    const auto found = m_ahead.find(key);
    return found == m_ahead.end() ? nullptr : &found->second;
}

void ReadAheadPlan::give(std::int64_t article, ArticleReply reply) {
    Ahead given;
    given.head = std::move(reply);
    given.whole = true;
    given.complete = true;
    m_ahead[key(article)] = std::move(given);
}

void ReadAheadPlan::readPast(const Key& key) {
    m_ahead.erase(key);
    m_notAhead.insert(key);
}

void ReadAheadPlan::connectionLost() {
    std::erase_if(m_ahead, [](const auto& entry) { return !entry.second.complete; });
}

void ReadAheadPlan::forget() {
    m_ahead.clear();
    m_nextAhead = 0;
    m_hintedIndex = SIZE_MAX;
}

ReadAheadPlan::Handover ReadAheadPlan::handOver(const QString& host) {
    Handover handover = std::exchange(m_handover, {});
    if (handover.host != host)
        handover = {};
    handover.host = host;
    auto name = [this](int group) {
        for (const auto& [known, id] : m_groupIds)
            if (id == group)
                return known;
        return QString();
    };
    for (auto& [where, ahead] : m_ahead) {
        if (ahead.complete)
            handover.ahead.try_emplace({name(where.first), where.second}, std::move(ahead));
    }
    forget();
    for (const Key& where : m_notAhead)
        handover.notAhead.insert({name(where.first), where.second});
    for (const Key& where : m_wantedWhole)
        handover.wantedWhole.insert({name(where.first), where.second});
    return handover;
}

qint64 ReadAheadPlan::heldBytes() const {
    qint64 bytes = 0;
    for (const QByteArray& line : m_batch)
        bytes += line.size();
    for (const auto& [group, kept] : m_keptOverview)
        for (const QByteArray& line : kept.lines)
            bytes += line.size();
    for (const auto& [number, ahead] : m_ahead)
        bytes += ahead.head.bytes();
    return bytes;
}
