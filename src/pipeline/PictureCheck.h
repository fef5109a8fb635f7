#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

// The check of a saved picture: a file that the picture reader finds
// malformed for its format is no picture, and is removed. A picture that is
// merely not shown here (too big to decode, no reader for its format) is
// sound, and stays.
namespace PictureCheck {

// One file as it was read.
struct Read {
    QString path;
    bool picture = false;
    // Not a picture: the reader found the file malformed for its format.
    bool malformed = false;
    // What the file was when it was read, so that a later file of the same
    // name is not taken for it.
    qint64 size = -1;
    QDateTime modified;
    // The file is still the one that was read.
    bool unchanged() const;
};

// The box a picture is read in when it is only checked, not shown: a JPEG
// then reads only an eighth of its samples, and a file that is no picture
// fails as it would at full size.
constexpr QSize kCheckBox(32, 32);

// Reads one file; with image null, only whether it is a picture. A picture
// larger than box is decoded at the size that fits in it, its aspect ratio
// and orientation kept, where its reader can: a big one need not fit in
// memory whole. An empty box: at its own size. naturalSize is the picture's
// own size.
Read read(const QString& path, const QSize& box, QImage* image, QSize* naturalSize);

// The size a picture of that size is shown at in box: never enlarged,
// aspect ratio kept, at least one pixel each way.
QSize fitted(const QSize& natural, const QSize& box);

// Removes a file read malformed, unless a file of its name has taken its
// place since. True when it was removed.
bool removeIfMalformed(const Read& read);

} // namespace PictureCheck
