#include "capture/overlaybackdrop.h"

#include "capture/memorypages.h"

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

void OverlayBackdrop::compose(const QPixmap &photo, const QRect &region, const QColor &dim)
{
    QPainter p(&composed);
    // Back inside: the photograph again, drawn as the literal layering draws it.
    for (const QRect &r : QRegion(region) - QRegion(composedRegion))
        p.drawPixmap(r.topLeft(), photo, r);
    // Now outside: these pixels hold the photograph, so the fill over them
    // gives what the fill over the photograph gives.
    const QRegion leaving = QRegion(composedRegion) - QRegion(region);
    if (!leaving.isEmpty()) {
        p.setClipRegion(leaving);
        p.setPen(Qt::NoPen);
        p.setBrush(dim);
        // The clip alone decides which pixels; the smaller rectangle only keeps
        // the engine from walking the rest of the screen.
        p.drawRect(leaving.boundingRect());
    }
    composedRegion = region;
}

bool OverlayBackdrop::paint(QPainter &painter, const QPixmap &photo, const QRect &overlay,
                            const QRect &region, const QColor &dim)
{
    // Without a region there is nothing to dim; the composed copy is left as
    // it is, and the next region only has to redo what differs from it.
    if (region.isNull()) {
        painter.drawPixmap(0, 0, photo);
        return true;
    }
    if (!usableFor(painter, photo, overlay, region)) {
        paintLayered(painter, photo, overlay, region, dim);
        return false;
    }

    const QImage::Format format = rasterTarget(painter)->format();
    if (composed.isNull() || composed.format() != format || !holds(photo, dim)) {
        if (composed.size() != photo.size() || composed.format() != format) {
            composed = QImage(); // never two copies at once
            composed = mappedImage(photo.size(), format);
        }
        composeAnew(photo, region, dim);
    } else if (composedRegion != region) {
        compose(photo, region, dim);
    }
    painter.drawImage(0, 0, composed);
    return true;
}

bool OverlayBackdrop::holds(const QPixmap &photo, const QColor &dim) const
{
    return !composed.isNull() && composedFrom == photo.cacheKey() && composedWith == dim.rgba();
}

QImage::Format OverlayBackdrop::formatFor(const QPainter &painter)
{
    const QImage *target = rasterTarget(painter);
    return target ? target->format() : QImage::Format_Invalid;
}

void OverlayBackdrop::makeCopy(const QPixmap &photo, const QRect &region, const QColor &dim, QImage::Format format)
{
    if (format == QImage::Format_Invalid || photo.isNull() || region.isNull() || photo.devicePixelRatioF() != 1.0
        || photo.hasAlphaChannel() || !photo.rect().contains(region))
        return;
    if (composed.size() != photo.size() || composed.format() != format)
        prepare(photo.size(), format);
    if (!holds(photo, dim))
        composeAnew(photo, region, dim);
    else if (composedRegion != region)
        compose(photo, region, dim);
}

void OverlayBackdrop::composeAnew(const QPixmap &photo, const QRect &region, const QColor &dim)
{
    QPainter p(&composed);
    paintLayered(p, photo, composed.rect(), region, dim);
    p.end();
    composedRegion = region;
    composedFrom = photo.cacheKey();
    composedWith = dim.rgba();
}

void OverlayBackdrop::prepare(const QSize &size, QImage::Format format)
{
    if (composed.size() == size && composed.format() == format)
        return;
    release();
    composed = mappedImage(size, format);
}

void OverlayBackdrop::release()
{
    composed = QImage();
    composedRegion = QRect();
    composedFrom = 0;
    composedWith = 0;
}
