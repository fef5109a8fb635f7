#pragma once

#include "core/AppError.h"
#include "pipeline/FileWrite.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

// Files written without waiting for the disk, made durable together: every
// ~100 ms, every 32 MB or so, or when asked. What the database says of them
// waits with them: the first file added opens a transaction on the database,
// and every write to it from then on (stored positions, Parts rows, history
// rows) is committed only once the files added before it are on the disk,
// with their names. A crash, a kill or a power cut thus never leaves the
// database claiming a file the disk has not got; it may leave whole files
// the database does not know of yet, which the pipeline takes up again.
//
// A part file is written unnamed, by the group's own thread, so that the
// caller's thread goes on meanwhile; it gets its name only once its bytes
// are on the disk, so that a part file found by its name is always whole.
// Until then holds() tells of it.
//
// A piece of a placed file (the file of a yEnc set, written part by part
// where each part belongs) is written under the file's own name; the flush
// syncs it like the others, and what the database says of the piece is
// committed only after that.
//
// Each flush syncs the data of every file, then every directory its files
// were named in, once, whatever the number of files.
class FlushGroup final {
public:
    // What a flush brought to the disk: a whole file, or a piece of a placed file.
    struct Durable {
        QString path;
        qint64 offset = 0;
        qint64 size = -1; // -1: the whole file
        bool operator==(const Durable&) const = default;
    };
    struct Limits {
        int milliseconds = 100;
        qint64 bytes = qint64(32) << 20;
        int files = 128; // each is an open file until the flush
    };
    // db: the connection whose writes wait for the files; an invalid one
    // leaves the database alone. onFailure: a flush the timer ran failed
    // (the error it would have thrown).
    FlushGroup(const QSqlDatabase& db, std::function<void(const AppError&)> onFailure, Limits limits);
    FlushGroup(const QSqlDatabase& db, std::function<void(const AppError&)> onFailure)
        : FlushGroup(db, std::move(onFailure), Limits{}) {}
    ~FlushGroup(); // flushes what is left, failures dropped
    FlushGroup(const FlushGroup&) = delete;
    FlushGroup& operator=(const FlushGroup&) = delete;

    // A part file's bytes, to be written and named. What refuses it (a
    // full disk, a write error) comes out of the next flush, which then
    // fails; the caller checks the path beforehand (ScratchFile::checkPath).
    void add(const QString& path, QByteArray bytes);
    // A piece of the placed file at path (the file made where it is
    // missing), whose bytes make() gives on the group's own thread, off the
    // caller's: a yEnc part decoded there. A make() that throws AppError
    // refuses that piece alone: refused() is told of it on the caller's
    // thread by the next flush, before the database's writes are committed,
    // and the group goes on. Refused writes come out of the next flush.
    struct Piece {
        qint64 offset = 0;
        QByteArray bytes;
    };
    void addMade(const QString& path, qint64 size, std::function<Piece()> make,
                 std::function<void(const AppError&)> refused);
    // A file added, to be named by the next flush, or a piece of one to be
    // written by it.
    bool holds(const QString& path) const { return m_unnamed.count(path) != 0; }
    bool empty() const {
        return m_files.empty() && m_placed.empty() && m_refusals.empty() && m_writesOut == 0;
    }

    // The database's writes from now on wait for the next flush, at most
    // the time limit away, even with no file added: a scan's positions go
    // in one commit rather than one each. Losing them to a crash only has
    // the next run scan those headers again.
    void batchWrites();
    // Whether a limit is reached, or a file failed to be written: a flush
    // is due.
    bool due() const;
    // Flushes when a limit is reached; throws as flush does.
    void flushIfDue();
    // The bytes of every file added, then their names and the directories
    // holding them, then the database's writes. A failure throws AppError
    // (a full disk: the number the files were opened with); the files not
    // yet on the disk are dropped unnamed and the database's writes since
    // the last flush are undone.
    void flush();

    // For a file that failed and ended the run: the database's writes since
    // the last commit are undone and the files not yet on the disk dropped,
    // as after a failed flush. The next run fetches those articles again;
    // files already named stay, whole.
    void abandon();
    // Runs then(true) once the files added so far are on the disk and named
    // (after the next flush; at once when none wait), then(false) when that
    // flush fails.
    void whenFlushed(std::function<void(bool flushed)> then);
    // Runs then() once the database's writes made so far are committed (at
    // once when none wait); never when they are undone.
    void afterCommit(std::function<void()> then);

    // Told of every flush done, with the files it made durable, before the
    // database's writes are committed (the crash-safety test's journal).
    void setObserver(std::function<void(const std::vector<Durable>&)> observer) {
        m_observer = std::move(observer);
    }
    // A file brought to the disk without the group (decoded off this
    // thread: its bytes synced and named), told to the observer as the
    // group's own are, before the writes that wait for it; its directory
    // is synced by the next flush, with the group's own. Any thread may
    // tell it.
    void madeDurable(const QString& path);

private:
    void commit();
    void runAfterCommit();
    void tellObserver(const std::vector<Durable>& durable);
    // Syncs the directories of the files named since the last flush.
    void syncDirectories(std::set<QString> dirs);
    // Waits for the files added to be written and takes them into m_files;
    // throws the first write that failed.
    void collectWrites();
    void dropWrites();
    void writeFiles(); // the writing thread

    struct Write {
        QString path;
        QByteArray bytes;
        std::function<Piece()> make; // a piece of a placed file; none: a whole file
        std::function<void(const AppError&)> refused;
    };
    struct Refusal {
        std::function<void(const AppError&)> refused;
        AppError error;
    };
    struct Placed {
        std::unique_ptr<FileWrite::PlacedFile> file;
        std::vector<Durable> pieces;
    };
    void queue(Write write);

    QSqlDatabase m_db;
    std::function<void(const AppError&)> m_onFailure;
    std::function<void(const std::vector<Durable>&)> m_observer;
    std::mutex m_observerMutex;    // the observer is told from the decode threads too
    std::set<QString> m_namedDirs; // of the files told by madeDurable; under m_observerMutex
    Limits m_limits;
    std::vector<std::unique_ptr<FileWrite::ScratchFile>> m_files; // written, not yet named
    std::map<QString, Placed> m_placed;                           // pieces written, not yet synced
    std::vector<Refusal> m_refusals;                              // pieces refused, not yet told
    int m_writesOut = 0;                                          // added and not yet collected
    std::map<QString, int> m_unnamed;                             // path -> how many of m_files
    qint64 m_bytes = 0;
    bool m_inTransaction = false;
    std::vector<std::function<void(bool)>> m_whenFlushed;
    std::vector<std::function<void()>> m_afterCommit;
    QElapsedTimer m_since; // since the first file of the group
    QTimer m_timer;

    // Shared with the writing thread.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Write> m_toWrite;
    std::vector<std::unique_ptr<FileWrite::ScratchFile>> m_written;
    std::map<QString, Placed> m_placedWritten; // the writing thread's own while it writes
    std::vector<Refusal> m_refused;
    std::optional<AppError> m_writeFailure; // the writes after it are dropped
    std::atomic<bool> m_failed = false;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_writer;
};
