// libFuzzer target: any picture, of any shape and pixel format, comes back
// from the PNG writer's file as exactly its pixels.
#include "upload/pngwriter.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const QImage::Format kFormats[] = {
    QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888,
    QImage::Format_RGBA8888, QImage::Format_Grayscale8, QImage::Format_Indexed8, QImage::Format_RGB16,
    // More than 8 bits a channel: left to Qt's writer, which keeps the depth.
    QImage::Format_RGBA64, QImage::Format_Grayscale16, QImage::Format_RGB30,
};

} // namespace

// Input: width, height, pixel format, filter threshold, the writer's choices
// (one band or two joined, photograph or not, stretch rule or not, level,
// a palette allowed or not),
// what the file carries besides pixels (a resolution, a Latin-1 text, a text
// beyond Latin-1), then pixels (ARGB, repeated to fill the picture; few distinct bytes make the
// runs screenshots have).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    const int width = 1 + data[0] % 96;
    const int height = 1 + data[1] % 64;
    const QImage::Format format = kFormats[data[2] % (sizeof kFormats / sizeof kFormats[0])];
    PngWriter::Settings settings;
    settings.unfilteredRepeatPercent = data[3] % 102;
    settings.bands = 1 + (data[4] & 1);
    settings.photographRowPercent = data[4] & 2 ? 0 : 101;
    settings.busyStretchPixels = data[4] & 4 ? 0 : 1 + data[3] % 24;
    settings.level = 1 + (data[4] >> 3) % 12;
    const uint8_t extras = data[5];
    const uint8_t *pixels = data + 6;
    const size_t available = size - 6;
    settings.palette = (extras & 8) != 0;

    QImage argb(width, height, QImage::Format_ARGB32);
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(argb.scanLine(y));
        for (int x = 0; x < width; ++x) {
            uint8_t b[4];
            for (uint8_t &byte : b)
                byte = pixels[at++ % available];
            line[x] = qRgba(b[0], b[1], b[2], b[3]);
        }
    }
    QImage image = argb.convertToFormat(format);
    if (extras & 1) {
        image.setDotsPerMeterX(1 + extras * 37);
        image.setDotsPerMeterY(1 + extras * 11);
    }
    if (extras & 2)
        image.setText(QStringLiteral("Software"), QStringLiteral("kestrelpix \u00e9"));
    if (extras & 4)
        image.setText(QStringLiteral("Title"), QStringLiteral("\u041a\u0430\u0434\u0440 \U0001F600"));
    const QByteArray file = PngWriter::write(image, settings);
    const QImage decoded = QImage::fromData(file, "PNG");
    if (decoded.isNull() || decoded.size() != image.size())
        __builtin_trap();
    if (decoded.convertToFormat(QImage::Format_ARGB32) != image.convertToFormat(QImage::Format_ARGB32))
        __builtin_trap();
    for (const QString &key : image.textKeys()) {
        if (decoded.text(key) != image.text(key))
            __builtin_trap();
    }
    return 0;
}
