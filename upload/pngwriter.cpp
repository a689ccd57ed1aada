#include "upload/pngwriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTimer>

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// zlib's level 6, the level Qt's writer uses by default: higher levels of
// libdeflate cost several times the time for a percent or two of size.
constexpr int kCompressionLevel = 6;
// Kept buffers go this long after the last encode: screenshots come in
// bursts, and a 4K screen's fresh buffers cost tens of milliseconds of page
// faults, while keeping them for good would hold 25 MB or more for nothing.
constexpr int kKeepBuffersMs = 30000;

enum Filter : uchar { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

struct Workspace
{
    ~Workspace()
    {
        if (compressor)
            libdeflate_free_compressor(compressor);
    }
    libdeflate_compressor *compressor = nullptr;
    // Every row with its filter byte in front: the whole zlib input at once.
    std::vector<uchar> filtered;
    std::vector<uchar> row, previousRow, candidate;
};

// One set of buffers shared by the encodes of the process. An encode that
// finds it taken (two at once) makes its own.
class KeptWorkspace
{
public:
    std::unique_ptr<Workspace> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation;
        return kept ? std::move(kept) : std::make_unique<Workspace>();
    }

    void giveBack(std::unique_ptr<Workspace> workspace)
    {
        quint64 now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            kept = std::move(workspace);
            now = ++generation;
        }
        // The timer lives on the application's thread: the encode's own thread
        // is a pool thread without an event loop of its own to rely on.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, [this, now] {
            QTimer::singleShot(kKeepBuffersMs, QCoreApplication::instance(), [this, now] {
                release(now);
            });
        }, Qt::QueuedConnection);
    }

    // Releases the buffers unless an encode took or gave them back after `since`.
    void release(quint64 since = 0)
    {
        std::unique_ptr<Workspace> gone;
        std::lock_guard<std::mutex> lock(mutex);
        if (since == 0 || since == generation)
            gone = std::move(kept);
    }

private:
    std::mutex mutex;
    std::unique_ptr<Workspace> kept;
    quint64 generation = 0;
};

KeptWorkspace &keptWorkspace()
{
    static KeptWorkspace instance;
    return instance;
}

bool hasDeepChannels(QImage::Format format)
{
    switch (format) {
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
        return true;
    default:
        return false;
    }
}

bool everyPixelOpaque(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return true;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

// Fills `out` with the row's pixels in PNG's byte order. The image is RGB32,
// or ARGB32, or ARGB32_Premultiplied with every pixel opaque.
void pngRow(const QImage &image, int y, bool alpha, uchar *out)
{
    const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    const int w = image.width();
    if (!alpha) {
        for (int x = 0; x < w; ++x, out += 3) {
            out[0] = uchar(qRed(line[x]));
            out[1] = uchar(qGreen(line[x]));
            out[2] = uchar(qBlue(line[x]));
        }
        return;
    }
    for (int x = 0; x < w; ++x, out += 4) {
        const QRgb pixel = line[x];
        out[0] = uchar(qRed(pixel));
        out[1] = uchar(qGreen(pixel));
        out[2] = uchar(qBlue(pixel));
        out[3] = uchar(qAlpha(pixel));
    }
}

int percentRepeatingLeft(const uchar *row, int width, int bpp)
{
    if (width < 2)
        return 0;
    int repeats = 0;
    if (bpp == 4) {
        for (int x = 1; x < width; ++x)
            repeats += std::memcmp(row + x * 4, row + (x - 1) * 4, 4) == 0;
    } else {
        for (int x = 1; x < width; ++x) {
            const uchar *p = row + x * 3;
            repeats += p[0] == p[-3] && p[1] == p[-2] && p[2] == p[-1];
        }
    }
    return int(qint64(repeats) * 100 / (width - 1));
}

inline uchar paethPredictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uchar(a);
    return uchar(pb <= pc ? b : c);
}

// Writes the row under `filter` to `out`; the first row has a row of zeros above.
void applyFilter(Filter filter, const uchar *row, const uchar *above, int n, int bpp, uchar *out)
{
    switch (filter) {
    case None:
        std::memcpy(out, row, size_t(n));
        break;
    case Sub:
        std::memcpy(out, row, size_t(bpp));
        for (int i = bpp; i < n; ++i)
            out[i] = uchar(row[i] - row[i - bpp]);
        break;
    case Up:
        for (int i = 0; i < n; ++i)
            out[i] = uchar(row[i] - above[i]);
        break;
    case Average:
        for (int i = 0; i < bpp; ++i)
            out[i] = uchar(row[i] - (above[i] >> 1));
        for (int i = bpp; i < n; ++i)
            out[i] = uchar(row[i] - ((row[i - bpp] + above[i]) >> 1));
        break;
    case Paeth:
        for (int i = 0; i < bpp; ++i)
            out[i] = uchar(row[i] - above[i]);
        for (int i = bpp; i < n; ++i)
            out[i] = uchar(row[i] - paethPredictor(row[i - bpp], above[i], above[i - bpp]));
        break;
    }
}

// libpng's measure of a filtered row: bytes read as signed, absolute values summed.
quint64 cost(const uchar *bytes, int n)
{
    quint64 sum = 0;
    for (int i = 0; i < n; ++i)
        sum += uint(std::abs(int(static_cast<signed char>(bytes[i]))));
    return sum;
}

