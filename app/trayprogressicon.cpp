#include "app/trayprogressicon.h"

#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <cmath>

namespace TrayProgressIcon {

QIcon withProgress(const QIcon &base, double fraction)
{
    if (!(fraction >= 0.0)) // NaN too
        fraction = 0.0;
    fraction = qMin(fraction, 1.0);
    QList<QSize> sizes = base.availableSizes();
    // An icon drawn at any size (a scalable one) names none: the sizes trays ask for.
    if (sizes.isEmpty())
        sizes = {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};

    QIcon icon;
    for (const QSize &size : qAsConst(sizes)) {
        QPixmap pixmap = base.pixmap(size);
        if (pixmap.isNull())
            continue;
        if (pixmap.size() != size * pixmap.devicePixelRatio()) {
            pixmap = pixmap.scaled(size * pixmap.devicePixelRatio(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        const QSizeF logical = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
        const qreal side = qMin(logical.width(), logical.height());
        // Thick enough to be seen at 16 pixels, thin enough to leave the picture.
        const qreal width = qMax<qreal>(2.0, std::round(side / 8.0));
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
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace TrayProgressIcon
