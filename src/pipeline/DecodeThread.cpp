/*
 * Runs decode tasks one at a time, in the order they were queued, on one worker thread, and hands
 * each result back on the thread that made the object. add() queues a task with its callback;
 * work() runs the front task without the lock and puts its outcome in m_finished; deliver() takes
 * that list and calls the callbacks. m_mutex guards both lists and the two flags, and m_changed
 * wakes whoever waits on them. The static steps touch no member, so they can serve as task bodies:
 * decodeText() and join() turn an AppError into a Failure, while concatenate() and deleteParts()
 * let it through.
 */
#include "pipeline/DecodeThread.h"

#include "core/AppError.h"
#include "pipeline/BinaryPipeline.h"
#include "pipeline/FileWrite.h"
#include "pipeline/MailDecoder.h"

#include <QFile>

namespace {

constexpr qint64 kCopyChunk = 1 << 20;

DecodeThread::Failure failureOf(const AppError& error) {
    return {error.number(), error.description()};
}

} // namespace

// The worker starts here at once; m_thread is declared last in the class, so the mutex, lists and
// flags exist before work() uses them.
DecodeThread::DecodeThread()
    : m_thread([this] { work(); }) {}

DecodeThread::~DecodeThread() {
    {
        // The flag is set under the lock, or the worker could test its condition just before and
        // then sleep through the wake-up. Outcomes not yet delivered are lost with m_receiver, so
        // call finish() first where they matter.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
    }
    m_changed.notify_all();
    m_thread.join();
}

void DecodeThread::add(Task task, Done done) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.emplace_back(std::move(task), std::move(done));
    }
    m_changed.notify_all();
}

void DecodeThread::finish() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // An empty queue is not enough: a task under way has already left m_tasks, and only
            // m_working shows it.
            m_changed.wait(lock, [this] { return m_tasks.empty() && !m_working; });
            if (m_finished.empty())
                return;
        }
        deliver(); // a done may add another task
    }
}

void DecodeThread::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Stopping is tested before the queue, so a stopping worker takes no further task.
        m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_stopping)
            return;
        auto [task, done] = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_working = true;
        // Without the lock, add() and deliver() need not wait for a whole decode. A task must not
        // throw, since an exception leaving the thread's function ends the program.
        lock.unlock();
        Outcome outcome = task();
        lock.lock();
        // Clearing the flag and storing the outcome happen under one lock, so finish() cannot find
        // the worker idle with the result still missing.
        m_working = false;
        m_finished.push_back({std::move(done), std::move(outcome)});
        m_changed.notify_all();
        // Where finish() has already handed this outcome over, the queued call finds an empty list
        // and does nothing.
        QMetaObject::invokeMethod(
            &m_receiver, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void DecodeThread::deliver() {
    std::vector<Finished> finished;
    {
        std::lock_guard lock(m_mutex);
        // The callbacks run on a local list after the lock is released, because one that calls
        // add() would otherwise block on m_mutex.
        finished.swap(m_finished);
    }
    for (Finished& one : finished)
        one.done(one.outcome);
}

DecodeThread::Outcome DecodeThread::decodeText(const QByteArray& text, const QString& encoding,
                                               const QString& path) {
    Outcome outcome;
    MailDecoder decoder; // no flush group: the file is on the disk when decode() returns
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

DecodeThread::Outcome DecodeThread::join(const Job& job) {
    Outcome outcome;
    const QString joined = job.partsDir + job.baseName;
    QStringList sources;
    // Parts count from 1 and their order here is the order of the joined text.
    for (int i = 1; i <= job.totalParts; ++i)
        sources.append(job.partsDir + PartFileName(i, job.baseName));
    try {
        concatenate(sources, joined);
    } catch (const AppError& error) {
        outcome.concatenate = failureOf(error);
    }
    MailDecoder decoder; // no flush group: the file is on the disk when decode() returns
    decoder.MessageFile = joined;
    decoder.AttachmentPath = job.attachmentPath;
    decoder.DecodeSource = MailDecoder::Source::MessageFile;
    decoder.Encoding = QStringLiteral("x-uuencode");
    try {
        decoder.decode();
    } catch (const AppError& error) {
        // On success the joined file stays, and deleteParts() removes it with the parts.
        QFile::remove(joined); // made again from the parts at the next try
        outcome.decode = failureOf(error);
    }
    return outcome;
}

void DecodeThread::concatenate(const QStringList& sources, const QString& target) {
    // The joined text is decoded at once and deleted with the parts once
    // the decoded file is on disk; until then the parts can be joined
    // again, so it need not wait for the disk.
    FileWrite::ScratchFile out(target, ErrorNumber::PathNotFound, ErrorNumber::DiskFull);
    // The buffer needs no initial value, as only the bytes just read are written out. A part of
    // 2,621,440 bytes comes as 1,048,576 twice and 524,288 once, then a read of 0 ends it.
    QByteArray chunk(kCopyChunk, Qt::Uninitialized);
    for (const QString& path : sources) {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly)) {
            if (!source.exists())
                throw AppError(ErrorNumber::FileNotFound, QStringLiteral("File not found: %1").arg(path));
            throw AppError(ErrorNumber::PathFileAccess,
                           QStringLiteral("Cannot open %1: %2").arg(path, source.errorString()));
        }
        for (;;) {
            const qint64 got = source.read(chunk.data(), kCopyChunk);
            if (got < 0)
                throw AppError(ErrorNumber::PathFileAccess,
                               QStringLiteral("Cannot read %1: %2").arg(path, source.errorString()));
            if (got == 0)
                break;
            out.write(chunk.constData(), got);
        }
    }
    // Reached only when each part was copied whole; a throw above leaves whatever the target name
    // held untouched.
    out.commit();
}

void DecodeThread::deleteParts(const QString& partsDir, const QString& baseName, int totalParts) {
    auto remove = [](const QString& path) {
        QFile file(path);
        if (file.remove())
            return;
        if (!file.exists())
            throw AppError(ErrorNumber::FileNotFound, QStringLiteral("File not found: %1").arg(path));
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Cannot delete %1: %2").arg(path, file.errorString()));
    };
    // The first file that cannot be removed ends the work: if part 3 of 5 fails, 1 and 2 are gone
    // while 4, 5 and the joined text remain.
    for (int i = 1; i <= totalParts; ++i)
        remove(partsDir + PartFileName(i, baseName));
    remove(partsDir + baseName);
}
