#include "ui/common/WindowPlace.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void centreOnScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

int widthForTitle(const QString& title) {
    // Window managers draw titles in their own font, often bold and larger
    // than the program's; the system title font, bold, stands in for it.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const int iconAndButtons = 4 * QFontMetrics(font).height() + 40;
    return QFontMetrics(font).horizontalAdvance(title) + iconAndButtons;
}

QPoint keptOnAScreen(const QRect& frame, const QList<QRect>& screens, int titleHeight) {
    if (screens.isEmpty())
        return frame.topLeft();
    const QRect title(frame.topLeft(), QSize(frame.width(), titleHeight));
    for (const QRect& screen : screens) {
        const QRect shown = title.intersected(screen);
        if (shown.width() >= kTitleVisibleWidth && shown.height() == titleHeight)
            return frame.topLeft();
    }
    QRect centred = frame;
    centred.moveCenter(screens.first().center());
    // A window taller or wider than the screen keeps its title on it.
    centred.moveTop(std::max(centred.top(), screens.first().top()));
    centred.moveLeft(std::max(centred.left(), screens.first().left()));
    return centred.topLeft();
}

QPoint keptOnAScreen(const QRect& frame, int titleHeight) {
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            screens.append(screen->availableGeometry());
    return keptOnAScreen(frame, screens, titleHeight);
}
