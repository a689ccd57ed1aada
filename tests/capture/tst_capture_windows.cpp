// The window under the pointer on a real X server: other programs' windows
// (xmessage) that overlap, with openbox managing them and without a window
// manager, judged by the server's own account of them (xwininfo, and
// _NET_FRAME_EXTENTS as xprop reads it). Then the overlay: the outline's
// pixels on the screen, Space, and a click with click_takes_window, driven
// by real pointer and key events from xdotool.
#include "capture/overlaypainter.h"
#include "capture/windowframes.h"
#include "capture/windowlist.h"
#include "grabberprobe.h"
#include "support/desktop.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QToolTip>
#include <QtTest>

#include <memory>

namespace {

QString output(const QString &program, const QStringList &args)
{
    return QString::fromLocal8Bit(Desktop::run(program, args).out);
}

// Another program's window, placed where it asks to be.
class PeerWindow
{
public:
    PeerWindow(const QString &title, const QRect &geometry)
        : title(title)
    {
        process.start("xmessage", {"-title", title, "-geometry",
                                   QString("%1x%2+%3+%4").arg(geometry.width()).arg(geometry.height())
                                       .arg(geometry.x()).arg(geometry.y()),
                                   title});
        process.waitForStarted();
    }
    ~PeerWindow()
    {
        process.kill();
        process.waitForFinished();
    }

    // The client window, once it is on the screen.
    bool shown()
    {
        const QString found = output("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
        id = found.section('\n', 0, 0).trimmed();
        return !id.isEmpty();
    }

    // The frame as the server tells it: the window's outer corner and size,
    // its border, and the window manager's extents around it.
    QRect frame() const
    {
        const QString info = output("xwininfo", {"-id", id});
        const auto number = [&](const char *label) {
            return QRegularExpression(QString("%1:\\s+(-?\\d+)").arg(label)).match(info).captured(1).toInt();
        };
        const int border = number("Border width");
        QRect frame(number("Absolute upper-left X"), number("Absolute upper-left Y"),
                    number("Width") + 2 * border, number("Height") + 2 * border);
        const QString extents = output("xprop", {"-id", id, "_NET_FRAME_EXTENTS"});
        const QRegularExpressionMatch m =
            QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)").match(extents);
        if (m.hasMatch())
            frame.adjust(-m.captured(1).toInt(), -m.captured(3).toInt(), m.captured(2).toInt(), m.captured(4).toInt());
        return frame;
    }

    bool managed() const
    {
        return output("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}).contains('=');
    }

    QString id;

private:
    QString title;
    QProcess process;
};

// openbox with the tests' configuration, until stopped.
class WindowManager
{
public:
    bool start()
    {
        process.start("openbox", {"--sm-disable", "--config-file", KESTRELPIX_SOURCE_DIR "/tests/capture/openbox-rc.xml"});
        // It is there once the window it names as itself names itself too.
        return process.waitForStarted() && QTest::qWaitFor([] {
            const QString check = output("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).section('#', 1).trimmed();
            return !check.isEmpty()
                   && output("xprop", {"-id", check, "_NET_SUPPORTING_WM_CHECK"}).section('#', 1).trimmed() == check;
        }, 10000);
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        process.waitForFinished();
    }
    ~WindowManager() { stop(); }
    bool running() const { return process.state() == QProcess::Running; }

private:
    QProcess process;
};

QVector<QRect> readWindows()
{
    std::unique_ptr<WindowList> list(WindowList::create());
    QSignalSpy read(list.get(), &WindowList::windowsRead);
    list->read();
    if (!read.wait(10000))
        return {};
    return read.first().first().value<QVector<QRect>>();
}

bool click(const QPoint &at)
{
    return Desktop::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())})
           && Desktop::xdotool({"click", "1"});
}

bool pointTo(const QPoint &at)
{
    return Desktop::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
}

// The toolkit drops a move to where it last saw the pointer, which may be
// where the last test left it while the pointer went elsewhere over other
// programs' windows; one step beside it first makes the move arrive.
bool hover(const QPoint &at)
{
    return pointTo(at + QPoint(3, 3)) && pointTo(at);
}

QString described(const QVector<QRect> &windows, const QRect &outlined)
{
    QString text;
    QDebug(&text) << "read" << windows << "outlined" << outlined;
    return text;
}

} // namespace

Q_DECLARE_METATYPE(QVector<QRect>)

class tst_CaptureWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listIsTheServersTopMostFirst_data();
    void listIsTheServersTopMostFirst();
    void outlineAndSpaceTakeTheWindow_data();
    void outlineAndSpaceTakeTheWindow();
    void clickTakesTheWindowOnlyWithTheSetting_data();
    void clickTakesTheWindowOnlyWithTheSetting();

