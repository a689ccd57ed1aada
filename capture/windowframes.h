#ifndef KESTRELPIX_CAPTURE_WINDOWFRAMES_H
#define KESTRELPIX_CAPTURE_WINDOWFRAMES_H

// The arithmetic behind the window under the pointer, apart from the
// desktops it is read from: what the window manager's numbers make of a
// window's frame, how the desk's native pixels become the toolkit's logical
// ones, and which window the user points at.

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QVector>

#include <optional>

namespace WindowFrames {

// A border around a rectangle, in the order the window manager hints give
// it: left, right, top, bottom.
struct Extents
{
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// A client window of `client` (root coordinates) as the user sees it: the
// window manager's frame (`frame`, title bar and border) around it, less the
// invisible shadow that a window drawing its own decorations paints inside
// itself (`shadow`). Negative values count as none.
QRect frameOf(const QRect &client, const Extents &frame, const Extents &shadow);

// The extents a four-cardinal hint carries; none when it has fewer values.
std::optional<Extents> extentsFrom(const QVector<quint32> &values);

// A screen as the toolkit places it: its logical geometry and how many
// device pixels make a logical one there. Its native geometry starts at the
// same point and is `ratio` times as large.
struct ScreenPlacement
{
    QRect logical;
    qreal ratio = 1;
};

// A rectangle in the display server's native pixels in the toolkit's logical
// ones: measured on the screen that holds its centre (or, off every screen,
// the first one), the logical pixels that touch it. Unchanged without screens.
QRect logicalFrom(const QRect &native, const QVector<ScreenPlacement> &screens);

// The first of `frames` (top-most first) that holds `point`.
std::optional<QRect> windowAt(const QVector<QRect> &frames, const QPoint &point);

} // namespace WindowFrames

#endif
