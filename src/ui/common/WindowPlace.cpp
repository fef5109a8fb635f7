#include "ui/common/WindowPlace.h"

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
