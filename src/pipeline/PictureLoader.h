#pragma once

#include "pipeline/PictureCheck.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <optional>

// Reads saved pictures off the window's thread, one batch at a time, so
// that the harvest never waits for a picture to be decoded and scaled, and
// removes the ones PictureCheck finds malformed. A request made while a
// batch is being read waits; a later request takes its place, and the file
// of the one it replaced is then read only to learn whether it is a picture
// at all. Results come back, in the order of the requests, on the thread
// that made the loader.
class PictureLoader final : public QObject {
    Q_OBJECT
public:
    using Read = PictureCheck::Read;
    // The picture of a request. image is decoded to fit in the box asked
    // for; naturalSize is the picture's own size.
    struct Shown {
        quint64 serial = 0;
        Read file;
        QImage image;
        QSize naturalSize;
    };
    // Told once the malformed files among them are removed.
    using Done = std::function<void(const Shown& shown, const QList<Read>& passedOver)>;

    explicit PictureLoader(Done done);
    ~PictureLoader() override; // waits for the file being read

    // box empty: the picture at its own size.
    void request(quint64 serial, const QString& path, const QSize& box);
    bool idle() const { return !m_reading; }

private:
    struct Request {
        quint64 serial = 0;
        QString path;
        QSize box;
    };
    void start(const Request& request, const QStringList& passOver);

    Done m_done;
    QThreadPool m_pool;
    std::atomic_bool m_closing{false};
    bool m_reading = false;
    std::optional<Request> m_next;
    QStringList m_passOver; // replaced requests waiting with m_next
};
