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
    void smoothedMarks_data();
    void smoothedMarks();
    void changedAreaHoldsEveryChange_data();
    void changedAreaHoldsEveryChange();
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

// The logical pixels a mark of whole pixels covers: a redaction its box, an
// outline the ring `width` pixels deep inside its box, a stroke along rows and
// columns the rectangle of each segment reaching half its width (less the
// middle pixel) beyond both ends and both sides.
static QRegion covered(const Mark &mark)
{
    switch (mark.kind) {
    case Mark::Redact:
        return QRegion(mark.box);
    case Mark::Rectangle: {
        const int w = mark.width;
        return QRegion(mark.box) - QRegion(mark.box.adjusted(w, w, -w, -w));
    }
    case Mark::Pen:
    case Mark::Highlighter: {
        const int h = (mark.width - 1) / 2;
        QRegion all;
        for (int i = 1; i < mark.points.size(); ++i) {
            Q_ASSERT(mark.points[i - 1].x() == mark.points[i].x() || mark.points[i - 1].y() == mark.points[i].y());
            all += QRect(mark.points[i - 1], mark.points[i]).normalized().adjusted(-h, -h, h, h);
        }
        return all;
    }
    default:
        qFatal("no literal painting for this kind");
    }
    return QRegion();
}

// The crop with each mark's device pixels filled, one rectangle at a time,
// in the mark's colour (the highlighter's translucent): a logical pixel
// (x, y) covers the device pixels [x * ratio, (x + 1) * ratio).
static QImage literal(const QImage &photo, const QRect &deviceRegion, const QVector<Mark> &marks)
{
    const int ratio = qRound(photo.devicePixelRatioF());
    QImage expected = photo.copy(deviceRegion).convertToFormat(QImage::Format_RGB32);
    expected.setDevicePixelRatio(1);
    {
        QPainter painter(&expected);
        for (const Mark &mark : marks) {
            QColor color = mark.color;
            color.setAlpha(mark.kind == Mark::Highlighter ? Marks::HighlighterAlpha : 255);
            for (const QRect &r : covered(mark)) {
                const QRect device(r.topLeft() * ratio, r.size() * ratio);
                painter.fillRect(device.translated(-deviceRegion.topLeft()), color);
            }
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
    const QColor red = Marks::colors()[0];
    const auto outline = [red](const QRect &box, int width) { return Mark{Mark::Rectangle, box, red, width}; };
    const auto stroke = [](Mark::Kind kind, const QColor &color, int width, const QVector<QPoint> &points) {
        return Mark{kind, QRect(), color, width, points};
    };
    // Along rows and columns only, where a literal painting knows every pixel.
    const QVector<QPoint> bent{{30, 40}, {70, 40}, {70, 50}, {50, 50}, {50, 30}};
    for (int ratio : {1, 2}) {
        const QByteArray at = " at scale " + QByteArray::number(ratio);
        QTest::newRow("no marks" + at) << ratio << region << QVector<Mark>{};
        QTest::newRow("inside" + at) << ratio << region << QVector<Mark>{inside};
        QTest::newRow("cut at the region's edge" + at) << ratio << region << QVector<Mark>{across};
        QTest::newRow("beyond the region" + at) << ratio << region << QVector<Mark>{beyond};
        QTest::newRow("one pixel" + at) << ratio << region << QVector<Mark>{onePixel};
        QTest::newRow("overlapping, in order" + at) << ratio << region << QVector<Mark>{inside, coloured, across};
        QTest::newRow("outline, 3 wide" + at) << ratio << region << QVector<Mark>{outline(QRect(30, 30, 40, 25), 3)};
        QTest::newRow("outline, 1 wide" + at) << ratio << region << QVector<Mark>{outline(QRect(30, 30, 40, 25), 1)};
        QTest::newRow("outline cut at the region's edge" + at)
            << ratio << region << QVector<Mark>{outline(QRect(10, 60, 40, 40), 5)};
        QTest::newRow("outline too small for its hole" + at)
            << ratio << region << QVector<Mark>{outline(QRect(50, 50, 8, 6), 5)};
        QTest::newRow("pen, bent" + at) << ratio << region << QVector<Mark>{stroke(Mark::Pen, red, 3, bent)};
        QTest::newRow("pen, 1 wide" + at) << ratio << region << QVector<Mark>{stroke(Mark::Pen, Qt::black, 1, bent)};
        QTest::newRow("pen out of the region" + at)
            << ratio << region << QVector<Mark>{stroke(Mark::Pen, red, 5, {{60, 50}, {60, 5}, {150, 5}})};
        // Where the path crosses itself it is laid once, not twice as dark.
        QTest::newRow("highlighter crossing itself" + at)
            << ratio << region << QVector<Mark>{stroke(Mark::Highlighter, Marks::colors()[1], 5, bent)};
        QTest::newRow("highlighter over an outline" + at)
            << ratio << region
            << QVector<Mark>{outline(QRect(30, 30, 40, 25), 3), stroke(Mark::Highlighter, Marks::colors()[3], 9, bent)};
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
                                  {Mark::Redact, QRect(150, 100, 30, 30), Qt::darkBlue},
                                  {Mark::Rectangle, QRect(20, 60, 50, 30), Qt::red, 5},
                                  {Mark::Highlighter, QRect(), Qt::green, 9, {{10, 10}, {100, 10}, {100, 50}}}};
        QImage shown = photo;
        {
            QPainter painter(&shown);
            Marks::paint(painter, marks, ratio);
        }
        QCOMPARE(shown, literal(photo, photo.rect(), marks));
    }
}

// Strokes and text are smoothed: no literal painting knows their edge
// pixels. What must hold: the overlay shows exactly what is delivered, the
// mark stays inside its extent (the overlay repaints no more than that), and
// its body is its colour.
void tst_Marks::smoothedMarks_data()
{
    QTest::addColumn<int>("ratio");
    QTest::addColumn<Mark>("mark");
    QTest::addColumn<QVector<QPoint>>("solid"); // logical pixels wholly of the colour

    const QColor blue = Marks::colors()[3];
    for (int ratio : {1, 2}) {
        const QByteArray at = " at scale " + QByteArray::number(ratio);
        QTest::newRow("arrow to the right" + at)
            << ratio << Mark{Mark::Arrow, QRect(), blue, 3, {{20, 60}, {120, 60}}}
            << QVector<QPoint>{{40, 60}, {40, 59}, {40, 61}, {110, 60}, {110, 57}, {110, 63}};
        QTest::newRow("arrow up and left, thick" + at)
            << ratio << Mark{Mark::Arrow, QRect(), blue, 15, {{140, 110}, {30, 20}}} << QVector<QPoint>{{100, 77}};
        QTest::newRow("arrow shorter than its head" + at)
            << ratio << Mark{Mark::Arrow, QRect(), blue, 3, {{60, 60}, {66, 60}}} << QVector<QPoint>{};
        QTest::newRow("arrow past the photograph's edge" + at)
            << ratio << Mark{Mark::Arrow, QRect(), blue, 5, {{100, 60}, {159, 119}}} << QVector<QPoint>{};
        QTest::newRow("pen, freehand" + at)
            << ratio << Mark{Mark::Pen, QRect(), blue, 5, {{10, 10}, {30, 18}, {31, 40}, {60, 41}, {62, 10}, {20, 100}}}
            << QVector<QPoint>{{31, 30}};
        QTest::newRow("pen turning back on itself" + at)
            << ratio << Mark{Mark::Pen, QRect(), blue, 9, {{30, 30}, {90, 32}, {30, 34}}} << QVector<QPoint>{{60, 32}};
        QTest::newRow("highlighter, freehand" + at)
            << ratio << Mark{Mark::Highlighter, QRect(), blue, 15, {{10, 90}, {50, 70}, {90, 95}, {150, 60}}}
            << QVector<QPoint>{};
        QTest::newRow("text" + at) << ratio << Mark{Mark::Text, QRect(), blue, 3, {{20, 30}}, "Wg|jQ the cat"}
                                   << QVector<QPoint>{};
        QTest::newRow("large text off the edge" + at)
            << ratio << Mark{Mark::Text, QRect(), Qt::black, 15, {{100, 90}}, "WWWWW"} << QVector<QPoint>{};
    }
}

void tst_Marks::smoothedMarks()
{
    QFETCH(int, ratio);
    QFETCH(Mark, mark);
    QFETCH(QVector<QPoint>, solid);

    const QImage photo = photograph(QSize(160, 120) * ratio, ratio);
    // The delivered image of the whole photograph, and the overlay's painting.
    const QImage burnt = Marks::burnIn(photo, photo.rect(), {mark}).convertToFormat(QImage::Format_RGB32);
    QImage shown = photo;
    {
        QPainter painter(&shown);
        Marks::paint(painter, {mark}, ratio);
    }
    QCOMPARE(shown, burnt);

    // A part of it delivers the same pixels there.
    const QRect part(QPoint(13, 17) * ratio, QSize(101, 77) * ratio);
    QCOMPARE(Marks::burnIn(photo, part, {mark}).convertToFormat(QImage::Format_RGB32), burnt.copy(part));

    const QRect reach = SelectionGeometry::devicePixels(Marks::extent(mark), ratio);
    int changed = 0;
    for (int y = 0; y < burnt.height(); ++y) {
        for (int x = 0; x < burnt.width(); ++x) {
            if (burnt.pixel(x, y) != photo.pixel(x, y)) {
                ++changed;
                if (!reach.contains(x, y))
                    QFAIL(qPrintable(QString("changed at %1,%2, outside the extent").arg(x).arg(y)));
            }
        }
    }
    QVERIFY(changed > 0);
    QColor color = mark.color;
    if (mark.kind == Mark::Highlighter)
        color.setAlpha(Marks::HighlighterAlpha);
    for (const QPoint &p : solid) {
        for (int dy = 0; dy < ratio; ++dy)
            for (int dx = 0; dx < ratio; ++dx)
                QCOMPARE(QColor(burnt.pixel(p * ratio + QPoint(dx, dy))), mark.color);
    }
}

void tst_Marks::changedAreaHoldsEveryChange_data()
{
    QTest::addColumn<int>("ratio");
    QTest::addColumn<Mark>("before");
    QTest::addColumn<Mark>("after");

    const QColor red = Marks::colors()[0];
    const QVector<QPoint> path{{20, 20}, {60, 30}, {62, 70}};
    for (int ratio : {1, 2}) {
        const QByteArray at = " at scale " + QByteArray::number(ratio);
        for (Mark::Kind kind : {Mark::Pen, Mark::Highlighter}) {
            const QByteArray name = kind == Mark::Pen ? "pen" : "highlighter";
            QTest::newRow(name + " grows by a sharp turn" + at)
                << ratio << Mark{kind, QRect(), red, 9, path} << Mark{kind, QRect(), red, 9, path + QVector<QPoint>{{20, 72}}};
            QTest::newRow(name + " grows back over itself" + at)
                << ratio << Mark{kind, QRect(), red, 15, path} << Mark{kind, QRect(), red, 15, path + QVector<QPoint>{{61, 20}}};
            QTest::newRow(name + " gets its second point" + at)
                << ratio << Mark{kind, QRect(), red, 3, {{40, 40}}} << Mark{kind, QRect(), red, 3, {{40, 40}, {90, 50}}};
        }
        QTest::newRow("outline grows" + at) << ratio << Mark{Mark::Rectangle, QRect(30, 30, 40, 30), red, 5}
                                            << Mark{Mark::Rectangle, QRect(30, 30, 70, 50), red, 5};
        QTest::newRow("outline shrinks to a solid box" + at) << ratio << Mark{Mark::Rectangle, QRect(30, 30, 40, 30), red, 5}
                                                             << Mark{Mark::Rectangle, QRect(30, 30, 6, 8), red, 5};
        QTest::newRow("arrow swings round" + at) << ratio << Mark{Mark::Arrow, QRect(), red, 3, {{80, 60}, {140, 100}}}
                                                 << Mark{Mark::Arrow, QRect(), red, 3, {{80, 60}, {20, 10}}};
        QTest::newRow("text grows" + at) << ratio << Mark{Mark::Text, QRect(), red, 5, {{10, 40}}, "Hello"}
                                         << Mark{Mark::Text, QRect(), red, 5, {{10, 40}}, "Hello W"};
        QTest::newRow("redaction box drawn on" + at) << ratio << Mark{Mark::Redact, QRect(10, 10, 30, 30), Qt::black}
                                                     << Mark{Mark::Redact, QRect(10, 10, 50, 20), Qt::black};
    }
}

// What the overlay repaints when a mark is drawn on: every pixel that differs
// between the two paintings lies in the changed area.
void tst_Marks::changedAreaHoldsEveryChange()
{
    QFETCH(int, ratio);
    QFETCH(Mark, before);
    QFETCH(Mark, after);

    const QImage photo = photograph(QSize(160, 120) * ratio, ratio);
    const QImage first = Marks::burnIn(photo, photo.rect(), {before});
    const QImage second = Marks::burnIn(photo, photo.rect(), {after});
    QRegion area;
    for (const QRect &r : Marks::changedArea(before, after))
        area += SelectionGeometry::devicePixels(r, ratio);
    int changed = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            if (first.pixel(x, y) != second.pixel(x, y)) {
                ++changed;
                if (!area.contains(QPoint(x, y)))
                    QFAIL(qPrintable(QString("changed at %1,%2, outside the changed area").arg(x).arg(y)));
            }
        }
    }
    QVERIFY(changed > 0);
    // Growing strokes and outlines repaint less than the whole of both.
    const bool stroke = before.kind == Mark::Pen || before.kind == Mark::Highlighter;
    if (before.kind == Mark::Rectangle || (stroke && before.points.size() > 1))
        QVERIFY(area != QRegion(SelectionGeometry::devicePixels(Marks::extent(before), ratio))
                            + SelectionGeometry::devicePixels(Marks::extent(after), ratio));
}

QTEST_MAIN(tst_Marks)
#include "tst_marks.moc"
