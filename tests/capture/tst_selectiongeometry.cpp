// The overlay's arithmetic, pixel for pixel, on hand-worked numbers.
#include "capture/selectiongeometry.h"

#include <QtTest>

using namespace SelectionGeometry;

// The resizing table has a column of type Grip, and QTest::addColumn and QFETCH need a type known
// to Qt's meta-type system. The macro has to stand at global scope and come before the first use
// of the column.
Q_DECLARE_METATYPE(SelectionGeometry::Grip)

class tst_SelectionGeometry : public QObject
{
    Q_OBJECT
private slots:
    // QtTest pairs the slots by name: the one ending in _data runs first and fills a table, then
    // its partner runs once per row. Renaming only one of a pair leaves the test without its
    // columns, and QFETCH then fails at run time.
    void clampPointKeepsPointsOnTheRectangle_data();
    void clampPointKeepsPointsOnTheRectangle();
    void gripsSitInsideAlongTheBorder_data();
    void gripsSitInsideAlongTheBorder();
    void drawingSpansPressAndClampedPointer_data();
    void drawingSpansPressAndClampedPointer();
    void movingStopsAtTheEdgesWithoutShrinking_data();
    void movingStopsAtTheEdgesWithoutShrinking();
    void resizingFollowsTheGripAndTurnsOver_data();
    void resizingFollowsTheGripAndTurnsOver();
    void rememberedRegionIsFittedOrDropped_data();
    void rememberedRegionIsFittedOrDropped();
    void devicePixelsAreThoseUnderTheRegion_data();
    void devicePixelsAreThoseUnderTheRegion();
    void labelTakesTheFirstPlaceThatFits_data();
    void labelTakesTheFirstPlaceThatFits();
    void toolbarGoesBesideTheRegion_data();
    void toolbarGoesBesideTheRegion();
};

// Two QRect constructors are mixed in the tables. Four ints are left, top, width and height; two
// points are opposite corners, both included. Hence right is left + width - 1, and QRect(100, 100,
// 200, 100) ends at (299, 199).
static const QRect screen(0, 0, 1920, 1080); // right 1919, bottom 1079

void tst_SelectionGeometry::clampPointKeepsPointsOnTheRectangle_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("inside") << QPoint(5, 7) << screen << QPoint(5, 7);
    QTest::newRow("last pixel") << QPoint(1919, 1079) << screen << QPoint(1919, 1079);
    QTest::newRow("left and below") << QPoint(-3, 2000) << screen << QPoint(0, 1079);
    QTest::newRow("one past right, one above") << QPoint(1920, -1) << screen << QPoint(1919, 0);
    // Bounds away from the origin show that the limits are the rectangle's own edges, not 0 and
    // its size: x 5 rises to the left edge 10, y 50 falls to the bottom edge 40.
    QTest::newRow("offset bounds") << QPoint(5, 50) << QRect(QPoint(10, 20), QPoint(30, 40)) << QPoint(10, 40);
}

void tst_SelectionGeometry::clampPointKeepsPointsOnTheRectangle()
{
    QFETCH(QPoint, point);
    QFETCH(QRect, bounds);
    QFETCH(QPoint, expected);
    QCOMPARE(clampPoint(point, bounds), expected);
}

// Far grips start at right - 9 and bottom - 9, so for 300x150 at (100, 200) they are at 390 and
// 340. Middle grips are offset by half the spare length: (300 - 10) / 2 = 145 gives x 245. In the
// 7x5 region the halves are negative and round down, not towards zero: (7 - 10) / 2 = -1.5 gives
// -2, and (5 - 10) / 2 = -2.5 gives -3.
void tst_SelectionGeometry::gripsSitInsideAlongTheBorder_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QVector<QRect>>("expected"); // in hit-test order
    // Corners come before edges: top-left, top-right, bottom-left, bottom-right, then left, top,
    // right, bottom. In a small region the grips overlap, so the order matters to a search that
    // takes the first hit.
    QTest::newRow("300x150") << QRect(100, 200, 300, 150)
                             << QVector<QRect>{QRect(100, 200, 10, 10), QRect(390, 200, 10, 10),
                                               QRect(100, 340, 10, 10), QRect(390, 340, 10, 10),
                                               QRect(100, 270, 10, 10), QRect(245, 200, 10, 10),
                                               QRect(390, 270, 10, 10), QRect(245, 340, 10, 10)};
    // Narrower and lower than a grip: the grips stick out up and to the left.
    QTest::newRow("7x5") << QRect(QPoint(0, 0), QPoint(6, 4))
                         << QVector<QRect>{QRect(0, 0, 10, 10), QRect(-3, 0, 10, 10),
                                           QRect(0, -5, 10, 10), QRect(-3, -5, 10, 10),
                                           QRect(0, -3, 10, 10), QRect(-2, 0, 10, 10),
                                           QRect(-3, -3, 10, 10), QRect(-2, -5, 10, 10)};
}

