// The reader of the portals' PNG files against libpng: the shared screenshots
// written by libpng with every row filter, in RGB and RGBA, in one IDAT and
// in many, and by Qt's writer, decode to exactly libpng's pixels (and Qt's,
// in Qt's formats). Every file it does not take, and every damaged one, gives
// a null image, for Qt's reader to take over, never a wrong picture.
#include "capture/pngreader.h"
#include "support/screenshots.h"

#include <QImageReader>
#include <QtEndian>
#include <QtTest>

#include <libdeflate.h>
#include <png.h>

#include <cstring>

namespace {

struct Written
{
    int colour = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    int filters = PNG_ALL_FILTERS;
    int interlace = PNG_INTERLACE_NONE;
    // Small buffers split the stream into many IDAT chunks.
    size_t idatBytes = 8192;
};

void append(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), int(length));
}

// `image` (RGB32 or ARGB32) written by libpng as `how` says.
QByteArray writtenByLibpng(const QImage &image, const Written &how)
{
    QByteArray file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return QByteArray();
    }
    png_set_write_fn(png, &file, append, nullptr);
    png_set_compression_buffer_size(png, how.idatBytes);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), how.depth, how.colour,
                 how.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, how.filters);
    QVector<png_color> palette;
    QImage rows;
    int bytesPerPixel = 0;
    switch (how.colour) {
    case PNG_COLOR_TYPE_RGB:
        rows = image.convertToFormat(QImage::Format_RGB888);
        bytesPerPixel = 3;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        rows = image.convertToFormat(QImage::Format_RGBA8888);
        bytesPerPixel = 4;
        break;
    case PNG_COLOR_TYPE_GRAY:
        rows = image.convertToFormat(QImage::Format_Grayscale8);
        bytesPerPixel = 1;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        rows = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        for (QRgb colour : rows.colorTable())
            palette.append(png_color{png_byte(qRed(colour)), png_byte(qGreen(colour)), png_byte(qBlue(colour))});
        png_set_PLTE(png, info, palette.constData(), palette.size());
        bytesPerPixel = 1;
        break;
    }
    png_write_info(png, info);
    QVector<QByteArray> lines;
    for (int y = 0; y < rows.height(); ++y) {
        QByteArray line(reinterpret_cast<const char *>(rows.constScanLine(y)), rows.width() * bytesPerPixel);
        if (how.depth == 16) {
            // Each sample twice: its value widened to 16 bits.
            QByteArray wide;
            for (char sample : qAsConst(line))
                wide.append(sample).append(sample);
            line = wide;
        }
        lines.append(line);
    }
    const int passes = how.interlace == PNG_INTERLACE_NONE ? 1 : png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (QByteArray &line : lines)
            png_write_row(png, reinterpret_cast<png_const_bytep>(line.constData()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

QImage decodedByLibpng(const QByteArray &bytes)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), size_t(bytes.size())))
        return QImage();
    // BGRA in memory is QImage's ARGB32 on a little-endian machine.
    png.format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
    if (!png_image_finish_read(&png, nullptr, image.bits(), png_int_32(image.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return QImage();
    }
    return image;
}

// A picture with translucent pixels too, for RGBA files.
QImage translucent(const QImage &image)
{
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            line[x] = (line[x] & 0x00ffffff) | quint32((x * 7 + y * 13) & 0xff) << 24;
    }
    return argb;
}

// The file with one byte of a chunk's contents changed and its CRC made to match.
QByteArray withChangedByte(QByteArray file, const QByteArray &chunk, int offset, char value)
{
    int at = 8;
    while (at + 12 <= file.size()) {
        const int length = int(qFromBigEndian<quint32>(file.constData() + at));
        if (file.mid(at + 4, 4) == chunk) {
            file[at + 8 + offset] = value;
            const quint32 crc = quint32(libdeflate_crc32(0, file.constData() + at + 4, size_t(length) + 4));
            qToBigEndian(crc, file.data() + at + 8 + length);
            return file;
        }
        at += 12 + length;
    }
    return QByteArray();
}

QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    const QByteArray typed = type + data;
    out += typed;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(libdeflate_crc32(0, typed.constData(), size_t(typed.size()))), crc.data());
    return out + crc;
}

// A file made by hand: an RGB header of `width` x `height`, `extra` chunks,
// and `rows` (each with its filter byte) compressed into one IDAT.
QByteArray handMade(quint32 width, quint32 height, const QByteArray &rows, const QByteArray &extra = {})
{
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8;
    header[9] = 2;
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(6);
    QByteArray stream(int(libdeflate_zlib_compress_bound(compressor, size_t(rows.size()))), '\0');
    stream.resize(int(libdeflate_zlib_compress(compressor, rows.constData(), size_t(rows.size()), stream.data(),
                                               size_t(stream.size()))));
    libdeflate_free_compressor(compressor);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + extra + chunk("IDAT", stream)
        + chunk("IEND", {});
}

