#ifndef KESTRELPIX_TESTS_MARKEDCAPTURE_H
#define KESTRELPIX_TESTS_MARKEDCAPTURE_H

// The marks the end-to-end tests put on a capture, each twice: as the user
// makes it on the overlay (the tool's key, a drag, the key again to put the
// tool away) and as a literal painting of what it must leave in the delivered
// picture. Another tool is one more entry in steps().

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <functional>

namespace MarkedCapture {

struct Step
{
    // The tool's key as xdotool and wtype name it.
    QString key;
    // The drag, in pixels of a primary screen at scale 1.
    QPoint from;
    QPoint to;
    // Paints the mark on the crop whose top-left lies at `origin` on the screen.
    std::function<void(QPainter &painter, const QPoint &origin)> paint;
};

// The region the steps are made for.
inline QRect region()
{
    return QRect(QPoint(300, 400), QPoint(700, 650));
}

inline QVector<Step> steps()
{
    const auto box = [](const QPoint &from, const QPoint &to) {
        return [from, to](QPainter &painter, const QPoint &origin) {
            painter.fillRect(QRect(from, to).normalized().translated(-origin), Qt::black);
        };
    };
    return {
        // Drawn from its bottom-right corner up, inside the region.
        {QStringLiteral("x"), {420, 500}, {350, 450}, box({420, 500}, {350, 450})},
        // Reaching past the region's corner: only the part inside is delivered.
        {QStringLiteral("x"), {650, 600}, {760, 700}, box({650, 600}, {760, 700})},
    };
}

// The part `area` of the screen's picture with every step's mark painted on it.
inline QImage expected(const QImage &screen, const QRect &area, const QVector<Step> &marks)
{
    QImage crop = screen.copy(area).convertToFormat(QImage::Format_RGB32);
    QPainter painter(&crop);
    for (const Step &step : marks)
        step.paint(painter, area.topLeft());
    return crop;
}

// The picture in `bytes`, null unless they are a PNG file.
inline QImage fromPng(const QByteArray &bytes)
{
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QImage();
    return QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGB32);
}

// The picture the balloon of a saved one names, null unless the file lies in
// `folder` under a name by time and is a PNG file.
inline QImage savedPicture(const QString &path, const QString &folder)
{
    static const QRegularExpression byTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.png$"));
    QFile file(path);
    if (QFileInfo(path).path() != folder || !byTime.match(QFileInfo(path).fileName()).hasMatch()
        || !file.open(QIODevice::ReadOnly))
        return QImage();
    return fromPng(file.readAll());
}

} // namespace MarkedCapture

#endif