void tst_SelectionGeometry::gripsSitInsideAlongTheBorder()
{
    QFETCH(QRect, region);
    QFETCH(QVector<QRect>, expected);
    // The array is copied into a QVector because QCOMPARE wants the same type on both sides. The
    // comparison goes element by element, so a change in the order of the grips fails the test as
    // well as a change in position.
    const std::array<QRect, GripCount> grips = gripRects(region, 10);
    QCOMPARE(QVector<QRect>(grips.begin(), grips.end()), expected);
}

void tst_SelectionGeometry::drawingSpansPressAndClampedPointer_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QRect>("expected");
    // The pointer is left of the press, so its x becomes the left edge and the press gives the
    // right one. Both end pixels belong to the region: 50 to 100 is 51 pixels wide.
    QTest::newRow("down left") << QPoint(100, 100) << QPoint(50, 300) << QRect(QPoint(50, 100), QPoint(100, 300));
    // Press and pointer share one pixel, which counts as both corners, so a click without a drag
    // gives a valid rectangle and not an empty one.
    QTest::newRow("no travel is 1x1") << QPoint(100, 100) << QPoint(100, 100) << QRect(100, 100, 1, 1);
    // The pointer is clamped before the rectangle is spanned: (-40, 5000) becomes (0, 1079), while
    // the press stays where it was.
    QTest::newRow("past left and bottom") << QPoint(100, 100) << QPoint(-40, 5000)
                                          << QRect(QPoint(0, 100), QPoint(100, 1079));
    QTest::newRow("past right and top") << QPoint(100, 100) << QPoint(3000, -7)
                                        << QRect(QPoint(100, 0), QPoint(1919, 100));
}

void tst_SelectionGeometry::drawingSpansPressAndClampedPointer()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, pointer);
    QFETCH(QRect, expected);
    QCOMPARE(drawnRegion(press, pointer, screen), expected);
}

void tst_SelectionGeometry::movingStopsAtTheEdgesWithoutShrinking_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QPoint>("travel");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<QRect>("expected");
    const QRect r(100, 100, 200, 100);
    QTest::newRow("free") << r << QPoint(50, -20) << true << QRect(150, 80, 200, 100);
    QTest::newRow("stops at left") << r << QPoint(-500, 0) << true << QRect(0, 100, 200, 100);
    // The furthest left edge is 1920 - 200 = 1720 and the furthest top edge is 1080 - 100 = 980.
    // The travel is cut, the size is kept.
    QTest::newRow("stops at right and bottom") << r << QPoint(5000, 5000) << true << QRect(1720, 980, 200, 100);
    // A region as wide as the overlay has 0 as its only possible left edge, so the 30 across are
    // lost while the 5 down still apply. The axes are limited separately.
    QTest::newRow("full width moves only down") << QRect(0, 10, 1920, 50) << QPoint(30, 5) << true
                                                << QRect(0, 15, 1920, 50);
    QTest::newRow("no region stays none") << QRect() << QPoint(30, 5) << false << QRect();
    // At 1930 pixels no left edge would keep the region inside 1920, so there is no result at all.
    // The last column only fills the row: it is not compared when moves is false.
    QTest::newRow("wider than the overlay stays") << QRect(-10, 0, 1930, 50) << QPoint(30, 5) << false << QRect();
}

void tst_SelectionGeometry::movingStopsAtTheEdgesWithoutShrinking()
{
    QFETCH(QRect, region);
    QFETCH(QPoint, travel);
    QFETCH(bool, moves);
    QFETCH(QRect, expected);
    const std::optional<QRect> moved = movedRegion(region, travel, screen.size());
    // Presence is compared first. QCOMPARE leaves the function on a mismatch, so the dereference
    // below is reached only when there is a value.
    QCOMPARE(moved.has_value(), moves);
    if (moves)
        QCOMPARE(*moved, expected);
}

