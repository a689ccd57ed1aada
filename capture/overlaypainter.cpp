#include "capture/overlaypainter.h"

#include "capture/loupe.h"

#include "capture/selectioncontroller.h"
#include "capture/selectiongeometry.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

using namespace SelectionGeometry;

namespace {

// Over everything outside the region.
const QColor kDimColor(0, 0, 0, 160);
constexpr int kGripSize = SelectionController::GripSize;

// Fills the 1-pixel border of `r` with `frameColor` and, when `fillColor` is
// valid, what lies inside with that. Every shape of the overlay is a fill
// through a clip region, never a stroke, so each frame line is one pixel wide
// and sits on whole pixels.
void drawFramedBox(QPainter &painter, const QRect &r, const QColor &frameColor, const QColor &fillColor = QColor())
{
    const QRegion frame = QRegion(r) - QRegion(r.adjusted(1, 1, -1, -1));
    painter.save();
    painter.setClipRegion(frame);
    painter.setPen(Qt::NoPen);
    painter.setBrush(frameColor);
    painter.drawRect(r);
    if (fillColor.isValid()) {
        painter.setClipping(false);
        painter.setBrush(fillColor);
        painter.drawRect(r.adjusted(1, 1, -1, -1));
    }
    painter.restore();
}

// The grips' 1-pixel outlines, or their insides.
QRegion gripRegion(const QRect &region, bool interior)
{
    QRegion all;
    for (const QRect &grip : gripRects(region, kGripSize)) {
        const QRect inside = grip.adjusted(1, 1, -1, -1);
        all += interior ? QRegion(inside) : QRegion(grip) - QRegion(inside);
    }
    return all;
}

} // namespace

QRegion OverlayPainter::windowOutline(const QRect &window)
{
    if (window.isNull())
        return QRegion();
    // Inside the window, so that a window at the screen's edge keeps its
    // whole outline; two pixels, as it has to stand out from any window.
    const int width = qMin(WindowOutlineWidth, qMin(window.width(), window.height()) / 2);
    return QRegion(window) - QRegion(window.adjusted(width, width, -width, -width));
}

QColor OverlayPainter::windowOutlineColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::Active, QPalette::Highlight);
    color.setAlpha(255);
    return color;
}

bool OverlayScene::operator==(const OverlayScene &o) const
{
    return region == o.region && window == o.window && marks == o.marks && caret == o.caret && caretColor == o.caretColor && help == o.help && grips == o.grips
           && label == o.label && labelText == o.labelText
           && toolbar == o.toolbar && toolbarState == o.toolbarState && loupe == o.loupe && loupePixel == o.loupePixel
           && photograph.cacheKey() == o.photograph.cacheKey() && size == o.size
           && palette.cacheKey() == o.palette.cacheKey() && font == o.font;
}

OverlayPainter::OverlayPainter(const QPaintDevice *device)
    : device(device)
{
}

QString OverlayPainter::helpText()
{
    return QCoreApplication::translate("RegionGrabber",
                                       "Select a region using the mouse. To take the snapshot, press the Enter "
                                       "key or double click. Press Esc to quit.");
}

QString OverlayPainter::markingKeysText()
{
    return QCoreApplication::translate("RegionGrabber",
                                       "Mark: r box, a arrow, p pen, h highlight, t text, x redact; 1-6 colour, "
                                       "[ ] width, Ctrl+Z undo. Ctrl+C copy, Ctrl+S save.");
}

QString OverlayPainter::windowKeyText()
{
    return QCoreApplication::translate("RegionGrabber", "Space takes the outlined window.");
}

QString OverlayPainter::helpTextFor(const QSize &size, const QFont &font) const
{
    // The further keys on lines of their own, and only where a line fits on
    // the overlay unbroken: wrapped over a narrow overlay they would make the
    // box tall enough to hide the very region it explains.
    const QFontMetrics metrics(font, const_cast<QPaintDevice *>(device));
    QString text = helpText();
    for (const QString &line : {windowKeyText(), markingKeysText()}) {
        if (metrics.horizontalAdvance(line) <= size.width() - 10)
            text += QLatin1Char('\n') + line;
    }
    return text;
}

