// The PNG writer: every file it makes decodes, in Qt and in libpng, to exactly
// the pixels it was given; its chunks say what Qt's writer says about them.
#include "support/screenshots.h"
#include "upload/pngwriter.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <png.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

// Test columns hold their values by meta-type, so the enum must be registered before addColumn and
// QFETCH name it. The macro specialises a template of Qt's and therefore stands outside every
// namespace.
Q_DECLARE_METATYPE(Screenshots::Kind)

namespace {

enum class Content { FlatUi, Text, Noise, Gradient };

// Draws a picture that depends on nothing but its arguments and the installed fonts, so a failing
// row can be drawn again. With alpha false the image is RGB32 and translucent colours are simply
// blended into the background.
QImage drawnArgb(Content content, int w, int h, bool alpha)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(QColor(30, 60, 90));
    if (content == Content::Noise) {
        // The seed comes from the size: 300 by 41 gives 300 * 7919 + 41 = 2375741. Images of
        // different shape therefore get different noise, while the same shape repeats its own.
        QRandomGenerator random(quint32(w * 7919 + h));
        for (int y = 0; y < h; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = random.generate() | (alpha ? 0u : 0xff000000u);
        }
        return image;
    }
    QPainter p(&image);
    switch (content) {
    case Content::FlatUi:
        // The added 1 keeps the rectangle at least one pixel wide and high: at a width of 1, 1 / 2
        // + 1 is 1. The title strip below gets the same care from qMax.
        p.fillRect(w / 5, h / 6, w / 2 + 1, h / 2 + 1, QColor(240, 240, 240));
        p.fillRect(0, 0, w, qMax(1, h / 12), QColor(60, 120, 200, 200));
        p.fillRect(w / 3, h / 3, w / 4 + 1, h / 4 + 1, QColor(200, 30, 30, 90));
        break;
    case Content::Text:
        p.fillRect(image.rect(), QColor(250, 250, 250, 230));
        p.setPen(Qt::black);
        // Running to h + 12 lets even an image one pixel high get a line, with its baseline at 12
        // and most of the glyphs cut off by the edge.
        for (int y = 12; y < h + 12; y += 14)
            p.drawText(2, y, QStringLiteral("int main() { return upload(\"%1\"); } // text").arg(y));
        break;
    case Content::Gradient: {
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0, QColor(255, 0, 80, 255));
        g.setColorAt(0.5, QColor(20, 200, 120, 120));
        g.setColorAt(1, QColor(0, 0, 255, 10));
        // The default mode would blend the translucent stops onto the opaque fill and leave every
        // pixel opaque. Source mode writes the gradient's own alpha, from 255 through 120 down to
        // 10, which makes this content useful for testing alpha.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(image.rect(), g);
        break;
    }
    case Content::Noise:
        break;
    }
    return image;
}

// Drawn in 32 bits, then handed over in `format`.
QImage drawn(Content content, int w, int h, QImage::Format format)
{
    // A one-pixel image tells whether the format has an alpha channel. Formats without one get an
    // opaque drawing, so the conversion has no transparency to drop.
    const bool alpha = QImage(1, 1, format).hasAlphaChannel();
    return drawnArgb(content, w, h, alpha).convertToFormat(format);
}

// What the file must decode to, in one format to compare.
QImage expectedPixels(const QImage &image)
{
    // For premultiplied input this includes Qt's rounding when the colours are divided by alpha,
    // so the writer has to arrive at the same rounded values.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Decodes with libpng's simplified interface into ARGB32, the format of expectedPixels(). A
// failure gives a null image and puts libpng's message in error; on success error is left alone.
// Files without alpha come out with alpha 255, so they compare directly too.
QImage decodedByLibpng(const QByteArray &bytes, QString *error)
{
    png_image png;
    // The simplified interface wants a zeroed structure with its version set before the first
    // call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), size_t(bytes.size()))) {
        *error = QString::fromLatin1(png.message);
        return QImage();
    }
    // BGRA in memory is QImage's ARGB32 on a little-endian machine.
    png.format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    // Width and height are known once the header has been read, so the target can be allocated
    // only between the two calls.
    QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
    // The stride is counted in components, which are single bytes in these 8-bit formats, so
    // bytesPerLine() fits as it is. No background is given because the output keeps its alpha.
    if (!png_image_finish_read(&png, nullptr, image.bits(), png_int_32(image.bytesPerLine()), nullptr)) {
        *error = QString::fromLatin1(png.message);
        png_image_free(&png);
        return QImage();
    }
    return image;
}

