/*
 * Paints the picture in layers, back to front: frame, sun, hills, then the line and hook. All
 * measures are fractions of side, so the drawing scales as a whole.
 */
#include "ui/common/Logo.h"

#include <QPainter>
#include <QPainterPath>

QPixmap drawLogo(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // With side 100 the frame runs from 12 to 88 across and from 28 to 88 down.
    const QRectF frame(side * 0.12, side * 0.28, side * 0.76, side * 0.6);
    painter.setPen(QPen(QColor(0x33, 0x33, 0x33), side / 24.0));
    painter.setBrush(QColor(0xdd, 0xee, 0xff));
    painter.drawRect(frame);
    painter.setBrush(QColor(0xf5, 0xb0, 0x2e));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(frame.right() - side * 0.16, frame.top() + side * 0.14), side * 0.07,
                        side * 0.07);
    QPainterPath hills;
    hills.moveTo(frame.left(), frame.bottom());
    hills.lineTo(frame.left() + frame.width() * 0.35, frame.top() + frame.height() * 0.4);
    hills.lineTo(frame.left() + frame.width() * 0.6, frame.bottom() - frame.height() * 0.25);
    hills.lineTo(frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.55);
    hills.lineTo(frame.right(), frame.bottom());
    hills.closeSubpath();
    painter.setBrush(QColor(0x3c, 0x8d, 0x4f));
    painter.drawPath(hills);
    painter.setPen(QPen(QColor(0x33, 0x33, 0x33), side / 16.0, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(side * 0.5, side * 0.04), QPointF(side * 0.5, side * 0.2));
    // Angles are in sixteenths of a degree: from 180 degrees, a further 180 counterclockwise draws
    // the lower half of the ellipse, the bend of the hook.
    painter.drawArc(QRectF(side * 0.38, side * 0.14, side * 0.24, side * 0.2), 180 * 16, 180 * 16);
    return pixmap;
}