void tst_SelectionGeometry::resizingFollowsTheGripAndTurnsOver_data()
{
    QTest::addColumn<Grip>("grip");
    QTest::addColumn<QPoint>("travel");
    QTest::addColumn<QRect>("expected");
    // From the 100x50 region (100,100)-(199,149).
    QTest::newRow("right edge ignores vertical travel") << Right << QPoint(30, 99)
                                                        << QRect(QPoint(100, 100), QPoint(229, 149));
    // The dragged edge goes to 199 - 99 = 100, the same column as the left edge, and that one
    // column remains.
    QTest::newRow("right onto the left edge: 1 px") << Right << QPoint(-99, 0)
                                                     << QRect(QPoint(100, 100), QPoint(100, 149));
    // One pixel further the dragged edge is at 99 and the two edges swap roles. The fixed edge at
    // 100 stays included, so the width goes from 1 to 2 and never through 0.
    QTest::newRow("right to zero width: 2 px") << Right << QPoint(-100, 0)
                                                << QRect(QPoint(99, 100), QPoint(100, 149));
    QTest::newRow("right past the left edge") << Right << QPoint(-150, 0)
                                               << QRect(QPoint(49, 100), QPoint(100, 149));
    // The left edge would go to 100 + 3000 = 3100 and is clamped to 1919. The old right edge, 199,
    // becomes the left one.
    QTest::newRow("left past the right edge and the overlay") << Left << QPoint(3000, 0)
                                                               << QRect(QPoint(199, 100), QPoint(1919, 149));
    QTest::newRow("left") << Left << QPoint(10, 10) << QRect(QPoint(110, 100), QPoint(199, 149));
    // Only y counts for this grip: the top goes to 100 + 80 = 180, below the bottom at 149, so 149
    // becomes the new top. The 7 across are ignored.
    QTest::newRow("top past the bottom") << Top << QPoint(7, 80) << QRect(QPoint(100, 149), QPoint(199, 180));
    QTest::newRow("bottom past the top") << Bottom << QPoint(0, -60) << QRect(QPoint(100, 89), QPoint(199, 100));
    QTest::newRow("top-left clamped at the corner") << TopLeft << QPoint(-200, -300)
                                                     << QRect(QPoint(0, 0), QPoint(199, 149));
    QTest::newRow("bottom-right clamped at the corner") << BottomRight << QPoint(5000, 5000)
                                                         << QRect(QPoint(100, 100), QPoint(1919, 1079));
    // A corner grip moves two edges at once, here left to 100 - 10 = 90 and bottom to 149 + 10 =
    // 159. The opposite corner stays put.
    QTest::newRow("bottom-left") << BottomLeft << QPoint(-10, 10) << QRect(QPoint(90, 100), QPoint(199, 159));
    QTest::newRow("top-right") << TopRight << QPoint(10, -10) << QRect(QPoint(100, 90), QPoint(209, 149));
}

void tst_SelectionGeometry::resizingFollowsTheGripAndTurnsOver()
{
    QFETCH(Grip, grip);
    QFETCH(QPoint, travel);
    QFETCH(QRect, expected);
    QCOMPARE(resizedRegion(QRect(QPoint(100, 100), QPoint(199, 149)), grip, travel, screen), expected);
}

void tst_SelectionGeometry::rememberedRegionIsFittedOrDropped_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("none") << QRect() << QRect();
    QTest::newRow("inside") << QRect(10, 20, 30, 40) << QRect(10, 20, 30, 40);
    // The region is cropped, not pushed back: its right edge would be 1800 + 400 - 1 = 2199 and is
    // cut to 1919, while the top-left corner stays where it was.
    QTest::newRow("over the corner") << QRect(1800, 1000, 400, 300) << QRect(QPoint(1800, 1000), QPoint(1919, 1079));
    // Two pixels, 1918 and 1919, are the least that is kept. The next two rows leave one pixel in
    // one direction and are dropped, however long the other side is.
    QTest::newRow("2 px left") << QRect(1918, 10, 50, 50) << QRect(QPoint(1918, 10), QPoint(1919, 59));
    QTest::newRow("1 px left") << QRect(1919, 10, 50, 50) << QRect();
    QTest::newRow("1 px high left") << QRect(10, 1079, 100, 5) << QRect();
    QTest::newRow("wholly off to the top-left") << QRect(-100, -100, 50, 50) << QRect();
}

