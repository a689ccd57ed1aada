#include "capture/loupe.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>

namespace Loupe {

QRect place(const QPoint &pointer, const QSize &overlay, int labelHeight)
{
    const QSize size(Edge + 2, Edge + 2 + labelHeight);
    // Below and to the right, where a hand moving from the top left does not
    // look next; the other side where that runs off the overlay.
    int x = pointer.x() + Offset;
    if (x + size.width() > overlay.width())
        x = pointer.x() - Offset - size.width();
    int y = pointer.y() + Offset;
    if (y + size.height() > overlay.height())
        y = pointer.y() - Offset - size.height();
    return QRect(QPoint(qBound(0, x, qMax(0, overlay.width() - size.width())),
                        qBound(0, y, qMax(0, overlay.height() - size.height()))),
                 size);
}

QString coordinates(const QPoint &pixel)
{
    return QStringLiteral("%1, %2").arg(pixel.x()).arg(pixel.y());
}

void paint(QPainter &painter, const QRect &box, const QImage &pixels, const QPoint &pixelsAt, const QPoint &pixel,
           const QPalette &palette, const QFont &font)
{
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const QColor fill = palette.color(QPalette::Active, QPalette::Base);
    const QRect picture(box.topLeft() + QPoint(1, 1), QSize(Edge, Edge));
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    painter.fillRect(box, text);
    painter.fillRect(box.adjusted(1, 1, -1, -1), fill);
    // Pixels beyond the photograph's edges stay the box's fill.
    const QPoint first = pixel - QPoint(Span / 2, Span / 2);
    for (int row = 0; row < Span; ++row) {
        for (int column = 0; column < Span; ++column) {
            const QPoint source = first + QPoint(column, row) - pixelsAt;
            if (!pixels.rect().contains(source))
                continue;
            painter.fillRect(QRect(picture.topLeft() + QPoint(column, row) * Zoom, QSize(Zoom, Zoom)),
                             QColor::fromRgb(pixels.pixel(source)));
        }
    }
    // The middle pixel framed in both the box's colours, so that it shows
    // on any picture.
    const QRect middle(picture.topLeft() + QPoint(Span / 2, Span / 2) * Zoom, QSize(Zoom, Zoom));
    const QRegion outer = QRegion(middle.adjusted(-2, -2, 2, 2)) - QRegion(middle.adjusted(-1, -1, 1, 1));
    const QRegion inner = QRegion(middle.adjusted(-1, -1, 1, 1)) - QRegion(middle);
    for (const QRect &r : outer)
        painter.fillRect(r, fill);
    for (const QRect &r : inner)
        painter.fillRect(r, text);
    painter.setPen(text);
    painter.setFont(font);
    const QRect label(box.left() + 1, picture.bottom() + 1, box.width() - 2, box.bottom() - picture.bottom() - 1);
    painter.drawText(label, Qt::AlignCenter, coordinates(pixel));
    painter.restore();
}

} // namespace Loupe
