/*
 * Works out where windows go and moves them there. centreOnScreen and placeOver take the outer
 * frame, centre it and push it back inside the available area with keptWithin; keptOnAScreen
 * judges a place by how much of the title area shows. The arithmetic is kept apart from the
 * widgets, in functions that take only rectangles and numbers.
 */
#include "ui/common/WindowPlace.h"

#include "ui/common/Twips.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
// The outer rectangle of a window, title bar included even before it is shown.
QRect outerFrame(const QWidget* window) {
    QRect frame = window->frameGeometry();
    // Equal sizes mean that no decoration is counted yet. The top then goes up by 405 / 15 = 27
    // pixels, which also makes the frame 27 pixels taller.
    if (frame.size() == window->size())
        frame.setTop(frame.top() - Twips::px(Twips::kTitleHeight));
    return frame;
}
} // namespace

QPoint keptWithin(const QRect& frame, const QRect& area) {
    QRect kept = frame;
    kept.moveRight(std::min(kept.right(), area.right()));
    kept.moveBottom(std::min(kept.bottom(), area.bottom()));
    // Left and top come last so that they win when the frame is too large: 1000 wide at x 100 in
    // an area 800 wide from 0, it is first moved to -200, then to 0.
    kept.moveLeft(std::max(kept.left(), area.left()));
    kept.moveTop(std::max(kept.top(), area.top()));
    return kept.topLeft();
}

void placeOver(QWidget* dialog, const QWidget* opener) {
    if (!opener || !opener->isVisible() || !opener->screen()) {
        centreOnScreen(dialog);
        return;
    }
    QRect frame = outerFrame(dialog);
    frame.moveCenter(opener->frameGeometry().center());
    dialog->move(keptWithin(frame, opener->screen()->availableGeometry()));
}

void centreOnScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = outerFrame(window);
    frame.moveCenter(screen->availableGeometry().center());
    window->move(keptWithin(frame, screen->availableGeometry()));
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
        // The parts on two screens are not added up: 60 pixels on each is too little.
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
    // Goes first because the fallback centres on the first entry; the loop below skips it so that
    // it is not listed twice.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            screens.append(screen->availableGeometry());
    return keptOnAScreen(frame, screens, titleHeight);
}
