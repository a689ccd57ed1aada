#ifndef KESTRELPIX_CAPTURE_MARKS_H
#define KESTRELPIX_CAPTURE_MARKS_H

// What the user puts on the photograph before it leaves the machine, and how
// it is painted: on the overlay in logical pixels, and burnt into the
// delivered image in its device pixels. Both go through one drawing routine,
// so what the overlay shows of a mark is what the image gets.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QVector>

#include <array>

class QPainter;

struct Mark
{
    // Redact hides what lies under it: an opaque box of one colour, whole
    // device pixels, no smoothing at its edges that could carry anything of
    // the photograph. Rectangle is an outline inside its box; Arrow points
    // from its first point to its second; Pen and Highlighter follow their
    // points, the highlighter translucent; Text is one line whose top-left
    // lies at its point.
    enum Kind { Redact, Rectangle, Arrow, Pen, Highlighter, Text };
    Kind kind = Redact;
    // Redact and Rectangle: in the overlay's logical pixels, inclusive as QRect is.
    QRect box;
    QColor color = Qt::black;
    // The stroke's width in logical pixels; the text's size follows it.
    int width = 3;
    // Arrow, Pen, Highlighter and Text: logical pixels, each standing for its centre.
    QVector<QPoint> points = {};
    QString text = {};

    bool operator==(const Mark &o) const
    {
        return kind == o.kind && box == o.box && color == o.color && width == o.width && points == o.points
               && text == o.text;
    }
    bool operator!=(const Mark &o) const { return !(*this == o); }
};

namespace Marks {

// The colours offered on the keys 1 to 6, the first the one a capture starts with.
constexpr int ColorCount = 6;
const std::array<QColor, ColorCount> &colors();
// The stroke widths offered, thinnest first, odd so that a straight stroke
// through pixel centres covers whole pixels; a capture starts with the second.
constexpr std::array<int, 5> Widths{1, 3, 5, 9, 15};
// The most characters a text mark holds (one beyond the 16-bit range counts
// once). One line of them at the smallest size is wider than any screen, and
// measuring and painting the text, done at every key, stays as cheap as it is
// for a short one; typing beyond it types nothing.
constexpr int MaxTextLength = 500;
// How opaque a highlighter's colour is laid over the photograph.
constexpr int HighlighterAlpha = 96;

// The overlay's logical pixels a mark can change.
QRect extent(const Mark &mark);
// Where painting `after` in place of `before` can change a pixel, in logical
// pixels: for a stroke that only grew, its new end.
QRegion changedArea(const Mark &before, const Mark &after);

// The mark moved by `offset` logical pixels.
Mark moved(const Mark &mark, const QPoint &offset);

// The font of a text mark, at its size in logical pixels.
QFont textFont(const Mark &mark);
// Where a caret after the text being typed would stand, in logical pixels.
QRect caret(const Mark &mark);

// Paints the marks, in order, with `painter` in the overlay's logical pixels
// over a photograph shown at `ratio` device pixels per logical one.
void paint(QPainter &painter, const QVector<Mark> &marks, qreal ratio);

// The part `deviceRegion` of the photograph (in its device pixels) with the
// marks burnt in; marks beyond it are cut off. Without marks it is the crop
// itself, untouched.
QImage burnIn(const QImage &photograph, const QRect &deviceRegion, const QVector<Mark> &marks);

} // namespace Marks

#endif