// Two rows of two RGB pixels, the second row's filter byte `filter`.
QByteArray twoRows(char filter)
{
    return QByteArray("\0\x10\x20\x30\x40\x50\x60", 7) + filter + QByteArray("\x01\x02\x03\x04\x05\x06", 6);
}

} // namespace

class tst_PngReader : public QObject
{
    Q_OBJECT
private slots:
    void readsAsLibpngDoes_data();
    void readsAsLibpngDoes();
    void leavesOtherFilesToQt_data();
    void leavesOtherFilesToQt();
    void theCallersMemoryIsTheImages_data();
    void theCallersMemoryIsTheImages();
};

void tst_PngReader::readsAsLibpngDoes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage::Format>("format");

    const struct
    {
        const char *name;
        int filters;
    } filters[] = {{"no filter", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB}, {"up", PNG_FILTER_UP},
                   {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"every filter", PNG_ALL_FILTERS}};
    for (Screenshots::Kind kind : Screenshots::all()) {
        // An odd width, so that rows of RGB end off any word.
        const QImage screen = Screenshots::render(kind, 641, 361);
        const QString name = Screenshots::name(kind);
        for (const auto &filter : filters) {
            Written rgb;
            rgb.filters = filter.filters;
            QTest::addRow("%s, RGB, %s", qPrintable(name), filter.name)
                << writtenByLibpng(screen, rgb) << QImage::Format_RGB32;
            Written rgba = rgb;
            rgba.colour = PNG_COLOR_TYPE_RGB_ALPHA;
            QTest::addRow("%s, RGBA, %s", qPrintable(name), filter.name)
                << writtenByLibpng(translucent(screen), rgba) << QImage::Format_ARGB32;
        }
        Written oneChunk;
        oneChunk.idatBytes = 1 << 24;
        QTest::addRow("%s, one IDAT", qPrintable(name)) << writtenByLibpng(screen, oneChunk) << QImage::Format_RGB32;
        QTest::addRow("%s, Qt's writer", qPrintable(name)) << Screenshots::writtenByQt(screen) << QImage::Format_RGB32;
    }
    QTest::newRow("one pixel") << writtenByLibpng(QImage(1, 1, QImage::Format_RGB32), Written())
                               << QImage::Format_RGB32;
    // The rows are widened over the inflated ones still to be read: the
    // narrowest and flattest pictures leave no room to spare.
    Written rgba;
    rgba.colour = PNG_COLOR_TYPE_RGB_ALPHA;
    for (const QSize size : {QSize(1, 97), QSize(97, 1), QSize(2, 2)}) {
        const QImage screen = Screenshots::render(Screenshots::Kind::Mix, size.width(), size.height());
        QTest::addRow("%dx%d, RGB", size.width(), size.height()) << writtenByLibpng(screen, Written())
                                                                 << QImage::Format_RGB32;
        QTest::addRow("%dx%d, RGBA", size.width(), size.height()) << writtenByLibpng(translucent(screen), rgba)
                                                                  << QImage::Format_ARGB32;
    }
}

void tst_PngReader::readsAsLibpngDoes()
{
    QFETCH(QByteArray, file);
    QFETCH(QImage::Format, format);
    QVERIFY(!file.isEmpty());
    const QImage read = PngReader::read(file);
    QCOMPARE(read.format(), format);
    const QImage libpng = decodedByLibpng(file);
    QVERIFY(!libpng.isNull());
    QCOMPARE(read.size(), libpng.size());
    QVERIFY(read.convertToFormat(QImage::Format_ARGB32) == libpng);
    // Qt's reader, which the photograph took before, gives the same image.
    QVERIFY(read == QImage::fromData(file, "PNG"));
}

