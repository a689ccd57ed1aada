#ifndef KESTRELPIX_CAPTURE_OVERLAYBACKDROP_H
#define KESTRELPIX_CAPTURE_OVERLAYBACKDROP_H

// The two bottom layers of the selection overlay: the photograph, and a
// translucent fill over everything outside the selection.
//
// Painted literally, every pixel outside the selection is written twice per
// frame, and a frame is repainted on every mouse move. Instead the backdrop
// keeps one composed copy of the photograph, in the target's own pixel
// format, with everything outside the selection already dimmed; a frame is
// then a single plain draw of that copy, as cheap as drawing the photograph.
// When the selection changes, only the pixels that crossed its border are
// redone: those now inside are copied from the photograph again, those now
// outside are dimmed. A drag moves the border by a few pixels per frame, so
// that is a thin strip, not the screen. Every pixel of the copy is made by the
// very same drawing operations as in the literal layering, on an image of the
// same format, so the result is identical, pixel for pixel.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>

class QPainter;

class OverlayBackdrop
{
public:
    // Paints `photo` at (0, 0) and `dim` over `overlay` less `region` (no
    // dimming for a null region). Uses the composed copy whenever that gives
    // the same pixels, and says whether it did; otherwise paints the layers
    // literally.
    bool paint(QPainter &painter, const QPixmap &photo, const QRect &overlay, const QRect &region,
               const QColor &dim);

    // The literal layering: photograph, then the translucent fill clipped to
    // everything outside the region.
    static void paintLayered(QPainter &painter, const QPixmap &photo, const QRect &overlay,
                             const QRect &region, const QColor &dim);

    // Allocates the composed copy ahead, for a photograph of `size` drawn
    // into a target of `format`, so that the first frame does not pay for it.
    void prepare(const QSize &size, QImage::Format format);

    // Whether the composed copy is of `photo` and `dim` already (for any region).
    bool holds(const QPixmap &photo, const QColor &dim) const;
    // The format of the composed copy that frames painted by `painter` can
    // use; Format_Invalid where none can.
    static QImage::Format formatFor(const QPainter &painter);
    // Makes the composed copy of `photo` for `region`, in `format`, where
    // paint() would use it: one full pass, which a first frame can be spared
    // by painting the layers literally and leaving this for right after it.
    // A copy prepared for another size (the screen changed in between) is
    // made anew.
    void makeCopy(const QPixmap &photo, const QRect &region, const QColor &dim, QImage::Format format);

    // Frees the composed copy.
    void release();

private:
    bool usableFor(const QPainter &painter, const QPixmap &photo, const QRect &overlay,
                   const QRect &region) const;
    void compose(const QPixmap &photo, const QRect &region, const QColor &dim);
    void composeAnew(const QPixmap &photo, const QRect &region, const QColor &dim);

    QImage composed;        // the one extra copy of the photograph
    QRect composedRegion;   // the region it shows undimmed
    qint64 composedFrom = 0; // cacheKey of the photograph it was made from
    QRgb composedWith = 0;   // and the fill colour
};

#endif
