/*
 * Gathers file writes and database writes into one group and brings them to the disk in a fixed
 * order. add and addMade put a Write in m_toWrite; the writing thread takes it from there, and its
 * results wait in m_written, m_placedWritten and m_refused until collectWrites moves them to the
 * caller's side. flush then syncs, names, tells the observer and commits, while abandon drops what
 * is still waiting. m_mutex guards the hand-over between the two threads; m_files, m_placed,
 * m_bytes and the transaction flag belong to the caller's side and are used without it.
 */
#include "pipeline/FlushGroup.h"

#include "core/AppError.h"
#include "core/Database.h"

#include <QFileInfo>
#include <QSqlError>

#include <set>

#include <fcntl.h>

// The thread starts in the last initializer: m_writer is declared last in the class, so the mutex,
// the queue and the flags it uses exist before it runs.
FlushGroup::FlushGroup(const QSqlDatabase& db, std::function<void(const AppError&)> onFailure, Limits limits)
    : m_db(db)
    , m_onFailure(std::move(onFailure))
    , m_limits(limits)
    , m_writer([this] { writeFiles(); }) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // No exception may pass through Qt's event loop, so a failure here goes to the callback
        // instead of a caller.
        try {
            flush();
        } catch (const AppError& error) {
            if (m_onFailure)
                m_onFailure(error);
        }
    });
}

FlushGroup::~FlushGroup() {
    try {
        // Comes before the thread is stopped: flush waits for the queue to be written, which a
        // stopped thread would not do.
        flush();
    } catch (const AppError&) {
        // Nothing of the group is recorded: the next run fetches it again.
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_writer.join();
}

void FlushGroup::add(const QString& path, QByteArray bytes) {
    ++m_unnamed[path];
    queue({path, std::move(bytes), {}, {}});
}

void FlushGroup::addMade(const QString& path, qint64 size, std::function<Piece()> make,
                         std::function<void(const AppError&)> refused) {
    ++m_unnamed[path];
    // The bytes do not exist until make() runs, so the size the caller gives counts towards the
    // limit now; queue() then adds 0 for the empty bytes.
    m_bytes += size;
    queue({path, {}, std::move(make), std::move(refused)});
}

void FlushGroup::queue(Write write) {
    if (empty()) {
        // A transaction that cannot be opened (one is open already) leaves
        // each write to the database committed at once: the group is then
        // flushed at once too, before anything can be written about it. One
        // opened by batchWrites goes on.
        if (!m_inTransaction)
            m_inTransaction = m_db.isValid() && m_db.isOpen() && Database::beginWrite(m_db);
        m_since.start();
        m_timer.start(m_limits.milliseconds);
    }
    m_bytes += write.bytes.size();
    ++m_writesOut;
    {
        std::lock_guard lock(m_mutex);
        m_toWrite.push_back(std::move(write));
    }
    m_changed.notify_all();
    // With an invalid or closed database there is nothing to hold back, and the files go on
    // gathering until a limit is reached.
    if (!m_inTransaction && m_db.isValid() && m_db.isOpen())
        flush();
}

void FlushGroup::writeFiles() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_toWrite.empty(); });
        if (m_stopping)
            return;
        if (m_writeFailure) {
            // Undone with the failed one; the flush waiting for them is told.
            m_toWrite.clear();
            m_changed.notify_all();
            continue;
        }
        Write write = std::move(m_toWrite.front());
        m_toWrite.pop_front();
        // Set under the same lock as the pop, so that collectWrites cannot find the queue empty
        // while a write is still in hand.
        m_writing = true;
        lock.unlock();
        std::unique_ptr<FileWrite::ScratchFile> file;
        std::optional<AppError> failure;
        try {
            if (write.make) {
                std::optional<Piece> piece;
                try {
                    // A throw here leaves piece empty and failure unset: nothing is written for
                    // it, and the thread goes on to the next write. An AppError from the file
                    // calls below reaches the outer catch and fails the group.
                    piece = write.make();
                } catch (const AppError& refusal) {
                    // Only this thread touches m_refused and m_placedWritten while m_writing.
                    m_refused.push_back({std::move(write.refused), refusal});
                }
                if (piece) {
                    // Pieces of one path share one open file: 100 bytes at offset 0 and 50 at
                    // offset 100 give one PlacedFile with two entries in pieces.
                    Placed& placed = m_placedWritten[write.path];
                    if (!placed.file)
                        placed.file = std::make_unique<FileWrite::PlacedFile>(
                            write.path, ErrorNumber::PathNotFound, ErrorNumber::DiskFull);
                    placed.file->writeAt(piece->offset, piece->bytes.constData(), piece->bytes.size());
                    ::sync_file_range(placed.file->handle(), piece->offset, piece->bytes.size(),
                                      SYNC_FILE_RANGE_WRITE);
                    placed.pieces.push_back({write.path, piece->offset, piece->bytes.size()});
                }
            } else {
                file = std::make_unique<FileWrite::ScratchFile>(write.path, ErrorNumber::PathNotFound,
                                                                ErrorNumber::DiskFull);
                file->write(write.bytes.constData(), write.bytes.size());
                // The disk starts on it now, so that the flush mostly finds it done.
                ::sync_file_range(file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
            }
        } catch (const AppError& error) {
            failure = error;
        }
        write = {}; // the bytes are let go here, not under the lock
        lock.lock();
        m_writing = false;
        if (failure) {
            m_writeFailure = failure;
            // Atomic, so that due() can see the failure on the caller's thread without taking
            // m_mutex.
            m_failed = true;
        } else if (file) {
            m_written.push_back(std::move(file));
        }
        m_changed.notify_all();
    }
}

