/*
 * Runs decode tasks on worker threads and hands their outcomes back on the owner's thread in the
 * order the tasks were added. add() gives a task its serial and queues it, work() runs it and
 * files the outcome under that serial, and deliver() runs the dones for as long as the serials
 * follow on without a gap. One mutex guards the queue and the outcomes, and one condition variable
 * serves workers, outcomeOf() and finish() alike. No task or done runs with the mutex held, so
 * both may call back in here.
 */
#include "pipeline/DecodeThreads.h"

#include "core/AppError.h"
#include "core/ThreadHandover.h"
#include "pipeline/BinaryPipeline.h"
#include "pipeline/MailDecoder.h"

#include <QFile>

namespace {

DecodeThreads::Failure failureOf(const AppError& error) {
    return {error.number(), error.description()};
}

} // namespace

DecodeThreads::DecodeThreads(int threads) {
    for (int n = 0; n < threads; ++n)
        m_threads.emplace_back([this] { work(); });
}

// Outcomes whose done has not run are dropped along with the queued tasks. The joins come before
// the members go, since a worker still ending its task uses the mutex, the map and m_receiver.
DecodeThreads::~DecodeThreads() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

quint64 DecodeThreads::add(Task task, Done done) {
    quint64 serial = 0;
    {
        std::lock_guard lock(m_mutex);
        // Numbered and queued under one lock, so that queue order is serial order.
        serial = m_added++;
        m_tasks.push_back({serial, std::move(task), std::move(done)});
    }
    // Waiters with different conditions share m_changed: notify_one could wake one in outcomeOf()
    // and leave the workers asleep.
    m_changed.notify_all();
    return serial;
}

std::optional<DecodeThreads::Outcome> DecodeThreads::outcomeOf(quint64 task) {
    std::unique_lock lock(m_mutex);
    // A task below m_delivered has been taken by deliver(), so waiting for it would never end.
    m_changed.wait(lock, [&] { return m_stopping || task < m_delivered || m_finished.count(task) != 0; });
    const auto found = m_finished.find(task);
    if (found == m_finished.end())
        return std::nullopt;
    // A copy: the entry stays in the map for deliver() to report in its turn.
    return found->second.outcome;
}

void DecodeThreads::finish() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // With nothing queued or running, the serials left in m_finished have no gap, so
            // deliver() takes them all.
            m_changed.wait(lock, [this] { return m_tasks.empty() && m_working == 0; });
            if (m_finished.empty())
                return;
        }
        deliver(); // a done may add another task
    }
}

// With five added and the third done running, this gives 2. deliver() changes m_doneRun without
// the lock, so call this on the thread that runs the dones.
quint64 DecodeThreads::waiting() {
    std::lock_guard lock(m_mutex);
    return m_added - m_doneRun;
}

void DecodeThreads::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_stopping)
            return;
        Queued queued = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Raised under the lock that took the task off the queue; otherwise finish() could see an
        // empty queue and no worker busy while this task is still to run.
        ++m_working;
        lock.unlock();
        // A failure must come back in the Outcome: an exception leaving the task would end the
        // process.
        Outcome outcome = queued.task();
        queued.task = nullptr; // what it holds is let go here, not under the lock
        lock.lock();
        --m_working;
        m_finished.emplace(queued.serial, Finished{std::move(queued.done), std::move(outcome)});
        m_changed.notify_all();
        handOver(this);
        // Only posts the call, which is why the mutex may be held here; deliver() locks it again
        // later, on the receiver's thread.
        QMetaObject::invokeMethod(
            &m_receiver,
            [this] {
                takeOver(this);
                deliver();
            },
            Qt::QueuedConnection);
    }
}

void DecodeThreads::deliver() {
    std::vector<Finished> finished;
    {
        std::lock_guard lock(m_mutex);
        // Stops at the first serial still missing: with m_delivered at 2 and tasks 3 and 4
        // finished nothing is taken, and once 2 is in, all three go together.
        for (auto next = m_finished.begin(); next != m_finished.end() && next->first == m_delivered;
             next = m_finished.erase(next), ++m_delivered)
            finished.push_back(std::move(next->second));
    }
    for (Finished& one : finished) {
        ++m_doneRun;
        one.done(one.outcome);
    }
}

DecodeThreads::Outcome DecodeThreads::decodeText(const QByteArray& text, const QString& encoding,
                                                 const QString& path, bool syncDirectory) {
    Outcome outcome;
    MailDecoder decoder;
    decoder.SyncDirectory = syncDirectory;
    decoder.MessageText = text;
    decoder.AttachmentPath = path;
    decoder.DecodeSource = MailDecoder::Source::MessageText;
    decoder.Encoding = encoding;
    try {
        decoder.decode();
    } catch (const AppError& error) {
        outcome.decode = failureOf(error);
    }
    return outcome;
}

DecodeThreads::Outcome DecodeThreads::join(const Job& job) {
    Outcome outcome;
    // The part files are read in part order as their joined text, without
    // writing that text out first.
    MailDecoder decoder; // no flush group: the file is on the disk when decode() returns
    for (int i = 1; i <= job.totalParts; ++i)
        decoder.MessageFiles.append(job.partsDir + PartFileName(i, job.baseName));
    decoder.AttachmentPath = job.attachmentPath;
    decoder.DecodeSource = MailDecoder::Source::MessageFiles;
    decoder.Encoding = QStringLiteral("x-uuencode");
    try {
        decoder.decode();
    } catch (const AppError& error) {
        outcome.decode = failureOf(error);
    }
    // Looked at whether or not decoding threw, so one Outcome can carry both failures.
    if (decoder.readFailure())
        outcome.concatenate = failureOf(*decoder.readFailure());
    // After a failed decode the parts stay and madeDurable is not called.
    if (outcome.decode)
        return outcome;
    // The decoded file is on the disk: told, then its parts can go.
    if (job.madeDurable)
        job.madeDurable(job.attachmentPath);
    try {
        deleteParts(job.partsDir, job.baseName, job.totalParts);
    } catch (const AppError& error) {
        outcome.deleteParts = failureOf(error);
    }
    return outcome;
}

// Stops at the first part it cannot remove: with part 2 of 3 missing, part 1 is gone, part 3 stays
// and FileNotFound is thrown.
void DecodeThreads::deleteParts(const QString& partsDir, const QString& baseName, int totalParts) {
    auto remove = [](const QString& path) {
        QFile file(path);
        if (file.remove())
            return;
        if (!file.exists())
            throw AppError(ErrorNumber::FileNotFound, QStringLiteral("File not found: %1").arg(path));
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Cannot delete %1: %2").arg(path, file.errorString()));
    };
    for (int i = 1; i <= totalParts; ++i)
        remove(partsDir + PartFileName(i, baseName));
    // The joined text an earlier version wrote, where one was left.
    QFile::remove(partsDir + baseName);
}
