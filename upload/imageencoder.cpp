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

namespace {

// KESTRELPIX_PNG_WRITER=qt puts Qt's writer back, so that the speed of the
// whole upload can be measured with either writer on the same program.
bool pngFromQt()
{
    static const bool qt = qgetenv("KESTRELPIX_PNG_WRITER") == "qt";
    return qt;
}

} // namespace

QByteArray ImageEncoder::encodeNow(const QImage &image, const char *format)
{
    if (qstrcmp(format, "PNG") == 0 && !pngFromQt())
        return PngWriter::write(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Empty, never a part: a missing image plugin must not post an empty file.
    if (!image.save(&buffer, format, -1))
        return QByteArray();
    return bytes;
}

void ImageEncoder::encode(const QImage &image, const QByteArray &format)
{
    busy = true;
    watcher.setFuture(QtConcurrent::run([image, format] { return encodeNow(image, format.constData()); }));
}
