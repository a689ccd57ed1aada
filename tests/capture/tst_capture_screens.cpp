// The overlay on the screens users have: scaled (QT_SCALE_FACTOR=2) and with
// two monitors, the primary on the right of the other one. The same cases run
// on every such desktop (see CMakeLists.txt); input comes from xdotool in the
// X server's own pixels, and what the overlay delivers is checked against the
// X server's root window as ImageMagick's import reads it.
#include "grabberprobe.h"
#include "support/desktop.h"
#include "support/markedcapture.h"
#include "support/screenpicture.h"

#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <memory>

class tst_CaptureScreens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void overlayCoversThePrimaryWithThePhotographAtItsTrueSize();
    void dragAndReturnDeliverTheDevicePixelsUnderTheRegion();
    void pressOnAnotherMonitorIsClampedToTheOverlay();
    void rightPressDuringADragKeepsTheRegionCleared();
    void arrowIsBurntInAtTheScreensDevicePixels();
    void screenSizeChangeEndsTheCaptureAsACancel();

private:
    // A known picture shown on one screen, one image pixel per device pixel.
    class Picture : public QWidget
    {
    public:
        Picture(QScreen *screen, const QImage &image)
            : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
            , image(image)
        {
            setAttribute(Qt::WA_OpaquePaintEvent);
            this->image.setDevicePixelRatio(screen->devicePixelRatio());
            setGeometry(screen->geometry());
        }

    protected:
        void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, image); }

    private:
        QImage image;
    };

    QScreen *primary = nullptr;
    QScreen *other = nullptr;
    int scale = 1;
    QRect primaryPixels; // the primary screen in the X server's pixels
    QRect otherPixels;
    QImage pattern;      // on the primary
    QImage otherPicture; // on the other screen, if any
    QList<Picture *> pictures;
    QString modeToRestore; // the primary's mode, while a test has changed it
};

// The root window as the X server holds it, read by an independent client.
static QImage rootWindow()
{
    const Desktop::ProcessResult r = Desktop::run("import", {"-window", "root", "png:-"});
    return QImage::fromData(r.out, "PNG").convertToFormat(QImage::Format_RGB32);
}

// A screen's area in the X server's pixels. Qt keeps each screen's origin as
// the X server has it and scales only its size.
static QRect devicePixelsOf(QScreen *screen)
{
    const QRect g = screen->geometry();
    return QRect(g.topLeft(), g.size() * screen->devicePixelRatio());
}

static bool xdotool(const QPoint &at, const QStringList &then = {})
{
    return Desktop::xdotool(QStringList{"mousemove", QString::number(at.x()), QString::number(at.y())} + then);
}

void tst_CaptureScreens::initTestCase()
{
    primary = QGuiApplication::primaryScreen();
    QVERIFY(primary);
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary)
            other = screen;
    }
    // As many screens as the X server has monitors, whatever the desktop.
    const QByteArray monitors = Desktop::run("xrandr", {"--listmonitors"}).out;
    QVERIFY(monitors.startsWith("Monitors: "));
    QCOMPARE(QGuiApplication::screens().size(), monitors.split('\n').first().mid(10).toInt());
    scale = int(primary->devicePixelRatio());
    QCOMPARE(primary->devicePixelRatio(), qreal(scale));
    primaryPixels = devicePixelsOf(primary);
    if (other)
        otherPixels = devicePixelsOf(other);
    qInfo("primary at %d,%d, %dx%d device pixels, scale %d; %s", primaryPixels.x(), primaryPixels.y(),
          primaryPixels.width(), primaryPixels.height(), scale, other ? "two screens" : "one screen");
    pattern = ScreenPicture::pattern(primaryPixels.size());
    if (other) {
        otherPicture = ScreenPicture::pattern(otherPixels.size());
        otherPicture.invertPixels();
    }
}

void tst_CaptureScreens::init()
{
    pictures << new Picture(primary, pattern);
    if (other)
        pictures << new Picture(other, otherPicture);
    for (Picture *p : qAsConst(pictures)) {
        p->show();
        QVERIFY(QTest::qWaitForWindowExposed(p));
    }
    // Evidence that the screens show the pictures: the X server's own pixels.
    QTRY_VERIFY_WITH_TIMEOUT(rootWindow().copy(primaryPixels) == pattern, 10000);
    if (other)
        QTRY_VERIFY_WITH_TIMEOUT(rootWindow().copy(otherPixels) == otherPicture, 10000);
    QVERIFY(xdotool(primaryPixels.topLeft() + QPoint(primaryPixels.width() / 2, primaryPixels.height() - 50)));
}