void tst_PngReader::leavesOtherFilesToQt_data()
{
    QTest::addColumn<QByteArray>("file");
    // Whether it is a sound file, which Qt's reader then reads.
    QTest::addColumn<bool>("sound");

    const QImage screen = Screenshots::render(Screenshots::Kind::Mix, 160, 90);
    Written interlaced;
    interlaced.interlace = PNG_INTERLACE_ADAM7;
    Written palette;
    palette.colour = PNG_COLOR_TYPE_PALETTE;
    Written grey;
    grey.colour = PNG_COLOR_TYPE_GRAY;
    Written deep;
    deep.depth = 16;
    const QByteArray plain = writtenByLibpng(screen, Written());
    QTest::newRow("interlaced") << writtenByLibpng(screen, interlaced) << true;
    QTest::newRow("palette") << writtenByLibpng(screen, palette) << true;
    QTest::newRow("grey") << writtenByLibpng(screen, grey) << true;
    QTest::newRow("16-bit") << writtenByLibpng(screen, deep) << true;

    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("not a PNG") << QByteArray("GIF89a and then some bytes that are no PNG at all") << false;
    QTest::newRow("cut short") << plain.left(plain.size() / 2) << false;
    QTest::newRow("no end") << plain.left(plain.size() - 12) << false;
    QByteArray badCrc = plain;
    badCrc[40] = char(badCrc[40] ^ 0x55);
    QTest::newRow("damaged, its checksum off") << badCrc << false;
    // Damage that keeps the chunks' checksums: only the reading shows it.
    QTest::newRow("damaged stream") << withChangedByte(plain, "IDAT", 2, char(0xff)) << false;
    QTest::newRow("wider than its rows") << withChangedByte(plain, "IHDR", 3, char(161)) << false;
    QTest::newRow("huge") << withChangedByte(withChangedByte(plain, "IHDR", 1, char(0x7f)), "IHDR", 5, char(0x7f))
                          << false;
    // The hand-made fixture first as it reads, then damaged one way each.
    QVERIFY(!PngReader::read(handMade(2, 2, twoRows(4))).isNull());
    QTest::newRow("a row filter beyond the four") << handMade(2, 2, twoRows(5)) << false;
    QTest::newRow("fewer rows than the header says") << handMade(2, 3, twoRows(4)) << false;
    QTest::newRow("more rows than the header says") << handMade(2, 1, twoRows(4)) << false;
    QTest::newRow("an unknown critical chunk") << handMade(2, 2, twoRows(4), chunk("ABCD", "x")) << false;
    // Ancillary by its case, but no name: libpng refuses the file.
    QTest::newRow("a chunk named other than by letters") << handMade(2, 2, twoRows(4), chunk("gAM\xc7", "x")) << false;
}

void tst_PngReader::leavesOtherFilesToQt()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, sound);
    QVERIFY(PngReader::read(file).isNull());
    if (sound)
        QVERIFY(!QImage::fromData(file, "PNG").isNull());
}

// The memory a caller gives becomes the image's pixels, and goes back exactly
// once: when the last copy of the image goes, or at once when none is made.
void tst_PngReader::theCallersMemoryIsTheImages_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("spare"); // bytes given beyond those asked for
    QTest::addColumn<bool>("read");

    const QImage screen = Screenshots::render(Screenshots::Kind::Mix, 161, 90);
    Written rgba;
    rgba.colour = PNG_COLOR_TYPE_RGB_ALPHA;
    const QByteArray rgb = writtenByLibpng(screen, Written());
    QTest::newRow("RGB") << rgb << qint64(0) << true;
    QTest::newRow("RGBA") << writtenByLibpng(translucent(screen), rgba) << qint64(0) << true;
    QTest::newRow("more than asked for") << rgb << qint64(4096) << true;
    QTest::newRow("less than asked for") << rgb << qint64(-1) << false;
    QTest::newRow("damaged stream") << withChangedByte(rgb, "IDAT", 2, char(0xff)) << qint64(0) << false;
    QTest::newRow("a row filter beyond the four") << handMade(2, 2, twoRows(5)) << qint64(0) << false;
}

void tst_PngReader::theCallersMemoryIsTheImages()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, spare);
    QFETCH(bool, read);

    struct Ledger
    {
        int given = 0;
        int returned = 0;
        std::size_t asked = 0;
        QVector<uchar> block;
    } ledger;
    const PngReader::Allocator allocate = [&ledger, spare](std::size_t bytes) {
        ++ledger.given;
        ledger.asked = bytes;
        ledger.block.fill(0xa5, int(qint64(bytes) + spare));
        return PngReader::Memory{ledger.block.data(), std::size_t(ledger.block.size()),
                                 [](void *cookie) { ++static_cast<Ledger *>(cookie)->returned; }, &ledger};
    };
    {
        const QImage image = PngReader::read(file, allocate);
        QCOMPARE(ledger.given, 1);
        QCOMPARE(image.isNull(), !read);
        if (read) {
            QCOMPARE(ledger.asked, PngReader::bytesFor(image.size(), image.hasAlphaChannel()));
            QCOMPARE(image.constBits(), ledger.block.constData());
            QCOMPARE(image.bytesPerLine(), image.width() * 4);
            QVERIFY(image == QImage::fromData(file, "PNG"));
            const QImage copy = image;
            QCOMPARE(ledger.returned, 0);
        }
    }
    QCOMPARE(ledger.returned, 1);
}

QTEST_MAIN(tst_PngReader)
#include "tst_pngreader.moc"
