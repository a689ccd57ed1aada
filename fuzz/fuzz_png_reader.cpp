// libFuzzer target: the reader of the portals' PNG files takes any bytes
// without a fault, and whatever picture it reads is the one Qt's reader reads.
#include "capture/pngreader.h"

#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The input with every whole chunk's checksum made right: a mutation that
// changes a chunk's contents then reaches the reading of it, rather than
// ending at the checksum. The first byte says whether to leave them as they are.
QByteArray withChecksums(const uint8_t *data, size_t size)
{
    QByteArray file(reinterpret_cast<const char *>(data) + 1, int(size) - 1);
    if (data[0] & 1)
        return file;
    int at = 8;
    while (at + 12 <= file.size()) {
        const quint32 length = qFromBigEndian<quint32>(file.constData() + at);
        if (length > quint32(file.size() - at - 12))
            break;
        const quint32 crc = quint32(libdeflate_crc32(0, file.constData() + at + 4, size_t(length) + 4));
        qToBigEndian(crc, file.data() + at + 8 + length);
        at += 12 + int(length);
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray file = withChecksums(data, size);
    const QImage read = PngReader::read(file);
    if (read.isNull())
        return 0;
    const QImage qt = QImage::fromData(file, "PNG");
    if (qt.isNull() || qt.format() != read.format() || qt != read)
        std::abort();
    return 0;
}
