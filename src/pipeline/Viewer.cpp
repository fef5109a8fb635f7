#include "pipeline/BinaryPipeline.h"

#include "core/AppContext.h"
#include "core/ErrorReport.h"
#include "core/SettingsStore.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr int kSignSize = 32;

// The sixteen colours of the classic display palette.
QList<QRgb> sixteenColours() {
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

template <typename Draw> QImage drawSign(Draw&& draw) {
    QImage canvas(kSignSize, kSignSize, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing, false);
        draw(p);
    }
    return canvas.convertToFormat(QImage::Format_Indexed8, sixteenColours(),
                                  Qt::ThresholdDither | Qt::AvoidDither);
}

} // namespace

// Drawn once: a part's sign is shown for every part saved.
namespace ViewerSign {

QImage part() {
    static const QImage sign = drawSign([](QPainter& p) {
        // A square body with a knob on top and on the right, a socket on the left.
        QPainterPath piece;
        piece.addRect(6, 10, 18, 18);
        QPainterPath knobs;
        knobs.addEllipse(QPointF(15, 8), 4.5, 4.5);
        knobs.addEllipse(QPointF(26, 19), 4.5, 4.5);
        QPainterPath socket;
        socket.addEllipse(QPointF(6, 19), 4, 4);
        piece = piece.united(knobs).subtracted(socket);
        p.setPen(QPen(QColor(0, 0, 0), 1));
        p.setBrush(QColor(0, 128, 0));
        p.drawPath(piece);
    });
    return sign;
}

QImage movie() {
    static const QImage sign = drawSign([](QPainter& p) {
        p.setPen(QPen(QColor(0, 0, 0), 1));
        // Two film reels on top, each with a hub.
        p.setBrush(QColor(128, 128, 128));
        p.drawEllipse(QPointF(9, 8), 6, 6);
        p.drawEllipse(QPointF(21, 8), 6, 6);
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(QPointF(9, 8), 1.5, 1.5);
        p.drawEllipse(QPointF(21, 8), 1.5, 1.5);
        // The body, the lens and its beam.
        p.setBrush(QColor(0, 0, 128));
        p.drawRect(3, 15, 20, 11);
        p.setBrush(QColor(0, 0, 0));
        p.drawRect(23, 18, 3, 5);
        p.setBrush(QColor(255, 255, 0));
        p.drawPolygon(QPolygon({QPoint(26, 20), QPoint(31, 15), QPoint(31, 26)}));
        // The stand.
        p.drawLine(8, 26, 5, 30);
        p.drawLine(18, 26, 21, 30);
    });
    return sign;
}

QImage broken() {
    static const QImage sign = drawSign([](QPainter& p) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 0, 0), 4));
        p.drawEllipse(QPointF(16, 16), 12.5, 12.5);
        p.drawLine(QPointF(7.5, 7.5), QPointF(24.5, 24.5));
    });
    return sign;
}

} // namespace ViewerSign

PictureFit fitPicture(const QSizeF& natural, const QSizeF& frame) {
    const double fw = frame.width(), fh = frame.height();
    double w = natural.width(), h = natural.height();
    double left = 0, top = 0;
    bool stretch = false;
    if (h > fh) { // too high: cut to the frame's height, keeping the aspect ratio
        w = w - w * (h - fh) / h;
        h = fh;
        stretch = true;
    }
    left = (fw - w) / 2;
    if (w > fw) { // still too wide: cut to the frame's width
        left = 0;
        h = h - h * (w - fw) / w;
        w = fw;
        stretch = true;
    }
    top = h > fh ? 0 : (fh - h) / 2;
    return {QRectF(left, top, w, h), stretch};
}

void BinaryPipeline::Size_Picture() {
    trapErrors(m_context.messages, QStringLiteral("Size_Picture"), [&] {
        const PictureFit fit = fitPicture(m_pictureSize, m_view.rightFrameSize());
        m_view.setPictureGeometry(fit.geometry, fit.stretch);
    });
}

