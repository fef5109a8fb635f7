#pragma once

#include <QRect>
#include <QSize>
#include <QtMath>

#include <algorithm>

// Window places and sizes are given in twips (1/1440 inch); at 96 dpi a logical
// pixel is 15 twips.
namespace Twips {
inline constexpr int kPerPixel = 15;

inline int px(int twips) {
    return qRound(twips / double(kPerPixel));
}

inline int fromPx(int pixels) {
    return pixels * kPerPixel;
}

// What a decorated window at 96 dpi adds around its client area: the outer
// sizes that window layouts are given in include it.
inline constexpr int kBorderWidth = 120;
inline constexpr int kTitleHeight = 405;
inline constexpr int kMenuHeight = 285;

// The client size of a window without a menu bar whose outer size is given.
inline QSize clientSize(int outerWidth, int outerHeight) {
    return {px(outerWidth - kBorderWidth), px(outerHeight - kTitleHeight)};
}

// The client size for a window of the given outer size that must also hold
// controls reaching to contentRight x contentBottom, with a margin past them:
// some layouts were drawn for a thinner title bar than today's.
inline QSize clientToHold(int outerWidth, int outerHeight, int contentRight, int contentBottom, int margin) {
    const QSize client = clientSize(outerWidth, outerHeight);
    return {std::max(client.width(), px(contentRight + margin)),
            std::max(client.height(), px(contentBottom + margin))};
}

inline QRect rect(int left, int top, int width, int height) {
    return {px(left), px(top), px(width), px(height)};
}
} // namespace Twips
