#include "pipeline/PictureLoader.h"

#include "core/ThreadHandover.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <utility>

namespace {
// A file passed over is decoded this small: a JPEG then reads only an
// eighth of its samples, and a file that is no picture fails as it would at
// full size.
constexpr int kCheckWidth = 32;

// The size a picture is decoded at as its header says it. A GIF is decoded
// onto its logical screen, which the reader's size (its first frame's)
// does not tell.
QSize decodedSize(const QString& path, const QSize& natural) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return natural;
    const QByteArray head = file.read(10);
    if (head.size() < 10 || !(head.startsWith("GIF87a") || head.startsWith("GIF89a")))
        return natural;
    auto le16 = [&head](int at) { return int(uchar(head[at])) | int(uchar(head[at + 1])) << 8; };
    return natural.expandedTo(QSize(le16(6), le16(8)));
}

// Whether a picture that did not decode may be sound all the same: no
// reader for the format its name says is loaded (its plugin missing), or it
// is refused for its size (Qt's allocation limit) or for want of memory.
bool notShownHere(const QString& path, const QSize& natural) {
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (!QImageReader::supportedImageFormats().contains(format))
        return true;
    const QSize size = decodedSize(path, natural);
    if (size.isEmpty())
        return false;
    const qint64 limit = qint64(QImageReader::allocationLimit()) << 20; // 0: none
    if (limit > 0 && qint64(size.width()) * size.height() * 4 > limit)
        return true;
    return QImage(size, QImage::Format_ARGB32).isNull();
}

} // namespace

bool PictureLoader::Read::unchanged() const {
    const QFileInfo info(path);
    return info.exists() && info.size() == size && info.lastModified() == modified;
}

PictureLoader::PictureLoader(Done done)
    : m_done(std::move(done)) {
    m_pool.setMaxThreadCount(1);
}

PictureLoader::~PictureLoader() {
    m_closing = true;
    m_pool.waitForDone();
}

PictureLoader::Read PictureLoader::readFile(const QString& path, int maxWidth, QImage* image,
                                            QSize* naturalSize) {
    Read read;
    read.path = path;
    const QFileInfo info(path);
    read.size = info.size();
    read.modified = info.lastModified();
    QImageReader reader(path);
    const QSize natural = reader.size();
    if (natural.isValid() && maxWidth > 0 && natural.width() > maxWidth) {
        const int height =
            static_cast<int>(static_cast<qint64>(natural.height()) * maxWidth / natural.width());
        reader.setScaledSize(QSize(maxWidth, std::max(1, height)));
    }
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        read.malformed = !notShownHere(path, natural);
        return read;
    }
    read.picture = true;
    QSize size = natural.isValid() ? natural : decoded.size();
    if (!natural.isValid() && maxWidth > 0 && decoded.width() > maxWidth)
        decoded = decoded.scaledToWidth(maxWidth, Qt::SmoothTransformation);
    if (image)
        *image = std::move(decoded);
    if (naturalSize)
        *naturalSize = size;
    return read;
}

void PictureLoader::request(quint64 serial, const QString& path, int maxWidth) {
    const Request request{serial, path, maxWidth};
    if (!m_reading) {
        start(request, {});
        return;
    }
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
            passedOver.append(readFile(path, kCheckWidth, nullptr, nullptr));
        }
        if (m_closing)
            return;
        Shown shown;
        shown.serial = request.serial;
        shown.file = readFile(request.path, request.maxWidth, &shown.image, &shown.naturalSize);
        handOver(this);
        QMetaObject::invokeMethod(
            this,
            [this, shown = std::move(shown), passedOver = std::move(passedOver)] {
                takeOver(this);
                m_reading = false;
                if (m_next) {
                    const Request next = *m_next;
                    m_next.reset();
                    start(next, std::exchange(m_passOver, {}));
                }
                m_done(shown, passedOver);
            },
            Qt::QueuedConnection);
    });
}