// One PNG chunk without its length and checksum: the four-letter type and the payload.
struct Chunk
{
    QByteArray type;
    QByteArray data;
};

// Splits a PNG file into its chunks in file order. It trusts the lengths it reads and does not
// verify checksums; that is left to the decoders in roundTripFault().
QVector<Chunk> chunks(const QByteArray &file)
{
    QVector<Chunk> list;
    // The first chunk follows the 8-byte signature.
    int at = 8;
    while (at + 12 <= file.size()) {
        // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte checksum,
        // hence 12 bytes beside the data. For the 13 bytes of IHDR at offset 8, the type is at 12,
        // the data at 16 and the next chunk at 33.
        const quint32 length = qFromBigEndian<quint32>(file.constData() + at);
        list.append({file.mid(at + 4, 4), file.mid(at + 8, int(length))});
        at += 12 + int(length);
    }
    return list;
}

// Gives the payload of the first chunk of this type. A missing chunk and one without data both
// give an empty array, so a caller that needs to tell them apart must go through chunks().
QByteArray chunk(const QByteArray &file, const char *type)
{
    for (const Chunk &c : chunks(file)) {
        if (c.type == type)
            return c.data;
    }
    return QByteArray();
}

// The filter byte in front of each row, read from the inflated image data.
QByteArray filterBytes(const QByteArray &file)
{
    // IHDR holds the width at byte 0, the height at byte 4, the bit depth at 8 and the colour type
    // at 9.
    const QByteArray header = chunk(file, "IHDR");
    const quint32 width = qFromBigEndian<quint32>(header.constData());
    const quint32 height = qFromBigEndian<quint32>(header.constData() + 4);
    // Colour type 6 is RGBA with four bytes a pixel; otherwise three are assumed. The extra 1 is
    // the filter byte, so a row of 1000 opaque pixels takes 3001 bytes and the filter byte of row
    // 5 is at 15005.
    const quint32 stride = width * (header.at(9) == 6 ? 4 : 3) + 1;
    // qUncompress wants the inflated size in front of the zlib stream.
    QByteArray stream(4, '\0');
    qToBigEndian<quint32>(stride * height, stream.data());
    // chunk() returns the first IDAT, so the whole stream has to be in a single one for this to
    // inflate.
    const QByteArray rows = qUncompress(stream + chunk(file, "IDAT"));
    QByteArray filters;
    // Stops at the first row that is not complete. A short or broken stream then gives fewer
    // filter bytes than rows, which the callers catch by comparing the count with the image's
    // height.
    for (quint32 y = 0; y < height && (y + 1) * stride <= quint32(rows.size()); ++y)
        filters.append(rows.at(int(y * stride)));
    return filters;
}

// The file decodes to `image`'s pixels in both decoders; an empty string if so.
QString roundTripFault(const QImage &image, const QByteArray &bytes)
{
    // The checks go from reading to pixels, first in Qt and then in libpng, and the text names the
    // first that fails. The comparison in ARGB32 covers all four bytes, so the colour of a fully
    // transparent pixel counts as well.
    const QImage expected = expectedPixels(image);
    const QImage byQt = QImage::fromData(bytes, "PNG");
    if (byQt.isNull())
        return QStringLiteral("Qt cannot read the file");
    if (byQt.convertToFormat(QImage::Format_ARGB32) != expected)
        return QStringLiteral("Qt decodes other pixels");
    QString error;
    const QImage byLibpng = decodedByLibpng(bytes, &error);
    if (byLibpng.isNull())
        return QStringLiteral("libpng cannot read the file: ") + error;
    if (byLibpng != expected)
        return QStringLiteral("libpng decodes other pixels");
    return QString();
}

} // namespace

class tst_PngWriter : public QObject
{
    Q_OBJECT
private slots:
    void samePixelsInBothDecoders_data();
    void samePixelsInBothDecoders();
    void colourTypeFollowsRealAlpha_data();
    void colourTypeFollowsRealAlpha();
    void paletteHoldsAtMostItsColours_data();
    void paletteHoldsAtMostItsColours();
    void resolutionAndTextsAsQtWritesThem();
    void everyThresholdKeepsThePixels_data();
    void everyThresholdKeepsThePixels();
    void twoBandsJoinIntoOneStream_data();
    void twoBandsJoinIntoOneStream();
    void rowsWithAStretchOfPhotographAreFiltered_data();
    void rowsWithAStretchOfPhotographAreFiltered();
    void smoothPicturesAreTakenForPhotographs();
    void photographsKeepTheSmallerCompression_data();
    void photographsKeepTheSmallerCompression();
    void opaqueImagesIgnoreTheirUnusedByte();
    void keptBuffersServeImagesOfEverySize();
    void encodesAtOnceFromSeveralThreads();
    void smallerThanQtOnUiScreenshots();
    void aSampleTellsGridsToFilterEveryRow_data();
    void aSampleTellsGridsToFilterEveryRow();
    void picturesWithPhotographsNoLargerThanQtsFile_data();
    void picturesWithPhotographsNoLargerThanQtsFile();
    void nullImageGivesNoBytes();
};

