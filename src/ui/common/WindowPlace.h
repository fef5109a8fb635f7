#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

class QWidget;

// Moves a window to the centre of the screen it is on (the primary screen
// before it is shown), as the windows that open centred on the screen want.
void centreOnScreen(QWidget* window);

// Moves a dialog to the centre of the window that opened it, as far as the
// screen lets it: kept on that window's screen, its top left corner first
// when it is larger than the screen. Without an opener on show, centred on
// the screen.
void placeOver(QWidget* dialog, const QWidget* opener);

// Where a window whose outer rectangle would be `frame` goes to lie within
// `area`: moved in from the right and bottom edges, then from the left and top.
QPoint keptWithin(const QRect& frame, const QRect& area);

// The least outer width of a window whose title bar is to show the whole
// title: its text in the title font, with room for the icon and the buttons.
int widthForTitle(const QString& title);

// The least width of a window's title area that must show on one screen for
// a stored place to be kept: enough to grab it and move it.
inline constexpr int kTitleVisibleWidth = 100;

// Where a window whose outer rectangle would be `frame` goes: there, when its
// title area (the top titleHeight pixels of the frame, whole in height) shows
// at least kTitleVisibleWidth pixels wide on one of the screens; otherwise
// centred on the first screen (the primary one).
QPoint keptOnAScreen(const QRect& frame, const QList<QRect>& screens, int titleHeight);
// The same for the screens that exist now (their available areas).
QPoint keptOnAScreen(const QRect& frame, int titleHeight);
