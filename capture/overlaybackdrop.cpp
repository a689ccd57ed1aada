#include "capture/overlaybackdrop.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <cmath>

namespace {

// The image the painter really writes to, when it is a raster image: a
// widget's painter is redirected to its backing store.
const QImage *rasterTarget(const QPainter &painter)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return nullptr;
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    return static_cast<const QImage *>(device);
}

bool isWholePixelShift(const QTransform &t)
{
    return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy());
}

} // namespace

void OverlayBackdrop::paintLayered(QPainter &painter, const QPixmap &photo, const QRect &overlay,
                                   const QRect &region, const QColor &dim)
{
    painter.drawPixmap(0, 0, photo);
    if (region.isNull())
        return;
    painter.save();
    painter.setClipRegion(QRegion(overlay) - QRegion(region));
    painter.setPen(Qt::NoPen);
    painter.setBrush(dim);
    painter.drawRect(overlay);
    painter.restore();
}

bool OverlayBackdrop::usableFor(const QPainter &painter, const QPixmap &photo, const QRect &overlay,
                                const QRect &region) const
{
    // The copy stands for photograph-then-fill only where the photograph covers
    // the target completely and opaquely, pixel for pixel.
    const QImage *target = rasterTarget(painter);
    if (!target || target->devicePixelRatioF() != 1.0 || painter.device()->devicePixelRatioF() != 1.0)
        return false;
    if (photo.isNull() || photo.devicePixelRatioF() != 1.0 || photo.hasAlphaChannel())
        return false;
    if (overlay != photo.rect() || !overlay.contains(region))
        return false;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return false;
    return isWholePixelShift(painter.deviceTransform());
}

bool OverlayBackdrop::paint(QPainter &painter, const QPixmap &photo, const QRect &overlay,
                            const QRect &region, const QColor &dim)
{
    if (region.isNull()) {
        painter.drawPixmap(0, 0, photo);
        return true;
    }
    if (!usableFor(painter, photo, overlay, region)) {
        paintLayered(painter, photo, overlay, region, dim);
        return false;
    }

    const QImage::Format format = rasterTarget(painter)->format();
    if (dimmed.isNull() || dimmed.format() != format || dimmedFrom != photo.cacheKey()
        || dimmedWith != dim.rgba()) {
        dimmed = QImage(); // never two copies at once
        dimmed = QImage(photo.size(), format);
        QPainter p(&dimmed);
        p.drawPixmap(0, 0, photo);
        p.setPen(Qt::NoPen);
        p.setBrush(dim);
        p.drawRect(dimmed.rect());
        p.end();
        dimmedFrom = photo.cacheKey();
        dimmedWith = dim.rgba();
    }

    // The selection straight from the photograph, the four bands around it from the dimmed copy.
    painter.drawPixmap(region.topLeft(), photo, region);
    const int W = overlay.width(), H = overlay.height();
    const QRect bands[] = {
        QRect(0, 0, W, region.top()),
        QRect(0, region.bottom() + 1, W, H - region.bottom() - 1),
        QRect(0, region.top(), region.left(), region.height()),
        QRect(region.right() + 1, region.top(), W - region.right() - 1, region.height()),
    };
    for (const QRect &band : bands) {
        if (!band.isEmpty())
            painter.drawImage(band.topLeft(), dimmed, band);
    }
    return true;
}

void OverlayBackdrop::release()
{
    dimmed = QImage();
    dimmedFrom = 0;
    dimmedWith = 0;
}
