#pragma once

#include <QRect>
#include <QtMath>

// Window places and sizes are given in twips (1/1440 inch); at 96 dpi a logical
// pixel is 15 twips.
namespace Twips {
inline constexpr int kPerPixel = 15;

inline int px(int twips)
{
    return qRound(twips / double(kPerPixel));
}

inline int fromPx(int pixels)
{
    return pixels * kPerPixel;
}

inline QRect rect(int left, int top, int width, int height)
{
    return {px(left), px(top), px(width), px(height)};
}
} // namespace Twips
