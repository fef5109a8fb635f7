#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Joins the part files of a multi-part file in part order and decodes the
// joined text into the save-to directory, on a thread of its own, so that
// the window's thread goes on with the scan meanwhile. The decoded file is
// on the disk (written whole under no name, flushed, then named) when the
// job is reported done, on the thread that made the joiner, which then
// deletes the parts.
class PartsJoin final {
public:
    struct Job {
        QString partsDir; // ending in '/'
        QString baseName; // of the part files
        int totalParts = 0;
        QString attachmentPath; // the decoded file
    };
    // A step that failed, as its error report tells it.
    struct Failure {
        long number = 0;
        QString description;
    };
    // The text is decoded even when joining it failed: the decoder then
    // says what is missing.
    struct Outcome {
        std::optional<Failure> concatenate;
        std::optional<Failure> decode;
    };
    using Done = std::function<void(const Outcome&)>;

    PartsJoin();
    // Waits for the job under way; jobs still queued are dropped, their
    // parts stay and the file is joined by a later run.
    ~PartsJoin();
    PartsJoin(const PartsJoin&) = delete;
    PartsJoin& operator=(const PartsJoin&) = delete;

    // Queues a job; done runs on this joiner's thread once it is finished.
    void add(Job job, Done done);
    // Waits until every job queued, and every job their done added, is
    // finished, running their done here.
    void finish();

    // The steps, throwing AppError (ErrorNumber 53, 75, 76 or 61); the
    // parts are deleted by the caller, once it has noted the file.
    static void concatenate(const QStringList& sources, const QString& target);
    static void deleteParts(const QString& partsDir, const QString& baseName, int totalParts);
    static Outcome run(const Job& job);

private:
    void work();
    void deliver();

    struct Finished {
        Done done;
        Outcome outcome;
    };
    QObject m_receiver; // lives on the joiner's thread: delivery goes through its event queue
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<Job, Done>> m_jobs;
    std::vector<Finished> m_finished;
    bool m_working = false;
    bool m_stopping = false;
    std::thread m_thread;
};