// Waits until the queue is empty and no write is in hand, then moves the results over. The failure
// is thrown last and stays set, so the writing thread keeps dropping writes until dropWrites
// resets it.
void FlushGroup::collectWrites() {
    if (m_writesOut == 0)
        return;
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_toWrite.empty() && !m_writing; });
    m_writesOut = 0;
    for (auto& file : m_written)
        m_files.push_back(std::move(file));
    m_written.clear();
    for (auto& [path, placed] : m_placedWritten) {
        Placed& mine = m_placed[path];
        if (!mine.file)
            mine.file = std::move(placed.file);
        mine.pieces.insert(mine.pieces.end(), placed.pieces.begin(), placed.pieces.end());
    }
    m_placedWritten.clear();
    for (Refusal& refusal : m_refused)
        m_refusals.push_back(std::move(refusal));
    m_refused.clear();
    if (m_writeFailure)
        throw *m_writeFailure;
}

void FlushGroup::dropWrites() {
    std::unique_lock lock(m_mutex);
    // Emptied before the wait, so at most the write in hand has to finish. m_placedWritten and
    // m_refused may be touched only after that, as the writing thread fills them without the lock.
    m_toWrite.clear();
    m_changed.wait(lock, [this] { return !m_writing; });
    m_written.clear();       // unnamed: they vanish
    m_placedWritten.clear(); // their pieces are not recorded
    m_refused.clear();
    m_writeFailure.reset();
    m_failed = false;
    m_writesOut = 0;
}

void FlushGroup::batchWrites() {
    if (m_inTransaction || !empty() || !m_db.isValid() || !m_db.isOpen())
        return;
    m_inTransaction = Database::beginWrite(m_db);
    if (!m_inTransaction)
        return;
    m_since.start();
    m_timer.start(m_limits.milliseconds);
}

bool FlushGroup::due() const {
    if (empty() && !m_inTransaction)
        return false;
    // Each write counts as one file, pieces included: with the default limits, 128 writes not yet
    // collected make a flush due, however small they are.
    return m_failed || m_bytes >= m_limits.bytes || int(m_files.size()) + m_writesOut >= m_limits.files ||
           m_since.elapsed() >= m_limits.milliseconds;
}

void FlushGroup::flushIfDue() {
    if (due())
        flush();
}

void FlushGroup::whenFlushed(std::function<void(bool flushed)> then) {
    // Asks about files only: an open transaction from batchWrites does not delay the call, whereas
    // afterCommit does wait for it.
    if (empty())
        return then(true);
    m_whenFlushed.push_back(std::move(then));
}

