#include "capture/overlaypainter.h"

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

bool OverlayScene::operator==(const OverlayScene &o) const
{
    return region == o.region && marks == o.marks && help == o.help && grips == o.grips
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

QRect OverlayPainter::helpBox(const QSize &size, const QFont &font) const
{
    const QString text = helpText();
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

QString OverlayPainter::sizeLabelOf(const OverlayScene &scene, const QRect &region)
{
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
    painter.setFont(scene.font);

    if (!r.isNull()) {
        painter.setClipRect(overlay);
        drawFramedBox(painter, r, gripColor);
    }

    if (scene.help) {
        painter.setPen(boxTextColor);
        painter.setBrush(boxFillColor);
        const QRect box = helpBox(scene.size, scene.font);
        drawFramedBox(painter, box, boxTextColor, boxFillColor);
        painter.drawText(QRectF(box.adjusted(3, 3, -3, -3)), helpText(), QTextOption());
    }

    if (r.isNull())
        return copyToFollow;

    // The size of the image that would be delivered, in device pixels.
    const LabelPlacement label = placeLabel(r, measureLabel(scene, r), scene.size, kGripSize);
    drawFramedBox(painter, label.box, boxTextColor, boxFillColor);
    painter.setPen(boxTextColor);
    painter.drawText(QRectF(label.text), sizeLabelOf(scene, r), QTextOption());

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
    for (int i = 0; i < qMax(before.marks.size(), after.marks.size()); ++i) {
        if (before.marks.value(i) != after.marks.value(i)) {
            if (i < before.marks.size())
                changed += Marks::extent(before.marks[i]).adjusted(-1, -1, 1, 1);
            if (i < after.marks.size())
                changed += Marks::extent(after.marks[i]).adjusted(-1, -1, 1, 1);
        }
    }
    if (before.help != after.help)
        changed += helpBox(after.size, after.font).adjusted(-1, -1, 1, 1);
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
                     helpText() + QStringLiteral(" 0123456789x"));
}
