// The overlay in the test desktop, driven the way a user drives it: real
// pointer events and real key presses from xdotool, the keys arriving through
// the system-wide grabs of Escape, Return and the keypad's Enter, the arrows
// through the overlay's focus.
#include "grabberprobe.h"
#include "hotkey/globalshortcut.h"
#include "support/desktop.h"
#include "support/screenpicture.h"

#include <QPainter>
#include <QScreen>
#include <QtTest>

class tst_CaptureDesktop : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void dragAndReturnDeliversThatPartOfTheScreen();
    void escapeCancelsWithTheRegionThenANullImage();
    void returnWithoutARegionKeepsBothKeys();
    void answersOnce_data();
    void answersOnce();
    void arrowsThenKeypadEnterDeliver();
    void marksDrawnByHandAreDelivered();
    void drawnRegionIsMovedAndResizedInTheSameCapture();
    void toolbarButtonsActOnAReleaseOverThemselves();
    void copyOrSaveWhileTypingTakesTheText_data();
    void copyOrSaveWhileTypingTakesTheText();

private:
    ScreenPicture::Window *picture = nullptr;
    QImage pattern;
};

static bool key(const char *name)
{
    return Desktop::xdotool({"key", name});
}

// Lets the X server's events reach the grabber. Used where a test proves
// that nothing happens, so it can only wait.
static void settle()
{
    QTest::qWait(500);
}

void tst_CaptureDesktop::init()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    pattern = ScreenPicture::pattern(screen->geometry().size());
    picture = new ScreenPicture::Window(pattern);
    // The screen itself must show the picture before a grabber photographs it.
    QVERIFY(ScreenPicture::showAndWait(*picture, pattern));
    QVERIFY(Desktop::xdotool({"mousemove", "960", "900"}));
}

void tst_CaptureDesktop::cleanup()
{
    delete picture;
    picture = nullptr;
}

void tst_CaptureDesktop::dragAndReturnDeliversThatPartOfTheScreen()
{
    auto *grabber = new RegionGrabber(QRect());
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));

    QVERIFY(Desktop::xdotool({"mousemove", "100", "200"}));
    QVERIFY(Desktop::xdotool({"mousedown", "1"}));
    QVERIFY(Desktop::xdotool({"mousemove", "250", "300"}));
    QVERIFY(Desktop::xdotool({"mousemove", "400", "450"}));
    QVERIFY(Desktop::xdotool({"mouseup", "1"}));
    const QRect region(QPoint(100, 200), QPoint(400, 450));
    QTRY_COMPARE(GrabberProbe::region(*grabber), region);
    QVERIFY(key("Return"));

    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), region);
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), QSize(301, 251));
    QVERIFY(delivered == pattern.copy(region)); // clean: no dimming, frame, label or grips

    // Delivered by Return: neither key reaches the grabber any more.
    QVERIFY(key("Escape"));
    QVERIFY(key("Return"));
    settle();
    QCOMPARE(recorder.log.size(), 2);

    // Deleting the grabber releases the mouse and both keys.
    grabber->deleteLater();
    QTRY_VERIFY(!QWidget::mouseGrabber());
    GlobalShortcut escape;
    QVERIFY(escape.setShortcut(QKeySequence(Qt::Key_Escape)));
}

void tst_CaptureDesktop::escapeCancelsWithTheRegionThenANullImage()
{
    const QRect start(300, 300, 200, 100);
    auto *grabber = new RegionGrabber(start);
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));

    QVERIFY(key("Escape"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), start);
    QVERIFY(recorder.pixmaps.first().isNull());
    QVERIFY(grabber->isVisible()); // the owner deletes it; it does not close itself

    QVERIFY(key("Return"));
    QVERIFY(key("Escape"));
    settle();
    QCOMPARE(recorder.log.size(), 2);
    delete grabber;
}

void tst_CaptureDesktop::returnWithoutARegionKeepsBothKeys()
{
    auto *grabber = new RegionGrabber(QRect());
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));

    QVERIFY(key("Return"));
    settle();
    QVERIFY(recorder.log.isEmpty());
    QVERIFY(!GrabberProbe::delivered(*grabber));

    QVERIFY(key("Escape"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), QRect());
    QVERIFY(recorder.pixmaps.first().isNull());
    delete grabber;
}