void FlushGroup::flush() {
    m_timer.stop();
    try {
        collectWrites();
    } catch (const AppError&) {
        abandon();
        throw;
    }
    // What the refused pieces' callers undo goes into the same commit.
    std::vector<Refusal> refusals;
    refusals.swap(m_refusals);
    try {
        // Runs while the transaction is still open. An AppError from one of these callbacks gives
        // up the whole group, not just its piece.
        for (const Refusal& refusal : refusals)
            if (refusal.refused)
                refusal.refused(refusal.error);
    } catch (const AppError&) {
        abandon();
        throw;
    }
    std::set<QString> dirs;
    {
        std::lock_guard lock(m_observerMutex);
        // Taken out under the lock: a directory told by madeDurable after this point is left for
        // the next flush.
        dirs.swap(m_namedDirs);
    }
    // A batch of database writes, refused pieces or directories from madeDurable can be all there
    // is; the directories are still synced before the commit.
    if (m_files.empty() && m_placed.empty()) {
        try {
            syncDirectories(std::move(dirs));
        } catch (const AppError&) {
            abandon();
            throw;
        }
        if (m_inTransaction)
            commit();
        runAfterCommit();
        return;
    }
    std::vector<Durable> durable;
    try {
        // Every file's data is synced before the first one is named below, so a crash in between
        // cannot leave a name on a file whose bytes are missing.
        for (const auto& file : m_files)
            file->syncData();
        for (const auto& [path, placed] : m_placed) {
            placed.file->syncData();
            if (placed.file->created())
                dirs.insert(QFileInfo(path).absolutePath());
            durable.insert(durable.end(), placed.pieces.begin(), placed.pieces.end());
        }
        for (const auto& file : m_files) {
            file->commit();
            dirs.insert(QFileInfo(file->path()).absolutePath());
            // Offset and size keep their defaults, 0 and -1, which stand for the whole file.
            durable.push_back({file->path()});
        }
        // The set holds each directory once: 128 files named in one directory cost a single
        // directory sync.
        syncDirectories(std::move(dirs));
    } catch (const AppError&) {
        abandon();
        throw;
    }
    // From here the files are on the disk under their names, so a commit that fails below undoes
    // the database's writes but not them.
    m_files.clear();
    m_placed.clear();
    m_unnamed.clear();
    m_bytes = 0;
    tellObserver(durable);
    std::vector<std::function<void(bool)>> flushed;
    // Swapped out first, so that a callback which registers another one adds to the next group's
    // list and not to the one being walked.
    flushed.swap(m_whenFlushed);
    if (m_inTransaction) {
        try {
            commit();
        } catch (const AppError&) {
            for (const auto& then : flushed)
                then(false);
            throw;
        }
    }
    runAfterCommit();
    for (const auto& then : flushed)
        then(true);
}

void FlushGroup::syncDirectories(std::set<QString> dirs) {
    for (const QString& dir : dirs)
        FileWrite::syncDirectory(dir, ErrorNumber::DiskFull);
}

void FlushGroup::madeDurable(const QString& path) {
    // Called before the lock below is taken, because tellObserver locks the same mutex, which is
    // not recursive.
    tellObserver({{path}});
    std::lock_guard lock(m_observerMutex);
    m_namedDirs.insert(QFileInfo(path).absolutePath());
}

void FlushGroup::tellObserver(const std::vector<Durable>& durable) {
    // Held while the observer runs, so calls from several threads come one at a time; an observer
    // that called madeDurable would block on itself.
    std::lock_guard lock(m_observerMutex);
    if (m_observer)
        m_observer(durable);
}

void FlushGroup::afterCommit(std::function<void()> then) {
    if (empty() && !m_inTransaction)
        return then();
    m_afterCommit.push_back(std::move(then));
}

void FlushGroup::runAfterCommit() {
    std::vector<std::function<void()>> committed;
    committed.swap(m_afterCommit);
    for (const auto& then : committed)
        then();
}

void FlushGroup::commit() {
    // Cleared whatever the outcome, so that the next group opens a transaction of its own.
    m_inTransaction = false;
    if (!m_db.commit()) {
        // Built before the rollback, which can replace the connection's last error.
        const AppError failure =
            Database::failure(m_db, m_db.lastError(), QStringLiteral("Cannot write to the database"));
        m_db.rollback();
        m_afterCommit.clear(); // what they were to follow is undone
        throw failure;
    }
}

void FlushGroup::abandon() {
    // Comes first: once it returns the writing thread is idle with an empty queue, and no late
    // result can slip into the next group.
    dropWrites();
    m_files.clear(); // those not named yet vanish
    m_placed.clear();
    m_refusals.clear();
    m_afterCommit.clear();
    m_unnamed.clear();
    m_bytes = 0;
    if (m_inTransaction) {
        m_inTransaction = false;
        m_db.rollback();
    }
    std::vector<std::function<void(bool)>> failed;
    failed.swap(m_whenFlushed);
    for (const auto& then : failed)
        then(false);
}