private:
    // Sets the desktop up for a row: openbox or none, and the two windows.
    bool arrange(bool managed);

    WindowManager manager;
    std::unique_ptr<PeerWindow> lower;
    std::unique_ptr<PeerWindow> upper;
    std::unique_ptr<QWidget> own;
};

// Clear of the help box at the overlay's top-left; the upper one, made
// later, lies over the lower one's bottom-right corner.
static const QRect kLower(200, 300, 500, 300);
static const QRect kUpper(450, 450, 400, 250);
static const QPoint kOverUpper(600, 600);
static const QPoint kOnlyOverLower(260, 360);
static const QPoint kOverNothing(1500, 900);

void tst_CaptureWindows::initTestCase()
{
    qRegisterMetaType<QVector<QRect>>();
    QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(kOverNothing));
}

void tst_CaptureWindows::init()
{
    QVERIFY(pointTo(kOverNothing));
}

void tst_CaptureWindows::cleanup()
{
    upper.reset();
    lower.reset();
    own.reset();
}

bool tst_CaptureWindows::arrange(bool managed)
{
    if (managed && !manager.running() && !manager.start())
        return false;
    if (!managed)
        manager.stop();
    lower = std::make_unique<PeerWindow>("kp-lower", kLower);
    if (!lower->shown())
        return false;
    upper = std::make_unique<PeerWindow>("kp-upper", kUpper);
    if (!upper->shown())
        return false;
    // A window of our own, which the list leaves out.
    own = std::make_unique<QWidget>();
    own->setGeometry(1200, 200, 300, 200);
    own->show();
    if (!QTest::qWaitForWindowExposed(own.get()))
        return false;
    return !managed || QTest::qWaitFor([&] { return lower->managed() && upper->managed(); }, 10000);
}

void tst_CaptureWindows::listIsTheServersTopMostFirst_data()
{
    QTest::addColumn<bool>("managed");
    // The order matters: the third row finds the hint openbox left on the root.
    QTest::newRow("no window manager: the mapped top-level windows") << false;
    QTest::newRow("openbox: its stacking list with the frames") << true;
    QTest::newRow("after openbox quit: its stale hint is not believed") << false;
}

void tst_CaptureWindows::listIsTheServersTopMostFirst()
{
    QFETCH(bool, managed);
    QVERIFY(arrange(managed));
    const QRect lowerFrame = lower->frame();
    const QRect upperFrame = upper->frame();
    // With openbox the frames are larger than what the windows asked for:
    // a title bar and a border each.
    QCOMPARE(lowerFrame.contains(kLower.adjusted(1, 1, -1, -1)), true);
    QCOMPARE(lowerFrame.height() > kLower.height() + 10, managed);

    QVector<QRect> windows = readWindows();
    const int upperAt = windows.indexOf(upperFrame);
    const int lowerAt = windows.indexOf(lowerFrame);
    QVERIFY2(upperAt >= 0 && lowerAt > upperAt, qPrintable(QString("upper %1, lower %2").arg(upperAt).arg(lowerAt)));
    QCOMPARE(WindowFrames::windowAt(windows, kOverUpper), std::optional<QRect>(upperFrame));
    QCOMPARE(WindowFrames::windowAt(windows, kOnlyOverLower), std::optional<QRect>(lowerFrame));
    // Ours is not there.
    QCOMPARE(WindowFrames::windowAt(windows, own->geometry().center()), std::nullopt);

    // A minimised window (without a window manager: one taken off the
    // screen) is not among them.
    QVERIFY(Desktop::xdotool({managed ? "windowminimize" : "windowunmap", "--sync", upper->id}));
    // The window manager unmaps the frame once it has handled the request,
    // which may come after xdotool has seen the request sent.
    QTRY_VERIFY(!(windows = readWindows()).contains(upperFrame));
    QCOMPARE(WindowFrames::windowAt(windows, kOverUpper), std::optional<QRect>(lowerFrame));

    // A window that says it is the desktop's background (a file manager's
    // desktop) is no window the user points at.
    QCOMPARE(Desktop::run("xprop", {"-id", lower->id, "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
                                    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"}).exitCode, 0);
    QTRY_COMPARE(WindowFrames::windowAt(readWindows(), kOnlyOverLower), std::nullopt);
}

void tst_CaptureWindows::outlineAndSpaceTakeTheWindow_data()
{
    QTest::addColumn<bool>("managed");
    QTest::newRow("openbox") << true;
    QTest::newRow("no window manager") << false;
}

// The outline is the overlay's own: two opaque pixels in the highlight colour
// along the inside of the frame, on the screen while the pointer is over the
// window, and in nothing delivered.
void tst_CaptureWindows::outlineAndSpaceTakeTheWindow()
{
    QFETCH(bool, managed);
    QVERIFY(arrange(managed));
    const QRect frame = upper->frame();

    std::unique_ptr<RegionGrabber> owner(new RegionGrabber(QRect()));
    RegionGrabber *grabber = owner.get();
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));
    QCOMPARE(grabber->geometry().topLeft(), QPoint(0, 0));
    const QImage photograph = GrabberProbe::photograph(*grabber).toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(hover(kOverUpper));
    QTRY_VERIFY2(GrabberProbe::scene(*grabber).window == frame,
                 qPrintable(described(GrabberProbe::windows(*grabber), GrabberProbe::scene(*grabber).window)));

    const QRgb outline = OverlayPainter::windowOutlineColor(QToolTip::palette()).rgb();
    const QRegion band = QRegion(frame) - QRegion(frame.adjusted(2, 2, -2, -2));
    const QRegion around = QRegion(frame.adjusted(-1, -1, 1, 1)) - QRegion(frame);
    const QRegion inside = QRegion(frame.adjusted(2, 2, -2, -2)) - QRegion(frame.adjusted(3, 3, -3, -3));
    QString wrong;
    const bool shown = QTest::qWaitFor([&] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        wrong.clear();
        const auto check = [&](const QRegion &area, const char *what, auto expected) {
            for (const QRect &r : area) {
                for (int y = r.top(); y <= r.bottom(); ++y) {
                    for (int x = r.left(); x <= r.right(); ++x) {
                        if (screen.pixel(x, y) != expected(x, y) && wrong.isEmpty())
                            wrong = QString("%1 at %2,%3").arg(what).arg(x).arg(y);
                    }
                }
            }
        };
        check(band, "outline", [&](int, int) { return outline; });
        // Around it and inside the band, the photograph as taken: no dimming
        // without a region.
        check(around, "around", [&](int x, int y) { return photograph.pixel(x, y); });
        check(inside, "inside", [&](int x, int y) { return photograph.pixel(x, y); });
        return wrong.isEmpty();
    }, 5000);
    QVERIFY2(shown, qPrintable(wrong));

    // Off every window, no outline.
    QVERIFY(hover(kOverNothing));
    QTRY_COMPARE(GrabberProbe::scene(*grabber).window, QRect());
    QVERIFY(hover(kOverUpper));
    QTRY_COMPARE(GrabberProbe::scene(*grabber).window, frame);

    QVERIFY(Desktop::xdotool({"key", "space"}));
    QTRY_COMPARE(GrabberProbe::region(*grabber), frame);
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), frame);
    QVERIFY(recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32) == photograph.copy(frame));
}

