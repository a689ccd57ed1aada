// The overlay on the Wayland desktop's screens: an output of scale 2, and a
// second output left of the primary. The photograph comes from the desktop's
// Screenshot portal, input from the tests' own pointer device and wtype, and
// what the overlay delivers is checked against grim's picture of the output.
#include "grabberprobe.h"
#include "support/screenpicture.h"
#include "support/waylanddesktop.h"

#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <memory>

using namespace WaylandDesktop;

namespace {

// A known picture, one image pixel per device pixel of its output.
class Picture : public QWidget
{
public:
    explicit Picture(const QImage &image)
        : image(image)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        image.setDevicePixelRatio(devicePixelRatioF());
        QPainter(this).drawImage(0, 0, image);
    }

private:
    QImage image;
};

} // namespace

class tst_CaptureScreensWayland : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void scaledOutput();
    void primaryRightOfAnotherOutput();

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

QTEST_MAIN(tst_CaptureScreensWayland)
#include "tst_capture_screens_wayland.moc"
