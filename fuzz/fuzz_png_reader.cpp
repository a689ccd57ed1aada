// libFuzzer target: the reader of the portals' PNG files takes any bytes
// without a fault, and whatever picture it reads is the one Qt's reader reads.
#include "capture/pngreader.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QImage read = PngReader::read(file);
    if (read.isNull())
        return 0;
    const QImage qt = QImage::fromData(file, "PNG");
    if (qt.isNull() || qt.format() != read.format() || qt != read)
        std::abort();
    return 0;
}
