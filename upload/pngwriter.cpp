#include "upload/pngwriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTimer>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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

// The colours of an opaque image, up to PngWriter::kMaxPaletteColours, each
// with its place in the palette: an open-addressed table of masked pixels.
// Neighbouring pixels mostly repeat, so the last one looked up is kept.
class ColourIndex
{
public:
    // False when the image has more colours than a palette holds.
    bool collect(const QImage &image, QRgb mask)
    {
        keys.fill(kEmpty);
        colours.clear();
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            QRgb last = kEmpty;
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = line[x] & mask;
                if (pixel == last)
                    continue;
                last = pixel;
                if (slot(pixel) < 0)
                    return false;
            }
        }
        return true;
    }

    // The palette's place of a pixel collect() has seen.
    uchar of(QRgb pixel) const
    {
        size_t at = hash(pixel);
        while (keys[at] != pixel)
            at = (at + 1) & (kSlots - 1);
        return values[at];
    }

    const std::vector<QRgb> &palette() const { return colours; }

private:
    // Masked pixels have no alpha byte, so this is no colour.
    static constexpr QRgb kEmpty = 0xffffffffu;
    static constexpr size_t kSlots = 2048; // at most an eighth full

    static size_t hash(QRgb pixel) { return (quint32(pixel) * 0x9e3779b1u) >> (32 - 11); }

    // The pixel's place, a new one if it is new; -1 when the palette is full.
    int slot(QRgb pixel)
    {
        size_t at = hash(pixel);
        while (keys[at] != kEmpty) {
            if (keys[at] == pixel)
                return values[at];
            at = (at + 1) & (kSlots - 1);
        }
        if (colours.size() >= size_t(PngWriter::kMaxPaletteColours))
            return -1;
        keys[at] = pixel;
        values[at] = uchar(colours.size());
        colours.push_back(pixel);
        return values[at];
    }

    std::array<QRgb, kSlots> keys;
    std::array<uchar, kSlots> values;
    std::vector<QRgb> colours;
};