void tst_PngWriter::samePixelsInBothDecoders_data()
{
    QTest::addColumn<QImage>("image");
    const struct
    {
        const char *name;
        Content content;
    } contents[] = {{"flat ui", Content::FlatUi}, {"text", Content::Text}, {"noise", Content::Noise},
                    {"gradient", Content::Gradient}};
    // Small and odd shapes reach the edges of the row filters: a single column has no left
    // neighbour, a single row has none above.
    const struct
    {
        const char *name;
        int w, h;
    } shapes[] = {{"1x1", 1, 1}, {"1x9", 1, 9}, {"9x1", 9, 1}, {"odd 17x5", 17, 5}, {"odd 333x211", 333, 211},
                  {"wide 1001x3", 1001, 3}};
    const struct
    {
        const char *name;
        QImage::Format format;
    } formats[] = {{"opaque", QImage::Format_RGB32},
                   {"alpha", QImage::Format_ARGB32},
                   {"premultiplied alpha", QImage::Format_ARGB32_Premultiplied},
                   {"rgb888", QImage::Format_RGB888},
                   {"rgba8888", QImage::Format_RGBA8888},
                   {"grayscale", QImage::Format_Grayscale8},
                   {"indexed", QImage::Format_Indexed8}};
    // Four contents, six shapes and seven formats make 168 rows, named like "flat ui, 1x1,
    // opaque". The 4K pictures below come on top.
    for (const auto &content : contents) {
        for (const auto &shape : shapes) {
            for (const auto &format : formats) {
                QTest::addRow("%s, %s, %s", content.name, shape.name, format.name)
                    << drawn(content.content, shape.w, shape.h, format.format);
            }
        }
    }
    for (Screenshots::Kind kind : Screenshots::all()) {
        QTest::addRow("%s, 4K", qPrintable(Screenshots::name(kind))) << Screenshots::render(kind, 3840, 2160);
    }
    QTest::addRow("noise, 4K, alpha") << drawn(Content::Noise, 3840, 2160, QImage::Format_ARGB32_Premultiplied);
}

