#pragma once

#include <QByteArray>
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

// Decodes posts into files on a thread of its own, so that the window's
// thread goes on with the scan meanwhile: a single-part article's text, or
// the part files of a multi-part file joined in part order. A decoded file
// is on the disk (written whole under no name, flushed, then named) when
// its task is reported done, on the thread that made this one; the caller
// then records it, and deletes the parts of a joined file.
class DecodeThread final {
public:
    // A multi-part file to join.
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

    DecodeThread();
    // Waits for the task under way; tasks still queued are dropped (their
    // articles are not recorded: a later run fetches them again).
    ~DecodeThread();
    DecodeThread(const DecodeThread&) = delete;
    DecodeThread& operator=(const DecodeThread&) = delete;

    // Queues a task; done runs on this object's thread once it is finished.
    using Task = std::function<Outcome()>;
    void add(Task task, Done done);
    // Waits until every task queued, and every task their done added, is
    // finished, running their done here.
    void finish();

    // The steps, throwing AppError (ErrorNumber 53, 75, 76 or 61); the
    // parts are deleted by the caller, once it has noted the file.
    static void concatenate(const QStringList& sources, const QString& target);
    static void deleteParts(const QString& partsDir, const QString& baseName, int totalParts);
    static Outcome join(const Job& job);
    // A single-part article's text (MailDecoder::MessageText, Encoding).
    static Outcome decodeText(const QByteArray& text, const QString& encoding, const QString& path);

private:
    void work();
    void deliver();

    struct Finished {
        Done done;
        Outcome outcome;
    };
    QObject m_receiver; // lives on the caller's thread: delivery goes through its event queue
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<Task, Done>> m_tasks;
    std::vector<Finished> m_finished;
    bool m_working = false;
    bool m_stopping = false;
    std::thread m_thread;
};