// What one band's thread works with.
struct BandWork
{
    ~BandWork()
    {
        if (compressor)
            libdeflate_free_compressor(compressor);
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
    libdeflate_compressor *compressor = nullptr;
    int level = 0;
    std::vector<uchar> row, previousRow, candidate;
};

struct Workspace
{
    ~Workspace()
    {
        if (runsReady)
            deflateEnd(&runs);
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
    // Every row with its filter byte in front: the whole zlib input at once.
    std::vector<uchar> filtered;
    // Per row: stored unfiltered.
    std::vector<uchar> raw;
    // The sample's rows both ways, and the compressed bytes of either.
    std::vector<uchar> sampleRuled, sampleFiltered, sampleOut;
    // The image's palette, when it is written with one: rows are its indices.
    ColourIndex colours;
    bool indexed = false;
    BandWork bands[2];
    z_stream runs;
    bool runsReady = false;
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

struct RowTraits
{
    bool raw;  // stored unfiltered
    bool busy; // counts towards a photograph
};

// What the rules of PngWriter's constants make of the row. Compares whole
// pixels as the image holds them; `mask` leaves out the alpha byte of opaque
// images, which RGB32 does not promise to keep at 0xff.
RowTraits rowTraits(const QRgb *line, int width, QRgb mask, const PngWriter::Settings &settings)
{
    if (width < 2)
        return {settings.unfilteredRepeatPercent <= 0, settings.photographRepeatPercent > 0};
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
    const bool stretches = settings.busyStretchPixels > 0
        && inLongStretches * 100 >= qint64(settings.busyStretchPercent) * compared;
    return {!stretches && repeats * 100 >= qint64(settings.unfilteredRepeatPercent) * compared,
            stretches || repeats * 100 < qint64(settings.photographRepeatPercent) * compared};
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
void filterRow(BandWork &work, const uchar *row, const uchar *above, int n, int bpp, bool raw, uchar *out)
{
    if (raw) {
        out[0] = None;
        std::memcpy(out + 1, row, size_t(n));
        return;
    }
    quint64 best = ~quint64(0);
    for (Filter filter : {Sub, Up, Average, Paeth}) {
        applyFilter(filter, row, above, n, bpp, work.candidate.data());
        const quint64 c = cost(work.candidate.data(), n);
        if (c < best) {
            best = c;
            out[0] = filter;
            std::memcpy(out + 1, work.candidate.data(), size_t(n));
        }
    }
}

// Makes a complete raw deflate stream one that another can follow: its final
// block loses the mark that says so, and an empty stored block after it ends
// the stream on a byte boundary (what zlib's sync flush writes), where the
// next stream's first block can start. libdeflate cannot end a stream any
// other way, and only a walk through the blocks finds where the last one
// starts: zlib stops at every block boundary when asked (Z_BLOCK) and tells
// how many bits of the last byte it read are left over. `capacity` must leave
// room for 5 more bytes. Returns the new size; 0 if the stream does not read
// back to its end.
size_t continuable(uchar *stream, size_t size, size_t capacity)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (size > std::numeric_limits<uInt>::max() || inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return 0;
    uchar sink[16384];
    z.next_in = stream;
    z.avail_in = uInt(size);
    // In bits from the stream's start: the first block starts at its first bit.
    quint64 lastBlock = 0;
    quint64 end = 0;
    bool complete = false;
    for (;;) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        if (inflate(&z, Z_BLOCK) != Z_OK)
            break;
        if (!(z.data_type & 128))
            continue;
        const quint64 at = quint64(z.next_in - stream) * 8 - quint64(z.data_type & 7);
        if (z.data_type & 64) {
            end = at;
            complete = true;
            break;
        }
        lastBlock = at;
    }
    inflateEnd(&z);
    const size_t storedHeaderEnd = size_t((end + 3 + 7) / 8);
    if (!complete || storedHeaderEnd + 4 > capacity)
        return 0;

    stream[lastBlock / 8] &= uchar(~(1u << (lastBlock % 8)));
    // The stored block's three header bits (not final, type 0) and the
    // padding to the byte are zeros.
    size_t at = size_t(end / 8);
    if (end % 8) {
        stream[at] &= uchar((1u << (end % 8)) - 1);
        ++at;
    }
    for (; at < storedHeaderEnd; ++at)
        stream[at] = 0;
    const uchar emptyLength[] = {0x00, 0x00, 0xff, 0xff};
    std::memcpy(stream + storedHeaderEnd, emptyLength, sizeof emptyLength);
    return storedHeaderEnd + sizeof emptyLength;
}

// Runs `second` on a thread of its own while `first` runs on this one; both
// here, one after the other, when `parallel` is false or no thread can be had.
template<class First, class Second>
void inParallel(bool parallel, const First &first, const Second &second)
{
    std::thread thread;
    if (parallel) {
        try {
            thread = std::thread(second);
        } catch (const std::system_error &) {
        }
    }
    first();
    if (thread.joinable())
        thread.join();
    else
        second();
}

// The bytes of a row in the zlib input, its filter byte included.
size_t rowStride(const QImage &image, bool alpha, const Workspace &ws)
{
    return size_t(image.width()) * (ws.indexed ? 1 : alpha ? 4 : 3) + 1;
}

// Rows [first, end) of palette indices, unfiltered: a filter works on the
// indices' numbers, which say nothing about how near two colours are.
void indexRows(const QImage &image, Workspace &ws, int first, int end)
{
    const size_t stride = rowStride(image, false, ws);
    const QRgb mask = 0x00ffffffu;
    for (int y = first; y < end; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        uchar *out = ws.filtered.data() + size_t(y) * stride;
        *out++ = None;
        QRgb last = ~line[0] & mask;
        uchar index = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x] & mask;
            if (pixel != last) {
                last = pixel;
                index = ws.colours.of(pixel);
            }
            out[x] = index;
        }
    }
}

// Rows [first, end) filtered into the workspace's zlib input.
void filterRows(const QImage &image, bool alpha, Workspace &ws, BandWork &work, int first, int end)
{
    if (first >= end)
        return;
    if (ws.indexed) {
        indexRows(image, ws, first, end);
        return;
    }
    const int bpp = alpha ? 4 : 3;
    const int n = image.width() * bpp;
    const size_t stride = size_t(n) + 1;
    work.row.resize(size_t(n));
    work.candidate.resize(size_t(n));
    if (first == 0) {
        work.previousRow.assign(size_t(n), 0);
    } else {
        work.previousRow.resize(size_t(n));
        pngRow(image, first - 1, alpha, work.previousRow.data());
    }
    for (int y = first; y < end; ++y) {
        pngRow(image, y, alpha, work.row.data());
        filterRow(work, work.row.data(), work.previousRow.data(), n, bpp, ws.raw[size_t(y)],
                  ws.filtered.data() + size_t(y) * stride);
        work.row.swap(work.previousRow);
    }
}

// Whether the picture's rows compress better all filtered than under the
// rules, judged on a sample: every kSampleEvery-th block of kSampleRows rows,
// filtered both ways and compressed at the level the picture will be. Grids
// (a spreadsheet's cells) repeat the row above more than their left
// neighbour, and filtered they lose what raw rows cost them; text rows, which
// the rules keep raw, lose the other way. Only a clear win switches.
bool sampleWantsEveryRowFiltered(const QImage &image, bool alpha, Workspace &ws, int level,
                                 const PngWriter::Settings &settings)
{
    constexpr int kSampleRows = 8;
    constexpr int kSampleEvery = 12;
    const int height = image.height();
    if (settings.sampleMarginPercent <= 0 || height < 4 * kSampleRows)
        return false;
    BandWork &work = ws.bands[0];
    if (!work.useLevel(level))
        return false;
    const int bpp = alpha ? 4 : 3;
    const int n = image.width() * bpp;
    const size_t stride = size_t(n) + 1;
    work.row.resize(size_t(n));
    work.previousRow.resize(size_t(n));
    work.candidate.resize(size_t(n));
    ws.sampleRuled.clear();
    ws.sampleFiltered.clear();
    for (int first = 0; first < height; first += kSampleRows * kSampleEvery) {
        const int end = qMin(first + kSampleRows, height);
        if (first == 0)
            std::fill(work.previousRow.begin(), work.previousRow.end(), uchar(0));
        else
            pngRow(image, first - 1, alpha, work.previousRow.data());
        for (int y = first; y < end; ++y) {
            pngRow(image, y, alpha, work.row.data());
            const size_t at = ws.sampleRuled.size();
            ws.sampleRuled.resize(at + stride);
            ws.sampleFiltered.resize(at + stride);
            filterRow(work, work.row.data(), work.previousRow.data(), n, bpp, ws.raw[size_t(y)], ws.sampleRuled.data() + at);
            filterRow(work, work.row.data(), work.previousRow.data(), n, bpp, false, ws.sampleFiltered.data() + at);
            work.row.swap(work.previousRow);
        }
    }
    const size_t room = libdeflate_deflate_compress_bound(work.compressor, ws.sampleRuled.size());
    ws.sampleOut.resize(room);
    const size_t ruled = libdeflate_deflate_compress(work.compressor, ws.sampleRuled.data(), ws.sampleRuled.size(),
                                                     ws.sampleOut.data(), room);
    const size_t filtered = libdeflate_deflate_compress(work.compressor, ws.sampleFiltered.data(),
                                                        ws.sampleFiltered.size(), ws.sampleOut.data(), room);
    return ruled && filtered && filtered * 100 < ruled * size_t(100 - settings.sampleMarginPercent);
}

struct Band
{
    int first = 0, end = 0; // rows
    uchar *out = nullptr;   // its compressed bytes go here
    size_t capacity = 0;
    size_t size = 0;        // 0 when it failed
    quint32 adler = 1;
};

// Filters and compresses the band's rows; a band that another follows is
// left open for it.
void encodeBand(const QImage &image, bool alpha, Workspace &ws, BandWork &work, Band &band, bool last)
{
    filterRows(image, alpha, ws, work, band.first, band.end);
    const size_t stride = rowStride(image, alpha, ws);
    const uchar *in = ws.filtered.data() + size_t(band.first) * stride;
    const size_t length = size_t(band.end - band.first) * stride;
    band.adler = quint32(libdeflate_adler32(1, in, length));
    band.size = libdeflate_deflate_compress(work.compressor, in, length, band.out, band.capacity);
    if (band.size && !last)
        band.size = continuable(band.out, band.size, band.capacity);
}

// The two bytes in front of a zlib stream: deflate with a 32 KiB window, and
// the level's class as libdeflate reports it.
void zlibHeader(int level, uchar *out)
{
    const int levelClass = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
    out[0] = 0x78;
    out[1] = uchar(levelClass << 6);
    out[1] = uchar(out[1] + 31 - (out[0] * 256 + out[1]) % 31);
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

// The zlib stream of a picture of windows and text at `at` in `out`, in one
// band or two: libdeflate, with the rows that repeat their left neighbour
// left raw. Returns its size, 0 when it could not be made.
size_t screenStream(const QImage &image, bool alpha, Workspace &ws, int level, int bandCount, QByteArray &out,
                    size_t at)
{
    const int height = image.height();
    const size_t stride = rowStride(image, alpha, ws);
    Band bands[2];
    bands[0].end = bandCount == 2 ? height / 2 : height;
    bands[1].first = bands[0].end;
    bands[1].end = height;
    size_t room = 2 + 4;
    for (int i = 0; i < bandCount; ++i) {
        if (!ws.bands[i].useLevel(level))
            return 0;
        // With the room to end it on a byte boundary.
        bands[i].capacity = libdeflate_deflate_compress_bound(ws.bands[i].compressor,
                                                              size_t(bands[i].end - bands[i].first) * stride) + 8;
        room += bands[i].capacity;
    }
    if (at + room + 24 > size_t(std::numeric_limits<int>::max()))
        return 0;
    out.resize(int(at + room));
    uchar *stream = reinterpret_cast<uchar *>(out.data()) + at;
    zlibHeader(level, stream);
    bands[0].out = stream + 2;
    bands[1].out = bands[0].out + bands[0].capacity;
    inParallel(
        bandCount == 2, [&] { encodeBand(image, alpha, ws, ws.bands[0], bands[0], bandCount == 1); },
        [&] {
            if (bandCount == 2)
                encodeBand(image, alpha, ws, ws.bands[1], bands[1], true);
        });

    size_t compressed = bands[0].size;
    quint32 adler = bands[0].adler;
    if (bandCount == 2) {
        if (bands[0].size == 0 || bands[1].size == 0)
            return 0;
        // The second band's bytes move down once, now that the first's end is known.
        std::memmove(bands[0].out + bands[0].size, bands[1].out, bands[1].size);
        compressed += bands[1].size;
        adler = quint32(adler32_combine(adler, bands[1].adler,
                                        z_off_t(size_t(bands[1].end - bands[1].first) * stride)));
    }
    if (compressed == 0)
        return 0;
    uchar *checksum = stream + 2 + compressed;
    for (int i = 0; i < 4; ++i)
        checksum[i] = uchar(adler >> (24 - 8 * i));
    return 2 + compressed + 4;
}

// The zlib stream of a photograph at `at` in `out`: every row filtered, and
// the smaller of two compressions of them, made side by side. zlib's
// run-length strategy only finds repeats of the byte before, which is most
// of what filtered photographs repeat, and it spends no bits on the short
// matches far back that cost libdeflate several percent on them; pictures
// with repeats further apart (fine patterns, dithering) do better in
// libdeflate. Returns its size, 0 when it could not be made.
size_t photographStream(const QImage &image, bool alpha, Workspace &ws, int level, bool parallel, QByteArray &out,
                        size_t at)
{
    const int height = image.height();
    const size_t length = (size_t(image.width()) * (alpha ? 4 : 3) + 1) * size_t(height);
    BandWork &work = ws.bands[0];
    if (!work.useLevel(level) || length > std::numeric_limits<uInt>::max())
        return 0;
    const int middle = parallel ? height / 2 : height;
    inParallel(
        parallel, [&] { filterRows(image, alpha, ws, work, 0, middle); },
        [&] { filterRows(image, alpha, ws, ws.bands[1], middle, height); });

    if (!ws.useRuns())
        return 0;
    z_stream &z = ws.runs;
    const size_t deflateRoom = libdeflate_zlib_compress_bound(work.compressor, length);
    const size_t runsRoom = deflateBound(&z, uLong(length));
    if (at + deflateRoom + runsRoom + 24 > size_t(std::numeric_limits<int>::max()))
        return 0;
    // Only the pages written are touched.
    out.resize(int(at + deflateRoom + runsRoom));
    uchar *deflated = reinterpret_cast<uchar *>(out.data()) + at;
    uchar *runs = deflated + deflateRoom;
    size_t deflatedSize = 0;
    size_t runsSize = 0;
    inParallel(
        parallel,
        [&] { deflatedSize = libdeflate_zlib_compress(work.compressor, ws.filtered.data(), length, deflated, deflateRoom); },
        [&] {
            z.next_in = ws.filtered.data();
            z.avail_in = uInt(length);
            z.next_out = runs;
            z.avail_out = uInt(runsRoom);
            if (deflate(&z, Z_FINISH) == Z_STREAM_END)
                runsSize = size_t(z.total_out);
        });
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

    std::unique_ptr<Workspace> ws = keptWorkspace().take();
    const QRgb mask = alpha ? 0xffffffffu : 0x00ffffffu;
    ws->indexed = settings.palette && !alpha && ws->colours.collect(image, mask);
    const size_t stride = rowStride(image, alpha, *ws);
    // resize() keeps the capacity, so a screen no larger than the last one
    // reuses memory whose pages are already there.
    ws->filtered.resize(stride * size_t(height));
    ws->raw.resize(size_t(height));
    int busyRows = 0;
    for (int y = 0; y < height && !ws->indexed; ++y) {
        const RowTraits traits = rowTraits(reinterpret_cast<const QRgb *>(image.constScanLine(y)), width, mask, settings);
        ws->raw[size_t(y)] = traits.raw;
        busyRows += traits.busy;
    }
    const bool photograph = !ws->indexed && qint64(busyRows) * 100 >= qint64(settings.photographRowPercent) * height;
    const int level = settings.level > 0 ? settings.level : kCompressionLevel;
    if (photograph || (!ws->indexed && sampleWantsEveryRowFiltered(image, alpha, *ws, level, settings)))
        std::fill(ws->raw.begin(), ws->raw.end(), uchar(0));
    int bandCount = settings.bands > 0 ? settings.bands : qint64(width) * height >= kTwoBandPixels ? 2 : 1;
    bandCount = qBound(1, bandCount, qMin(2, height));

    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header = uint32Bytes(quint32(width)) + uint32Bytes(quint32(height));
    header.append(char(8));                                 // bits per channel (or index)
    header.append(char(ws->indexed ? 3 : alpha ? 6 : 2)); // palette, RGBA or RGB
    header.append(3, '\0');                                 // deflate, adaptive filtering, no interlace
    appendChunk(out, "IHDR", header);
    if (ws->indexed) {
        QByteArray palette;
        for (QRgb colour : ws->colours.palette())
            palette.append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
        appendChunk(out, "PLTE", palette);
    }
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        QByteArray phys = uint32Bytes(quint32(image.dotsPerMeterX())) + uint32Bytes(quint32(image.dotsPerMeterY()));
        phys.append(char(1)); // per metre
        appendChunk(out, "pHYs", phys);
    }
    appendTexts(out, image);

    // One IDAT holding the whole stream, compressed straight into the file:
    // only the pages written are touched.
    const size_t idat = size_t(out.size());
    out.append("\0\0\0\0IDAT", 8);
    const size_t compressed = photograph
        ? photographStream(image, alpha, *ws, level, bandCount == 2, out, idat + 8)
        : screenStream(image, alpha, *ws, level, bandCount, out, idat + 8);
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