void tst_CaptureScreens::cleanup()
{
    qDeleteAll(pictures);
    pictures.clear();
    if (!modeToRestore.isEmpty()) {
        QCOMPARE(Desktop::run("xrandr", {"--output", "DUMMY0", "--mode", modeToRestore}).exitCode, 0);
        modeToRestore.clear();
        QTRY_COMPARE(primary->geometry().size() * scale, primaryPixels.size());
    }
}

void tst_CaptureScreens::overlayCoversThePrimaryWithThePhotographAtItsTrueSize()
{
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect()));
    QVERIFY(opened(*grabber));
    QCOMPARE(grabber->geometry(), primary->geometry());

    // Without a region the overlay is the photograph, untouched but for the
    // help box in its top-left corner; the other screen keeps its own picture.
    const QRect help = GrabberProbe::helpBox(*grabber);
    const QRect helpPixels(help.topLeft() * scale, help.size() * scale);
    QImage expected = pattern;
    QImage root;
    QTRY_VERIFY_WITH_TIMEOUT((root = rootWindow()).copy(primaryPixels).pixel(helpPixels.bottomRight()) !=
                                 pattern.pixel(helpPixels.bottomRight()), 10000);
    const QImage shown = root.copy(primaryPixels);
    QPainter(&expected).drawImage(helpPixels.topLeft(), shown.copy(helpPixels));
    QVERIFY(shown == expected);
    QVERIFY(shown.copy(helpPixels) != pattern.copy(helpPixels));
    if (other)
        QVERIFY(root.copy(otherPixels) == otherPicture);

    QCOMPARE(GrabberProbe::photograph(*grabber).size(), primaryPixels.size());
    QCOMPARE(GrabberProbe::photograph(*grabber).devicePixelRatio(), qreal(scale));
}

void tst_CaptureScreens::dragAndReturnDeliverTheDevicePixelsUnderTheRegion()
{
    const QImage before = rootWindow();
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect()));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));

    // From the X server's pixel (200, 200) of the primary to (598, 398): at
    // scale 2 the last one lies in the logical pixel that also covers 599.
    const QPoint o = primaryPixels.topLeft();
    QVERIFY(xdotool(o + QPoint(200, 200), {"mousedown", "1"}));
    QVERIFY(xdotool(o + QPoint(400, 300)));
    QVERIFY(xdotool(o + QPoint(598, 398), {"mouseup", "1"}));
    const QRect region = scale == 1 ? QRect(QPoint(200, 200), QPoint(598, 398))
                                    : QRect(QPoint(100, 100), QPoint(299, 199));
    QTRY_COMPARE(GrabberProbe::region(*grabber), region);
    const QRect pixels = scale == 1 ? region : QRect(QPoint(200, 200), QPoint(599, 399));

    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), region);
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), pixels.size());
    QVERIFY(delivered == before.copy(pixels.translated(o)));
    QVERIFY(delivered == pattern.copy(pixels));
}

void tst_CaptureScreens::pressOnAnotherMonitorIsClampedToTheOverlay()
{
    if (!other || otherPixels.right() >= primaryPixels.left())
        QSKIP("needs a second monitor left of the primary");
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect()));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));

    // The overlay holds the mouse, so a press on the other monitor reaches it,
    // at a point left of its own left edge.
    const QPoint o = primaryPixels.topLeft();
    QVERIFY(xdotool(o + QPoint(-300, 100 * scale), {"mousedown", "1"}));
    QVERIFY(xdotool(o + QPoint(120 * scale, 200 * scale), {"mouseup", "1"}));
    const QRect region(QPoint(0, 100), QPoint(120, 200));
    QTRY_COMPARE(GrabberProbe::region(*grabber), region);

    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    const QRect pixels(region.topLeft() * scale, region.size() * scale);
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), pixels.size());
    QVERIFY(delivered == pattern.copy(pixels));
}

