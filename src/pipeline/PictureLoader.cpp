/*
 * Reads pictures on a one-thread pool and brings each batch back by a queued call to the loader's
 * thread, which removes malformed files, starts the waiting batch and tells the callback.
 * m_reading, m_next and m_passOver have no lock, so request must be called on that thread; the
 * worker uses captured copies and the atomic m_closing.
 */
#include "pipeline/PictureLoader.h"

#include "core/ThreadHandover.h"

#include <utility>

PictureLoader::PictureLoader(Done done)
    : m_done(std::move(done)) {
    m_pool.setMaxThreadCount(1);
}

PictureLoader::~PictureLoader() {
    // Set before the wait, so that the worker stops ahead of its next file; a result still queued
    // is dropped with the object.
    m_closing = true;
    m_pool.waitForDone();
}

void PictureLoader::request(quint64 serial, const QString& path, const QSize& box) {
    const Request request{serial, path, box};
    if (!m_reading) {
        start(request, {});
        return;
    }
    // While A is read, requests B, C and D leave B and C in m_passOver and D in m_next.
    if (m_next)
        m_passOver.append(m_next->path);
    m_next = request;
}

void PictureLoader::start(const Request& request, const QStringList& passOver) {
    m_reading = true;
    handOver(this);
    m_pool.start([this, request, passOver] {
        takeOver(this);
        QList<Read> passedOver;
        for (const QString& path : passOver) {
            if (m_closing)
                return;
            passedOver.append(PictureCheck::read(path, PictureCheck::kCheckBox, nullptr, nullptr));
        }
        if (m_closing)
            return;
        Shown shown;
        shown.serial = request.serial;
        shown.file = PictureCheck::read(request.path, request.box, &shown.image, &shown.naturalSize);
        handOver(this);
        QMetaObject::invokeMethod(
            this,
            [this, shown = std::move(shown), passedOver = std::move(passedOver)] {
                takeOver(this);
                // Whether or not it is shown, and unless a file of the same
                // name has taken its place; its history stays.
                for (const Read& read : passedOver)
                    PictureCheck::removeIfMalformed(read);
                PictureCheck::removeIfMalformed(shown.file);
                m_reading = false;
                if (m_next) {
                    const Request next = *m_next;
                    m_next.reset();
                    start(next, std::exchange(m_passOver, {}));
                }
                // The next batch may already be running, so a request made from the callback then
                // waits in m_next.
                m_done(shown, passedOver);
            },
            Qt::QueuedConnection);
    });
}