void tst_CaptureDesktop::answersOnce_data()
{
    QTest::addColumn<QStringList>("steps"); // "dclick" on the region, or a key
    QTest::addColumn<bool>("delivers");     // the one answer is the region, not a cancel

    // A double-click delivers and leaves both keys connected, as they are
    // until the grabber goes; the owner deletes it only later.
    QTest::newRow("double-click, then Return") << QStringList{"dclick", "Return"} << true;
    QTest::newRow("double-click, then Escape") << QStringList{"dclick", "Escape"} << true;
    QTest::newRow("double-click twice") << QStringList{"dclick", "dclick"} << true;
    // After a key has answered, the mouse is still held by the overlay.
    QTest::newRow("Return, then double-click") << QStringList{"Return", "dclick"} << true;
    QTest::newRow("Escape, then double-click") << QStringList{"Escape", "dclick"} << false;
}

void tst_CaptureDesktop::answersOnce()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, delivers);
    const QRect start(300, 300, 200, 100);
    auto *grabber = new RegionGrabber(start);
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));
    QVERIFY(Desktop::xdotool({"mousemove", "400", "350"}));

    for (const QString &step : steps) {
        if (step == "dclick")
            QVERIFY(Desktop::xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
        else
            QVERIFY(key(qPrintable(step)));
        // The first step answers; the one after it comes when it has.
        QTRY_COMPARE(recorder.log.size(), 2);
    }
    settle();
    QCOMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), start);
    QCOMPARE(recorder.pixmaps.first().isNull(), !delivers);
    QCOMPARE(GrabberProbe::delivered(*grabber), delivers);
    delete grabber;
}

// The arrows reach the overlay through its own focus, the keypad's Enter
// through its grab; what is delivered is the region the keys left.
void tst_CaptureDesktop::arrowsThenKeypadEnterDeliver()
{
    const QRect start(300, 300, 200, 100);
    auto *grabber = new RegionGrabber(start);
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));

    QVERIFY(key("Right"));
    QTRY_COMPARE(GrabberProbe::region(*grabber), start.translated(1, 0));
    QVERIFY(key("shift+Down"));
    QTRY_COMPARE(GrabberProbe::region(*grabber), start.translated(1, 10));
    QVERIFY(key("ctrl+shift+Right"));
    QVERIFY(key("ctrl+Up"));
    const QRect region(301, 310, 210, 99);
    QTRY_COMPARE(GrabberProbe::region(*grabber), region);
    QVERIFY(recorder.log.isEmpty());

    QVERIFY(key("KP_Enter"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), region);
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(delivered == pattern.copy(region));

    // Answered: neither Enter key nor an arrow changes anything now.
    QVERIFY(key("Left"));
    QVERIFY(key("KP_Enter"));
    settle();
    QCOMPARE(recorder.log.size(), 2);
    QCOMPARE(GrabberProbe::region(*grabber), region);
    delete grabber;
}

static bool dragFromTo(const QPoint &from, const QPoint &to)
{
    const QPoint half = (from + to) / 2;
    return Desktop::xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())})
           && Desktop::xdotool({"mousedown", "1"})
           && Desktop::xdotool({"mousemove", QString::number(half.x()), QString::number(half.y())})
           && Desktop::xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())})
           && Desktop::xdotool({"mouseup", "1"});
}

