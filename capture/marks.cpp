#include "capture/marks.h"

#include "capture/selectiongeometry.h"

#include <QPainter>

namespace {

// Draws the marks with `painter` set up so that `toDevice` maps a mark's
// logical box onto the device pixels it covers on the painted image.
template<typename ToDevice>
void paintIn(QPainter &painter, const QVector<Mark> &marks, ToDevice toDevice)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    // Opaque over whatever lies below, even where the target has alpha.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const Mark &mark : marks) {
        switch (mark.kind) {
        case Mark::Redact: {
            QColor solid = mark.color;
            solid.setAlpha(255);
            painter.fillRect(toDevice(mark.box), solid);
            break;
        }
        }
    }
    painter.restore();
}

} // namespace

namespace Marks {

QRect extent(const Mark &mark)
{
    return mark.box;
}

void paint(QPainter &painter, const QVector<Mark> &marks, qreal ratio)
{
    // The same device pixels as in the delivered image, drawn through the
    // overlay's scaled painter: a box's edges there are whole device pixels.
    painter.save();
    painter.scale(1 / ratio, 1 / ratio);
    paintIn(painter, marks,
            [ratio](const QRect &box) { return SelectionGeometry::devicePixels(box, ratio); });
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
        const QPoint origin = deviceRegion.topLeft();
        paintIn(painter, marks, [ratio, origin](const QRect &box) {
            return SelectionGeometry::devicePixels(box, ratio).translated(-origin);
        });
    }
    crop.setDevicePixelRatio(ratio);
    return crop;
}

} // namespace Marks
