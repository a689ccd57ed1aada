// The picture of a region across screens, from small photographs whose every
// pixel differs, compared pixel for pixel.
#include "capture/deskimage.h"

#include <QtTest>

class tst_DeskImage : public QObject
{
    Q_OBJECT
private slots:
    void compose_data();
    void compose();
    void smoothWhereTheRatioIsNotWhole();
};

// A photograph of `size` device pixels at `ratio`, each pixel its own colour.
static QImage photo(const QSize &size, qreal ratio, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed) & 0xff, (y * 13 + seed * 3) & 0xff, (x + y + seed * 5) & 0xff));
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

// Two screens side by side: A 40x30 at (0, 10) scale 1, B 20x20 logical at
// (40, 0) scale 2 (40x40 device pixels); a third C 10x10 at (60, 30) scale 1.
static QVector<DeskImage::Screen> desk()
{
    return {{QRect(0, 10, 40, 30), photo(QSize(40, 30), 1, 1)},
            {QRect(40, 0, 20, 20), photo(QSize(40, 40), 2, 2)},
            {QRect(60, 30, 10, 10), photo(QSize(10, 10), 1, 3)}};
}

// The expected picture, pixel by pixel: the device pixel of the screen under
// each delivered pixel's logical pixel, black off every screen.
static QImage byHand(const QVector<DeskImage::Screen> &screens, const QRect &region, int scale)
{
    QImage image(region.size() * scale, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPoint logical = region.topLeft() + QPoint(x / scale, y / scale);
            QRgb pixel = qRgb(0, 0, 0);
            for (const DeskImage::Screen &s : screens) {
                if (!s.area.contains(logical))
                    continue;
                const int r = int(s.photograph.devicePixelRatio());
                // At the screen's own scale each delivered pixel is its own
                // device pixel; from a lower one it is repeated.
                const QPoint device = r == scale ? (logical - s.area.topLeft()) * r + QPoint(x % scale, y % scale)
                                                 : (logical - s.area.topLeft()) * r;
                pixel = s.photograph.pixel(device);
            }
            image.setPixel(x, y, pixel);
        }
    }
    return image;
}

void tst_DeskImage::compose_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<qreal>("scale");
    QTest::newRow("inside A") << QRect(5, 15, 10, 8) << 1.0;
    QTest::newRow("inside B: its device pixels") << QRect(42, 3, 7, 5) << 2.0;
    QTest::newRow("A and B: A enlarged") << QRect(30, 12, 20, 6) << 2.0;
    QTest::newRow("A and C, no scale 2 touched: one to one, black between")
        << QRect(35, 25, 30, 10) << 1.0;
    QTest::newRow("all three, the gap above A black") << QRect(20, 0, 45, 35) << 2.0;
    QTest::newRow("nothing but a gap") << QRect(45, 25, 10, 3) << 1.0;
}

void tst_DeskImage::compose()
{
    QFETCH(QRect, region);
    QFETCH(qreal, scale);
    const QVector<DeskImage::Screen> screens = desk();
    QCOMPARE(DeskImage::scaleOf(screens, region), scale);
    const QImage composed = DeskImage::compose(screens, region);
    QCOMPARE(composed.devicePixelRatio(), scale);
    QImage plain = composed.convertToFormat(QImage::Format_RGB32);
    plain.setDevicePixelRatio(1);
    QCOMPARE(plain.size(), region.size() * int(scale));
    QImage wanted = byHand(screens, region, int(scale));
    QCOMPARE(plain, wanted);
}

// A scale of 1.5 beside 1: the lower one's part is smoothed, not made of
// uneven columns; the higher one's is still its own pixels.
void tst_DeskImage::smoothWhereTheRatioIsNotWhole()
{
    const QVector<DeskImage::Screen> screens{{QRect(0, 0, 20, 20), photo(QSize(20, 20), 1, 1)},
                                             {QRect(20, 0, 20, 20), photo(QSize(30, 30), 1.5, 2)}};
    const QRect region(10, 0, 20, 20);
    const QImage composed = DeskImage::compose(screens, region);
    QCOMPARE(composed.size(), QSize(30, 30));
    QImage plain = composed.convertToFormat(QImage::Format_RGB32);
    plain.setDevicePixelRatio(1);
    QImage b = screens[1].photograph;
    b.setDevicePixelRatio(1);
    QCOMPARE(plain.copy(15, 0, 15, 30), b.copy(0, 0, 15, 30));
    // Between two source pixels of A, a colour that is neither.
    int blended = 0;
    for (int x = 0; x < 14; ++x) {
        const QRgb p = plain.pixel(x, 5);
        bool found = false;
        for (int sx = 10; sx < 20 && !found; ++sx)
            found = screens[0].photograph.pixel(sx, 3) == p || screens[0].photograph.pixel(sx, 4) == p;
        blended += found ? 0 : 1;
    }
    QVERIFY(blended > 0);
}

QTEST_APPLESS_MAIN(tst_DeskImage)
#include "tst_deskimage.moc"
