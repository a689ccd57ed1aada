// Where libdeflate is not at hand (the Windows build) PNG files come from
// Qt's own writer: the same pixels, only slower and larger.
#include "upload/pngwriter.h"

#include <QBuffer>

QByteArray PngWriter::write(const QImage &image)
{
    return write(image, Settings());
}

QByteArray PngWriter::write(const QImage &image, const Settings &)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", -1);
    return bytes;
}

void PngWriter::releaseBuffers()
{
}
