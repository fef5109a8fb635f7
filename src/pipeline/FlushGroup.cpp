#include "pipeline/FlushGroup.h"

#include "core/AppError.h"
#include "core/Database.h"

#include <QFileInfo>
#include <QSqlError>

#include <set>

#include <fcntl.h>

FlushGroup::FlushGroup(const QSqlDatabase& db, std::function<void(const AppError&)> onFailure, Limits limits)
    : m_db(db)
    , m_onFailure(std::move(onFailure))
    , m_limits(limits)
    , m_writer([this] { writeFiles(); }) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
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
    m_bytes += bytes.size();
    ++m_unnamed[path];
    ++m_writesOut;
    {
        std::lock_guard lock(m_mutex);
        m_toWrite.push_back({path, std::move(bytes)});
    }
    m_changed.notify_all();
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
        m_writing = true;
        lock.unlock();
        std::unique_ptr<FileWrite::ScratchFile> file;
        std::optional<AppError> failure;
        try {
            file = std::make_unique<FileWrite::ScratchFile>(write.path, ErrorNumber::PathNotFound,
                                                            ErrorNumber::DiskFull);
            file->write(write.bytes.constData(), write.bytes.size());
            // The disk starts on it now, so that the flush mostly finds it done.
            ::sync_file_range(file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
        } catch (const AppError& error) {
            failure = error;
        }
        write = {}; // the bytes are let go here, not under the lock
        lock.lock();
        m_writing = false;
        if (failure) {
            m_writeFailure = failure;
            m_failed = true;
        } else {
            m_written.push_back(std::move(file));
        }
        m_changed.notify_all();
    }
}

void FlushGroup::collectWrites() {
    if (m_writesOut == 0)
        return;
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_toWrite.empty() && !m_writing; });
    m_writesOut = 0;
    for (auto& file : m_written)
        m_files.push_back(std::move(file));
    m_written.clear();
    if (m_writeFailure)
        throw *m_writeFailure;
}

void FlushGroup::dropWrites() {
    std::unique_lock lock(m_mutex);
    m_toWrite.clear();
    m_changed.wait(lock, [this] { return !m_writing; });
    m_written.clear(); // unnamed: they vanish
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
    return m_failed || m_bytes >= m_limits.bytes || int(m_files.size()) + m_writesOut >= m_limits.files ||
           m_since.elapsed() >= m_limits.milliseconds;
}

void FlushGroup::flushIfDue() {
    if (due())
        flush();
}

void FlushGroup::whenFlushed(std::function<void(bool flushed)> then) {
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
    if (m_files.empty()) {
        if (m_inTransaction)
            commit();
        return;
    }
    QStringList paths;
    try {
        std::set<QString> dirs;
        for (const auto& file : m_files)
            file->syncData();
        for (const auto& file : m_files) {
            file->commit();
            dirs.insert(QFileInfo(file->path()).absolutePath());
            paths << file->path();
        }
        for (const QString& dir : dirs)
            FileWrite::syncDirectory(dir, ErrorNumber::DiskFull);
    } catch (const AppError&) {
        abandon();
        throw;
    }
    m_files.clear();
    m_unnamed.clear();
    m_bytes = 0;
    tellObserver(paths);
    std::vector<std::function<void(bool)>> flushed;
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
    for (const auto& then : flushed)
        then(true);
}

void FlushGroup::tellObserver(const QStringList& paths) {
    std::lock_guard lock(m_observerMutex);
    if (m_observer)
        m_observer(paths);
}

void FlushGroup::commit() {
    m_inTransaction = false;
    if (!m_db.commit()) {
        const AppError failure =
            Database::failure(m_db, m_db.lastError(), QStringLiteral("Cannot write to the database"));
        m_db.rollback();
        throw failure;
    }
}

void FlushGroup::abandon() {
    dropWrites();
    m_files.clear(); // those not named yet vanish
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
