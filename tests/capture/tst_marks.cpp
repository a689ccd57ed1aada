// Marks burnt into the delivered image, compared pixel by pixel with a
// literal painting, and redaction checked the way someone trying to read
// under it would: nothing of what lies below may survive.
#include "capture/marks.h"
#include "capture/selectiongeometry.h"

#include <QBuffer>
#include <QPainter>
#include <QtTest>

Q_DECLARE_METATYPE(QImage::Format)
Q_DECLARE_METATYPE(Mark)

class tst_Marks : public QObject
{
    Q_OBJECT
private slots:
    void burnIn_data();
    void burnIn();
    void nothingUnderARedactionSurvives_data();
    void nothingUnderARedactionSurvives();
    void overlayShowsTheSameDevicePixels();
};

// A photograph whose every pixel differs from its neighbours, at `ratio`.
static QImage photograph(const QSize &devicePixels, qreal ratio, quint32 seed = 1)
{
    QImage image(devicePixels, QImage::Format_RGB32);
    quint32 v = seed;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            v = v * 1664525u + 1013904223u;
            line[x] = 0xff000000u | (v >> 8);
        }
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

// The crop with each redaction's device pixels set one by one: a logical
// pixel (x, y) covers the device pixels [x * ratio, (x + 1) * ratio).
static QImage literal(const QImage &photo, const QRect &deviceRegion, const QVector<Mark> &marks)
{
    const int ratio = qRound(photo.devicePixelRatioF());
    QImage expected(deviceRegion.size(), QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QPoint device = deviceRegion.topLeft() + QPoint(x, y);
            QRgb pixel = photo.pixel(device);
            for (const Mark &mark : marks) {
                if (mark.box.contains(QPoint(device.x() / ratio, device.y() / ratio)))
                    pixel = mark.color.rgb() | 0xff000000u;
            }
            expected.setPixel(x, y, pixel);
        }
    }
    expected.setDevicePixelRatio(ratio);
    return expected;
}

void tst_Marks::burnIn_data()
{
    QTest::addColumn<int>("ratio");
    QTest::addColumn<QRect>("region"); // logical
    QTest::addColumn<QVector<Mark>>("marks");

    const Mark inside{Mark::Redact, QRect(30, 30, 20, 10), Qt::black};
    const Mark across{Mark::Redact, QRect(5, 50, 40, 8), Qt::black};        // sticks out on the left
    const Mark beyond{Mark::Redact, QRect(150, 10, 20, 20), Qt::black};     // wholly outside
    const Mark onePixel{Mark::Redact, QRect(99, 79, 1, 1), Qt::black};      // the region's last pixel
    const Mark coloured{Mark::Redact, QRect(40, 35, 30, 30), QColor(200, 10, 10, 90)}; // made opaque
    const QRect region(20, 20, 80, 60);
    for (int ratio : {1, 2}) {
        const QByteArray at = " at scale " + QByteArray::number(ratio);
        QTest::newRow("no marks" + at) << ratio << region << QVector<Mark>{};
        QTest::newRow("inside" + at) << ratio << region << QVector<Mark>{inside};
        QTest::newRow("cut at the region's edge" + at) << ratio << region << QVector<Mark>{across};
        QTest::newRow("beyond the region" + at) << ratio << region << QVector<Mark>{beyond};
        QTest::newRow("one pixel" + at) << ratio << region << QVector<Mark>{onePixel};
        QTest::newRow("overlapping, in order" + at) << ratio << region << QVector<Mark>{inside, coloured, across};
    }
}

void tst_Marks::burnIn()
{
    QFETCH(int, ratio);
    QFETCH(QRect, region);
    QFETCH(QVector<Mark>, marks);

    const QImage photo = photograph(QSize(160, 120) * ratio, ratio);
    const QRect deviceRegion = SelectionGeometry::devicePixels(region, ratio);
    const QImage burnt = Marks::burnIn(photo, deviceRegion, marks);
    QCOMPARE(burnt.size(), deviceRegion.size());
    QCOMPARE(burnt.devicePixelRatioF(), qreal(ratio));
    QCOMPARE(burnt.convertToFormat(QImage::Format_RGB32), literal(photo, deviceRegion, marks));
    // The photograph itself is left as it was.
    QCOMPARE(photo, photograph(QSize(160, 120) * ratio, ratio));
}

void tst_Marks::nothingUnderARedactionSurvives_data()
{
    QTest::addColumn<int>("ratio");
    QTest::addColumn<QImage::Format>("format");
    for (int ratio : {1, 2}) {
        QTest::addRow("RGB32 at scale %d", ratio) << ratio << QImage::Format_RGB32;
        QTest::addRow("ARGB32 at scale %d", ratio) << ratio << QImage::Format_ARGB32_Premultiplied;
    }
}

void tst_Marks::nothingUnderARedactionSurvives()
{
    QFETCH(int, ratio);
    QFETCH(QImage::Format, format);
    const QRect region(10, 10, 100, 60);
    const QRect secret(30, 20, 50, 15);
    const QVector<Mark> marks{{Mark::Redact, secret, Qt::black}};

    // Two photographs alike except under the box, where one holds entirely
    // other pixels, translucent ones too.
    const QImage first = photograph(QSize(160, 120) * ratio, ratio, 1).convertToFormat(format);
    QImage second = first;
    // Painted in device pixels, one to one.
    second.setDevicePixelRatio(1);
    const QRect under = SelectionGeometry::devicePixels(secret, ratio);
    const QImage other = photograph(under.size(), ratio, 99).convertToFormat(format);
    {
        QPainter painter(&second);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRectF(under), other, QRectF(other.rect()));
        if (format == QImage::Format_ARGB32_Premultiplied)
            painter.fillRect(QRectF(under.adjusted(0, 0, 0, -under.height() / 2)), QColor(0, 255, 0, 40));
    }
    second.setDevicePixelRatio(ratio);
    QVERIFY(first != second);

    const QRect deviceRegion = SelectionGeometry::devicePixels(region, ratio);
    QByteArray written[2];
    int i = 0;
    for (const QImage *photo : {&first, static_cast<const QImage *>(&second)}) {
        QBuffer buffer(&written[i++]);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(Marks::burnIn(*photo, deviceRegion, marks).save(&buffer, "PNG"));
    }
    QCOMPARE(written[0], written[1]);
}

// What the overlay shows of a mark is what the delivered image gets: the same
// device pixels, painted through the overlay's scaled painter.
void tst_Marks::overlayShowsTheSameDevicePixels()
{
    for (int ratio : {1, 2}) {
        const QImage photo = photograph(QSize(160, 120) * ratio, ratio);
        const QVector<Mark> marks{{Mark::Redact, QRect(3, 7, 41, 23), Qt::black},
                                  {Mark::Redact, QRect(150, 100, 30, 30), Qt::darkBlue}};
        QImage shown = photo;
        {
            QPainter painter(&shown);
            Marks::paint(painter, marks, ratio);
        }
        QCOMPARE(shown, literal(photo, photo.rect(), marks));
    }
}

QTEST_MAIN(tst_Marks)
#include "tst_marks.moc"