// An arrow, an outline and a text made with the real pointer and keyboard:
// the tools' keys and the letters through the overlay's focus, Escape and
// Return through their grabs, where they end the text and not the capture.
// What Return then delivers is the region with exactly those marks burnt in.
void tst_CaptureDesktop::marksDrawnByHandAreDelivered()
{
    const QRect start(200, 150, 600, 400);
    auto *grabber = new RegionGrabber(start);
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));
    const QColor first = Marks::colors()[0];

    QVERIFY(key("a"));
    QTRY_COMPARE(GrabberProbe::tool(*grabber), SelectionController::Tool::Arrow);
    // From inside the region to beyond its right edge.
    QVERIFY(dragFromTo(QPoint(300, 250), QPoint(900, 350)));
    QTRY_COMPARE(GrabberProbe::marks(*grabber).size(), 1);
    QVERIFY(key("r"));
    QTRY_COMPARE(GrabberProbe::tool(*grabber), SelectionController::Tool::Rectangle);
    QVERIFY(dragFromTo(QPoint(750, 320), QPoint(550, 200)));
    QTRY_COMPARE(GrabberProbe::marks(*grabber).size(), 2);

    QVERIFY(key("t"));
    QVERIFY(Desktop::xdotool({"mousemove", "250", "450"}));
    QVERIFY(Desktop::xdotool({"click", "1"}));
    QTRY_VERIFY(GrabberProbe::typing(*grabber));
    QVERIFY(Desktop::xdotool({"type", "gone"}));
    QTRY_COMPARE(GrabberProbe::marks(*grabber).size(), 3);
    QVERIFY(key("Escape"));
    QTRY_VERIFY(!GrabberProbe::typing(*grabber));
    QCOMPARE(GrabberProbe::marks(*grabber).size(), 2);
    QVERIFY(Desktop::xdotool({"click", "1"}));
    QTRY_VERIFY(GrabberProbe::typing(*grabber));
    QVERIFY(Desktop::xdotool({"type", "Hi"}));
    QVERIFY(key("Return"));
    QTRY_VERIFY(!GrabberProbe::typing(*grabber));
    settle();
    QVERIFY(recorder.log.isEmpty());
    QCOMPARE(GrabberProbe::region(*grabber), start);

    const QVector<Mark> expected{
        {Mark::Arrow, QRect(), first, 3, {QPoint(300, 250), QPoint(900, 350)}},
        {Mark::Rectangle, QRect(QPoint(550, 200), QPoint(750, 320)), first, 3},
        {Mark::Text, QRect(), first, 3, {QPoint(250, 450)}, "Hi"},
    };
    QVERIFY(GrabberProbe::marks(*grabber) == expected);

    QVERIFY(key("Return"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), start);
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), start.size());
    QVERIFY(delivered == Marks::burnIn(pattern, start, expected).convertToFormat(QImage::Format_RGB32));
    // The outline by itself: three pixels of the colour deep, the screen inside and outside it.
    const QPoint o = start.topLeft();
    for (const QPoint &p : {QPoint(550, 200), QPoint(552, 260), QPoint(650, 318), QPoint(750, 320)})
        QCOMPARE(delivered.pixel(p - o), first.rgb());
    for (const QPoint &p : {QPoint(553, 260), QPoint(650, 316), QPoint(549, 260), QPoint(650, 321)})
        QCOMPARE(delivered.pixel(p - o), pattern.pixel(p));
    // The arrow's shaft, cut at the region's right edge.
    QCOMPARE(delivered.pixel(QPoint(500, 283) - o), first.rgb());
    QCOMPARE(delivered.pixel(QPoint(799, 333) - o), first.rgb());
    delete grabber;
}

// One capture from the first press: the region drawn by hand is then the
// one the next drags move and resize, and what Return delivers is the screen
// under where it ended.
void tst_CaptureDesktop::drawnRegionIsMovedAndResizedInTheSameCapture()
{
    auto *grabber = new RegionGrabber(QRect());
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));
    const QPoint o = grabber->mapToGlobal(QPoint(0, 0));

    QVERIFY(dragFromTo(o + QPoint(100, 200), o + QPoint(400, 450)));
    QTRY_COMPARE(GrabberProbe::region(*grabber), QRect(QPoint(100, 200), QPoint(400, 450)));
    QTRY_VERIFY(!GrabberProbe::buttonHeld(*grabber));
    QVERIFY(dragFromTo(o + QPoint(250, 300), o + QPoint(300, 330)));
    const QRect moved(QPoint(150, 230), QPoint(450, 480));
    QTRY_COMPARE(GrabberProbe::region(*grabber), moved);
    QTRY_VERIFY(!GrabberProbe::buttonHeld(*grabber));
    const QPoint right = SelectionGeometry::gripRects(moved, SelectionController::GripSize)[SelectionGeometry::Right].center();
    QVERIFY(dragFromTo(o + right, o + right + QPoint(120, 40)));
    const QRect resized(QPoint(150, 230), QPoint(570, 480));
    QTRY_COMPARE(GrabberProbe::region(*grabber), resized);
    QTRY_VERIFY(!GrabberProbe::buttonHeld(*grabber));

    QVERIFY(key("Return"));
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), resized);
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(delivered == pattern.copy(resized));
    delete grabber;
}

