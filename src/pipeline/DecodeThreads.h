#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Decodes posts into files on threads of their own, so that the window's
// thread goes on with the scan meanwhile: a single-part article's text, or
// the part files of a multi-part file joined in part order. Tasks run side
// by side but are reported done in the order they were added, so that the
// files are recorded and shown in the order their posts came. A decoded
// file is on the disk (written whole under no name, flushed, then named)
// when its task is reported done, on the thread that made this one, and
// the parts of a joined file are deleted; the caller then records it.
class DecodeThreads final {
public:
    // A multi-part file to join.
    struct Job {
        QString partsDir; // ending in '/'
        QString baseName; // of the part files
        int totalParts = 0;
        QString attachmentPath; // the decoded file
        // Told, on the decode thread, once the decoded file is on the disk
        // and before its parts are deleted (FlushGroup::madeDurable).
        std::function<void(const QString& path)> madeDurable;
    };
    // A step that failed, as its error report tells it.
    struct Failure {
        long number = 0;
        QString description;
    };
    // The text is decoded even when a part file could not be read: it ends
    // there, and the decoder then says what is missing.
    struct Outcome {
        std::optional<Failure> concatenate; // the part file that could not be read
        std::optional<Failure> decode;
        std::optional<Failure> deleteParts;
    };
    using Done = std::function<void(const Outcome&)>;

    // Enough for the files that end a scan to be decoded together, while
    // each thread's memory stays small (see MailDecoder).
    static constexpr int kThreads = 3;
    explicit DecodeThreads(int threads = kThreads);
    // Waits for the tasks under way; tasks still queued are dropped (their
    // articles are not recorded: a later run fetches them again).
    ~DecodeThreads();
    DecodeThreads(const DecodeThreads&) = delete;
    DecodeThreads& operator=(const DecodeThreads&) = delete;

    // Queues a task; done runs on this object's thread once it is finished.
    // Returns the task's number.
    using Task = std::function<Outcome()>;
    quint64 add(Task task, Done done);
    // Waits until the task of that number has run and gives its outcome,
    // without running any done here; none when its done has run already.
    std::optional<Outcome> outcomeOf(quint64 task);
    // Waits until every task queued, and every task their done added, is
    // finished, running their done here.
    void finish();
    // How many tasks added have not had their done run yet (a done running
    // is not counted).
    quint64 waiting();

    // The steps, throwing AppError (ErrorNumber 53, 75, 76 or 61).
    static void deleteParts(const QString& partsDir, const QString& baseName, int totalParts);
    static Outcome join(const Job& job);
    // A single-part article's text (MailDecoder::MessageText, Encoding).
    // Without syncDirectory the file's directory entry is the caller's to sync.
    static Outcome decodeText(const QByteArray& text, const QString& encoding, const QString& path,
                              bool syncDirectory = true);

private:
    void work();
    void deliver();

    struct Queued {
        quint64 serial = 0;
        Task task;
        Done done;
    };
    struct Finished {
        Done done;
        Outcome outcome;
    };
    QObject m_receiver; // lives on the caller's thread: delivery goes through its event queue
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Queued> m_tasks;
    std::map<quint64, Finished> m_finished; // by serial, delivered in turn
    quint64 m_added = 0;
    quint64 m_delivered = 0; // the serial reported next
    quint64 m_doneRun = 0;   // dones begun, on this object's thread
    int m_working = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
