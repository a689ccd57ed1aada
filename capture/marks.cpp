#include "capture/marks.h"

#include "capture/selectiongeometry.h"

#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>

#include <cmath>

namespace {

// A point of a mark stands for its pixel; strokes run through the centres.
QPointF deviceCentre(const QPoint &p, qreal ratio)
{
    return QPointF((p.x() + 0.5) * ratio, (p.y() + 0.5) * ratio);
}

// The arrow's head, in logical pixels: long and wide enough to read as a head
// at every width, never longer than the arrow.
qreal headLength(int width)
{
    return 4 * width + 8;
}

qreal headHalfWidth(int width)
{
    return 2 * width + 4;
}

int textPixelSize(int width)
{
    return 12 + 2 * width;
}

// Every stroke: ends cut square, corners pointed, so that a straight stroke
// through pixel centres at an odd width fills whole pixels, and the
// highlighter, filled once as one outline, never darkens where it crosses itself.
QPainterPath strokeOf(const QPainterPath &path, qreal width, Qt::PenCapStyle cap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::MiterJoin);
    // A sharp turn of a freehand stroke is cut off a width from its point, not
    // drawn out into a long spike; right angles keep their square corner.
    stroker.setMiterLimit(1);
    return stroker.createStroke(path);
}

void paintArrow(QPainter &painter, const Mark &mark, const QColor &color, qreal ratio)
{
    const QPointF tail = deviceCentre(mark.points.first(), ratio);
    const QPointF head = deviceCentre(mark.points.last(), ratio);
    const QLineF line(tail, head);
    if (line.length() < 0.5)
        return;
    const qreal length = qMin(line.length(), headLength(mark.width) * ratio);
    const qreal half = length * headHalfWidth(mark.width) / headLength(mark.width);
    const QPointF along = (head - tail) / line.length();
    const QPointF across(-along.y(), along.x());
    const QPointF base = head - along * length;
    // The shaft ends inside the head, where the head is wider than the shaft,
    // so that no step shows where they meet and the tip stays pointed.
    QPainterPath shaft(tail);
    shaft.lineTo(head - along * (length * 0.5));
    painter.fillPath(strokeOf(shaft, mark.width * ratio, Qt::FlatCap), color);
    QPainterPath tip;
    tip.addPolygon(QPolygonF({head, base + across * half, base - across * half, head}));
    painter.fillPath(tip, color);
}

void paintText(QPainter &painter, const Mark &mark, const QColor &color, qreal ratio)
{
    QFont font = Marks::textFont(mark);
    font.setPixelSize(qMax(1, qRound(font.pixelSize() * ratio)));
    painter.setFont(font);
    painter.setPen(color);
    const QPointF topLeft(mark.points.first().x() * ratio, mark.points.first().y() * ratio);
    painter.drawText(topLeft + QPointF(0, QFontMetricsF(font).ascent()), mark.text);
}

// Draws the marks with `painter` mapping the photograph's device pixels.
void paintIn(QPainter &painter, const QVector<Mark> &marks, qreal ratio)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    for (const Mark &mark : marks) {
        QColor solid = mark.color;
        solid.setAlpha(255);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Shapes of whole pixels are filled without smoothing; strokes and
        // text are smoothed, which spreads them over pixels they only touch.
        painter.setRenderHint(QPainter::Antialiasing, false);
        switch (mark.kind) {
        case Mark::Redact:
            // Opaque over whatever lies below, even where the target has alpha.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(SelectionGeometry::devicePixels(mark.box, ratio), solid);
            break;
        case Mark::Rectangle: {
            const QRect outer = SelectionGeometry::devicePixels(mark.box, ratio);
            const int t = qMax(1, qRound(mark.width * ratio));
            for (const QRect &r : QRegion(outer) - QRegion(outer.adjusted(t, t, -t, -t)))
                painter.fillRect(r, solid);
            break;
        }
        case Mark::Arrow:
            if (mark.points.size() < 2)
                break;
            painter.setRenderHint(QPainter::Antialiasing, true);
            paintArrow(painter, mark, solid, ratio);
            break;
        case Mark::Pen:
        case Mark::Highlighter: {
            if (mark.points.size() < 2)
                break;
            QColor color = solid;
            if (mark.kind == Mark::Highlighter)
                color.setAlpha(Marks::HighlighterAlpha);
            QPainterPath path(deviceCentre(mark.points.first(), ratio));
            for (int i = 1; i < mark.points.size(); ++i)
                path.lineTo(deviceCentre(mark.points[i], ratio));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.fillPath(strokeOf(path, mark.width * ratio, Qt::SquareCap), color);
            break;
        }
        case Mark::Text:
            if (mark.points.isEmpty() || mark.text.isEmpty())
                break;
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            paintText(painter, mark, solid, ratio);
            break;
        }
    }
    painter.restore();
}