void tst_SelectionGeometry::rememberedRegionIsFittedOrDropped()
{
    QFETCH(QRect, region);
    QFETCH(QRect, expected);
    // QRect equality compares coordinates, so a dropped region has to come back as exactly
    // QRect(); another empty rectangle, say one with a different corner, would not match.
    QCOMPARE(fittedRegion(region, screen), expected);
}

void tst_SelectionGeometry::devicePixelsAreThoseUnderTheRegion_data()
{
    QTest::addColumn<QRect>("region");
    // QtTest checks the type of each cell against its column, which is why the ratios are written
    // 2.0 and not 2.
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("none") << QRect() << 2.0 << QRect();
    QTest::newRow("unscaled") << QRect(QPoint(100, 100), QPoint(299, 199)) << 1.0
                              << QRect(QPoint(100, 100), QPoint(299, 199));
    // Logical pixel n covers device pixels 2n and 2n + 1.
    QTest::newRow("scale 2") << QRect(QPoint(100, 100), QPoint(299, 199)) << 2.0
                             << QRect(QPoint(200, 200), QPoint(599, 399));
    QTest::newRow("scale 2, one pixel") << QRect(0, 0, 1, 1) << 2.0 << QRect(0, 0, 2, 2);
    QTest::newRow("scale 3") << QRect(1, 2, 3, 4) << 3.0 << QRect(3, 6, 9, 12);
    // Logical pixel 1 spans device 1.5 to 3, which holds the centres of device
    // pixels 1 (1.5, on the edge where it starts) and 2; logical pixel 2 spans
    // 3 to 4.5: device pixel 3 only (4.5 is where the next one starts).
    QTest::newRow("scale 1.5") << QRect(QPoint(1, 1), QPoint(2, 1)) << 1.5 << QRect(QPoint(1, 1), QPoint(3, 2));
    // A device pixel belongs to the region when its centre lies from the scaled start up to, but
    // not including, the scaled end. Here that is 0 to 3, with centres 0.5, 1.5 and 2.5. Regions
    // that touch therefore share no device pixel.
    QTest::newRow("scale 1.5 from the origin") << QRect(0, 0, 2, 2) << 1.5 << QRect(0, 0, 3, 3);
}

void tst_SelectionGeometry::devicePixelsAreThoseUnderTheRegion()
{
    QFETCH(QRect, region);
    QFETCH(qreal, ratio);
    QFETCH(QRect, expected);
    QCOMPARE(devicePixels(region, ratio), expected);
}

