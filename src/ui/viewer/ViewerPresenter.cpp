#include "ui/viewer/ViewerPresenter.h"

#include "core/AppContext.h"
#include "core/ErrorReport.h"
#include "core/SettingsStore.h"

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

ViewerPresenter::ViewerPresenter(AppContext& context, ViewerView& view)
    : m_context(context)
    , m_view(view) {}

QSize ViewerPresenter::pictureBox() const {
    const QSizeF frame = m_view.rightFrameSize();
    return QSize(std::max(1, int(std::floor(frame.width()))), std::max(1, int(std::floor(frame.height()))));
}

void ViewerPresenter::Size_Picture() {
    trapErrors(m_context.messages, QStringLiteral("Size_Picture"), [&] {
        const PictureFit fit = fitPicture(m_pictureSize, m_view.rightFrameSize());
        m_view.setPictureGeometry(fit.geometry, fit.stretch);
        // A frame grown past the picture as it was read: read again to fit,
        // unless another file is on its way.
        const QSize box = pictureBox();
        const QSize wanted = PictureCheck::fitted(m_pictureSize.toSize(), box);
        if (!m_shownPath.isEmpty() && m_shownSerial == m_viewerSerial && m_pictures.idle() &&
            box.boundedTo(m_shownBox) != box && wanted.boundedTo(m_shownRead) != wanted) {
            read(m_shownPath);
            m_rereadSerial = m_viewerSerial;
        }
    });
}

void ViewerPresenter::read(const QString& path) {
    m_readBox = pictureBox();
    m_pictures.request(++m_viewerSerial, path, m_readBox);
}

// Signs are shown at once. A saved picture is read off the window's thread
// and shown when it is ready, the one on show staying until then; of files
// saved faster than they are read only the newest is shown.
void ViewerPresenter::ShowLastFile(Shown shown, const QString& path) {
    try {
        if (shown == Shown::Picture) {
            read(path);
            return;
        }
        m_signSerial = ++m_viewerSerial;
        const QImage& sign = shown == Shown::Movie ? ViewerSign::movie() : ViewerSign::part();
        if (sign.cacheKey() == m_picKey)
            return; // on show and placed already: nothing to repaint for every part
        m_view.setPictureVisible(false);
        showSign(sign);
        if (m_context.AppSettings.ShowPics) {
            Size_Picture();
            m_view.setPictureVisible(true);
        }
    } catch (...) {
        showBrokenSign();
    }
}

// A picture that cannot be shown here gets the broken sign; the picture
// check has removed it when it is malformed.
void ViewerPresenter::pictureRead(const PictureLoader::Shown& shown) {
    if (shown.serial <= m_signSerial)
        return; // a sign or a clearing came after it
    if (shown.serial == m_rereadSerial && !shown.file.picture)
        return; // gone since it was shown: it stays as it was
    try {
        if (!shown.file.picture)
            throw std::runtime_error("not a picture");
        m_view.setPictureVisible(false);
        setPic(shown.image);
        m_pictureSize = shown.naturalSize;
        m_shownPath = shown.file.path;
        m_shownRead = shown.image.size();
        m_shownSerial = shown.serial;
        m_shownBox = m_readBox; // the newest request's, when it is this one
        if (m_context.AppSettings.ShowPics) {
            Size_Picture();
            m_view.setPictureVisible(true);
        }
    } catch (...) {
        showBrokenSign();
    }
}

void ViewerPresenter::setPic(const QImage& image) {
    m_view.setPicture(image);
    m_picKey = image.cacheKey();
    m_shownPath.clear();
}

void ViewerPresenter::showSign(const QImage& sign) {
    setPic(sign);
    m_pictureSize = sign.size();
}

// Shown whatever ShowPics says.
void ViewerPresenter::showBrokenSign() {
    showSign(ViewerSign::broken());
    Size_Picture();
    m_view.setPictureVisible(true);
}

void ViewerPresenter::UpdateImageMenu() {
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

void ViewerPresenter::mnuPicsOn_Click() {
    trapErrors(m_context.messages, QStringLiteral("mnuPicsOn_Click"), [&] {
        const bool on = !m_context.AppSettings.ShowPics;
        m_context.AppSettings.ShowPics = on;
        UpdateImageMenu();
        m_context.store.write(SettingsKey::ShowPics, on ? QStringLiteral("Yes") : QStringLiteral("No"));
    });
}
