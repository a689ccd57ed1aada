/*
 * Routes each frame of the overlay either into the presenter's image or through a painter on the
 * widget, and hands showing the window to the platform's policy. beginPreparing() makes the
 * choice; once the presenter is dropped it is not made again, so later frames stay with the
 * toolkit. Through the presenter, a remembered scene and region tell which pixels of the frame can
 * be put on the screen again unpainted.
 */
#include "capture/overlaysurface.h"

#include "capture/framepresenter.h"
#include "capture/memorypages.h"
#include "capture/overlaysurface_p.h"

#include <QBackingStore>
#include <QDebug>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

OverlaySurface::OverlaySurface(QWidget *overlay)
    : overlay(overlay)
    , showPolicy(makeShowPolicy(QGuiApplication::platformName()))
    , presenter(FramePresenter::create())
{
}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
OverlaySurface::~OverlaySurface() = default;

void OverlaySurface::beginPreparing(const QSize &devicePixels)
{
    viaPresenter = presenter && presenter->prepare(overlay, devicePixels);
    if (!viaPresenter)
        presenter.reset();
    qDebug() << "frames through" << (viaPresenter ? "the presenter" : "the toolkit's backing store");
    // Painted straight into the presenter's frame: the toolkit's backing
    // store is then never filled, and never made.
    overlay->setAttribute(Qt::WA_PaintOnScreen, viaPresenter);
    preparedStore = viaPresenter ? nullptr : overlay->backingStore();
    if (preparedStore) {
        preparedStore->resize(overlay->size());
        // The store's paint device is only valid between beginPaint() and endPaint(), so the paint
        // stays open, with nothing to draw, until endPreparing().
        preparedStore->beginPaint(QRegion());
    }
}

const QImage *OverlaySurface::target() const
{
    const QPaintDevice *device = viaPresenter ? &presenter->frame()
                                 : preparedStore ? preparedStore->paintDevice()
                                                 : nullptr;
    // A backing store may paint into something other than an image; the cast is only valid after
    // this check.
    if (device && device->devType() == QInternal::Image)
        return static_cast<const QImage *>(device);
    return nullptr;
}

void OverlaySurface::endPreparing()
{
    if (!preparedStore)
        return;
    // The presenter maps its frame itself, off this thread.
    if (const QImage *image = target())
        mapPages(*image);
    preparedStore->endPaint();
    preparedStore = nullptr;
}

void OverlaySurface::photographIs(const QSize &devicePixels)
{
    if (viaPresenter && (presenter->frame().size() != devicePixels || !presenter->ready()))
        stopPresenting();
}

void OverlaySurface::stopPresenting()
{
    // The flag goes first: target() and paint() dereference the presenter whenever it is set.
    viaPresenter = false;
    overlay->setAttribute(Qt::WA_PaintOnScreen, false);
    presenter.reset();
}

void OverlaySurface::paint(const QRegion &exposed, const OverlayScene &scene, bool redirected,
                           const std::function<void(QPainter &)> &draw)
{
    if (!viaPresenter || redirected) {
        QPainter painter(overlay);
        draw(painter);
        return;
    }
    // What the toolkit's backing store would clip to, in the frame's pixels.
    QRegion frameArea;
    const qreal ratio = presenter->frame().devicePixelRatio();
    // Rounds outwards, so a fractional ratio leaves no seam: at 1.5, x 1 and width 1 span 1.5 to
    // 3, which becomes pixels 1 and 2.
    for (const QRect &each : exposed)
        frameArea |= QRectF(each.x() * ratio, each.y() * ratio, each.width() * ratio, each.height() * ratio)
                         .toAlignedRect();
    if (scene != frameScene) {
        frameScene = scene;
        framePainted = QRegion();
    }
    const QRegion stale = frameArea - framePainted;
    if (!stale.isEmpty()) {
        // The clip must be set before the painter begins, and the painter ended before it is
        // lifted.
        presenter->frame().paintEngine()->setSystemClip(stale);
        QPainter painter(&presenter->frame());
        draw(painter);
        painter.end();
        presenter->frame().paintEngine()->setSystemClip(QRegion());
        framePainted |= stale;
    }
    // Puts the whole requested area, not just the stale part, as the window may have lost pixels
    // the frame still holds.
    presenter->present(frameArea);
}

void OverlaySurface::show(QScreen *screen)
{
    showPolicy->show(overlay, screen, true);
}

void OverlaySurface::showBeside(QScreen *screen)
{
    showPolicy->show(overlay, screen, false);
}