// The box is 4 wider than the text, which sits 2 in from its left. Rule 1 centres by middle
// pixels: a region of 101 from 100 has its middle at 150, a text of 40 has its own 19 in, so the
// text starts at 131. It needs a region over 100 each way and a text more than 20 narrower, twice
// the grip size.
void tst_SelectionGeometry::labelTakesTheFirstPlaceThatFits_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QSize>("overlay");
    QTest::addColumn<int>("textWidth");
    QTest::addColumn<int>("rule");
    QTest::addColumn<QRect>("box");
    QTest::addColumn<QRect>("text");
    const QSize big = screen.size();
    // Text 40 x 14 unless the row says otherwise.
    QTest::newRow("1 centred") << QRect(100, 100, 200, 150) << big << 40 << 1
                               << QRect(178, 168, 44, 14) << QRect(180, 168, 40, 14);
    QTest::newRow("1 at 101x101") << QRect(100, 100, 101, 101) << big << 40 << 1
                                  << QRect(129, 144, 44, 14) << QRect(131, 144, 40, 14);
    QTest::newRow("100x100 is never centred") << QRect(100, 100, 100, 100) << big << 40 << 2
                                              << QRect(100, 84, 44, 14) << QRect(102, 84, 40, 14);
    QTest::newRow("text 20 px narrower than the region") << QRect(100, 300, 150, 150) << big << 130 << 2
                                                         << QRect(100, 284, 134, 14) << QRect(102, 284, 130, 14);
    QTest::newRow("text 21 px narrower than the region") << QRect(100, 300, 150, 150) << big << 129 << 1
                                                         << QRect(108, 368, 133, 14) << QRect(110, 368, 129, 14);
    // Above means 2 pixels of gap and 14 of height: 18 - 16 = 2 is accepted, while a region one
    // pixel higher gives 1 and goes to the next rule.
    QTest::newRow("2 just room above") << QRect(100, 18, 50, 50) << big << 40 << 2
                                       << QRect(100, 2, 44, 14) << QRect(102, 2, 40, 14);
    // The text decides the room to the right, not the box: it ends at 1919, the last column, while
    // the box runs on to 1921.
    QTest::newRow("2 just room to the right") << QRect(1878, 500, 20, 20) << big << 40 << 2
                                              << QRect(1878, 484, 44, 14) << QRect(1880, 484, 40, 14);
    // Left of the region the box starts at 100 - 2 - 44 = 54, with its top level with the
    // region's.
    QTest::newRow("3 no room above") << QRect(100, 17, 50, 50) << big << 40 << 3
                                     << QRect(54, 17, 44, 14) << QRect(56, 17, 40, 14);
    QTest::newRow("3 no room to the right") << QRect(1879, 500, 20, 20) << big << 40 << 3
                                            << QRect(1833, 500, 44, 14) << QRect(1835, 500, 40, 14);
    QTest::newRow("3 at the top") << QRect(50, 0, 30, 30) << big << 40 << 3
                                  << QRect(4, 0, 44, 14) << QRect(6, 0, 40, 14);
    // On the left the box would start at 10 - 46 = -36. Below, it is right-aligned: the region
    // ends at 69, so the box covers 26 to 69, and its top is 30 + 2 = 32.
    QTest::newRow("4 too little room left") << QRect(10, 0, 60, 30) << big << 40 << 4
                                            << QRect(26, 32, 44, 14) << QRect(28, 32, 40, 14);
    QTest::newRow("4 full-width strip from the top") << QRect(0, 0, 1920, 100) << big << 40 << 4
                                                     << QRect(1876, 102, 44, 14) << QRect(1878, 102, 40, 14);
    QTest::newRow("4 just room below") << QRect(0, 0, 200, 90) << QSize(200, 110) << 40 << 4
                                       << QRect(156, 92, 44, 14) << QRect(158, 92, 40, 14);
    QTest::newRow("6 no room below") << QRect(0, 0, 200, 93) << QSize(200, 110) << 40 << 6
                                     << QRect(-4, 0, 44, 14) << QRect(0, 0, 40, 14);
    // Right-aligned below, the box would start at 29 - 43 = -14. It goes to the right instead, at
    // 30 + 2 = 32, with its bottom on the region's bottom row, 29.
    QTest::newRow("5 corner region") << QRect(0, 0, 30, 30) << big << 40 << 5
                                     << QRect(32, 16, 44, 14) << QRect(34, 16, 40, 14);
    QTest::newRow("5 just room to the right") << QRect(0, 0, 29, 20) << QSize(72, 60) << 40 << 5
                                              << QRect(31, 6, 44, 14) << QRect(33, 6, 40, 14);
    // The last resort puts the text at the top-left corner. The box then starts 4 left of the
    // text, not 2 as under the other rules.
    QTest::newRow("6 no room to the right") << QRect(0, 0, 30, 20) << QSize(72, 60) << 40 << 6
                                            << QRect(-4, 0, 44, 14) << QRect(0, 0, 40, 14);
}

void tst_SelectionGeometry::labelTakesTheFirstPlaceThatFits()
{
    QFETCH(QRect, region);
    QFETCH(QSize, overlay);
    QFETCH(int, textWidth);
    QFETCH(int, rule);
    QFETCH(QRect, box);
    QFETCH(QRect, text);
    const LabelPlacement place = placeLabel(region, QRect(0, 0, textWidth, 14), overlay, 10);
    // The rule number is compared first, so a failure tells which place was chosen before any
    // coordinates differ.
    QCOMPARE(place.rule, rule);
    QCOMPARE(place.box, box);
    QCOMPARE(place.text, text);
}

