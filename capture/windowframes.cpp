#include "capture/windowframes.h"

#include <QtMath>

namespace WindowFrames {

QRect frameOf(const QRect &client, const Extents &frame, const Extents &shadow)
{
    const auto atLeastNone = [](int value) { return qMax(0, value); };
    QRect seen = client.adjusted(-atLeastNone(frame.left), -atLeastNone(frame.top), atLeastNone(frame.right),
                                 atLeastNone(frame.bottom));
    seen.adjust(atLeastNone(shadow.left), atLeastNone(shadow.top), -atLeastNone(shadow.right),
                -atLeastNone(shadow.bottom));
    // A shadow hint larger than the window itself is wrong; the window is
    // then all there is to go by.
    return seen.isValid() ? seen : client;
}

std::optional<Extents> extentsFrom(const QVector<quint32> &values)
{
    if (values.size() < 4)
        return std::nullopt;
    // CARDINALs are unsigned; a value beyond int is no border anybody draws.
    const auto border = [](quint32 value) { return value > 0xffff ? 0 : int(value); };
    return Extents{border(values[0]), border(values[1]), border(values[2]), border(values[3])};
}

QRect logicalFrom(const QRect &native, const QVector<ScreenPlacement> &screens)
{
    if (screens.isEmpty() || native.isNull())
        return native;
    const auto nativeOf = [](const ScreenPlacement &s) {
        return QRect(s.logical.topLeft(), s.logical.size() * s.ratio);
    };
    const ScreenPlacement *on = &screens.first();
    for (const ScreenPlacement &s : screens) {
        if (nativeOf(s).contains(native.center())) {
            on = &s;
            break;
        }
    }
    const QPoint origin = on->logical.topLeft();
    const qreal ratio = on->ratio > 0 ? on->ratio : 1;
    // Edges as QRect's exclusive ones: a window from native 3 to 8 covers
    // logical pixels 1 to 4 at ratio 2 (1.5 to 4 touched).
    const int left = origin.x() + qFloor((native.left() - origin.x()) / ratio);
    const int top = origin.y() + qFloor((native.top() - origin.y()) / ratio);
    const int right = origin.x() + qCeil((native.right() + 1 - origin.x()) / ratio);
    const int bottom = origin.y() + qCeil((native.bottom() + 1 - origin.y()) / ratio);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

std::optional<QRect> windowAt(const QVector<QRect> &frames, const QPoint &point)
{
    for (const QRect &frame : frames) {
        if (frame.contains(point))
            return frame;
    }
    return std::nullopt;
}

} // namespace WindowFrames
