#include "upload/imageencoder.h"

#include "upload/pngwriter.h"

#include <QBuffer>
#include <QtConcurrent>

ImageEncoder::ImageEncoder(QObject *parent)
    : QObject(parent)
{
    connect(&watcher, &QFutureWatcherBase::finished, this, [this] {
        busy = false;
        emit encoded(watcher.result());
    });
}

// The watcher stops listening when it goes; the worker only holds the image
// and its own bytes, never this object.
ImageEncoder::~ImageEncoder() = default;

QByteArray ImageEncoder::encodeNow(const QImage &image, const char *format)
{
    if (qstrcmp(format, "PNG") == 0)
        return PngWriter::write(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, -1);
    return bytes;
}

void ImageEncoder::encode(const QImage &image, const QByteArray &format)
{
    busy = true;
    watcher.setFuture(QtConcurrent::run([image, format] { return encodeNow(image, format.constData()); }));
}
