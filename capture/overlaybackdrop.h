#ifndef KESTRELPIX_CAPTURE_OVERLAYBACKDROP_H
#define KESTRELPIX_CAPTURE_OVERLAYBACKDROP_H

// The two bottom layers of the selection overlay: the photograph, and a
// translucent fill over everything outside the selection.
//
// Painted literally, every pixel outside the selection is written twice per
// frame, and a frame is repainted on every mouse move. Instead the photograph
// is dimmed once, into a copy in the target's own pixel format; each frame
// then copies the selection from the photograph and the rest from the dimmed
// copy, one write per pixel. Because the copy is made by the very same
// drawing operations on an image of the same format, the result is identical
// to the literal layering, pixel for pixel.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>

class QPainter;

class OverlayBackdrop
{
public:
    // Paints `photo` at (0, 0) and `dim` over `overlay` less `region` (no
    // dimming for a null region). Uses the dimmed copy whenever that gives the
    // same pixels, and says whether it did; otherwise paints the layers
    // literally.
    bool paint(QPainter &painter, const QPixmap &photo, const QRect &overlay, const QRect &region,
               const QColor &dim);

    // The literal layering: photograph, then the translucent fill clipped to
    // everything outside the region.
    static void paintLayered(QPainter &painter, const QPixmap &photo, const QRect &overlay,
                             const QRect &region, const QColor &dim);

    // Frees the dimmed copy.
    void release();

private:
    bool usableFor(const QPainter &painter, const QPixmap &photo, const QRect &overlay,
                   const QRect &region) const;

    QImage dimmed;         // the one extra copy of the photograph
    qint64 dimmedFrom = 0; // cacheKey of the photograph it was made from
    QRgb dimmedWith = 0;   // and the fill colour
};

#endif
