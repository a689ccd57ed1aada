#ifndef KESTRELPIX_CAPTURE_MARKS_H
#define KESTRELPIX_CAPTURE_MARKS_H

// What the user puts on the photograph before it leaves the machine, and how
// it is painted: on the overlay in logical pixels, and burnt into the
// delivered image in its device pixels.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QVector>

class QPainter;

struct Mark
{
    // Redact hides what lies under it: an opaque box of one colour, whole
    // device pixels, no smoothing at its edges that could carry anything of
    // the photograph.
    enum Kind { Redact };
    Kind kind = Redact;
    // In the overlay's logical pixels, inclusive as QRect is.
    QRect box;
    QColor color = Qt::black;

    bool operator==(const Mark &o) const { return kind == o.kind && box == o.box && color == o.color; }
    bool operator!=(const Mark &o) const { return !(*this == o); }
};

namespace Marks {

// The overlay's logical pixels a mark can change.
QRect extent(const Mark &mark);

// Paints the marks, in order, with `painter` in the overlay's logical pixels
// over a photograph shown at `ratio` device pixels per logical one.
void paint(QPainter &painter, const QVector<Mark> &marks, qreal ratio);

// The part `deviceRegion` of the photograph (in its device pixels) with the
// marks burnt in; marks beyond it are cut off. Without marks it is the crop
// itself, untouched.
QImage burnIn(const QImage &photograph, const QRect &deviceRegion, const QVector<Mark> &marks);

} // namespace Marks

#endif