QRect boundsOf(const QVector<QPoint> &points)
{
    QRect bounds;
    for (const QPoint &p : points)
        bounds |= QRect(p, QSize(1, 1));
    return bounds;
}

} // namespace

namespace Marks {

const std::array<QColor, ColorCount> &colors()
{
    static const std::array<QColor, ColorCount> all{QColor(230, 40, 40), QColor(250, 210, 20), QColor(40, 170, 60),
                                                    QColor(30, 110, 230), QColor(0, 0, 0), QColor(255, 255, 255)};
    return all;
}

Mark moved(const Mark &mark, const QPoint &offset)
{
    Mark there = mark;
    if (!there.box.isNull())
        there.box.translate(offset);
    for (QPoint &p : there.points)
        p += offset;
    return there;
}

QFont textFont(const Mark &mark)
{
    QFont font;
    font.setPixelSize(textPixelSize(mark.width));
    font.setBold(true);
    // The overlay and the delivered image may be of formats that would
    // smooth glyphs differently by colour channel; grey smoothing is alike on all.
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    return font;
}

QRect caret(const Mark &mark)
{
    if (mark.points.isEmpty())
        return QRect();
    const QFontMetricsF metrics(textFont(mark));
    const QPoint at = mark.points.first();
    const int x = at.x() + int(std::ceil(metrics.horizontalAdvance(mark.text))) + 1;
    return QRect(x, at.y(), qMax(2, mark.width / 2 + 1), int(std::ceil(metrics.height())));
}

QRect extent(const Mark &mark)
{
    switch (mark.kind) {
    case Mark::Redact:
    case Mark::Rectangle:
        return mark.box;
    case Mark::Arrow: {
        const int margin = int(std::ceil(headHalfWidth(mark.width))) + mark.width + 2;
        return boundsOf(mark.points).adjusted(-margin, -margin, margin, margin);
    }
    case Mark::Pen:
    case Mark::Highlighter: {
        // Pointed corners reach out up to a width from their point.
        const int margin = mark.width + 2;
        return boundsOf(mark.points).adjusted(-margin, -margin, margin, margin);
    }
    case Mark::Text: {
        if (mark.points.isEmpty())
            return QRect();
        const QFont font = textFont(mark);
        const QFontMetricsF metrics(font);
        const QRectF ink = metrics.boundingRect(mark.text);
        const qreal right = qMax(metrics.horizontalAdvance(mark.text), ink.right());
        // Slack for glyphs that lean out of their advance, and for the sizes a
        // scaled screen rounds the font to.
        const int slack = font.pixelSize() / 2 + 2;
        const QPoint at = mark.points.first();
        return QRect(QPoint(at.x() + qMin(0, int(std::floor(ink.left()))) - slack, at.y() - slack),
                     QPoint(at.x() + int(std::ceil(right)) + slack, at.y() + int(std::ceil(metrics.height())) + slack));
    }
    }
    return QRect();
}

QRegion changedArea(const Mark &before, const Mark &after)
{
    if (before == after)
        return QRegion();
    const bool sameStroke = before.kind == after.kind && before.color == after.color && before.width == after.width;
    if (sameStroke && (after.kind == Mark::Pen || after.kind == Mark::Highlighter)
        && after.points.size() > before.points.size() && after.points.mid(0, before.points.size()) == before.points) {
        // Only the new end, from the old last segment on: its last corner
        // turns from an end into a joint.
        Mark end = after;
        end.points = after.points.mid(qMax(0, before.points.size() - 2));
        return extent(end);
    }
    if (sameStroke && after.kind == Mark::Rectangle) {
        // Outlines: a pixel off both of them shows the photograph in both.
        const int in = after.width + 1;
        const auto ring = [in](const QRect &box) {
            return QRegion(box) - QRegion(box.adjusted(in, in, -in, -in));
        };
        return ring(before.box) + ring(after.box);
    }
    return QRegion(extent(before)) + extent(after);
}

void paint(QPainter &painter, const QVector<Mark> &marks, qreal ratio)
{
    // The same device pixels as in the delivered image, drawn through the
    // overlay's scaled painter: a box's edges there are whole device pixels.
    painter.save();
    painter.scale(1 / ratio, 1 / ratio);
    paintIn(painter, marks, ratio);
    painter.restore();
}

QImage burnIn(const QImage &photograph, const QRect &deviceRegion, const QVector<Mark> &marks)
{
    QImage crop = photograph.copy(deviceRegion);
    if (marks.isEmpty())
        return crop;
    const qreal ratio = photograph.devicePixelRatioF();
    // Painted at device pixels, one to one, whatever the crop's own ratio says.
    crop.setDevicePixelRatio(1);
    {
        QPainter painter(&crop);
        painter.translate(-deviceRegion.topLeft());
        paintIn(painter, marks, ratio);
    }
    crop.setDevicePixelRatio(ratio);
    return crop;
}

} // namespace Marks
