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

QVariant GroupPositions::selected(int group, const QVariant& stored) {
    Group& state = m_groups[group];
    const bool asWritten = !state.moved && state.stored.isNull() == stored.isNull() &&
                           (stored.isNull() || state.stored.toLongLong() == stored.toLongLong());
    if (!asWritten) {
        // The articles still held end without moving the position: a file
        // made after the move is known to the history when it is met again.
        state = Group{};
        state.stored = stored;
    }
    return state.reached ? QVariant(qint64(*state.reached)) : stored;
}

void GroupPositions::write(const QSqlDatabase& db, int group, Group& state) {
    if (m_frozen || state.moved)
        return;
    std::int64_t number = *state.reached;
    if (!state.held.empty())
        number = std::min(number, *state.held.begin() - 1);
    if (m_statement.run(db, {qint64(number), group, state.stored}).numRowsAffected() > 0)
        state.stored = qint64(number);
    else
        state.moved = true; // until the group is selected again
}
