#include "pipeline/PictureCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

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

namespace PictureCheck {

bool Read::unchanged() const {
    const QFileInfo info(path);
    return info.exists() && info.size() == size && info.lastModified() == modified;
}

QSize fitted(const QSize& natural, const QSize& box) {
    if (natural.width() <= box.width() && natural.height() <= box.height())
        return natural;
    // The smaller of the two scales, so that both sides fit.
    const double scale =
        std::min(double(box.width()) / natural.width(), double(box.height()) / natural.height());
    return QSize(std::max(1, int(std::lround(natural.width() * scale))),
                 std::max(1, int(std::lround(natural.height() * scale))))
        .boundedTo(box.expandedTo(QSize(1, 1)));
}

Read read(const QString& path, const QSize& box, QImage* image, QSize* naturalSize) {
    Read read;
    read.path = path;
    const QFileInfo info(path);
    read.size = info.size();
    read.modified = info.lastModified();
    // As the viewer has always shown a picture: as stored, its orientation
    // tag not applied, so that its size is the one the reader tells.
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize natural = reader.size();
    const bool fits = box.isEmpty() || (natural.isValid() && natural.boundedTo(box) == natural);
    if (natural.isValid() && !fits)
        reader.setScaledSize(fitted(natural, box));
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        read.malformed = !notShownHere(path, natural);
        return read;
    }
    read.picture = true;
    const QSize size = natural.isValid() ? natural : decoded.size();
    // A reader that does not tell the size before decoding: scaled now.
    if (!natural.isValid() && !box.isEmpty() && decoded.size().boundedTo(box) != decoded.size())
        decoded = decoded.scaled(fitted(size, box), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image)
        *image = std::move(decoded);
    if (naturalSize)
        *naturalSize = size;
    return read;
}

bool removeIfMalformed(const Read& read) {
    return read.malformed && read.unchanged() && QFile::remove(read.path);
}

} // namespace PictureCheck
