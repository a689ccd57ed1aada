#include "upload/pngwriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTimer>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// zlib's level 6, the level Qt's writer uses by default: higher levels of
// libdeflate cost far more time than their percent or two of size saves
// (see docs/speed.md).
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
        if (runsReady)
            deflateEnd(&runs);
    }
    bool useLevel(int wanted)
    {
        if (compressor && level == wanted)
            return true;
        if (compressor)
            libdeflate_free_compressor(compressor);
        compressor = libdeflate_alloc_compressor(wanted);
        level = wanted;
        return compressor != nullptr;
    }
    // zlib with its run-length strategy, for photographs.
    bool useRuns()
    {
        if (runsReady)
            return deflateReset(&runs) == Z_OK;
        std::memset(&runs, 0, sizeof runs);
        runsReady = deflateInit2(&runs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS, 8, Z_RLE) == Z_OK;
        return runsReady;
    }
    libdeflate_compressor *compressor = nullptr;
    int level = 0;
    z_stream runs;
    bool runsReady = false;
    // Every row with its filter byte in front: the whole zlib input at once.
    std::vector<uchar> filtered;
    // Per row: stored unfiltered.
    std::vector<uchar> raw;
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

// Whether the row is stored unfiltered (see PngWriter's constants). Compares
// whole pixels as the image holds them; `mask` leaves out the alpha byte of
// opaque images, which RGB32 does not promise to keep at 0xff.
bool isFlatRow(const QRgb *line, int width, QRgb mask, const PngWriter::Settings &settings)
{
    if (width < 2)
        return settings.unfilteredRepeatPercent <= 0;
    qint64 repeats = 0;
    qint64 inLongStretches = 0;
    int stretch = 0;
    for (int x = 1; x < width; ++x) {
        if (((line[x] ^ line[x - 1]) & mask) == 0) {
            ++repeats;
            if (stretch >= settings.busyStretchPixels)
                inLongStretches += stretch;
            stretch = 0;
        } else {
            ++stretch;
        }
    }
    if (stretch >= settings.busyStretchPixels)
        inLongStretches += stretch;
    const qint64 compared = width - 1;
    if (repeats * 100 < qint64(settings.unfilteredRepeatPercent) * compared)
        return false;
    return settings.busyStretchPixels <= 0 || inLongStretches * 100 < qint64(settings.busyStretchPercent) * compared;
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
void filterRow(Workspace &ws, const uchar *row, const uchar *above, int n, int bpp, bool raw, uchar *out)
{
    if (raw) {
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

// Every row filtered into the workspace's zlib input, or left raw where the
// workspace says so.
void filterRows(const QImage &image, bool alpha, Workspace &ws)
{
    const int bpp = alpha ? 4 : 3;
    const int n = image.width() * bpp;
    const size_t stride = size_t(n) + 1;
    ws.row.resize(size_t(n));
    ws.candidate.resize(size_t(n));
    ws.previousRow.assign(size_t(n), 0);
    for (int y = 0; y < image.height(); ++y) {
        pngRow(image, y, alpha, ws.row.data());
        filterRow(ws, ws.row.data(), ws.previousRow.data(), n, bpp, ws.raw[size_t(y)],
                  ws.filtered.data() + size_t(y) * stride);
        ws.row.swap(ws.previousRow);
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

// The workspace's filtered rows as a zlib stream at `at` in `out`. A
// photograph's rows are compressed twice and the smaller kept: zlib's
// run-length strategy only finds repeats of the byte before, which is most of
// what filtered photographs repeat, and spends no bits on the short matches
// far back that cost libdeflate several percent on them; pictures whose
// repeats lie further apart (fine patterns, dithering) do better in
// libdeflate. Returns the stream's size, 0 when it could not be made.
size_t compressedRows(Workspace &ws, bool photograph, QByteArray &out, size_t at)
{
    const size_t length = ws.filtered.size();
    const size_t deflateRoom = libdeflate_zlib_compress_bound(ws.compressor, length);
    size_t runsRoom = 0;
    if (photograph) {
        if (!ws.useRuns() || length > std::numeric_limits<uInt>::max())
            return 0;
        runsRoom = deflateBound(&ws.runs, uLong(length));
    }
    if (at + deflateRoom + runsRoom + 24 > size_t(std::numeric_limits<int>::max()))
        return 0;
    // Only the pages written are touched.
    out.resize(int(at + deflateRoom + runsRoom));
    uchar *deflated = reinterpret_cast<uchar *>(out.data()) + at;
    const size_t deflatedSize = libdeflate_zlib_compress(ws.compressor, ws.filtered.data(), length, deflated,
                                                         deflateRoom);
    if (!photograph)
        return deflatedSize;
    uchar *runs = deflated + deflateRoom;
    ws.runs.next_in = ws.filtered.data();
    ws.runs.avail_in = uInt(length);
    ws.runs.next_out = runs;
    ws.runs.avail_out = uInt(runsRoom);
    const size_t runsSize = deflate(&ws.runs, Z_FINISH) == Z_STREAM_END ? size_t(ws.runs.total_out) : 0;
    if (runsSize && (!deflatedSize || runsSize < deflatedSize)) {
        std::memmove(deflated, runs, runsSize);
        return runsSize;
    }
    return deflatedSize;
}

} // namespace

QByteArray PngWriter::write(const QImage &image)
{
    return write(image, Settings());
}

QByteArray PngWriter::write(const QImage &original, const Settings &settings)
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
    const size_t stride = size_t(width) * size_t(alpha ? 4 : 3) + 1;

    std::unique_ptr<Workspace> ws = keptWorkspace().take();
    // resize() keeps the capacity, so a screen no larger than the last one
    // reuses memory whose pages are already there.
    ws->filtered.resize(stride * size_t(height));
    ws->raw.resize(size_t(height));
    const QRgb mask = alpha ? 0xffffffffu : 0x00ffffffu;
    int filteredRows = 0;
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        ws->raw[size_t(y)] = isFlatRow(line, width, mask, settings);
        filteredRows += !ws->raw[size_t(y)];
    }
    const bool photograph = qint64(filteredRows) * 100 >= qint64(settings.photographRowPercent) * height;
    if (photograph)
        std::fill(ws->raw.begin(), ws->raw.end(), uchar(0));
    if (!ws->useLevel(settings.level > 0 ? settings.level : kCompressionLevel)) {
        keptWorkspace().giveBack(std::move(ws));
        return writtenByQt(original);
    }
    filterRows(image, alpha, *ws);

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
    // no copy of the compressed bytes.
    const size_t idat = size_t(out.size());
    out.append("\0\0\0\0IDAT", 8);
    const size_t compressed = compressedRows(*ws, photograph, out, idat + 8);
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