void tst_CaptureWindows::clickTakesTheWindowOnlyWithTheSetting_data()
{
    QTest::addColumn<bool>("managed");
    QTest::addColumn<bool>("clickTakes");
    QTest::newRow("openbox, the setting on") << true << true;
    QTest::newRow("openbox, off: a click clears") << true << false;
    QTest::newRow("no window manager, the setting on") << false << true;
}

void tst_CaptureWindows::clickTakesTheWindowOnlyWithTheSetting()
{
    QFETCH(bool, managed);
    QFETCH(bool, clickTakes);
    QVERIFY(arrange(managed));
    const QRect frame = lower->frame();
    const QRect start(1000, 100, 100, 100);

    std::unique_ptr<RegionGrabber> owner(new RegionGrabber(start));
    RegionGrabber *grabber = owner.get();
    grabber->setClickTakesWindow(clickTakes);
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));
    const QImage photograph = GrabberProbe::photograph(*grabber).toImage().convertToFormat(QImage::Format_RGB32);

    // A drag over a window still selects freely.
    QVERIFY(pointTo(kOnlyOverLower));
    QVERIFY(Desktop::xdotool({"mousedown", "1"}));
    QVERIFY(pointTo(kOnlyOverLower + QPoint(40, 30)));
    QVERIFY(Desktop::xdotool({"mouseup", "1"}));
    QTRY_COMPARE(GrabberProbe::region(*grabber), QRect(kOnlyOverLower, QSize(41, 31)));
    // The region is drawn before the release arrives; the click below must come after it.
    QTRY_VERIFY(!GrabberProbe::buttonHeld(*grabber));

    // Outside that region, over the lower window only.
    QVERIFY(click(kOnlyOverLower + QPoint(100, 0)));
    if (!clickTakes) {
        QTRY_COMPARE(GrabberProbe::region(*grabber), QRect());
        QVERIFY(Desktop::xdotool({"key", "Escape"}));
        QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
        return;
    }
    QTRY_COMPARE(GrabberProbe::region(*grabber), frame);
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QVERIFY(recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32) == photograph.copy(frame));
}

QTEST_MAIN(tst_CaptureWindows)
#include "tst_capture_windows.moc"