// The filter byte and the filtered row go to `out`.
void filterRow(Workspace &ws, const uchar *row, const uchar *above, int width, int bpp, int threshold, uchar *out)
{
    const int n = width * bpp;
    if (percentRepeatingLeft(row, width, bpp) >= threshold) {
        out[0] = None;
        std::memcpy(out + 1, row, size_t(n));
        return;
    }
    quint64 best = ~quint64(0);
    for (Filter filter : {Sub, Up, Average, Paeth}) {
        applyFilter(filter, row, above, n, bpp, ws.candidate.data());
        const quint64 c = cost(ws.candidate.data(), n);
        if (c < best) {
            best = c;
            out[0] = filter;
            std::memcpy(out + 1, ws.candidate.data(), size_t(n));
        }
    }
}

void putUint32(QByteArray &out, int at, quint32 value)
{
    out[at] = char(value >> 24);
    out[at + 1] = char(value >> 16);
    out[at + 2] = char(value >> 8);
    out[at + 3] = char(value);
}

// Closes the chunk whose length field is at `start`: its length and CRC.
void closeChunk(QByteArray &out, int start)
{
    const int dataLength = out.size() - start - 8;
    putUint32(out, start, quint32(dataLength));
    const quint32 crc = quint32(libdeflate_crc32(0, out.constData() + start + 4, size_t(dataLength) + 4));
    out.append(4, '\0');
    putUint32(out, out.size() - 4, crc);
}

void appendChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    const int start = out.size();
    out.append(4, '\0');
    out.append(type, 4);
    out.append(data);
    closeChunk(out, start);
}

QByteArray uint32Bytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    putUint32(bytes, 0, value);
    return bytes;
}

// The image's texts as Qt's writer stores them: Latin-1 as tEXt, the rest as
// iTXt in UTF-8; both uncompressed.
void appendTexts(QByteArray &out, const QImage &image)
{
    const QStringList keys = image.textKeys();
    for (const QString &key : keys) {
        const QByteArray keyword = key.left(79).toLatin1();
        if (keyword.isEmpty() || QString::fromLatin1(keyword) != key.left(79))
            continue;
        const QString value = image.text(key);
        const QByteArray latin1 = value.toLatin1();
        if (QString::fromLatin1(latin1) == value) {
            appendChunk(out, "tEXt", keyword + '\0' + latin1);
        } else {
            // No compression, no language tag, no translated keyword.
            appendChunk(out, "iTXt", keyword + QByteArray("\0\0\0\0\0", 5) + value.toUtf8());
        }
    }
}

QByteArray writtenByQt(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", -1);
    return bytes;
}

} // namespace

QByteArray PngWriter::write(const QImage &image)
{
    return write(image, kUnfilteredRepeatPercent);
}

QByteArray PngWriter::write(const QImage &original, int unfilteredRepeatPercent)
{
    if (original.isNull())
        return QByteArray();
    // Pictures of more than 8 bits a channel keep their depth in Qt's writer;
    // screens give 8 bits.
    if (hasDeepChannels(original.format()))
        return writtenByQt(original);

    QImage image = original;
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        break;
    }
    const bool alpha = !everyPixelOpaque(image);
    // Qt's own conversion, not a pixel-by-pixel qUnpremultiply: its SIMD
    // version rounds some pixels differently, and the file must hold the
    // pixels Qt's writer would have written.
    if (alpha && image.format() == QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    const int bpp = alpha ? 4 : 3;
    const size_t rowBytes = size_t(width) * size_t(bpp);
    const size_t rawSize = (rowBytes + 1) * size_t(height);

    std::unique_ptr<Workspace> ws = keptWorkspace().take();
    if (!ws->compressor)
        ws->compressor = libdeflate_alloc_compressor(kCompressionLevel);
    if (!ws->compressor)
        return writtenByQt(original);
    // resize() keeps the capacity, so a screen no larger than the last one
    // reuses memory whose pages are already there.
    ws->filtered.resize(rawSize);
    ws->row.resize(rowBytes);
    ws->candidate.resize(rowBytes);
    ws->previousRow.assign(rowBytes, 0);
    for (int y = 0; y < height; ++y) {
        pngRow(image, y, alpha, ws->row.data());
        filterRow(*ws, ws->row.data(), ws->previousRow.data(), width, bpp, unfilteredRepeatPercent,
                  ws->filtered.data() + size_t(y) * (rowBytes + 1));
        ws->row.swap(ws->previousRow);
    }

    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header = uint32Bytes(quint32(width)) + uint32Bytes(quint32(height));
    header.append(char(8));              // bits per channel
    header.append(char(alpha ? 6 : 2)); // RGBA or RGB
    header.append(3, '\0');              // deflate, adaptive filtering, no interlace
    appendChunk(out, "IHDR", header);
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        QByteArray phys = uint32Bytes(quint32(image.dotsPerMeterX())) + uint32Bytes(quint32(image.dotsPerMeterY()));
        phys.append(char(1)); // per metre
        appendChunk(out, "pHYs", phys);
    }
    appendTexts(out, image);

    // One IDAT holding the whole stream, compressed straight into the file:
    // no copy of the compressed bytes, and only the pages written are touched.
    const size_t bound = libdeflate_zlib_compress_bound(ws->compressor, rawSize);
    const size_t idat = size_t(out.size());
    if (idat + bound + 24 > size_t(std::numeric_limits<int>::max()))
        return writtenByQt(original);
    out.resize(int(idat + 8 + bound));
    std::memcpy(out.data() + idat + 4, "IDAT", 4);
    const size_t compressed = libdeflate_zlib_compress(ws->compressor, ws->filtered.data(), rawSize,
                                                       out.data() + idat + 8, bound);
    keptWorkspace().giveBack(std::move(ws));
    if (compressed == 0)
        return writtenByQt(original);
    out.resize(int(idat + 8 + compressed));
    closeChunk(out, int(idat));
    appendChunk(out, "IEND", QByteArray());
    out.squeeze();
    return out;
}

void PngWriter::releaseBuffers()
{
    keptWorkspace().release();
}
