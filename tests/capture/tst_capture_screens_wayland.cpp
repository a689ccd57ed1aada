// The overlay on the Wayland desktop's screens: an output of scale 2, and a
// second output left of the primary. The photograph comes from the desktop's
// Screenshot portal, input from the tests' own pointer device and wtype, and
// what the overlay delivers is checked against grim's picture of the output.
#include "grabberprobe.h"
#include "support/knownpicture.h"
#include "support/screenpicture.h"
#include "support/waylanddesktop.h"

#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <memory>

using namespace WaylandDesktop;

namespace {

using Picture = KnownPicture;

} // namespace

class tst_CaptureScreensWayland : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void scaledOutput();
    void primaryRightOfAnotherOutput();
    void everyOutputIsCoveredAndARegionSpansThem();
    void regionAcrossOutputsOfScales1And2();

private:
    // Shows the pattern on the primary output, drags over `from`..`to` (layout
    // coordinates), presses Return and checks that the device pixels `pixels`
    // of the output were delivered for `region`.
    void dragAndDeliver(const QPointF &from, const QPointF &to, const QRect &region, const QRect &pixels);
};

void tst_CaptureScreensWayland::initTestCase()
{
    QVERIFY2(isWayland(), "runs in scripts/desktop-session --wayland");
    QVERIFY(hasScreenshotPortal());
    QVERIFY(pointer().isReady());
}

void tst_CaptureScreensWayland::dragAndDeliver(const QPointF &from, const QPointF &to, const QRect &region,
                                               const QRect &pixels)
{
    const Output primary = outputs().value(0);
    QScreen *screen = screenOf(primaryOutput);
    QVERIFY(screen);
    QTRY_COMPARE(screen->devicePixelRatio(), primary.scale);
    const QImage pattern = ScreenPicture::pattern(primary.rect.size() * primary.scale);
    Picture picture(pattern);
    QVERIFY(showFullScreenAndWait(picture, pattern));

    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect()));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    QCOMPARE(GrabberProbe::photograph(*grabber).size(), pattern.size());
    QVERIFY(pointer().moveUntil(from, [&] { return grabber->underMouse(); }));
    QVERIFY(pointer().drag(from, to));
    QTRY_COMPARE(GrabberProbe::region(*grabber), region);
    QVERIFY(typeKey("Return"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), pixels.size());
    QVERIFY(delivered == pattern.copy(pixels));
}

void tst_CaptureScreensWayland::scaledOutput()
{
    QVERIFY(setOutputScale(primaryOutput, 2));
    // Layout (100, 100) to (299.25, 199.25): the logical pixels 100 to 299,
    // which are the device pixels 200 to 599.
    dragAndDeliver({100, 100}, {299.25, 199.25}, QRect(QPoint(100, 100), QPoint(299, 199)),
                   QRect(QPoint(200, 200), QPoint(599, 399)));
    QVERIFY(resetPrimaryOutput());
}

void tst_CaptureScreensWayland::primaryRightOfAnotherOutput()
{
    QVERIFY(setOutputPosition(primaryOutput, {1280, 0}));
    QVERIFY(!addOutput(QRect(0, 0, 1280, 1024)).isEmpty());
    QVERIFY(focusOutput(primaryOutput));
    dragAndDeliver({1280 + 200, 200}, {1280 + 598, 398}, QRect(QPoint(200, 200), QPoint(598, 398)),
                   QRect(QPoint(200, 200), QPoint(598, 398)));
}