void tst_SelectionGeometry::toolbarGoesBesideTheRegion_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QRegion>("avoid");
    QTest::addColumn<QRect>("expected");

    // A 300 x 26 bar on the 1920 x 1080 screen, kept 6 pixels off the region.
    const QRegion nothing;
    QTest::newRow("below, left-aligned") << QRect(100, 100, 400, 300) << nothing << QRect(100, 406, 300, 26);
    // Left-aligned at 1800 the bar would leave the screen, so it slides to 1920 - 300 = 1620.
    QTest::newRow("below, slid left onto the screen")
        << QRect(1800, 100, 100, 300) << nothing << QRect(1620, 406, 300, 26);
    // 100 + 948 + 6 = 1054, and 26 more is exactly 1080. With a height of 949 the bar would end
    // one row too low, so it goes above, at 100 - 6 - 26 = 68.
    QTest::newRow("below, just room") << QRect(100, 100, 400, 948) << nothing << QRect(100, 1054, 300, 26);
    QTest::newRow("above, one pixel short below")
        << QRect(100, 100, 400, 949) << nothing << QRect(100, 68, 300, 26);
    QTest::newRow("right of a region from top to bottom")
        << QRect(100, 0, 400, 1080) << nothing << QRect(506, 0, 300, 26);
    QTest::newRow("right, top-aligned")
        << QRect(100, 20, 400, 1060) << nothing << QRect(506, 20, 300, 26);
    // On the right the bar would run from 1706 to past 1920, so it goes left, at 1000 - 6 - 300 =
    // 694.
    QTest::newRow("left when the right is short")
        << QRect(1000, 0, 700, 1080) << nothing << QRect(694, 0, 300, 26);
    // Inside, clear of the 10-pixel grips by 2 more.
    QTest::newRow("inside at the bottom-left of the whole screen")
        << screen << nothing << QRect(12, 1042, 300, 26);
    // The bar inside would cover (12, 1042) to (311, 1067), which meets the label. No other spot
    // inside is taken, and an empty rectangle means no place.
    QTest::newRow("inside, clear of the label") << screen << QRegion(200, 1030, 100, 20) << QRect();
    // The avoid region blocks the surroundings, which forces the bar inside. The width 324 is 12 +
    // 300 + 12, so the next row, at 323, fails by one pixel.
    QTest::newRow("just room inside") << QRect(100, 0, 324, 1080) << QRegion(0, 0, 1920, 1079).subtracted(QRect(100, 0, 324, 1080))
                                      << QRect(112, 1042, 300, 26);
    QTest::newRow("nowhere: a pixel short inside")
        << QRect(100, 0, 323, 1080) << QRegion(0, 0, 1920, 1079).subtracted(QRect(100, 0, 323, 1080)) << QRect();
    // Both alignments below meet the label: 100 to 399 and 200 to 499 each overlap its columns 300
    // to 499.
    QTest::newRow("clear of the label below") << QRect(100, 100, 400, 300) << QRegion(300, 403, 200, 18)
                                              << QRect(100, 68, 300, 26);
    QTest::newRow("clear of the help box above")
        << QRect(100, 60, 400, 1000) << QRegion(0, 0, 700, 40) << QRect(506, 60, 300, 26);
    QTest::newRow("above, right-aligned, where the help box takes the left")
        << QRect(100, 60, 1700, 1000) << QRegion(0, 0, 700, 40) << QRect(1500, 28, 300, 26);
    // The band across the top, 90 high, also closes the place above, where the bar would cover
    // rows 68 to 93. Right-aligned, the bar starts at 1799 - 299 = 1500.
    QTest::newRow("below, right-aligned, where the label takes the left")
        << QRect(100, 100, 1700, 300) << QRegion(QRect(100, 403, 200, 18)) + QRect(0, 0, 1920, 90)
        << QRect(1500, 406, 300, 26);
    QTest::newRow("left, bottom-aligned, where the label takes the top")
        << QRect(400, 0, 1520, 1080) << QRegion(0, 0, 395, 30) << QRect(94, 1054, 300, 26);
}

void tst_SelectionGeometry::toolbarGoesBesideTheRegion()
{
    QFETCH(QRect, region);
    QFETCH(QRegion, avoid);
    QFETCH(QRect, expected);
    // Only the bar size and the grip size are passed in. The gap of 6 to the region and the extra
    // 2 inside belong to placeToolbar, so changing either there means reworking these rows.
    const QRect placed = placeToolbar(region, QSize(300, 26), screen.size(), avoid, 10);
    QCOMPARE(placed, expected);
}

// The tests work on plain values and need no event loop, so main creates no application object.
// The moc include after it is needed because a class with Q_OBJECT is defined in this .cpp and not
// in a header.
QTEST_APPLESS_MAIN(tst_SelectionGeometry)
#include "tst_selectiongeometry.moc"
