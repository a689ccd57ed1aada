#include "capture/selectiongeometry.h"

#include <QtGlobal>

#include <cmath>
#include <utility>

namespace SelectionGeometry {

QPoint clampPoint(const QPoint &p, const QRect &r)
{
    const int x = p.x() < r.left() ? r.left() : qMin(p.x(), r.right());
    const int y = p.y() < r.top() ? r.top() : qMin(p.y(), r.bottom());
    return QPoint(x, y);
}

std::array<QRect, GripCount> gripRects(const QRect &region, int gripSize)
{
    const int sl = region.left(), st = region.top(), sr = region.right(), sb = region.bottom();
    const int sw = region.width(), sh = region.height();
    const int half = gripSize / 2;

    std::array<QRect, GripCount> grips;
    grips.fill(QRect(0, 0, gripSize, gripSize));
    grips[TopLeft].moveTopLeft(QPoint(sl, st));
    grips[TopRight].moveTopRight(QPoint(sr, st));
    grips[BottomLeft].moveBottomLeft(QPoint(sl, sb));
    grips[BottomRight].moveBottomRight(QPoint(sr, sb));
    grips[Left].moveTopLeft(QPoint(sl, st + sh / 2 - half));
    grips[Top].moveTopLeft(QPoint(sl + sw / 2 - half, st));
    grips[Right].moveTopRight(QPoint(sr, st + sh / 2 - half));
    grips[Bottom].moveBottomLeft(QPoint(sl + sw / 2 - half, sb));
    return grips;
}

Qt::CursorShape gripCursor(Grip grip)
{
    switch (grip) {
    case TopLeft:
    case BottomRight:
        return Qt::SizeFDiagCursor;
    case TopRight:
    case BottomLeft:
        return Qt::SizeBDiagCursor;
    case Left:
    case Right:
        return Qt::SizeHorCursor;
    case Top:
    case Bottom:
        return Qt::SizeVerCursor;
    }
    return Qt::ArrowCursor;
}

QRect drawnRegion(const QPoint &pressPoint, const QPoint &pointer, const QRect &overlay)
{
    const QPoint q = clampPoint(pointer, overlay);
    return QRect(QPoint(qMin(pressPoint.x(), q.x()), qMin(pressPoint.y(), q.y())),
                 QPoint(qMax(pressPoint.x(), q.x()), qMax(pressPoint.y(), q.y())));
}

std::optional<QRect> movedRegion(const QRect &pressRegion, const QPoint &travel, const QSize &overlay)
{
    // Where the top-left corner may go so that the whole region stays on the overlay.
    // A right press during a drag leaves nothing to move; a null rectangle
    // shifted would still be "no region", but one that no longer compares
    // equal to QRect() when it is reported.
    if (pressRegion.isNull())
        return std::nullopt;
    const QRect allowed(QPoint(0, 0),
                        QPoint(overlay.width() - pressRegion.width(), overlay.height() - pressRegion.height()));
    if (!allowed.isValid())
        return std::nullopt;
    QRect moved = pressRegion;
    moved.moveTopLeft(clampPoint(pressRegion.topLeft() + travel, allowed));
    return moved;
}

QRect resizedRegion(const QRect &pressRegion, Grip grip, const QPoint &travel, const QRect &overlay)
{
    QRect r = pressRegion;
    if (grip == TopLeft || grip == Top || grip == TopRight)
        r.setTop(r.top() + travel.y());
    if (grip == TopLeft || grip == Left || grip == BottomLeft)
        r.setLeft(r.left() + travel.x());
    if (grip == BottomLeft || grip == Bottom || grip == BottomRight)
        r.setBottom(r.bottom() + travel.y());
    if (grip == TopRight || grip == Right || grip == BottomRight)
        r.setRight(r.right() + travel.x());

    const QPoint topLeft = clampPoint(r.topLeft(), overlay);
    const QPoint bottomRight = clampPoint(r.bottomRight(), overlay);
    int left = topLeft.x(), top = topLeft.y(), right = bottomRight.x(), bottom = bottomRight.y();
    // Corners are compared, not widths: an edge dragged onto the pixel just
    // past the opposite one swaps with it and leaves a region 2 pixels wide.
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect fittedRegion(const QRect &region, const QRect &overlay)
{
    if (region.isNull())
        return region;
    const QRect fitted(clampPoint(region.topLeft(), overlay), clampPoint(region.bottomRight(), overlay));
    if (fitted.width() <= 1 || fitted.height() <= 1)
        return QRect();
    return fitted;
}

QRect devicePixels(const QRect &region, qreal ratio)
{
    if (region.isNull())
        return region;
    // The region covers the area from its left edge to just past its right
    // pixel; the device pixels are those whose centres fall in that span.
    const auto first = [ratio](int edge) { return int(std::ceil(edge * ratio - 0.5)); };
    return QRect(QPoint(first(region.left()), first(region.top())),
                 QPoint(first(region.right() + 1) - 1, first(region.bottom() + 1) - 1));
}

LabelPlacement placeLabel(const QRect &region, const QRect &measured, const QSize &overlay, int gripSize)
{
    const int sl = region.left(), st = region.top(), sr = region.right(), sb = region.bottom();
    const int sw = region.width(), sh = region.height();
    const int tw = measured.width(), th = measured.height();
    const int W = overlay.width(), H = overlay.height();
    const int g = gripSize;

    LabelPlacement place{6, measured.adjusted(-4, 0, 0, 0), measured};
    if (tw < sw - 2 * g && th < sh - 2 * g && sw > 100 && sh > 100) {
        place.rule = 1;
        place.box.moveCenter(region.center());
        place.text.moveCenter(region.center());
    } else if (st - 3 > th && sl + tw < W - 1) {
        place.rule = 2;
        place.box.moveBottomLeft(QPoint(sl, st - 3));
        place.text.moveBottomLeft(QPoint(sl + 2, st - 3));
    } else if (sl - 3 > tw) {
        place.rule = 3;
        place.box.moveTopRight(QPoint(sl - 3, st));
        place.text.moveTopRight(QPoint(sl - 5, st));
    } else if (sb + th + 3 < H - 1 && sr > tw) {
        place.rule = 4;
        place.box.moveTopRight(QPoint(sr, sb + 3));
        place.text.moveTopRight(QPoint(sr - 2, sb + 3));
    } else if (sr + tw + 3 < W) {
        place.rule = 5;
        place.box.moveBottomLeft(QPoint(sr + 3, sb));
        place.text.moveBottomLeft(QPoint(sr + 5, sb));
    }
    return place;
}

QRect placeToolbar(const QRect &region, const QSize &size, const QSize &overlay, const QRegion &avoid, int gripSize)
{
    // Far enough off the region that its frame and grips stay clear to grab.
    constexpr int gap = 6;
    const QRect on(QPoint(0, 0), overlay);
    const auto slideX = [&](int x) { return qMax(0, qMin(x, overlay.width() - size.width())); };
    const auto slideY = [&](int y) { return qMax(0, qMin(y, overlay.height() - size.height())); };
    const QRect candidates[] = {
        QRect(QPoint(slideX(region.left()), region.bottom() + 1 + gap), size),
        QRect(QPoint(slideX(region.left()), region.top() - gap - size.height()), size),
        QRect(QPoint(region.right() + 1 + gap, slideY(region.top())), size),
        QRect(QPoint(region.left() - gap - size.width(), slideY(region.top())), size),
        // The same sides from the other end, where the label or the help box
        // takes the first place: a bar over the photograph the user chose
        // would hide part of it.
        QRect(QPoint(slideX(region.right() + 1 - size.width()), region.bottom() + 1 + gap), size),
        QRect(QPoint(slideX(region.right() + 1 - size.width()), region.top() - gap - size.height()), size),
        QRect(QPoint(region.right() + 1 + gap, slideY(region.bottom() + 1 - size.height())), size),
        QRect(QPoint(region.left() - gap - size.width(), slideY(region.bottom() + 1 - size.height())), size),
    };
    for (const QRect &candidate : candidates) {
        if (on.contains(candidate) && !candidate.intersects(region.adjusted(-gap, -gap, gap, gap))
            && !avoid.intersects(candidate))
            return candidate;
    }
    // Inside, clear of the frame and the grips: over the photograph the user
    // chose, but only where the region is large enough that it hides nothing
    // the overlay needs.
    const int in = gripSize + 2;
    const QRect inside(QPoint(region.left() + in, region.bottom() - in - size.height() + 1), size);
    if (region.adjusted(in, in, -in, -in).contains(inside) && !avoid.intersects(inside))
        return inside;
    return QRect();
}

} // namespace SelectionGeometry
