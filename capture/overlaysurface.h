#ifndef KESTRELPIX_CAPTURE_OVERLAYSURFACE_H
#define KESTRELPIX_CAPTURE_OVERLAYSURFACE_H

// Where the selection overlay's frames go, and how the overlay comes onto the
// screen. Frames go through a FramePresenter where the platform has one and it
// works out, else through the toolkit's backing store; which one, and how the
// window is shown, is settled once per overlay, not asked at every frame.

#include "capture/overlaypainter.h"

#include <QImage>
#include <QRegion>

#include <functional>
#include <memory>

class FramePresenter;
class OverlayShowPolicy;
class QBackingStore;
class QPainter;
class QScreen;
class QWidget;

class OverlaySurface
{
public:
    explicit OverlaySurface(QWidget *overlay);
    ~OverlaySurface();

    // During the overlay's wait, once its native window is made: makes the
    // frame or backing store of `devicePixels`. Between begin and end, target() is what
    // frames will be painted into, where that is known, so that what paints
    // them can prepare for it; end maps the pages of the backing store's.
    void beginPreparing(const QSize &devicePixels);
    const QImage *target() const;
    void endPreparing();

    // The photograph is in: a presenter whose frame is of another size, or
    // which turned out unusable, leaves the frames to the toolkit.
    void photographIs(const QSize &devicePixels);
    // Whether frames go through the presenter; then the widget has no paint
    // engine of its own.
    bool presenting() const { return viaPresenter; }

    // Paints the part of the overlay that `exposed` (logical pixels) asks for
    // with `draw`, and puts it on the screen. Through the presenter, what the
    // frame holds already for `scene` is put again without painting: the
    // display server asks for parts of the window again (after mapping it,
    // after another window uncovers it). A grab of the widget is redirected by
    // the toolkit (`redirected`), and is always painted.
    void paint(const QRegion &exposed, const OverlayScene &scene, bool redirected,
               const std::function<void(QPainter &)> &draw);

    // Shows the overlay, already placed, over `screen`, holding the pointer
    // and the keyboard focus: the arrows and the keys of a region are always
    // its own. A capture across screens shows one overlay so and the others
    // with showBeside().
    void show(QScreen *screen = nullptr);
    void showBeside(QScreen *screen);

private:
    void stopPresenting();

    QWidget *overlay;
    std::unique_ptr<OverlayShowPolicy> showPolicy;
    std::unique_ptr<FramePresenter> presenter;
    bool viaPresenter = false;
    QBackingStore *preparedStore = nullptr;
    // What the frame was painted for, and where it is painted for that (in the frame's pixels).
    OverlayScene frameScene;
    QRegion framePainted;
};

#endif
