#ifndef KESTRELPIX_CAPTURE_LOUPE_H
#define KESTRELPIX_CAPTURE_LOUPE_H

// The magnifier of the overlay: the photograph's pixels around the pointer,
// eight times as large, the one under the pointer framed, with its
// coordinates below. Where it goes and what it shows are pure arithmetic
// on the photograph, so that they can be checked pixel by pixel.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QImage;
class QPainter;
class QPalette;
class QFont;

namespace Loupe {

// Each photographed pixel becomes a square this many logical pixels wide.
constexpr int Zoom = 8;
// Pixels shown across, an odd number so that one lies in the middle.
constexpr int Span = 15;
// The magnified picture's edge, in logical pixels (120).
constexpr int Edge = Zoom * Span;
// Between the pointer and the loupe.
constexpr int Offset = 24;

// The loupe's box for the pointer at `pointer` on an overlay of `overlay`
// (logical pixels), with a coordinates line `labelHeight` high under the
// picture: below and right of the pointer, flipped to the other side
// where the overlay ends. It never holds the pointer on an overlay with
// room for it on one side of the pointer (any screen has).
QRect place(const QPoint &pointer, const QSize &overlay, int labelHeight);

// The coordinates line: the photograph's pixel, as delivered.
QString coordinates(const QPoint &pixel);

// Paints the loupe into `box` (as place() gave it): the photograph's pixels
// around `pixel`, the middle one framed, and its coordinates below in `font`
// with the overlay's box colours. `pixels` is a piece of the photograph
// (device pixels) whose top-left pixel is the photograph's `pixelsAt`;
// what it lacks shows as the box's fill.
void paint(QPainter &painter, const QRect &box, const QImage &pixels, const QPoint &pixelsAt, const QPoint &pixel,
           const QPalette &palette, const QFont &font);

} // namespace Loupe

#endif
