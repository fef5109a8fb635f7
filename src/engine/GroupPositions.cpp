/*
 * Derives the position to store per group from how far the scan has got and which articles are
 * held; hold writes nothing, while record and release do.
 */
#include "engine/GroupPositions.h"

#include <algorithm>

void GroupPositions::record(const QSqlDatabase& db, int group, std::int64_t number) {
    Group& state = m_groups[group];
    state.reached = number;
    write(db, group, state);
}

void GroupPositions::hold(int group, std::int64_t article) {
    m_groups[group].held.insert(article);
}

void GroupPositions::release(const QSqlDatabase& db, int group, std::int64_t article) {
    Group& state = m_groups[group];
    const auto held = state.held.find(article);
    if (held == state.held.end())
        return;
    // Only the first article held keeps the position where it is.
    const bool first = held == state.held.begin();
    // Erasing by iterator drops one hold only, so an article held twice still keeps the position
    // back.
    state.held.erase(held);
    if (first && state.reached)
        write(db, group, state);
}

std::optional<std::int64_t> GroupPositions::reached(int group) const {
    const auto found = m_groups.find(group);
    return found == m_groups.end() ? std::nullopt : found->second.reached;
}

void GroupPositions::write(const QSqlDatabase& db, int group, const Group& state) {
    if (m_frozen)
        return;
    std::int64_t number = *state.reached;
    // With 120 reached and 105 and 110 held, 104 is written; releasing 105 then writes 109.
    if (!state.held.empty())
        number = std::min(number, *state.held.begin() - 1);
    m_statement.run(db, {qint64(number), group});
}