void tst_CaptureScreens::rightPressDuringADragKeepsTheRegionCleared()
{
    const QRect start(100, 100, 200, 100);
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(start));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));

    // A left press inside the region starts moving it; the right button clears
    // it, and the left drag that goes on must not bring it back.
    const QPoint o = primaryPixels.topLeft();
    QVERIFY(xdotool(o + QPoint(150, 150) * scale));
    QVERIFY(xdotool(o + QPoint(151, 150) * scale, {"mousedown", "1"}));
    QVERIFY(xdotool(o + QPoint(180, 170) * scale, {"mousedown", "3"}));
    QTRY_COMPARE(GrabberProbe::region(*grabber), QRect());
    QVERIFY(xdotool(o + QPoint(220, 190) * scale, {"mouseup", "3"}));
    QVERIFY(xdotool(o + QPoint(260, 210) * scale, {"mouseup", "1"}));
    QVERIFY(xdotool(o + QPoint(300, 250) * scale));
    // Return with no region delivers nothing; Escape then reports no region.
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), QRect());
    QVERIFY(recorder.pixmaps.first().isNull());
}

// An arrow drawn by hand from left of the region into it: burnt in where the
// screen's device pixels put it, at their scale, cut at the region's edge,
// and nothing else of the photograph changed.
void tst_CaptureScreens::arrowIsBurntInAtTheScreensDevicePixels()
{
    const QRect region(100, 100, 300, 200);
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(region));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    QVERIFY(Desktop::xdotool({"key", "a"}));
    QTRY_COMPARE(GrabberProbe::tool(*grabber), SelectionController::Tool::Arrow);

    const QPoint from(40, 230);
    const QPoint to(330, 160);
    const QPoint o = primaryPixels.topLeft();
    QVERIFY(xdotool(o + from * scale, {"mousedown", "1"}));
    QVERIFY(xdotool(o + (from + to) / 2 * scale));
    QVERIFY(xdotool(o + to * scale, {"mouseup", "1"}));
    QTRY_COMPARE(GrabberProbe::marks(*grabber).size(), 1);
    const Mark arrow{Mark::Arrow, QRect(), Marks::colors().front(), 3, {from, to}};
    QVERIFY(GrabberProbe::marks(*grabber).first() == arrow);
    QVERIFY(Desktop::xdotool({"key", "a"}));
    QTRY_COMPARE(GrabberProbe::tool(*grabber), SelectionController::Tool::Select);

    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    const QRect pixels(region.topLeft() * scale, region.size() * scale);
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(MarkedCapture::footprintFault(delivered, pattern, pixels, {MarkedCapture::arrowFootprint(from, to, scale)}),
             QString());
    QImage photographed = pattern;
    photographed.setDevicePixelRatio(scale);
    QVERIFY(delivered == Marks::burnIn(photographed, pixels, {arrow}).convertToFormat(QImage::Format_RGB32));
}

void tst_CaptureScreens::screenSizeChangeEndsTheCaptureAsACancel()
{
    const Desktop::ProcessResult outputs = Desktop::run("xrandr", {"--listmonitors"});
    if (!outputs.out.contains("DUMMY0"))
        QSKIP("needs the X server of desktop-session --two-screens, whose monitors xrandr can resize");
    const QSize smaller(1280, 720);

    // Inside the screen now, partly outside it once it is smaller.
    const QRect start(QPoint(1000, 600) / scale, QSize(400, 300) / scale);
    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(start));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    QCOMPARE(GrabberProbe::region(*grabber), start);

    modeToRestore = QString("%1x%2").arg(primaryPixels.width()).arg(primaryPixels.height());
    QCOMPARE(Desktop::run("xrandr", {"--output", "DUMMY0", "--mode", "1280x720"}).exitCode, 0);
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), start);
    QVERIFY(recorder.pixmaps.first().isNull());
    QVERIFY(!GrabberProbe::delivered(*grabber));
    grabber.reset();
    QTRY_COMPARE(primary->geometry().size() * scale, smaller);

    // The next capture covers the screen as it is now, and the region it is
    // offered is cut to it.
    std::unique_ptr<RegionGrabber> next(new RegionGrabber(start));
    QVERIFY(opened(*next));
    QCOMPARE(next->geometry(), primary->geometry());
    QCOMPARE(GrabberProbe::photograph(*next).size(), smaller);
    const QSize logical = smaller / scale;
    QCOMPARE(GrabberProbe::region(*next), QRect(start.topLeft(), QPoint(logical.width() - 1, logical.height() - 1)));
}

QTEST_MAIN(tst_CaptureScreens)
#include "tst_capture_screens.moc"
