#pragma once

#include "core/Database.h"

#include <QSqlDatabase>
#include <QVariant>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

// The stored positions (Channel.LastMessageID) the scan writes during a run.
// An article whose file is still being made off the scan's thread is held:
// until it is released, its group's stored position stays before it,
// whatever the scan records past it meanwhile. A crash, a kill or a power cut
// thus never leaves a position past an article whose file is not on the
// disk, and the database's writes need not wait for those files. An article
// whose file failed is never released: the next run fetches it again.
class GroupPositions final {
public:
    // Writes number as the group's position, or the number before the first
    // article held in it.
    void record(const QSqlDatabase& db, int group, std::int64_t number);
    void hold(int group, std::int64_t article);
    // Ends one hold of the article; the position goes on to where the scan
    // has got, up to the next article held.
    void release(const QSqlDatabase& db, int group, std::int64_t article);
    // The group is selected, its stored position read as stored: what the
    // scan goes on from. That is where this run has got in the group, held
    // articles or not, unless the stored position is no longer the one the
    // run wrote there: then someone else moved it (a Reset or Clear in the
    // window) and it stands, and the run forgets what it had of the group.
    QVariant selected(int group, const QVariant& stored);
    // The run ends for a failure: what the database was told since its last
    // commit may be undone, so no position is written from now on.
    void freeze() { m_frozen = true; }
    // A new run: nothing recorded, nothing held.
    void clear() {
        m_groups.clear();
        m_frozen = false;
    }

private:
    struct Group {
        std::optional<std::int64_t> reached;
        std::multiset<std::int64_t> held;
        // The stored position as this run last read or wrote it; a write
        // goes in only over that, so that one made meanwhile by someone
        // else stands. Moved: a write found another there.
        QVariant stored;
        bool moved = false;
    };
    void write(const QSqlDatabase& db, int group, Group& state);

    std::map<int, Group> m_groups;
    bool m_frozen = false;
    Database::Statement m_statement{
        QStringLiteral("UPDATE Channel SET LastMessageID = ? WHERE ID = ? AND LastMessageID IS ?")};
};
