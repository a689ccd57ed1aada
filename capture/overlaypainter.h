#ifndef KESTRELPIX_CAPTURE_OVERLAYPAINTER_H
#define KESTRELPIX_CAPTURE_OVERLAYPAINTER_H

// What the selection overlay looks like: the photograph, the dimming outside
// the region, the marks, the region's frame, the help box, the size label and the grips,
// back to front. It paints from a scene, a snapshot of everything a frame's
// pixels depend on, and tells which part of the overlay two scenes differ in.

#include "capture/marks.h"
#include "capture/overlaybackdrop.h"
#include "capture/overlaytoolbar.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

class QPaintDevice;
class QPainter;

struct OverlayScene
{
    // Of the whole screen, in device pixels.
    QPixmap photograph;
    // The overlay, in logical pixels.
    QSize size;
    // Null for none.
    QRect region;
    // The window under the pointer, outlined; null for none.
    QRect window;
    QVector<Mark> marks;
    // Where the text being typed goes on, null for none.
    QRect caret;
    QColor caretColor;
    bool help = true;
    bool grips = true;
    // The size label, and what it says; a null text says the device pixels
    // of the photograph under the region. A capture across screens shows its
    // label on one of them, with the size of the picture it delivers.
    bool label = true;
    QString labelText;
    // Null for none.
    QRect toolbar;
    OverlayToolbar::State toolbarState;
    // The magnifier's box, null for none, and the photograph's pixel it shows.
    QRect loupe;
    QPoint loupePixel;
    QPalette palette;
    QFont font;

    bool operator==(const OverlayScene &o) const;
    bool operator!=(const OverlayScene &o) const { return !(*this == o); }
};

class OverlayPainter
{
public:
    // Texts are measured as they come out on `device`, the overlay.
    explicit OverlayPainter(const QPaintDevice *device);

    // Paints the scene, as far as the painter's clip lets it. A first frame
    // is painted in layers, as the backdrop's composed copy would take one
    // more pass over the screen before anything shows; then it answers true,
    // and makeCopy() is to follow once the frame is out.
    bool paint(QPainter &painter, const OverlayScene &scene);
    void makeCopy(const OverlayScene &scene);

    // Everything that looks different in `after` than in `before`: when a
    // region is dragged, thin strips, not the screen, which matters where
    // every repaint travels to the display server.
    QRegion changedArea(const OverlayScene &before, const OverlayScene &after) const;

    // Where the help box lies on an overlay of `size` with `font`.
    QRect helpBox(const QSize &size, const QFont &font) const;
    // Where the toolbar goes for the scene's region: beside it, clear of the
    // size label and the help box.
    QRect toolbarBox(const OverlayScene &scene) const;

    // Makes ahead, in idle time, what the first frame would otherwise make
    // first: the backdrop's copy for a photograph of `devicePixels` drawn into
    // a target of `format`, and the fonts and glyphs of the texts on an
    // overlay of `size` at `ratio` device pixels per logical one.
    void prepare(const QSize &devicePixels, QImage::Format format, const QSize &size, qreal ratio,
                 const QFont &font);

    static QString helpText();
    static QString windowKeyText();
    static QString markingKeysText();

    // The outline of the window under the pointer: a band along the inside
    // of its frame, in the colour of the selection's frame, fully opaque.
    static constexpr int WindowOutlineWidth = 2;
    static QRegion windowOutline(const QRect &window);
    static QColor windowOutlineColor(const QPalette &palette);

private:
    // The size label of `region`: the device pixels it delivers.
    static QString sizeLabelOf(const OverlayScene &scene, const QRect &region);
    QRect measureLabel(const OverlayScene &scene, const QRect &region) const;
    // The help box's text on an overlay of `size` with `font`.
    QString helpTextFor(const QSize &size, const QFont &font) const;
    // Everything drawn for the scene's region besides the dimming: its frame, grips and label.
    QRegion decorationsOf(const OverlayScene &scene) const;

    const QPaintDevice *device;
    OverlayBackdrop backdrop;
    // What the frame the composed copy is to follow was painted into.
    QImage::Format copyFormat = QImage::Format_Invalid;

    // What the help text was last measured for, and the measured extent:
    // laying out the wrapped text is one of the dearer steps of a repaint.
    mutable QSize helpMeasuredSize;
    mutable QFont helpMeasuredFont;
    mutable QString helpMeasuredText;
    mutable QRect helpMeasured;
};

#endif
