#ifndef KESTRELPIX_CAPTURE_DESKIMAGE_H
#define KESTRELPIX_CAPTURE_DESKIMAGE_H

// The picture of a region of a desk of several screens, put together from
// one photograph per screen. Desk coordinates are the toolkit's logical
// pixels with the desk's top-left at (0, 0); a screen lies at its area there
// and its photograph holds its device pixels (the photograph's ratio).

#include <QImage>
#include <QRect>
#include <QVector>

namespace DeskImage {

struct Screen
{
    // Where the screen lies on the desk, in logical pixels.
    QRect area;
    // The screen's device pixels; devicePixelRatio() is its scale.
    QImage photograph;
};

// The scale a region is delivered at: the largest among the screens it
// touches, 1 where it touches none.
qreal scaleOf(const QVector<Screen> &screens, const QRect &region);

// The index of the one screen that holds all of `region`, or -1.
int screenHolding(const QVector<Screen> &screens, const QRect &region);

// The region at scaleOf(): each screen's part of it taken from its
// photograph (exactly, where the screen has that scale; enlarged from a lower
// one, each pixel repeated where the ratio of the scales is whole, smoothly
// where it is not), black where no screen is. Its devicePixelRatio is the scale.
QImage compose(const QVector<Screen> &screens, const QRect &region);

} // namespace DeskImage

#endif