QRect OverlayPainter::helpBox(const QSize &size, const QFont &font) const
{
    if (size == helpMeasuredSize && font == helpMeasuredFont)
        return helpMeasured.adjusted(-2, -2, 4, 2);
    const QString text = helpTextFor(size, font);
    if (size != helpMeasuredSize || font != helpMeasuredFont || text != helpMeasuredText) {
        helpMeasuredSize = size;
        helpMeasuredFont = font;
        helpMeasuredText = text;
        const QRect overlay(QPoint(0, 0), size);
        helpMeasured = QFontMetrics(font, const_cast<QPaintDevice *>(device))
                           .boundingRect(overlay.adjusted(2, 2, -2, -2), Qt::TextWordWrap, text);
    }
    return helpMeasured.adjusted(-2, -2, 4, 2);
}

QRect OverlayPainter::toolbarBox(const OverlayScene &scene) const
{
    if (scene.region.isNull())
        return QRect();
    const QRect label = placeLabel(scene.region, measureLabel(scene, scene.region), scene.size, kGripSize).box;
    return placeToolbar(scene.region, OverlayToolbar::size(), scene.size,
                        QRegion(label) + helpBox(scene.size, scene.font), kGripSize);
}

QString OverlayPainter::sizeLabelOf(const OverlayScene &scene, const QRect &region)
{
    if (!scene.labelText.isNull())
        return scene.labelText;
    const QRect delivers = devicePixels(region, scene.photograph.devicePixelRatioF()) & scene.photograph.rect();
    return QString("%1x%2").arg(delivers.width()).arg(delivers.height());
}

QRect OverlayPainter::measureLabel(const OverlayScene &scene, const QRect &region) const
{
    return QFontMetrics(scene.font, const_cast<QPaintDevice *>(device))
        .boundingRect(QRect(QPoint(0, 0), scene.size), Qt::AlignLeft, sizeLabelOf(scene, region));
}

bool OverlayPainter::paint(QPainter &painter, const OverlayScene &scene)
{
    const QRect overlay(QPoint(0, 0), scene.size);
    const QRect r = scene.region;
    QColor gripColor = scene.palette.color(QPalette::Active, QPalette::Highlight);
    gripColor.setAlpha(160);
    const QColor boxTextColor = scene.palette.color(QPalette::Active, QPalette::Text);
    const QColor boxFillColor = scene.palette.color(QPalette::Active, QPalette::Base);

    bool copyToFollow = false;
    if (r.isNull() || backdrop.holds(scene.photograph, kDimColor)) {
        backdrop.paint(painter, scene.photograph, overlay, r, kDimColor);
    } else {
        OverlayBackdrop::paintLayered(painter, scene.photograph, overlay, r, kDimColor);
        copyFormat = OverlayBackdrop::formatFor(painter);
        copyToFollow = true;
    }
    if (!scene.marks.isEmpty())
        Marks::paint(painter, scene.marks, scene.photograph.devicePixelRatioF());
    if (!scene.caret.isNull())
        painter.fillRect(scene.caret, scene.caretColor);
    painter.setFont(scene.font);

    if (!r.isNull()) {
        painter.setClipRect(overlay);
        drawFramedBox(painter, r, gripColor);
    }

    if (!scene.window.isNull()) {
        painter.save();
        painter.setClipping(false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(windowOutlineColor(scene.palette));
        for (const QRect &part : windowOutline(scene.window))
            painter.drawRect(part);
        painter.restore();
    }

    if (scene.help) {
        painter.setPen(boxTextColor);
        painter.setBrush(boxFillColor);
        const QRect box = helpBox(scene.size, scene.font);
        drawFramedBox(painter, box, boxTextColor, boxFillColor);
        painter.drawText(QRectF(box.adjusted(3, 3, -3, -3)), helpMeasuredText, QTextOption());
    }

    if (r.isNull())
        return copyToFollow;

    // The size of the image that would be delivered, in device pixels.
    if (scene.label) {
        const LabelPlacement label = placeLabel(r, measureLabel(scene, r), scene.size, kGripSize);
        drawFramedBox(painter, label.box, boxTextColor, boxFillColor);
        painter.setPen(boxTextColor);
        painter.drawText(QRectF(label.text), sizeLabelOf(scene, r), QTextOption());
    }

    if (scene.grips) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(gripColor);
        painter.setClipRegion(gripRegion(r, false));
        painter.drawRect(overlay);
        gripColor.setAlpha(60);
        painter.setBrush(gripColor);
        painter.setClipRegion(gripRegion(r, true));
        painter.drawRect(overlay);
    }
    if (!scene.toolbar.isNull()) {
        painter.setClipping(false);
        OverlayToolbar::paint(painter, scene.toolbar, scene.toolbarState, scene.palette,
                              scene.photograph.devicePixelRatioF());
    }
    if (!scene.loupe.isNull()) {
        painter.setClipping(false);
        // Only the few pixels it shows leave the photograph.
        const QRect around = QRect(scene.loupePixel - QPoint(Loupe::Span / 2, Loupe::Span / 2),
                                   QSize(Loupe::Span, Loupe::Span))
                             & scene.photograph.rect();
        Loupe::paint(painter, scene.loupe, scene.photograph.copy(around).toImage(), around.topLeft(),
                     scene.loupePixel, scene.palette, scene.font);
    }
    return copyToFollow;
}

