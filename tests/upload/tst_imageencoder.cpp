// The worker-thread encoder: the bytes of the GUI thread's encoder, the
// pixels of the image, and an event loop that goes on meanwhile.
#include "upload/imageencoder.h"

#include <QBuffer>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

namespace {

// JPEG as the upload sent it before the encoder moved to a worker thread.
QByteArray savedOnThisThread(const QPixmap &pixmap, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality -1 asks Qt for the format's default, so the JPEG comparison further down holds while
    // the encoder works at that same default.
    pixmap.save(&buffer, format, -1);
    return bytes;
}

// The seed is fixed, so a given size and format yields the same pixels in every run. Each pixel is
// written as one 32-bit word, so the format must be one of four bytes per pixel; for RGB32 the top
// byte is forced to 0xff.
QImage noise(int w, int h, QImage::Format format)
{
    QImage image(w, h, format);
    QRandomGenerator random(17);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = random.generate() | (format == QImage::Format_RGB32 ? 0xff000000u : 0u);
    }
    return image;
}

QImage desktopLike(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 90));
    QPainter p(&image);
    p.fillRect(40, 30, w / 2, h / 2, QColor(240, 240, 240));
    p.setPen(Qt::black);
    // At 640 by 400 this draws ten lines, with baselines from 50 to 194, all starting inside the
    // light rectangle.
    for (int y = 50; y < h / 2; y += 16)
        p.drawText(50, y, QStringLiteral("a line of text %1").arg(y));
    return image;
}

} // namespace

class tst_ImageEncoder : public QObject
{
    Q_OBJECT
private slots:
    void sameBytesAsTheGuiThread_data();
    void sameBytesAsTheGuiThread();
    void eventLoopRunsDuringAnEncode();
    void encoderDeletedWhileEncodingAnswersNobody();
};

void tst_ImageEncoder::sameBytesAsTheGuiThread_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QByteArray>("format");
    const QImage desktop = desktopLike(640, 400);
    const QImage translucent = noise(200, 120, QImage::Format_ARGB32_Premultiplied);
    const QImage opaqueNoise = noise(300, 200, QImage::Format_RGB32);
    QTest::newRow("desktop, png") << desktop << QByteArray("PNG");
    QTest::newRow("desktop, jpeg") << desktop << QByteArray("JPEG");
    QTest::newRow("translucent, png") << translucent << QByteArray("PNG");
    QTest::newRow("translucent, jpeg") << translucent << QByteArray("JPEG");
    QTest::newRow("noise, png") << opaqueNoise << QByteArray("PNG");
    // Point (5, 5) lies outside the light rectangle, which starts at (40, 30), so the single pixel
    // has the background colour.
    QTest::newRow("one pixel, png") << desktop.copy(5, 5, 1, 1) << QByteArray("PNG");
}

void tst_ImageEncoder::sameBytesAsTheGuiThread()
{
    QFETCH(QImage, image);
    QFETCH(QByteArray, format);
    // A pixmap may change the pixel format, so the expected values below come from
    // pixmap.toImage() and not from the image fetched.
    const QPixmap pixmap = QPixmap::fromImage(image);
    ImageEncoder encoder;
    QSignalSpy encoded(&encoder, &ImageEncoder::encoded);
    // The answer has to arrive through the event loop. If the signal came inside encode(), the spy
    // would count it, but wait() would see no new one and time out.
    encoder.encode(pixmap.toImage(), format);
    QVERIFY(encoder.isEncoding());
    QVERIFY(encoded.wait(10000));
    QVERIFY(!encoder.isEncoding());
    QCOMPARE(encoded.count(), 1);
    const QByteArray bytes = encoded.at(0).at(0).toByteArray();
    QCOMPARE(bytes, ImageEncoder::encodeNow(pixmap.toImage(), format.constData()));
    const QImage decoded = QImage::fromData(bytes, format.constData());
    QCOMPARE(decoded.size(), image.size());
    if (format == "JPEG") {
        QCOMPARE(bytes, savedOnThisThread(pixmap, format.constData()));
    } else {
        // PNG comes from a writer of its own: other bytes than Qt's, the same pixels.
        QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32), pixmap.toImage().convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32),
                 QImage::fromData(savedOnThisThread(pixmap, "PNG"), "PNG").convertToFormat(QImage::Format_ARGB32));
    }
}

void tst_ImageEncoder::eventLoopRunsDuringAnEncode()
{
    // A full 4K screen of noise: a PNG encode of it takes well over a second.
    const QImage big = noise(3840, 2160, QImage::Format_RGB32);
    ImageEncoder encoder;
    int ticks = 0;
    // Minus one means that no answer has come yet; both the queued call and the wait below test
    // for it.
    int ticksWhenEncoded = -1;
    QTimer ticker;
    // A zero interval fires each time the loop has handled its pending events, so a blocked loop
    // shows as a count that stays at 0.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    connect(&encoder, &ImageEncoder::encoded, [&] { ticksWhenEncoded = ticks; });
    ticker.start();
    bool queuedServed = false;
    encoder.encode(big, "PNG");
    // Queued after the encode started: served by the loop, not after the encode.
    QMetaObject::invokeMethod(this, [&] { queuedServed = ticksWhenEncoded < 0; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(ticksWhenEncoded >= 0, 60000);
    QVERIFY(queuedServed);
    QVERIFY2(ticksWhenEncoded > 0, "no timer was served while the image was encoded");
}

void tst_ImageEncoder::encoderDeletedWhileEncodingAnswersNobody()
{
    // Declared outside the inner scope because the lambda writes to it by reference and the check
    // comes after the encoder is gone.
    bool answered = false;
    {
        ImageEncoder encoder;
        connect(&encoder, &ImageEncoder::encoded, [&] { answered = true; });
        encoder.encode(noise(1920, 1080, QImage::Format_RGB32), "PNG");
    }
    // First let work in the global pool finish, then run the event loop for a moment, so that an
    // answer queued by a finished job would still be delivered and noticed.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    QVERIFY(!answered);
}

// Pixmaps, text drawing and the event loop need the application object that this main function
// creates.
QTEST_MAIN(tst_ImageEncoder)
#include "tst_imageencoder.moc"