void tst_PngWriter::samePixelsInBothDecoders()
{
    QFETCH(QImage, image);
    const QByteArray bytes = PngWriter::write(image);
    const QString fault = roundTripFault(image, bytes);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_PngWriter::colourTypeFollowsRealAlpha_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("colourType");
    QImage opaqueArgb(40, 30, QImage::Format_ARGB32);
    opaqueArgb.fill(QColor(10, 20, 30));
    QImage oneClearPixel = opaqueArgb;
    oneClearPixel.setPixel(39, 29, qRgba(10, 20, 30, 254));
    QImage clear(7, 7, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    QTest::newRow("rgb32, few colours") << drawn(Content::Text, 40, 30, QImage::Format_RGB32) << 3;
    QTest::newRow("rgb32, many colours") << drawn(Content::Noise, 40, 30, QImage::Format_RGB32) << 2;
    QTest::newRow("argb32, every pixel opaque") << opaqueArgb << 3;
    QTest::newRow("premultiplied, every pixel opaque")
        << opaqueArgb.convertToFormat(QImage::Format_ARGB32_Premultiplied) << 3;
    QImage manyOpaque = drawn(Content::Noise, 40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < manyOpaque.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(manyOpaque.scanLine(y));
        for (int x = 0; x < manyOpaque.width(); ++x)
            line[x] |= 0xff000000u;
    }
    QTest::newRow("argb32, every pixel opaque, many colours") << manyOpaque << 2;
    QTest::newRow("argb32, the last pixel not quite opaque") << oneClearPixel << 6;
    QTest::newRow("all transparent") << clear << 6;
}

void tst_PngWriter::colourTypeFollowsRealAlpha()
{
    QFETCH(QImage, image);
    QFETCH(int, colourType);
    const QByteArray bytes = PngWriter::write(image);
    const QByteArray header = chunk(bytes, "IHDR");
    // The header's size is checked first because the next two lines index into it.
    QCOMPARE(header.size(), 13);
    QCOMPARE(int(header[8]), 8);
    QCOMPARE(int(header[9]), colourType);
    const QString fault = roundTripFault(image, bytes);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_PngWriter::paletteHoldsAtMostItsColours_data()
{
    QTest::addColumn<int>("colours");
    QTest::addColumn<bool>("noisyUnusedByte"); // RGB32's fourth byte set at random
    QTest::addColumn<int>("colourType");
    QTest::newRow("one colour") << 1 << false << 3;
    QTest::newRow("255 colours") << 255 << false << 3;
    QTest::newRow("256 colours") << 256 << false << 3;
    QTest::newRow("256 colours, the unused byte anything") << 256 << true << 3;
    QTest::newRow("257 colours") << 257 << false << 2;
    QTest::newRow("5000 colours") << 5000 << false << 2;
}

// Exactly the image's colours, whatever their order and however far apart
// (the table is hashed, the colours here close together and far apart),
// every one in the palette and every pixel at its own.
void tst_PngWriter::paletteHoldsAtMostItsColours()
{
    QFETCH(int, colours);
    QFETCH(bool, noisyUnusedByte);
    QFETCH(int, colourType);
    QImage image(301, 97, QImage::Format_RGB32);
    QRandomGenerator random{quint32(colours)};
    QVector<QRgb> palette;
    for (int i = 0; i < colours; ++i)
        palette << (i % 2 ? qRgb(i & 0xff, i >> 8, 7) : (random.generate() | 0xff000000u));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int at = y * image.width() + x;
            // Every colour once at least, then runs of one.
            const QRgb colour = palette.at(at < colours ? at : int(random.bounded(colours)));
            line[x] = noisyUnusedByte ? (colour & 0x00ffffffu) | (random.generate() & 0xff000000u) : colour;
        }
    }
    const QByteArray bytes = PngWriter::write(image);
    QCOMPARE(int(chunk(bytes, "IHDR").at(9)), colourType);
    if (colourType == 3) {
        QSet<QRgb> distinct;
        for (QRgb c : palette)
            distinct.insert(c & 0x00ffffffu);
        QCOMPARE(chunk(bytes, "PLTE").size(), 3 * distinct.size());
    }
    QImage clean = image.copy();
    for (int y = 0; y < clean.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(clean.scanLine(y));
        for (int x = 0; x < clean.width(); ++x)
            line[x] |= 0xff000000u;
    }
    const QString fault = roundTripFault(clean, bytes);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_PngWriter::resolutionAndTextsAsQtWritesThem()
{
    // Metadata is compared chunk by chunk with Qt's own file, once with the resolution a new image
    // has and once with values set here.
    QImage image = drawn(Content::FlatUi, 64, 48, QImage::Format_RGB32);
    const QByteArray defaults = PngWriter::write(image);
    // A fresh image has the screen's default resolution; Qt writes it.
    QVERIFY(!chunk(Screenshots::writtenByQt(image), "pHYs").isEmpty());
    QCOMPARE(chunk(defaults, "pHYs"), chunk(Screenshots::writtenByQt(image), "pHYs"));

    // The two resolutions differ, about 150 and 72 dots per inch, so exchanging x and y would
    // show.
    image.setDotsPerMeterX(5905);
    image.setDotsPerMeterY(2834);
    image.setText(QStringLiteral("Title"), QStringLiteral("a screenshot"));
    // The euro sign is outside Latin-1, the character set of PNG's plain text chunk, so this
    // comment survives only if it is stored as Unicode.
    image.setText(QStringLiteral("Comment"), QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac 5"));
    const QByteArray bytes = PngWriter::write(image);
    QCOMPARE(chunk(bytes, "pHYs"), chunk(Screenshots::writtenByQt(image), "pHYs"));
    const QImage read = QImage::fromData(bytes, "PNG");
    QCOMPARE(read.dotsPerMeterX(), 5905);
    QCOMPARE(read.dotsPerMeterY(), 2834);
    QCOMPARE(read.text(QStringLiteral("Title")), QStringLiteral("a screenshot"));
    QCOMPARE(read.text(QStringLiteral("Comment")), QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac 5"));

    // Chunks in an order every reader accepts: header first, data, end last.
    const QVector<Chunk> list = chunks(bytes);
    QCOMPARE(list.first().type, QByteArray("IHDR"));
    QCOMPARE(list.last().type, QByteArray("IEND"));
    // With the image data directly before the end chunk, the resolution and the texts must have
    // been written ahead of it.
    QCOMPARE(list.at(list.size() - 2).type, QByteArray("IDAT"));
}

void tst_PngWriter::everyThresholdKeepsThePixels_data()
{
    QTest::addColumn<int>("threshold");
    // A percentage never reaches 101, so no row can qualify for being left unfiltered; 0 is the
    // opposite end, which each row reaches.
    QTest::newRow("every row filtered") << 101;
    QTest::newRow("no row filtered") << 0;
    QTest::newRow("half") << 50;
    // The cast gives the value the exact type of the column, since a value of another type would
    // not match what addColumn declared.
    QTest::newRow("the tuned one") << int(PngWriter::kUnfilteredRepeatPercent);
}

void tst_PngWriter::everyThresholdKeepsThePixels()
{
    QFETCH(int, threshold);
    PngWriter::Settings settings;
    settings.unfilteredRepeatPercent = threshold;
    settings.palette = false; // which would leave every row raw
    if (threshold == 0)
        settings.busyStretchPixels = 0;
    for (Screenshots::Kind kind : Screenshots::all()) {
        const QImage image = Screenshots::render(kind, 640, 400);
        const QString fault = roundTripFault(image, PngWriter::write(image, settings));
        QVERIFY2(fault.isEmpty(), qPrintable(Screenshots::name(kind) + ": " + fault));
    }
    QImage translucent = drawn(Content::Gradient, 301, 77, QImage::Format_ARGB32);
    const QString fault = roundTripFault(translucent, PngWriter::write(translucent, settings));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_PngWriter::twoBandsJoinIntoOneStream_data()
{
    // The first band's stream loses its final mark wherever its last block
    // starts and is ended on a byte boundary wherever its last code ends:
    // shapes that move the boundary row, contents that make stored, fixed
    // and dynamic blocks, and levels that parse differently.
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("level");
    // Two rows are the least that can be cut in two, one row for each band.
    QTest::newRow("2 rows, 1 pixel") << drawn(Content::Noise, 1, 2, QImage::Format_RGB32) << 6;
    QTest::newRow("2 rows, flat") << drawn(Content::FlatUi, 40, 2, QImage::Format_RGB32) << 6;
    // Three rows cannot be halved evenly, so the bands differ in height.
    QTest::newRow("3 rows, odd boundary") << drawn(Content::Text, 77, 3, QImage::Format_RGB32) << 7;
    QTest::newRow("odd rows, alpha") << drawn(Content::Gradient, 129, 101, QImage::Format_ARGB32) << 8;
    QTest::newRow("odd rows, premultiplied alpha")
        << drawn(Content::FlatUi, 64, 33, QImage::Format_ARGB32_Premultiplied) << 6;
    QTest::newRow("noise: stored blocks") << drawn(Content::Noise, 300, 41, QImage::Format_RGB32) << 6;
    QTest::newRow("noise with alpha, fastest level") << drawn(Content::Noise, 97, 23, QImage::Format_ARGB32) << 1;
    QTest::newRow("text, near-optimal parsing") << drawn(Content::Text, 211, 57, QImage::Format_RGB32) << 12;
    QTest::newRow("one colour, tiny streams") << drawnArgb(Content::FlatUi, 1, 7, false) << 9;
    for (Screenshots::Kind kind : Screenshots::all()) {
        QTest::addRow("%s, 1080p", qPrintable(Screenshots::name(kind)))
            << Screenshots::render(kind, 1920, 1080) << 0;
    }
}

void tst_PngWriter::twoBandsJoinIntoOneStream()
{
    QFETCH(QImage, image);
    QFETCH(int, level);
    // With a palette where the image has few colours, and without.
    for (bool palette : {true, false}) {
        PngWriter::Settings settings;
        settings.photographRowPercent = 101; // photographs are not cut in bands
        settings.level = level;
        settings.palette = palette;
        settings.bands = 1;
        const QByteArray oneBand = PngWriter::write(image, settings);
        settings.bands = 2;
        const QByteArray twoBands = PngWriter::write(image, settings);
        QVERIFY2(twoBands != oneBand, "the image was not cut in two");
        QString fault = roundTripFault(image, twoBands);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        fault = roundTripFault(image, oneBand);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
}

void tst_PngWriter::rowsWithAStretchOfPhotographAreFiltered_data()
{
    // One row of a flat grey picture 1000 pixels wide gets noise in `spans`
    // runs of `length` pixels; a run also differs from the grey after it.
    QTest::addColumn<int>("spans");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("filtered");
    QTest::newRow("flat") << 0 << 0 << false;
    QTest::newRow("a strip of photograph, 6 % of the row") << 1 << 60 << true;
    QTest::newRow("a strip of photograph, 4 % of the row") << 1 << 40 << false;
    QTest::newRow("two strips, 3 % each") << 2 << 30 << true;
    // Each run changes at its 10 pixels and at the first grey one after it, so 20 runs make 220
    // changes in 1000 pixels, or 22 %. In the next row 45 runs make 495, which is close to half.
    QTest::newRow("glyphs: 20 short runs, 22 % of the row") << 20 << 10 << false;
    QTest::newRow("busy: 45 short runs, 50 % of the row") << 45 << 10 << true;
}

void tst_PngWriter::rowsWithAStretchOfPhotographAreFiltered()
{
    QFETCH(int, spans);
    QFETCH(int, length);
    QFETCH(bool, filtered);
    const int width = 1000;
    const int row = 5;
    QImage image(width, 12, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QRandomGenerator random(11);
    auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
    for (int span = 0; span < spans; ++span) {
        const int start = 10 + span * (width - 20) / spans;
        for (int x = start; x < start + length; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu) | 0x010101u; // never the grey
    }
    PngWriter::Settings rgb;
    rgb.palette = false;
    const QByteArray bytes = PngWriter::write(image, rgb);
    const QString fault = roundTripFault(image, bytes);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QByteArray filters = filterBytes(bytes);
    QCOMPARE(filters.size(), image.height());
    QCOMPARE(filters.at(row) != 0, filtered);
    QCOMPARE(filters.at(0), char(0));
}

void tst_PngWriter::smoothPicturesAreTakenForPhotographs()
{
    // A smooth gradient: 70 % of each row's pixels repeat their left
    // neighbour, enough to keep a row of a screen raw; a photograph full of
    // such rows lost a quarter when they were.
    QImage image(600, 40, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 10 / 34) & 0xff, y * 3, 90);
    }
    PngWriter::Settings rgb;
    rgb.palette = false;
    const QByteArray bytes = PngWriter::write(image, rgb);
    const QString fault = roundTripFault(image, bytes);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QByteArray filters = filterBytes(bytes);
    QCOMPARE(filters.size(), image.height());
    QVERIFY2(!filters.contains('\0'), "a row of the photograph was stored raw");
}

void tst_PngWriter::photographsKeepTheSmallerCompression_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QString>("smaller"); // which compression must win, if either
    // Smooth fields: runs of one filtered byte, which zlib's run-length
    // strategy codes best. Noise: stored either way. A fine pattern repeats
    // only further back, which only libdeflate finds.
    QTest::newRow("photograph") << Screenshots::render(Screenshots::Kind::Photograph, 1280, 720) << "runs";
    // An empty string claims no winner; such rows still have to round-trip and must not be larger
    // than libdeflate's file.
    QTest::newRow("gradient with alpha, 2 rows") << drawn(Content::Gradient, 300, 2, QImage::Format_ARGB32) << "";
    QTest::newRow("noise with alpha, odd rows") << drawn(Content::Noise, 201, 77, QImage::Format_ARGB32) << "";
    // Scaling one row of noise to 300 rows repeats it, since the default scaling does not smooth.
    QImage pattern = drawn(Content::Noise, 64, 1, QImage::Format_RGB32).scaled(64, 300);
    for (int y = 0; y < pattern.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(pattern.scanLine(y));
        // Each row is turned 7 pixels further to the left than the one above: row 1 starts with
        // pixel 7, row 10 with pixel 70 % 64 = 6. Neighbouring rows hold the same pixels in other
        // columns, so the repeats are there but not as runs or straight above.
        std::rotate(line, line + (y * 7) % 64, line + 64);
    }
    QTest::newRow("a pattern shifted in every row") << pattern << "libdeflate";
}

void tst_PngWriter::photographsKeepTheSmallerCompression()
{
    QFETCH(QImage, image);
    QFETCH(QString, smaller);
    PngWriter::Settings photograph;
    photograph.photographRowPercent = 0;
    photograph.palette = false;
    // The same rows, every one filtered, through libdeflate alone.
    PngWriter::Settings libdeflateAlone;
    libdeflateAlone.palette = false;
    libdeflateAlone.unfilteredRepeatPercent = 101;
    libdeflateAlone.photographRowPercent = 101;
    libdeflateAlone.bands = 1;
    const QByteArray alone = PngWriter::write(image, libdeflateAlone);

    // Filtered in two halves and compressed in two ways side by side, or all
    // on one thread: the same file.
    photograph.bands = 1;
    const QByteArray oneThread = PngWriter::write(image, photograph);
    photograph.bands = 2;
    const QByteArray bytes = PngWriter::write(image, photograph);
    QCOMPARE(bytes, oneThread);
    const QString fault = roundTripFault(image, bytes);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY2(bytes.size() <= alone.size(),
             qPrintable(QStringLiteral("%1 bytes against libdeflate's %2").arg(bytes.size()).arg(alone.size())));
    if (smaller == QLatin1String("runs"))
        QVERIFY(bytes.size() < alone.size());
    else if (smaller == QLatin1String("libdeflate"))
        QCOMPARE(bytes, alone);
}

void tst_PngWriter::opaqueImagesIgnoreTheirUnusedByte()
{
    // A screen's pixels may come with anything in the byte RGB32 leaves
    // unused (an X server of depth 24 leaves it 0, or whatever was there):
    // it must not change which rows count as flat, nor anything else.
    for (Screenshots::Kind kind : {Screenshots::Kind::TextDesktop, Screenshots::Kind::Mix}) {
        const QImage image = Screenshots::render(kind, 800, 500);
        // A deep copy, so that the loop changes the top bytes of this image and not those of the
        // picture it is compared with.
        QImage noisy = image.copy();
        QRandomGenerator random(7);
        for (int y = 0; y < noisy.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(noisy.scanLine(y));
            for (int x = 0; x < noisy.width(); ++x)
                line[x] = (line[x] & 0x00ffffffu) | (random.generate() & 0xff000000u);
        }
        // The test means something only while the format is still RGB32; in a format with alpha
        // the same bytes would be real transparency.
        QCOMPARE(noisy.format(), QImage::Format_RGB32);
        QVERIFY(PngWriter::write(noisy) == PngWriter::write(image));
    }
}

void tst_PngWriter::keptBuffersServeImagesOfEverySize()
{
    // Large, small, larger, with and without alpha: nothing of an earlier
    // encode may show through in a later one.
    const QImage images[] = {
        Screenshots::render(Screenshots::Kind::DarkEditor, 1920, 1080),
        drawn(Content::Noise, 31, 17, QImage::Format_ARGB32),
        drawn(Content::FlatUi, 2000, 1200, QImage::Format_ARGB32_Premultiplied),
        drawn(Content::Text, 1, 1, QImage::Format_RGB32),
        Screenshots::render(Screenshots::Kind::Mix, 1920, 1080),
    };
    // The first write of each image after the first starts from whatever the previous round left;
    // the second starts after the buffers were released. Equal bytes show that leftovers have no
    // influence, and the round trip shows that the two are not wrong in the same way.
    for (const QImage &image : images) {
        const QByteArray first = PngWriter::write(image);
        const QString fault = roundTripFault(image, first);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        PngWriter::releaseBuffers();
        QCOMPARE(PngWriter::write(image), first);
    }
}

void tst_PngWriter::encodesAtOnceFromSeveralThreads()
{
    QVector<QImage> images;
    // The six images differ in size, from 400 by 300 to 565 by 200. Odd ones are noise, and
    // numbers 0 and 3 have an alpha channel, so text and noise both occur with and without one.
    for (int i = 0; i < 6; ++i)
        images.append(drawn(i % 2 ? Content::Noise : Content::Text, 400 + i * 33, 300 - i * 20,
                            i % 3 ? QImage::Format_RGB32 : QImage::Format_ARGB32));
    // Sized before the threads start, so each thread assigns to an element of its own and the
    // vector never grows under them.
    QVector<QByteArray> one(images.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < images.size(); ++i)
        threads.emplace_back([&, i] { one[i] = PngWriter::write(images.at(i)); });
    for (std::thread &thread : threads)
        thread.join();
    // The checks wait until all threads are joined, which keeps the test macros on the main thread
    // and the results complete.
    for (int i = 0; i < images.size(); ++i) {
        const QString fault = roundTripFault(images.at(i), one.at(i));
        QVERIFY2(fault.isEmpty(), qPrintable(QString::number(i) + ": " + fault));
    }
}

void tst_PngWriter::smallerThanQtOnUiScreenshots()
{
    // The point of the unfiltered rows: pictures of windows and text come out
    // smaller than Qt's file. (Photographs and how much smaller: the benchmark.)
    for (Screenshots::Kind kind : {Screenshots::Kind::TextDesktop, Screenshots::Kind::DarkEditor}) {
        const QImage image = Screenshots::render(kind, 1920, 1080);
        const qint64 ours = PngWriter::write(image).size();
        const qint64 qts = Screenshots::writtenByQt(image).size();
        QVERIFY2(ours < qts,
                 qPrintable(QStringLiteral("%1: %2 bytes against Qt's %3").arg(Screenshots::name(kind)).arg(ours).arg(qts)));
        // The second comparison uses the same writer with every row filtered. It separates the
        // gain of the unfiltered rows from what a different compressor alone would give.
        PngWriter::Settings everyRowFilteredSettings;
        everyRowFilteredSettings.unfilteredRepeatPercent = 101;
        everyRowFilteredSettings.photographRowPercent = 101;
        const qint64 everyRowFiltered = PngWriter::write(image, everyRowFilteredSettings).size();
        QVERIFY2(ours < everyRowFiltered,
                 qPrintable(QStringLiteral("%1: %2 bytes against %3 with every row filtered")
                                .arg(Screenshots::name(kind)).arg(ours).arg(everyRowFiltered)));
    }
}

void tst_PngWriter::aSampleTellsGridsToFilterEveryRow_data()
{
    QTest::addColumn<Screenshots::Kind>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("everyRow");
    // Raw, the grid's rows came out 3 % larger than Qt's file at 1080p.
    QTest::newRow("spreadsheet, 1080p") << Screenshots::Kind::Spreadsheet << QSize(1920, 1080) << true;
    QTest::newRow("spreadsheet, 4K") << Screenshots::Kind::Spreadsheet << QSize(3840, 2160) << true;
    // Text rows, which the rules keep raw, cost 4-10 % more filtered.
    QTest::newRow("light terminal") << Screenshots::Kind::LightTerminal << QSize(1920, 1080) << false;
    QTest::newRow("document") << Screenshots::Kind::Document << QSize(1920, 1080) << false;
    QTest::newRow("text desktop") << Screenshots::Kind::TextDesktop << QSize(1920, 1080) << false;
}

// The sample's verdict makes the file the rules would have made, or the one
// with every row filtered; a grid comes out no larger than Qt's file.
void tst_PngWriter::aSampleTellsGridsToFilterEveryRow()
{
    QFETCH(Screenshots::Kind, kind);
    QFETCH(QSize, size);
    QFETCH(bool, everyRow);
    const QImage image = Screenshots::render(kind, size.width(), size.height());
    PngWriter::Settings rules;
    rules.sampleMarginPercent = 0;
    PngWriter::Settings filtered = rules;
    filtered.unfilteredRepeatPercent = 101;
    filtered.photographRowPercent = 101;
    const QByteArray bytes = PngWriter::write(image);
    const QString fault = roundTripFault(image, bytes);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(PngWriter::write(image, rules) != PngWriter::write(image, filtered));
    QCOMPARE(bytes, PngWriter::write(image, everyRow ? filtered : rules));
    if (everyRow) {
        const qint64 qts = Screenshots::writtenByQt(image).size();
        QVERIFY2(bytes.size() <= qts, qPrintable(QStringLiteral("%1 bytes against Qt's %2").arg(bytes.size()).arg(qts)));
    }
}

void tst_PngWriter::picturesWithPhotographsNoLargerThanQtsFile_data()
{
    QTest::addColumn<Screenshots::Kind>("kind");
    QTest::addColumn<QSize>("size");
    // Filtered in every row and held to Qt's size by the run-length
    // strategy; with the screen's rules it came out 4-7 % larger.
    QTest::newRow("photograph") << Screenshots::Kind::Photograph << QSize(1920, 1080);
    // Windows over a wallpaper: rows flat enough to store raw but for the
    // wallpaper at their ends, which came out 2 % larger that way.
    QTest::newRow("mix at 4K") << Screenshots::Kind::Mix << QSize(3840, 2160);
}

void tst_PngWriter::picturesWithPhotographsNoLargerThanQtsFile()
{
    QFETCH(Screenshots::Kind, kind);
    QFETCH(QSize, size);
    // The size limit is a statement about a real photograph, so without the file the test is
    // skipped and not counted as passed.
    if (Screenshots::photographFile().isEmpty())
        QSKIP("the wallpaper package is missing; the stand-in is no photograph");
    const QImage image = Screenshots::render(kind, size.width(), size.height());
    const qint64 ours = PngWriter::write(image).size();
    const qint64 qts = Screenshots::writtenByQt(image).size();
    // Equal size is accepted here, unlike for the screenshots of text, where the file must be
    // strictly smaller.
    QVERIFY2(ours <= qts, qPrintable(QStringLiteral("%1 bytes against Qt's %2").arg(ours).arg(qts)));
}

void tst_PngWriter::nullImageGivesNoBytes()
{
    // An empty array is how a caller learns that there was nothing to write.
    QVERIFY(PngWriter::write(QImage()).isEmpty());
}

// Drawing text needs fonts and with them an application object, which this main function provides.
QTEST_MAIN(tst_PngWriter)
#include "tst_pngwriter.moc"
