/*
 * Builds the picture of a desk region by walking the screens, cutting out each one's overlap and
 * copying it into a single image. Each overlap is measured twice, in the screen's own device
 * pixels for reading and in the result's for writing. The result's scale is settled first, since
 * every target rectangle depends on it.
 */
#include "capture/deskimage.h"

#include "capture/selectiongeometry.h"

#include <QPainter>
#include <QtMath>

namespace DeskImage {

qreal scaleOf(const QVector<Screen> &screens, const QRect &region)
{
    qreal scale = 0;
    for (const Screen &screen : screens) {
        if (screen.area.intersects(region))
            scale = qMax(scale, screen.photograph.devicePixelRatioF());
    }
    // Zero survives only when no screen intersects the region.
    return scale > 0 ? scale : 1;
}

int screenHolding(const QVector<Screen> &screens, const QRect &region)
{
    for (int i = 0; i < screens.size(); ++i) {
        // A region straddling two screens is held by neither.
        if (screens[i].area.contains(region))
            return i;
    }
    return -1;
}

QImage compose(const QVector<Screen> &screens, const QRect &region)
{
    const qreal scale = scaleOf(screens, region);
    const QRect whole = SelectionGeometry::devicePixels(region.translated(-region.topLeft()), scale);
    QImage image(whole.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const Screen &screen : screens) {
            const QRect part = screen.area & region;
            if (part.isEmpty())
                continue;
            const qreal ratio = screen.photograph.devicePixelRatioF();
            const QRect from = SelectionGeometry::devicePixels(part.translated(-screen.area.topLeft()), ratio)
                               & screen.photograph.rect();
            const QRect to = SelectionGeometry::devicePixels(part.translated(-region.topLeft()), scale);
            // A whole ratio repeats each pixel, which keeps text and edges as
            // sharp as they were; any other one would make uneven columns so.
            const qreal factor = scale / ratio;
            // Scale 2 over ratio 1 gives 2, so smoothing is off; 2 over 1.5 gives 1.33, so it is
            // on.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, !qFuzzyCompare(factor, qRound(factor)));
            QImage source = screen.photograph;
            // Rectangles here are already device pixels; the caller's photograph keeps its ratio.
            source.setDevicePixelRatio(1);
            if (from.size() == to.size())
                painter.drawImage(to.topLeft(), source, from);
            else
                painter.drawImage(QRectF(to), source, QRectF(from));
        }
    }
    // Set after painting, or the painter would scale its coordinates.
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace DeskImage
