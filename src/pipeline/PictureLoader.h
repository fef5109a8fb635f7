#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <optional>

// Reads the viewer's pictures off the window's thread, one batch at a time,
// so that the harvest never waits for a picture to be decoded and scaled.
// A request made while a batch is being read waits; a later request takes
// its place, and the file of the one it replaced is then read only to learn
// whether it is a picture at all. Results come back, in the order of the
// requests, on the thread that made the loader.
class PictureLoader final : public QObject {
    Q_OBJECT
public:
    // One file as it was read.
    struct Read {
        QString path;
        bool picture = false;
        // Not a picture: the reader found the file malformed for its format.
        // A picture that is merely not shown here (too big to decode, no
        // reader for its format) is not.
        bool malformed = false;
        // What the file was when it was read, so that a later file of the
        // same name is not taken for it.
        qint64 size = -1;
        QDateTime modified;
        // The file is still the one that was read.
        bool unchanged() const;
    };
    // The picture of a request. image is scaled down to at most the width
    // asked for; naturalSize is the picture's own size.
    struct Shown {
        quint64 serial = 0;
        Read file;
        QImage image;
        QSize naturalSize;
    };
    using Done = std::function<void(const Shown& shown, const QList<Read>& passedOver)>;

    explicit PictureLoader(Done done);
    ~PictureLoader() override; // waits for the file being read

    // maxWidth 0: the picture at its own size.
    void request(quint64 serial, const QString& path, int maxWidth);
    bool idle() const { return !m_reading; }

    // Reads one file; with image null, only whether it is a picture. A
    // picture wider than maxWidth is decoded at that width, where its
    // reader can, so that a big one need not fit in memory whole.
    static Read readFile(const QString& path, int maxWidth, QImage* image, QSize* naturalSize);

private:
    struct Request {
        quint64 serial = 0;
        QString path;
        int maxWidth = 0;
    };
    void start(const Request& request, const QStringList& passOver);

    Done m_done;
    QThreadPool m_pool;
    std::atomic_bool m_closing{false};
    bool m_reading = false;
    std::optional<Request> m_next;
    QStringList m_passOver; // replaced requests waiting with m_next
};