// After the test above: HEADLESS-1 at (1280, 0), another 1280x1024 output
// left of it. One fullscreen overlay per output; a region from one into the
// other delivers both outputs' pixels as grim sees them.
void tst_CaptureScreensWayland::everyOutputIsCoveredAndARegionSpansThem()
{
    const QList<Output> all = outputs();
    QCOMPARE(all.size(), 2);
    QString other;
    for (const Output &o : all) {
        if (o.name != primaryOutput)
            other = o.name;
    }
    const QImage pattern = ScreenPicture::pattern(QSize(1920, 1080));
    QImage otherPattern = ScreenPicture::pattern(QSize(1280, 1024));
    otherPattern.invertPixels();
    Picture picture(pattern);
    Picture otherPicture(otherPattern);
    QVERIFY(focusOutput(other));
    QVERIFY(showFullScreenAndWait(otherPicture, otherPattern, other));
    QVERIFY(focusOutput(primaryOutput));
    QVERIFY(showFullScreenAndWait(picture, pattern));

    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect(), nullptr, RegionGrabber::EveryScreen));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    // Both outputs hold an overlay of this process, full-screen.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QStringList covered;
            for (const Window &w : windows()) {
                if (w.pid == QCoreApplication::applicationPid() && w.fullscreen && w.visible)
                    covered << w.output;
            }
            return covered.contains(primaryOutput) && covered.contains(other);
        }(),
        10000);

    const QPointF from(1000, 300);
    const QPointF to(1280 + 300, 500);
    QVERIFY(pointer().moveUntil(from, [&] { return QGuiApplication::topLevelAt(from.toPoint()) != nullptr; }));
    QVERIFY(pointer().drag(from, to));
    const QRect region(QPoint(1000, 300), QPoint(1580, 500));
    QTRY_COMPARE(GrabberProbe::region(*grabber), region);
    QVERIFY(typeKey("Return"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), region.size());
    QImage wanted(region.size(), QImage::Format_RGB32);
    {
        QPainter painter(&wanted);
        painter.drawImage(0, 0, otherPattern.copy(QRect(QPoint(1000, 300), QPoint(1279, 500))));
        painter.drawImage(280, 0, pattern.copy(QRect(QPoint(0, 300), QPoint(300, 500))));
    }
    QVERIFY(delivered == wanted);
}

// The left-hand output at scale 2 (640x512 logical, a gap up to the
// primary): a region from it into the primary is delivered at scale 2, its
// part exactly the output's pixels as grim -o reads them, the primary's each
// pixel repeated, the gap black.
void tst_CaptureScreensWayland::regionAcrossOutputsOfScales1And2()
{
    QString other;
    for (const Output &o : outputs()) {
        if (o.name != primaryOutput)
            other = o.name;
    }
    QVERIFY(setOutputScale(other, 2));
    QScreen *scaled = screenOf(other);
    QVERIFY(scaled);
    QTRY_COMPARE(scaled->devicePixelRatio(), 2.0);
    const QImage pattern = ScreenPicture::pattern(QSize(1920, 1080));
    QImage otherPattern = ScreenPicture::pattern(QSize(1280, 1024));
    otherPattern.invertPixels();
    Picture picture(pattern);
    Picture otherPicture(otherPattern);
    QVERIFY(focusOutput(other));
    QVERIFY(showFullScreenAndWait(otherPicture, otherPattern, other));
    QVERIFY(focusOutput(primaryOutput));
    QVERIFY(showFullScreenAndWait(picture, pattern));
    const QImage otherShown = outputPicture(other).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(otherShown, otherPattern);

    std::unique_ptr<RegionGrabber> grabber(new RegionGrabber(QRect(), nullptr, RegionGrabber::EveryScreen));
    Recorder recorder(grabber.get());
    QVERIFY(opened(*grabber));
    // Each output photographed at its own scale.
    QVERIFY(GrabberProbe::photograph(*grabber).toImage().convertToFormat(QImage::Format_RGB32) == pattern);
    const QPointF from(600, 300);
    const QPointF to(1280 + 100, 400);
    QVERIFY(pointer().moveUntil(from, [&] { return QGuiApplication::topLevelAt(from.toPoint()) != nullptr; }));
    QVERIFY(pointer().drag(from, to));
    const QRect region(QPoint(600, 300), QPoint(1380, 400));
    QTRY_COMPARE(GrabberProbe::region(*grabber), region);
    QVERIFY(typeKey("Return"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), region.size() * 2);
    QImage wanted(region.size() * 2, QImage::Format_RGB32);
    wanted.fill(Qt::black);
    {
        QPainter painter(&wanted);
        painter.drawImage(0, 0, otherPattern.copy(QRect(QPoint(1200, 600), QPoint(1279, 801))));
        painter.drawImage(680 * 2, 0, pattern.copy(QRect(QPoint(0, 300), QPoint(100, 400))).scaled(QSize(101, 101) * 2));
    }
    // Part by part, so that a fault names its output.
    const QRect scaledPart(0, 0, 80, 202), gap(80, 0, 1280, 202), primaryPart(1360, 0, 202, 202);
    QVERIFY2(delivered.copy(scaledPart) == wanted.copy(scaledPart), "the output at scale 2");
    QVERIFY2(delivered.copy(gap) == wanted.copy(gap), "the gap between the outputs");
    QVERIFY2(delivered.copy(primaryPart) == wanted.copy(primaryPart), "the primary, enlarged");
}

QTEST_MAIN(tst_CaptureScreensWayland)
#include "tst_capture_screens_wayland.moc"
