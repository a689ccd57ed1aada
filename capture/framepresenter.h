#ifndef KESTRELPIX_CAPTURE_FRAMEPRESENTER_H
#define KESTRELPIX_CAPTURE_FRAMEPRESENTER_H

#include <QImage>
#include <QRegion>

#include <memory>

class QWidget;

// Puts the overlay's frames on the screen where the toolkit's own backing
// store would make the first frame slow. On X11 the toolkit shares a new
// segment with the server for every window, and the server's first reading
// of a full-screen one costs it tens of milliseconds on some virtual
// machines, right when the overlay should appear. A presenter's frame is
// made during the overlay's wait instead, with both sides' pages mapped.
//
// Which way a session presents is decided once, by create(); where it
// returns null the toolkit's backing store serves.
class FramePresenter
{
public:
    static std::unique_ptr<FramePresenter> create();
    virtual ~FramePresenter();

    // Makes a frame of `size` device pixels for the native window of
    // `window`, ahead. False where it cannot; nothing else may be called then.
    virtual bool prepare(QWidget *window, const QSize &size) = 0;
    // Waits for the preparation; false where it turned out unusable.
    virtual bool ready() = 0;
    // The frame to paint into, its devicePixelRatio the window's.
    virtual QImage &frame() = 0;
    // Shows `area` of the frame (device pixels) in the window.
    virtual void present(const QRegion &area) = 0;

protected:
    FramePresenter() = default;
};

#endif
