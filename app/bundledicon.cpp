/*
 * Serves an icon from square picture files, one per edge length, through its own icon engine. A
 * request is matched to an edge, the file is read and scaled down where needed, and disabled or
 * selected looks go through the application's style. Painting takes the same path, with the
 * device's pixel ratio applied around it. The engine holds only the path pattern and the sorted
 * edges, so a clone is cheap and reads the same files.
 */
#include "app/bundledicon.h"

#include <QApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace {

class BundledIconEngine : public QIconEngine
{
public:
    BundledIconEngine(const QString &pathPattern, QVector<int> edges)
        : pattern(pathPattern)
        , edges(std::move(edges))
    {
        // edgeFor's binary search and its fallback to the last element both need ascending order.
        // The bare name would be the parameter, which has already been moved from.
        std::sort(this->edges.begin(), this->edges.end());
    }

    // The smallest picture that covers `size`, or the largest there is: a
    // picture is only ever scaled down, as QIcon's own engine does.
    int edgeFor(const QSize &size) const
    {
        // With edges 16, 32 and 64, a wanted 24 gives 32 and a wanted 100 gives 64. The list must
        // not be empty; both callers check that first.
        const int wanted = qMax(size.width(), size.height());
        const auto covering = std::lower_bound(edges.cbegin(), edges.cend(), wanted);
        return covering != edges.cend() ? *covering : edges.last();
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        if (edges.isEmpty())
            return QSize();
        const int edge = edgeFor(size);
        // The largest square that fits `size` without exceeding the file's edge: 40x24 with a 64
        // picture gives 24x24.
        return QSize(edge, edge).scaled(size, Qt::KeepAspectRatio).boundedTo(QSize(edge, edge));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        if (edges.isEmpty() || size.isEmpty())
            return QPixmap();
        QImageReader reader(pattern.arg(edgeFor(size)));
        const QSize actual = actualSize(size, mode, state);
        if (reader.size() != actual)
            reader.setScaledSize(actual);
        QPixmap picture = QPixmap::fromImage(reader.read());
        if (picture.isNull() || mode == QIcon::Normal || mode == QIcon::Active)
            return picture;
        // Disabled and selected looks are the style's, as for any icon.
        if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QStyleOption option;
            option.palette = QApplication::palette();
            return application->style()->generatedIconPixmap(mode, picture, &option);
        }
        // Without a widget application there is no style to ask, so the picture goes out
        // unaltered.
        return picture;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // `rect` is in logical units, the picture in device pixels: at ratio 2 a 16x16 rect
        // fetches up to 32x32, which is then shown as 16x16. A smaller picture is centred.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap picture = pixmap(rect.size() * ratio, mode, state);
        if (picture.isNull())
            return;
        picture.setDevicePixelRatio(ratio);
        const QSize shown = picture.size() / ratio;
        const QPoint corner = rect.topLeft() + QPoint((rect.width() - shown.width()) / 2, (rect.height() - shown.height()) / 2);
        painter->drawPixmap(corner, picture);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) const override
    {
        QList<QSize> sizes;
        for (const int edge : qAsConst(edges))
            sizes.append(QSize(edge, edge));
        return sizes;
    }

    QIconEngine *clone() const override { return new BundledIconEngine(pattern, edges); }

    QString key() const override { return QStringLiteral("BundledIconEngine"); }

    void virtual_hook(int id, void *data) override
    {
        // QIcon::isNull asks through this hook; an icon without edges counts as null.
        if (id == QIconEngine::IsNullHook)
            *static_cast<bool *>(data) = edges.isEmpty();
        else
            QIconEngine::virtual_hook(id, data);
    }

private:
    QString pattern;
    QVector<int> edges;
};

} // namespace

namespace BundledIcon {

QIcon fromFiles(const QString &pathPattern, const QVector<int> &edges)
{
    return QIcon(new BundledIconEngine(pathPattern, edges));
}

} // namespace BundledIcon