// Signs are shown at once. A saved file is read off the window's thread and
// shown when it is ready, the one on show staying until then; of files saved
// faster than they are read only the newest is shown.
void BinaryPipeline::ShowLastFile(const QString& kind) {
    // A movie is never loaded as a picture (which would find it no picture
    // and remove it), whatever the caller took it for.
    const bool movie =
        kind == QLatin1String("Movie") ||
        (kind == QLatin1String("File") && kindOfFileName(m_decoder.AttachmentPath) == kKindMovie);
    const bool file = kind == QLatin1String("File") && !movie;
    const bool sign = kind == QLatin1String("Part") || movie;
    if (!file && !sign)
        return; // a kind of its own: the picture on show stays
    ++m_viewerSerial;
    if (sign)
        m_signSerial = m_viewerSerial;
    try {
        if (file) {
            // The frame's width is fixed: no fit is ever wider.
            const int width = static_cast<int>(std::ceil(m_view.rightFrameSize().width()));
            m_pictures.request(m_viewerSerial, m_decoder.AttachmentPath, std::max(0, width));
            return;
        }
        const QImage& shown = movie ? ViewerSign::movie() : ViewerSign::part();
        if (shown.cacheKey() == m_picKey)
            return; // on show and placed already: nothing to repaint for every part
        m_view.setPictureVisible(false);
        showSign(shown);
        if (m_context.AppSettings.ShowPics) {
            Size_Picture();
            m_view.setPictureVisible(true);
        }
    } catch (...) {
        showBrokenSign(m_decoder.AttachmentPath);
    }
}

// A saved file that the picture reader finds malformed is removed, whether
// or not it was passed over, unless a file of the same name has taken its
// place; its history stays. A picture that cannot be shown here (too big,
// no reader for its format) gets the broken sign and stays.
void BinaryPipeline::pictureRead(const PictureLoader::Shown& shown,
                                 const QList<PictureLoader::Read>& passedOver) {
    for (const PictureLoader::Read& read : passedOver) {
        if (read.malformed && read.unchanged())
            QFile::remove(read.path);
    }
    if (shown.serial <= m_signSerial) {
        // A sign or a clearing came after it.
        if (shown.file.malformed && shown.file.unchanged())
            QFile::remove(shown.file.path);
        return;
    }
    try {
        if (!shown.file.picture)
            throw std::runtime_error("not a picture");
        m_view.setPictureVisible(false);
        setPic(shown.image);
        m_pictureSize = shown.naturalSize;
        if (m_context.AppSettings.ShowPics) {
            Size_Picture();
            m_view.setPictureVisible(true);
        }
    } catch (...) {
        showBrokenSign(shown.file.malformed && shown.file.unchanged() ? shown.file.path : QString());
    }
}

void BinaryPipeline::setPic(const QImage& image) {
    m_view.setPicture(image);
    m_picKey = image.cacheKey();
}

void BinaryPipeline::showSign(const QImage& sign) {
    setPic(sign);
    m_pictureSize = sign.size();
}

// Shown whatever ShowPics says; path, when not empty, is removed.
void BinaryPipeline::showBrokenSign(const QString& path) {
    showSign(ViewerSign::broken());
    if (!path.isEmpty())
        QFile::remove(path);
    Size_Picture();
    m_view.setPictureVisible(true);
}

void BinaryPipeline::UpdateImageMenu() {
    trapErrors(m_context.messages, QStringLiteral("UpdateImageMenu"), [&] {
        const bool on = m_context.AppSettings.ShowPics;
        m_view.setImageFrameCaption(
            on ? QStringLiteral("Last File Downloaded")
               : QStringLiteral("Last File Downloaded - (the picture viewer is off.)"));
        m_view.setPictureVisible(on);
        m_view.setPicsOnMenu(on ? QStringLiteral("Image Viewer - On") : QStringLiteral("Image Viewer - Off"),
                             on);
        setPic(QImage());
        m_pictureSize = QSizeF();
        m_signSerial = ++m_viewerSerial; // a picture still being read stays away
    });
}

void BinaryPipeline::mnuPicsOn_Click() {
    trapErrors(m_context.messages, QStringLiteral("mnuPicsOn_Click"), [&] {
        const bool on = !m_context.AppSettings.ShowPics;
        m_context.AppSettings.ShowPics = on;
        UpdateImageMenu();
        m_context.store.write(SettingsKey::ShowPics, on ? QStringLiteral("Yes") : QStringLiteral("No"));
    });
}

void BinaryPipeline::LoadPostInfo() {
    trapErrors(m_postMessages, QStringLiteral("LoadPostInfo"), [&] {
        PostInfoView* info = m_view.postInfo();
        if (!info)
            return;
        const ArticleSource& article = m_host.article();
        const QString subject = article.SubjectHeader();
        info->setSubject(subject);
        info->setFrom(article.FromHeader());
        info->setOther(QString());
        if (subject.isEmpty())
            return;
        QString other;
        for (int i = 0; i < article.HeaderCount(); ++i) {
            const QString line = article.HeaderLine(i);
            if (line.startsWith(QLatin1String("Subject")) || line.startsWith(QLatin1String("From")))
                continue;
            other += line + QStringLiteral("\r\n");
        }
        info->setOther(other);
    });
}
