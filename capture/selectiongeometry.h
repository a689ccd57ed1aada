#ifndef KESTRELPIX_CAPTURE_SELECTIONGEOMETRY_H
#define KESTRELPIX_CAPTURE_SELECTIONGEOMETRY_H

// The arithmetic of the selection overlay, kept free of widgets and painters
// so that every rule can be checked to the pixel on its own.
//
// Rectangles follow QRect: inclusive edges, width = right - left + 1, and the
// null rectangle stands for "no region".

#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <Qt>

#include <array>
#include <optional>

namespace SelectionGeometry {

// The grips in hit-test order: corners first, then the edges left, top,
// right, bottom. Where grips overlap, the earlier one wins.
enum Grip { TopLeft, TopRight, BottomLeft, BottomRight, Left, Top, Right, Bottom };
constexpr int GripCount = 8;

// p moved onto r: x below r's left becomes the left, else at most r's right;
// y likewise.
QPoint clampPoint(const QPoint &p, const QRect &r);

// The eight gripSize x gripSize squares for a region, indexed by Grip. They lie
// inside the region along its border and stick out of regions narrower or
// lower than a grip.
std::array<QRect, GripCount> gripRects(const QRect &region, int gripSize);

// The pointer shape that announces what a drag from this grip does.
Qt::CursorShape gripCursor(Grip grip);

// Drawing: the rectangle spanned by the press point and the pointer, the
// pointer first pulled onto the overlay. At least 1 x 1.
QRect drawnRegion(const QPoint &pressPoint, const QPoint &pointer, const QRect &overlay);

// Moving: pressRegion shifted by the pointer's travel, stopped at the overlay's
// edges without shrinking. Nothing when there is no region or when it is
// larger than the overlay; then nothing moves.
std::optional<QRect> movedRegion(const QRect &pressRegion, const QPoint &travel, const QSize &overlay);

// Resizing: the edges that the grip holds follow the pointer's travel, both
// corners are pulled onto the overlay, and edges that crossed are swapped, so
// the rectangle turns over instead of vanishing.
QRect resizedRegion(const QRect &pressRegion, Grip grip, const QPoint &travel, const QRect &overlay);

// A remembered region fitted to a (possibly smaller) overlay: corners pulled
// onto it; null when what is left is 1 pixel or less wide or high.
QRect fittedRegion(const QRect &region, const QRect &overlay);

// The device pixels under a region of logical pixels, at `ratio` device pixels
// per logical pixel: the pixels whose centres lie inside the region's area.
// At ratio 1 that is the region itself; at ratio 2 each logical pixel is 2 x 2.
QRect devicePixels(const QRect &region, qreal ratio);

// Where the size label goes. `measured` is the text's extent as laid out at
// the overlay's top-left corner.
struct LabelPlacement
{
    int rule;           // 1 inside, 2 above, 3 left, 4 below, 5 right, 6 unmoved
    QRect box;          // the framed box
    QRect text;         // where the text is drawn, 2 pixels in from the box's sides
};
LabelPlacement placeLabel(const QRect &region, const QRect &measured, const QSize &overlay, int gripSize);

// Where a bar of `size` goes beside the region: below it, left-aligned, else
// above it, else right of it, top-aligned, else left of it; then the same
// four sides right- or bottom-aligned; each pushed sideways onto the overlay,
// clear of the region and of `avoid` (the label, the help box). Where none of
// those has room, inside the region at its
// bottom-left, clear of its frame, its grips and `avoid`; null where even that
// has no room (the keys still do all the bar does).
QRect placeToolbar(const QRect &region, const QSize &size, const QSize &overlay, const QRegion &avoid, int gripSize);

} // namespace SelectionGeometry

#endif