void OverlayPainter::makeCopy(const OverlayScene &scene)
{
    backdrop.makeCopy(scene.photograph, scene.region, kDimColor, copyFormat);
}

QRegion OverlayPainter::decorationsOf(const OverlayScene &scene) const
{
    const QRect region = scene.region;
    if (region.isNull())
        return QRegion();
    // A pixel more all round than what is drawn: a margin against rounding,
    // never less than the drawing.
    QRegion all = QRegion(region.adjusted(-1, -1, 1, 1)) - QRegion(region.adjusted(2, 2, -2, -2));
    for (const QRect &grip : gripRects(region, kGripSize))
        all += grip.adjusted(-1, -1, 1, 1);
    if (scene.label)
        all += placeLabel(region, measureLabel(scene, region), scene.size, kGripSize).box.adjusted(-2, -2, 2, 2);
    return all;
}

QRegion OverlayPainter::changedArea(const OverlayScene &before, const OverlayScene &after) const
{
    if (before == after)
        return QRegion();
    const QRect overlay(QPoint(0, 0), after.size);
    // Without a region nothing is dimmed, with one everything outside it is;
    // and a new photograph, size, palette or font changes everything.
    if (before.region.isNull() != after.region.isNull()
        || before.photograph.cacheKey() != after.photograph.cacheKey() || before.size != after.size
        || before.palette.cacheKey() != after.palette.cacheKey() || before.font != after.font)
        return overlay;
    // Between two regions the dimming changes where exactly one of them lies.
    QRegion changed = QRegion(before.region).xored(QRegion(after.region));
    // Frame, grips and label of both (grips also come and go with the button).
    changed += decorationsOf(before);
    changed += decorationsOf(after);
    // A mark changes its own pixels only; what the region's decorations or
    // the help box cover over it is already in the area above or below.
    QRegion marks;
    for (int i = 0; i < qMax(before.marks.size(), after.marks.size()); ++i) {
        if (i < before.marks.size() && i < after.marks.size())
            marks += Marks::changedArea(before.marks[i], after.marks[i]);
        else
            marks += Marks::extent(i < before.marks.size() ? before.marks[i] : after.marks[i]);
    }
    if (before.caret != after.caret || before.caretColor != after.caretColor)
        marks += QRegion(before.caret) + after.caret;
    // A pixel more all round, against rounding.
    for (const QRect &r : marks)
        changed += r.adjusted(-1, -1, 1, 1);
    if (before.window != after.window)
        changed += windowOutline(before.window) + windowOutline(after.window);
    if (before.help != after.help)
        changed += helpBox(after.size, after.font).adjusted(-1, -1, 1, 1);
    if (before.toolbar != after.toolbar || before.toolbarState != after.toolbarState)
        changed += QRegion(before.toolbar.adjusted(-1, -1, 1, 1)) + after.toolbar.adjusted(-1, -1, 1, 1);
    if (before.loupe != after.loupe || before.loupePixel != after.loupePixel)
        changed += QRegion(before.loupe) + after.loupe;
    return changed;
}

void OverlayPainter::prepare(const QSize &devicePixels, QImage::Format format, const QSize &size, qreal ratio,
                             const QFont &font)
{
    backdrop.prepare(devicePixels, format);
    // The fonts and glyphs of the texts, drawn into a strip of the frames'
    // kind (the frame itself may still be being mapped).
    const int lines = QFontMetrics(font).lineSpacing() * 6;
    QImage strip(QSize(size.width(), lines) * ratio, format);
    strip.setDevicePixelRatio(ratio);
    strip.setDotsPerMeterX(qRound(device->logicalDpiX() / 0.0254));
    strip.setDotsPerMeterY(qRound(device->logicalDpiY() / 0.0254));
    QPainter painter(&strip);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, size.width(), lines).adjusted(2, 2, -2, -2), Qt::TextWordWrap,
                     helpText() + windowKeyText() + markingKeysText() + QStringLiteral(" 0123456789x"));
}