// A button of the toolbar is clicked, not pressed: a press on it that goes
// on as a drag is the start of a new region, and turns nothing on.
void tst_CaptureDesktop::toolbarButtonsActOnAReleaseOverThemselves()
{
    auto *grabber = new RegionGrabber(QRect(300, 300, 200, 100));
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));
    const QPoint o = grabber->mapToGlobal(QPoint(0, 0));
    const auto button = [&](int item) { return OverlayToolbar::itemRect(GrabberProbe::toolbar(*grabber), item).center(); };
    QVERIFY(!GrabberProbe::toolbar(*grabber).isNull());

    const QPoint arrow = button(OverlayToolbar::ArrowTool);
    QVERIFY(dragFromTo(o + arrow, o + QPoint(800, 600)));
    const QRect drawn = QRect(arrow, QPoint(800, 600)).normalized();
    QTRY_COMPARE(GrabberProbe::region(*grabber), drawn);
    QTRY_VERIFY(!GrabberProbe::buttonHeld(*grabber));
    QCOMPARE(GrabberProbe::tool(*grabber), SelectionController::Tool::Select);

    // The next drag selects, as it would after any other.
    QVERIFY(dragFromTo(o + QPoint(20, 30), o + QPoint(120, 90)));
    QTRY_COMPARE(GrabberProbe::region(*grabber), QRect(QPoint(20, 30), QPoint(120, 90)));
    QTRY_VERIFY(!GrabberProbe::buttonHeld(*grabber));
    QVERIFY(GrabberProbe::marks(*grabber).isEmpty());

    // A click of the button does turn its tool on.
    const QPoint pen = button(OverlayToolbar::PenTool);
    QVERIFY(Desktop::xdotool({"mousemove", QString::number(o.x() + pen.x()), QString::number(o.y() + pen.y())}));
    QVERIFY(Desktop::xdotool({"click", "1"}));
    QTRY_COMPARE(GrabberProbe::tool(*grabber), SelectionController::Tool::Pen);
    QVERIFY(recorder.log.isEmpty());
    delete grabber;
}

void tst_CaptureDesktop::copyOrSaveWhileTypingTakesTheText_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("handed");
    QTest::newRow("Ctrl+C") << "ctrl+c" << "copy";
    QTest::newRow("Ctrl+S") << "ctrl+s" << "save";
}

// Typed by hand and never ended with Return, the text is in what is handed over.
void tst_CaptureDesktop::copyOrSaveWhileTypingTakesTheText()
{
    QFETCH(QString, key);
    QFETCH(QString, handed);
    const QRect start(200, 150, 600, 400);
    auto *grabber = new RegionGrabber(start);
    Recorder recorder(grabber);
    QVERIFY(opened(*grabber));

    QVERIFY(::key("t"));
    QVERIFY(Desktop::xdotool({"mousemove", "250", "450"}));
    QVERIFY(Desktop::xdotool({"click", "1"}));
    QTRY_VERIFY(GrabberProbe::typing(*grabber));
    QVERIFY(Desktop::xdotool({"type", "Hi"}));
    QTRY_COMPARE(GrabberProbe::marks(*grabber).size(), 1);
    QTRY_COMPARE(GrabberProbe::marks(*grabber).first().text, QString("Hi"));
    QVERIFY(::key(qPrintable(key)));
    QTRY_COMPARE(recorder.log, QStringList({"updated", handed, "grabbed"}));

    const Mark text{Mark::Text, QRect(), Marks::colors()[0], 3, {QPoint(250, 450)}, "Hi"};
    const QImage image = recorder.images.first().convertToFormat(QImage::Format_RGB32);
    QVERIFY(image == Marks::burnIn(pattern, start, {text}).convertToFormat(QImage::Format_RGB32));
    QVERIFY(image != pattern.copy(start));
    delete grabber;
}

QTEST_MAIN(tst_CaptureDesktop)
#include "tst_capture_desktop.moc"
