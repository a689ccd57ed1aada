#include "capture/pngreader.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace PngReader {

namespace {

constexpr uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Far beyond any screen; keeps a hostile size from asking for gigabytes.
constexpr quint32 kMaxSide = 1 << 15;
constexpr qint64 kMaxPixels = qint64(1) << 28;

quint32 bigEndian(const uchar *at)
{
    return quint32(at[0]) << 24 | quint32(at[1]) << 16 | quint32(at[2]) << 8 | quint32(at[3]);
}

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes one row's filter from `in` into `out`; `above` is the row before,
// already unfiltered (all zeros for the first). False for an unknown filter.
template<int Bpp>
bool unfilter(uchar filter, const uchar *in, uchar *out, const uchar *above, size_t bytes)
{
    switch (filter) {
    case 0:
        std::memcpy(out, in, bytes);
        return true;
    case 1:
        for (size_t i = 0; i < Bpp; ++i)
            out[i] = in[i];
        for (size_t i = Bpp; i < bytes; ++i)
            out[i] = uchar(in[i] + out[i - Bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < bytes; ++i)
            out[i] = uchar(in[i] + above[i]);
        return true;
    case 3:
        for (size_t i = 0; i < Bpp; ++i)
            out[i] = uchar(in[i] + (above[i] >> 1));
        for (size_t i = Bpp; i < bytes; ++i)
            out[i] = uchar(in[i] + ((int(out[i - Bpp]) + int(above[i])) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < Bpp; ++i)
            out[i] = uchar(in[i] + above[i]);
        for (size_t i = Bpp; i < bytes; ++i)
            out[i] = uchar(in[i] + paeth(out[i - Bpp], above[i], above[i - Bpp]));
        return true;
    default:
        return false;
    }
}

// Widens one unfiltered row to 32-bit pixels.
template<int Bpp>
void widen(const uchar *from, quint32 *to, quint32 width)
{
    for (quint32 x = 0; x < width; ++x, from += Bpp) {
        const quint32 alpha = Bpp == 4 ? quint32(from[3]) : 0xffu;
        to[x] = alpha << 24 | quint32(from[0]) << 16 | quint32(from[1]) << 8 | from[2];
    }
}

// The inflated rows lie at `inflated`, at the end of the picture's memory
// `pixels`; each is unfiltered into one of two rows of scratch (the other
// holds the row above) and widened into its place at the front. Row y's
// pixels end at 4 * width * (y + 1), which is never past where row y + 1's
// inflated bytes begin: the widening only ever covers rows already read.
template<int Bpp>
bool unfilterInto(const uchar *inflated, quint32 height, quint32 width, uchar *pixels)
{
    const size_t rowBytes = size_t(width) * Bpp;
    const std::unique_ptr<uchar[]> scratch(new (std::nothrow) uchar[3 * rowBytes]());
    if (!scratch)
        return false;
    const uchar *above = scratch.get() + 2 * rowBytes; // zeros
    for (quint32 y = 0; y < height; ++y) {
        const uchar *line = inflated + y * (rowBytes + 1);
        uchar *row = scratch.get() + (y & 1) * rowBytes;
        if (!unfilter<Bpp>(line[0], line + 1, row, above, rowBytes))
            return false;
        widen<Bpp>(row, reinterpret_cast<quint32 *>(pixels + size_t(y) * width * 4), width);
        above = row;
    }
    return true;
}

Memory onTheHeap(std::size_t bytes)
{
    Memory memory;
    memory.data = new (std::nothrow) uchar[bytes];
    if (memory.data) {
        memory.size = bytes;
        memory.release = [](void *cookie) { delete[] static_cast<uchar *>(cookie); };
        memory.cookie = memory.data;
    }
    return memory;
}

} // namespace

std::size_t bytesFor(const QSize &size, bool alpha)
{
    if (size.isEmpty())
        return 0;
    const std::size_t width = std::size_t(size.width());
    const std::size_t height = std::size_t(size.height());
    return height * (alpha ? 4 * width + 1 : 4 * width);
}

QImage read(const QByteArray &file, const Allocator &allocate)
{
    const auto *bytes = reinterpret_cast<const uchar *>(file.constData());
    const size_t size = size_t(file.size());
    if (size < 8 + 25 || std::memcmp(bytes, kSignature, 8) != 0)
        return QImage();

    quint32 width = 0;
    quint32 height = 0;
    int channels = 0;
    bool ended = false;
    // The compressed stream: one IDAT as it is in the file, several joined.
    const uchar *stream = nullptr;
    size_t streamBytes = 0;
    QByteArray joined;
    bool idatSeen = false;
    bool idatEnded = false;
    size_t at = 8;
    bool first = true;
    while (at + 12 <= size) {
        const quint32 length = bigEndian(bytes + at);
        if (length > size - at - 12)
            return QImage();
        const uchar *type = bytes + at + 4;
        const uchar *data = type + 4;
        if (bigEndian(data + length) != quint32(libdeflate_crc32(0, type, length + 4)))
            return QImage();
        const QByteArray name(reinterpret_cast<const char *>(type), 4);
        // Chunk names are four ASCII letters; libpng refuses a file with any other.
        for (int i = 0; i < 4; ++i) {
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                return QImage();
        }
        if (first) {
            // IHDR: width, height, bit depth, colour type, compression, filter, interlace.
            if (name != "IHDR" || length != 13)
                return QImage();
            width = bigEndian(data);
            height = bigEndian(data + 4);
            const uchar depth = data[8];
            const uchar colour = data[9];
            if (depth != 8 || (colour != 2 && colour != 6) || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return QImage();
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide
                || qint64(width) * height > kMaxPixels)
                return QImage();
            channels = colour == 2 ? 3 : 4;
            first = false;
        } else if (name == "IDAT") {
            if (idatEnded)
                return QImage();
            if (!idatSeen) {
                stream = data;
                streamBytes = length;
            } else {
                if (joined.isEmpty())
                    joined = QByteArray(reinterpret_cast<const char *>(stream), int(streamBytes));
                joined.append(reinterpret_cast<const char *>(data), int(length));
            }
            idatSeen = true;
        } else if (name == "IEND") {
            ended = true;
            break;
        } else {
            if (idatSeen)
                idatEnded = true;
            // Critical chunks other than these change how the picture reads;
            // a palette beside RGB is only a suggestion.
            if (!(type[0] & 0x20) && name != "PLTE")
                return QImage();
        }
        at += 12 + length;
    }
    if (!ended || !idatSeen)
        return QImage();
    if (!joined.isEmpty()) {
        stream = reinterpret_cast<const uchar *>(joined.constData());
        streamBytes = size_t(joined.size());
    }

    const size_t rowBytes = size_t(width) * channels;
    const size_t inflatedBytes = (rowBytes + 1) * height;
    const size_t needed = bytesFor(QSize(int(width), int(height)), channels == 4);
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return QImage();
    Memory memory = allocate ? allocate(needed) : onTheHeap(needed);
    if (!memory.data)
        return QImage();
    if (memory.size < needed) {
        if (memory.release)
            memory.release(memory.cookie);
        return QImage();
    }
    // Given back on every way out, unless the image has taken it over.
    std::unique_ptr<Memory, void (*)(Memory *)> owned(&memory, [](Memory *m) {
        if (m->release)
            m->release(m->cookie);
    });
    uchar *inflated = memory.data + needed - inflatedBytes;
    // The whole stream, and exactly the rows' bytes: anything else is damage.
    if (libdeflate_zlib_decompress(decompressor.get(), stream, streamBytes, inflated, inflatedBytes, nullptr)
        != LIBDEFLATE_SUCCESS)
        return QImage();
    const bool unfiltered = channels == 3 ? unfilterInto<3>(inflated, height, width, memory.data)
                                          : unfilterInto<4>(inflated, height, width, memory.data);
    if (!unfiltered)
        return QImage();
    const QImage::Format format = channels == 3 ? QImage::Format_RGB32 : QImage::Format_ARGB32;
    QImage image(memory.data, int(width), int(height), qsizetype(width) * 4, format, memory.release, memory.cookie);
    if (image.isNull())
        return QImage();
    owned.release();
    return image;
}

} // namespace PngReader
