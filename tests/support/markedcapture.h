#ifndef KESTRELPIX_TESTS_MARKEDCAPTURE_H
#define KESTRELPIX_TESTS_MARKEDCAPTURE_H

// The marks the end-to-end tests put on a capture, each three times: as the
// user makes it on the overlay (the tool's key, a drag, the key again to put
// the tool away), as a painting of what it must leave in the delivered
// picture, and as what must hold of that picture without painting anything:
// the pixels the mark covers whole in its colour, and the rectangle beyond
// which it changes nothing. Another tool is one more entry in steps().

#include "capture/marks.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QRegularExpression>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <functional>

namespace MarkedCapture {

// What must hold of a picture with a mark, told without painting the mark,
// in device pixels of the screen.
struct Footprint
{
    QColor color;
    // Pixels the mark covers whole, so that they are exactly its colour.
    QVector<QPoint> covered;
    // Beyond this rectangle the mark leaves the photograph alone.
    QRect reach;
};

struct Step
{
    // The tool's key as xdotool and wtype name it.
    QString key;
    // The drag, in pixels of a primary screen at scale 1.
    QPoint from;
    QPoint to;
    // Paints the mark on the crop whose top-left lies at `origin` on the screen.
    std::function<void(QPainter &painter, const QPoint &origin)> paint;
    Footprint footprint;
};

// The region the steps are made for.
inline QRect region()
{
    return QRect(QPoint(300, 400), QPoint(700, 650));
}

inline Step redaction(const QPoint &from, const QPoint &to)
{
    const QRect box = QRect(from, to).normalized();
    return {QStringLiteral("x"), from, to,
            [box](QPainter &painter, const QPoint &origin) { painter.fillRect(box.translated(-origin), Qt::black); },
            {Qt::black, {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}, box}};
}

// An arrow from `from` to `to`, in logical pixels of a screen at `ratio`,
// in the first colour at the width a capture starts with, reckoned from the
// line between the two pixels' centres alone.
inline Footprint arrowFootprint(const QPoint &from, const QPoint &to, int ratio = 1)
{
    const QPointF tail = (QPointF(from) + QPointF(0.5, 0.5)) * ratio;
    const QPointF tip = (QPointF(to) + QPointF(0.5, 0.5)) * ratio;
    const QLineF line(tail, tip);
    const QPointF along = (tip - tail) / line.length();
    const QPointF across(-along.y(), along.x());
    const auto pixelAt = [](const QPointF &p) { return QPoint(int(std::floor(p.x())), int(std::floor(p.y()))); };
    QVector<QPoint> covered;
    // The shaft, 3 wide, covers every pixel its centre line crosses whole
    // where the line is this flat. It ends well before the head begins.
    for (int step = 2 * ratio; step < int(line.length()) - 30 * ratio; step += 17)
        covered << pixelAt(tail + along * step);
    // Inside the head and off the shaft: only an arrow whose head is at the
    // release covers it.
    const QPointF inHead = tip - along * (12 * ratio);
    covered << pixelAt(inHead + across * (4 * ratio)) << pixelAt(inHead - across * (4 * ratio));
    // The head spreads less than 12 pixels from the line at that width.
    const int spread = 12 * ratio;
    const QRect ends = QRect(from * ratio, to * ratio).normalized();
    return {Marks::colors().front(), covered, ends.adjusted(-spread, -spread, spread + ratio - 1, spread + ratio - 1)};
}

// An arrow with its head at `to`. Its painting is the program's own; its
// footprint is what catches a fault the painting shares.
inline Step arrow(const QPoint &from, const QPoint &to)
{
    Mark mark;
    mark.kind = Mark::Arrow;
    mark.color = Marks::colors().front();
    mark.width = 3;
    mark.points = {from, to};
    return {QStringLiteral("a"), from, to,
            [mark](QPainter &painter, const QPoint &origin) {
                painter.save();
                painter.translate(-origin);
                Marks::paint(painter, {mark}, 1);
                painter.restore();
            },
            arrowFootprint(from, to)};
}

inline QVector<Step> steps()
{
    return {
        // Drawn from its bottom-right corner up, inside the region.
        redaction({420, 500}, {350, 450}),
        // Reaching past the region's corner: only the part inside is delivered.
        redaction({650, 600}, {760, 700}),
        // From left of the region into it, a little upwards: cut at the
        // region's left edge, its head inside.
        arrow({220, 560}, {560, 480}),
    };
}

// The part `area` of the screen's picture with every step's mark painted on it.
inline QImage expected(const QImage &screen, const QRect &area, const QVector<Step> &marks)
{
    QImage crop = screen.copy(area).convertToFormat(QImage::Format_RGB32);
    QPainter painter(&crop);
    for (const Step &step : marks)
        step.paint(painter, area.topLeft());
    return crop;
}

// What is wrong with `picture`, the part `area` of `photograph` with marks
// of these footprints (all in device pixels), or nothing: a mark painted off
// its place, at the wrong scale or cut wrongly at the region's edge shows
// here even where a painting of the expected picture has the same fault.
inline QString footprintFault(const QImage &picture, const QImage &photograph, const QRect &area,
                              const QVector<Footprint> &marks)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QImage screen = photograph.convertToFormat(QImage::Format_RGB32);
    if (image.size() != area.size())
        return QStringLiteral("a picture of %1x%2 pixels").arg(image.width()).arg(image.height());
    for (const Footprint &mark : marks) {
        for (const QPoint &p : mark.covered) {
            if (!area.contains(p))
                continue;
            if (screen.pixel(p) == mark.color.rgb())
                return QStringLiteral("the photograph has the mark's colour at %1,%2").arg(p.x()).arg(p.y());
            if (image.pixel(p - area.topLeft()) != mark.color.rgb())
                return QStringLiteral("a mark does not cover %1,%2").arg(p.x()).arg(p.y());
        }
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint p(x, y);
            const bool marked = std::any_of(marks.cbegin(), marks.cend(),
                                            [p](const Footprint &mark) { return mark.reach.contains(p); });
            if (!marked && image.pixel(p - area.topLeft()) != screen.pixel(p))
                return QStringLiteral("%1,%2 is changed, away from every mark").arg(x).arg(y);
        }
    }
    return QString();
}

// What is wrong with `picture`, handed out for region() of `screen` with
// every step's mark, or nothing: first what holds without painting, then
// every pixel against the painting.
inline QString faultIn(const QImage &picture, const QImage &screen)
{
    const QRect area = region();
    const QVector<Step> marks = steps();
    QVector<Footprint> footprints;
    for (const Step &step : marks)
        footprints << step.footprint;
    const QString fault = footprintFault(picture, screen, area, footprints);
    if (!fault.isEmpty())
        return fault;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QImage painted = expected(screen, area, marks);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            if (image.pixel(x, y) != painted.pixel(x, y))
                return QStringLiteral("%1,%2 differs from the painting").arg(area.x() + x).arg(area.y() + y);
        }
    }
    return QString();
}

// The picture in `bytes`, null unless they are a PNG file.
inline QImage fromPng(const QByteArray &bytes)
{
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QImage();
    return QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32);
}

// The picture the balloon of a saved one names, null unless the file lies in
// `folder` under a name by time and is a PNG file.
inline QImage savedPicture(const QString &path, const QString &folder)
{
    static const QRegularExpression byTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.png$"));
    QFile file(path);
    if (QFileInfo(path).path() != folder || !byTime.match(QFileInfo(path).fileName()).hasMatch()
        || !file.open(QIODevice::ReadOnly))
        return QImage();
    return fromPng(file.readAll());
}

} // namespace MarkedCapture

#endif
