/*
 * Paints progress marks over copies of an icon's pictures and gathers them into a new icon. Both
 * public functions clamp the fraction, take the sizes from sizesOf, fetch a pixmap for each
 * through pixmapOf, paint on it and add it to the result. The base icon is only read, and nothing
 * is kept between calls. A size whose pixmap is null is skipped, so a base without pictures gives
 * a null icon.
 */
#include "app/trayprogressicon.h"

#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <cmath>

namespace TrayProgressIcon {

namespace {

QList<QSize> sizesOf(const QIcon &base)
{
    QList<QSize> sizes = base.availableSizes();
    // An icon drawn at any size (a scalable one) names none: the sizes trays ask for.
    if (sizes.isEmpty())
        sizes = {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    return sizes;
}

QPixmap pixmapOf(const QIcon &base, const QSize &size)
{
    QPixmap pixmap = base.pixmap(size);
    // Compared in device pixels: at a ratio of 2, a 22x22 request needs 44x44. A picture that is
    // not square still ends up short on one side, so the callers centre on the shorter one.
    if (!pixmap.isNull() && pixmap.size() != size * pixmap.devicePixelRatio())
        pixmap = pixmap.scaled(size * pixmap.devicePixelRatio(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}

double clamped(double fraction)
{
    // A plain `fraction < 0.0` is false for NaN and would let it through to lround.
    if (!(fraction >= 0.0)) // NaN too
        return 0.0;
    return qMin(fraction, 1.0);
}

} // namespace

QIcon withProgress(const QIcon &base, double fraction)
{
    fraction = clamped(fraction);
    QIcon icon;
    for (const QSize &size : sizesOf(base)) {
        QPixmap pixmap = pixmapOf(base, size);
        if (pixmap.isNull())
            continue;
        const QSizeF logical = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
        const qreal side = qMin(logical.width(), logical.height());
        // Thick enough to be seen at 16 pixels, thin enough to leave the picture.
        const qreal width = qMax<qreal>(2.0, std::round(side / 8.0));
        // The pen straddles the outline, so the ring is inset by half its width, or its outer half
        // would be cut off. At 22 pixels the pen is round(2.75) = 3 wide and the ring 19 across,
        // starting at 1.5.
        const QRectF ring(QPointF((logical.width() - side) / 2 + width / 2, (logical.height() - side) / 2 + width / 2),
                          QSizeF(side - width, side - width));
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(trackColor, width, Qt::SolidLine, Qt::FlatCap));
        painter.drawEllipse(ring);
        if (fraction > 0.0) {
            painter.setPen(QPen(doneColor, width, Qt::SolidLine, Qt::FlatCap));
            // Qt's angles run counter-clockwise from three o'clock, in sixteenths of a degree.
            painter.drawArc(ring, 90 * 16, -int(std::lround(fraction * 360 * 16)));
        }
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon withCountdown(const QIcon &base, int secondsLeft, double fractionLeft)
{
    fractionLeft = clamped(fractionLeft);
    QIcon icon;
    for (const QSize &size : sizesOf(base)) {
        QPixmap pixmap = pixmapOf(base, size);
        if (pixmap.isNull())
            continue;
        const QSizeF logical = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
        const qreal side = qMin(logical.width(), logical.height());
        const qreal width = qMax<qreal>(2.0, std::round(side / 8.0));
        const QRectF square(QPointF((logical.width() - side) / 2, (logical.height() - side) / 2), QSizeF(side, side));
        const QRectF ring = square.adjusted(width / 2, width / 2, -width / 2, -width / 2);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The digits must be read at 16 pixels over any picture: the disc
        // hides what lies under them.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 200));
        painter.drawEllipse(square);
        if (fractionLeft > 0.0) {
            painter.setPen(QPen(countdownColor, width, Qt::SolidLine, Qt::FlatCap));
            painter.setBrush(Qt::NoBrush);
            painter.drawArc(ring, 90 * 16, -int(std::lround(fractionLeft * 360 * 16)));
        }
        QFont font = painter.font();
        font.setBold(true);
        // The size is cut to whole pixels: 9 for a side of 16, 13 for 22.
        font.setPixelSize(qMax(6, int(side * 0.6)));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(square, Qt::AlignCenter, QString::number(qMax(0, secondsLeft)));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace TrayProgressIcon
