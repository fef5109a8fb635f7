/*
 * Draws six small landscapes in memory, encodes them as JPEG and wraps them in ready-to-post
 * articles, mixed with plain text posts. articles() calls files() and picks its pictures by
 * position, so the two lists must stay in step. The demo's check calls files() again in another
 * run and compares bytes with what was saved, so the drawing must give the same result every time
 * and uses no clock or random input. Articles are posted in list order, and only when the server
 * is not a reused one, so a changed picture needs a new server directory.
 */
#include "DemoCorpus.h"

#include "SampleEncoders.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace DemoCorpus {

namespace {

// A landscape: sky, sun or moon, two ranges of hills and the picture's title.
QByteArray drawPicture(const QString& title, QColor sky, QColor ground, bool night, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient runs from top to bottom and its fill covers the whole image. A new QImage
    // starts with undefined pixels, so without a full fill the JPEG bytes could differ between
    // runs.
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, sky.darker(night ? 300 : 130));
    gradient.setColorAt(1, sky.lighter(night ? 110 : 160));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(night ? QColor(0xee, 0xee, 0xdd) : QColor(0xff, 0xc8, 0x3a));
    painter.drawEllipse(QPointF(size.width() * 0.75, size.height() * 0.25), size.height() * 0.09,
                        size.height() * 0.09);
    // The far range comes first, in a lighter shade, and the near one is painted over it, 12% of
    // the height lower.
    for (int range = 0; range < 2; ++range) {
        QPainterPath hills;
        const double base = size.height() * (0.62 + 0.12 * range);
        hills.moveTo(0, size.height());
        // The step is a whole number, so the width must be at least 8 or the loop would never
        // advance. Heights cycle through 0, 1 and 2 steps of 6%, shifted by one for the near
        // range. At 600x400 the step is 75 and the far ridge starts at y = 248, 224, 200, then 248
        // again.
        for (int x = 0; x <= size.width(); x += size.width() / 8)
            hills.lineTo(x, base - ((x / (size.width() / 8) + range) % 3) * size.height() * 0.06);
        // Closes the shape at the corner even when the steps stop short: at width 900 the step is
        // 112 and the last ridge point is x = 896.
        hills.lineTo(size.width(), size.height());
        painter.setBrush(range == 0 ? ground.lighter(130) : ground);
        painter.drawPath(hills);
    }
    QFont font = painter.font();
    font.setPixelSize(size.height() / 12);
    font.setBold(true);
    painter.setFont(font);
    // Text needs a pen, which was switched off above to keep outlines off the shapes.
    painter.setPen(Qt::white);
    painter.drawText(image.rect().adjusted(12, 8, -12, -8), Qt::AlignLeft | Qt::AlignTop, title);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 88);
    return jpeg;
}

} // namespace

// New pictures belong at the end, each with its own name and an article that posts it, since the
// check expects exactly one good copy per name.
QList<SampleFile> files() {
    return {
        {QStringLiteral("sunrise.jpg"), drawPicture(QStringLiteral("Sunrise"), QColor(0xf0, 0x90, 0x50),
                                                    QColor(0x2f, 0x6b, 0x3a), false, {640, 420})},
        {QStringLiteral("meadow.jpg"), drawPicture(QStringLiteral("Meadow"), QColor(0x6a, 0xaa, 0xe8),
                                                   QColor(0x4c, 0x9a, 0x2a), false, {600, 400})},
        {QStringLiteral("mountains.jpg"), drawPicture(QStringLiteral("Mountains"), QColor(0x5b, 0x8f, 0xd0),
                                                      QColor(0x55, 0x5f, 0x6a), false, {1280, 800})},
        {QStringLiteral("lake.jpg"), drawPicture(QStringLiteral("Lake"), QColor(0x7d, 0xb8, 0xd8),
                                                 QColor(0x1f, 0x5e, 0x7a), false, {900, 600})},
        {QStringLiteral("comet.jpg"), drawPicture(QStringLiteral("Comet"), QColor(0x20, 0x30, 0x70),
                                                  QColor(0x10, 0x18, 0x20), true, {700, 460})},
        {QStringLiteral("aurora.jpg"), drawPicture(QStringLiteral("Aurora"), QColor(0x2a, 0x90, 0x70),
                                                   QColor(0x14, 0x20, 0x2a), true, {800, 520})},
    };
}

QList<Article> articles() {
    const QList<SampleFile> f = files();
    const QByteArray landscapes = kLandscapes.toUtf8();
    const QByteArray skies = kSkies.toUtf8();
    QList<Article> posts;
    posts.append({landscapes,
                  "Welcome to the Grabwell demo",
                  "This group holds a few generated pictures, posted the ways news posters do.\n"
                  "Press Scan and watch them arrive.\n",
                  {}});
    posts.append({landscapes, "Sunrise over the hills - sunrise.jpg",
                  SampleEncoders::uuencode(f[0].bytes, "sunrise.jpg")});
    // The body is bare Base64, so the file name and encoding travel in the extra headers.
    posts.append({landscapes,
                  "A meadow in May",
                  SampleEncoders::base64(f[1].bytes),
                  {"MIME-Version: 1.0", "Content-Type: image/jpeg; name=\"meadow.jpg\"",
                   "Content-Transfer-Encoding: base64"}});
    // The part count 3 is repeated in the "/3" of the subjects; change both together.
    const QList<QByteArray> mountains = SampleEncoders::yencParts(f[2].bytes, "mountains.jpg", 3);
    for (int i = 0; i < mountains.size(); ++i)
        posts.append({landscapes,
                      "Big mountains \"mountains.jpg\" yEnc (" + QByteArray::number(i + 1) + "/3)",
                      mountains[i]});
    // The lake's parts arrive out of order.
    const QList<QByteArray> lake = SampleEncoders::uuencodeParts(f[3].bytes, "lake.jpg", 2);
    posts.append({landscapes, "lake.jpg (2/2)", lake[1]});
    posts.append({landscapes, "Re: Welcome to the Grabwell demo", "Thanks, the pictures look lovely.\n"});
    posts.append({landscapes, "lake.jpg (1/2)", lake[0]});

    posts.append(
        {skies, "Tonight's comet \"comet.jpg\" yEnc (1/1)", SampleEncoders::yenc(f[4].bytes, "comet.jpg")});
    posts.append({skies, "Clear skies tonight?", "Anyone out with a telescope?\n"});
    // Sent to both groups: saved once, then skipped as a file already there.
    posts.append({skies + "," + landscapes, "Aurora - aurora.jpg",
                  SampleEncoders::uuencode(f[5].bytes, "aurora.jpg")});
    return posts;
}

} // namespace DemoCorpus
