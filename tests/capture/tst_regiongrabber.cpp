// The overlay as a widget: its input on the real screen of the test desktop,
// and its painting on a small photograph of known pixels.
#include "capture/loupe.h"
#include "capture/overlaybackdrop.h"
#include "capture/selectiongeometry.h"
#include "grabberprobe.h"

#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(Qt::CursorShape)
Q_DECLARE_METATYPE(QImage::Format)

class tst_RegionGrabber : public QObject
{
    Q_OBJECT
private slots:
    void startsAfter200msCoveringThePrimaryScreen();
    void mouseInput_data();
    void mouseInput();
    void doubleClick_data();
    void doubleClick();

    void noRegionShowsThePhotographAndTheHelp();
    void regionIsFramedAndTheRestDimmed();
    void labelPlacement_data();
    void labelPlacement();
    void gripsHideOnlyWhileASmallRegionIsDragged_data();
    void gripsHideOnlyWhileASmallRegionIsDragged();
    void labelStaysWhileHelpIsHidden();
    void backdropEqualsTheLiteralLayering_data();
    void backdropEqualsTheLiteralLayering();
    void overlayEqualsTheLiteralPainting_data();
    void overlayEqualsTheLiteralPainting();
    void scaledPhotographIsShownAndDeliveredAtItsTrueSize();
    void scheduledRepaintsAddUpToAWholeOne_data();
    void scheduledRepaintsAddUpToAWholeOne();
    void deliveredRegionOutlivesOverlayAndPhotograph_data();
    void deliveredRegionOutlivesOverlayAndPhotograph();
    void redactionIsShownAndBurntIn_data();
    void redactionIsShownAndBurntIn();
    void copyAndSaveHandOverInsteadOfDelivering_data();
    void copyAndSaveHandOverInsteadOfDelivering();
    void copyAndSaveWhileTypingHandOverTheText_data();
    void copyAndSaveWhileTypingHandOverTheText();
    void marksAreShownAsDelivered_data();
    void marksAreShownAsDelivered();
    void toolbarChoosesAndStaysOutOfTheImage();
    void toolbarCommandsAreTheirKeys_data();
    void toolbarCommandsAreTheirKeys();
    void toolbarButtonsNameThemselvesAndTheirKeys_data();
    void toolbarButtonsNameThemselvesAndTheirKeys();
    void loupeFollowsShiftAndStaysOutOfTheImage();
    void pictureSettlesWhenStill_data();
    void pictureSettlesWhenStill();
};

// ---- input -------------------------------------------------------------

static void send(QWidget *w, QEvent::Type type, const QPoint &pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Plays "verb x,y; verb x,y; ..." on the overlay. Verbs: hover (move, no
// button), press / drag / release (left button), rpress / rrelease (right),
// dclick (a left double-click as the toolkit delivers it: press, release,
// double-click, release), rdclick (the same with the right button), cover (a
// window of another kind shown over the overlay at that point and closed
// again, so that the display server asks for that part anew), key (a key
// click, "key a", "key Return"), type (the characters of a word, "type Hi"). Nothing is
// painted between the steps: input needs no frame. With `onlyScheduled` the
// event loop runs after each step and repaints what the overlay asked for.
static void play(QWidget *w, const QString &script, bool onlyScheduled = false)
{
    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList words = step.simplified().split(' ');
        const QStringList xy = words.value(1).split(',');
        const QPoint p(xy.value(0).toInt(), xy.value(1).toInt());
        const QString verb = words.value(0);
        if (verb == "key") {
            const QKeySequence key(words.value(1));
            QTest::keyClick(w, Qt::Key(key[0] & ~Qt::KeyboardModifierMask),
                            Qt::KeyboardModifiers(key[0] & Qt::KeyboardModifierMask));
        } else if (verb == "type") {
            QTest::keyClicks(w, words.value(1));
        } else if (verb == "hover") {
            send(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        } else if (verb == "press") {
            send(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        } else if (verb == "drag") {
            send(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        } else if (verb == "release") {
            send(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        } else if (verb == "rpress") {
            send(w, QEvent::MouseButtonPress, p, Qt::RightButton, Qt::RightButton);
        } else if (verb == "rrelease") {
            send(w, QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::NoButton);
        } else if (verb == "dclick" || verb == "rdclick") {
            const Qt::MouseButton b = verb == "dclick" ? Qt::LeftButton : Qt::RightButton;
            send(w, QEvent::MouseButtonPress, p, b, b);
            send(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
            send(w, QEvent::MouseButtonDblClick, p, b, b);
            send(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
        } else if (verb == "cover") {
            QWidget cover(nullptr, Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
            cover.setGeometry(QRect(w->mapToGlobal(p), QSize(150, 100)));
            cover.setAutoFillBackground(true);
            QPalette red;
            red.setColor(QPalette::Window, Qt::red);
            cover.setPalette(red);
            cover.show();
            QVERIFY(QTest::qWaitForWindowExposed(&cover));
            QVERIFY(QTest::qWaitFor([&] {
                const QPoint at = w->mapToGlobal(p) + QPoint(5, 5);
                const QImage seen = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
                return seen.pixel(0, 0) == qRgb(255, 0, 0);
            }));
            cover.hide();
            QTest::qWait(50);
        } else {
            QTest::qFail(qPrintable("unknown step: " + step), __FILE__, __LINE__);
            return;
        }
        if (onlyScheduled)
            QTest::qWait(20);
    }
}

void tst_RegionGrabber::startsAfter200msCoveringThePrimaryScreen()
{
    RegionGrabber grabber(QRect(10, 20, 30, 40));
    QTest::qWait(100);
    QVERIFY(!grabber.isVisible());
    QVERIFY(GrabberProbe::photograph(grabber).isNull());
    QVERIFY(opened(grabber));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(GrabberProbe::photograph(grabber).size(), screen.size());
    QCOMPARE(grabber.geometry(), QRect(QPoint(0, 0), screen.size()));
    QVERIFY(grabber.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(grabber.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    QVERIFY(grabber.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(QWidget::mouseGrabber(), &grabber);
    QCOMPARE(grabber.cursor().shape(), Qt::CrossCursor);
    QCOMPARE(GrabberProbe::region(grabber), QRect(10, 20, 30, 40));
}

void tst_RegionGrabber::mouseInput_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<Qt::CursorShape>("cursor");

    // The test desktop's screen is 1920 x 1080: the last pixel is (1919, 1079).
    const QRect none;
    const QRect box(QPoint(100, 100), QPoint(199, 149)); // 100 x 50; right grip at (190..199, 120..129)

    QTest::newRow("draw") << none << "hover 300,300; press 300,300; drag 450,350; drag 500,400; release 500,400"
                          << QRect(QPoint(300, 300), QPoint(500, 400)) << Qt::OpenHandCursor;
    QTest::newRow("draw up and left") << none << "press 500,400; drag 300,300; release 300,300"
                                      << QRect(QPoint(300, 300), QPoint(500, 400)) << Qt::OpenHandCursor;
    QTest::newRow("draw past the bottom-right edge") << none << "press 1800,1000; drag 2500,1500; release 2500,1500"
                                                     << QRect(QPoint(1800, 1000), QPoint(1919, 1079))
                                                     << Qt::CrossCursor;
    QTest::newRow("draw past the top-left edge") << none << "press 200,200; drag -50,-60; release -50,-60"
                                                 << QRect(QPoint(0, 0), QPoint(200, 200)) << Qt::CrossCursor;
    QTest::newRow("draw replaces the region") << box << "press 700,700; drag 720,730; release 720,730"
                                              << QRect(QPoint(700, 700), QPoint(720, 730)) << Qt::OpenHandCursor;
    QTest::newRow("click without motion clears") << box << "press 700,700; release 700,700" << none
                                                 << Qt::CrossCursor;
    QTest::newRow("smallest drag gives 1x1") << none << "press 600,600; drag 600,600; release 600,600"
                                             << QRect(600, 600, 1, 1) << Qt::OpenHandCursor;

    QTest::newRow("hover inside") << box << "hover 150,135" << box << Qt::OpenHandCursor;
    QTest::newRow("hover outside") << box << "hover 150,135; hover 250,135" << box << Qt::CrossCursor;
    QTest::newRow("move") << box << "hover 150,135; press 150,135; drag 250,155; release 250,155"
                          << box.translated(100, 20) << Qt::OpenHandCursor;
    QTest::newRow("move holds the hand while pressed") << box << "hover 150,135; press 150,135; drag 160,135"
                                                       << box.translated(10, 0) << Qt::ClosedHandCursor;
    QTest::newRow("move stops at the top-right") << box << "hover 150,135; press 150,135; drag 5000,-5000"
                                                 << QRect(1820, 0, 100, 50) << Qt::ClosedHandCursor;
    QTest::newRow("move stops at the bottom-left") << box << "hover 150,135; press 150,135; drag -5000,5000"
                                                   << QRect(0, 1030, 100, 50) << Qt::ClosedHandCursor;
    QTest::newRow("move back and forth recomputes from the press")
        << box << "hover 150,135; press 150,135; drag -5000,135; drag 150,135; release 150,135" << box
        << Qt::OpenHandCursor;
    QTest::newRow("whole-screen region does not move")
        << QRect(0, 0, 1920, 1080) << "hover 500,500; press 500,500; drag 600,650; release 600,650"
        << QRect(0, 0, 1920, 1080) << Qt::OpenHandCursor;

    QTest::newRow("hover right grip") << box << "hover 195,125" << box << Qt::SizeHorCursor;
    QTest::newRow("hover top grip") << box << "hover 150,105" << box << Qt::SizeVerCursor;
    QTest::newRow("hover top-right grip") << box << "hover 195,105" << box << Qt::SizeBDiagCursor;
    QTest::newRow("hover bottom-right grip") << box << "hover 195,145" << box << Qt::SizeFDiagCursor;
    QTest::newRow("resize right") << box << "hover 195,125; press 195,125; drag 245,400; release 245,400"
                                  << QRect(QPoint(100, 100), QPoint(249, 149)) << Qt::ClosedHandCursor;
    QTest::newRow("resize right past the left edge") << box << "hover 195,125; press 195,125; drag 45,125"
                                                     << QRect(QPoint(49, 100), QPoint(100, 149))
                                                     << Qt::ClosedHandCursor;
    QTest::newRow("resize right to zero width gives 2 px") << box << "hover 195,125; press 195,125; drag 95,125"
                                                           << QRect(QPoint(99, 100), QPoint(100, 149))
                                                           << Qt::ClosedHandCursor;
    QTest::newRow("resize over and back restores") << box
                                                   << "hover 195,125; press 195,125; drag 45,125; drag 195,125"
                                                   << box << Qt::ClosedHandCursor;
    QTest::newRow("resize top past the bottom") << box << "hover 150,105; press 150,105; drag 150,185"
                                                << QRect(QPoint(100, 149), QPoint(199, 180))
                                                << Qt::ClosedHandCursor;
    QTest::newRow("resize top-left past the screen corner") << box << "hover 105,105; press 105,105; drag -500,-500"
                                                            << QRect(QPoint(0, 0), QPoint(199, 149))
                                                            << Qt::ClosedHandCursor;
    QTest::newRow("resize bottom-right past the screen corner")
        << box << "hover 195,145; press 195,145; drag 5000,5000" << QRect(QPoint(100, 100), QPoint(1919, 1079))
        << Qt::ClosedHandCursor;

    // On a 12 x 12 region every grip overlaps the top-left one, which comes first.
    const QRect tiny(500, 500, 12, 12);
    QTest::newRow("overlap: corner before edges") << tiny << "hover 505,505" << tiny << Qt::SizeFDiagCursor;
    QTest::newRow("overlap: corner drags") << tiny << "hover 505,505; press 505,505; drag 500,500"
                                           << QRect(QPoint(495, 495), QPoint(511, 511)) << Qt::ClosedHandCursor;
    QTest::newRow("overlap: top-right before bottom-left") << tiny << "hover 511,505" << tiny << Qt::SizeBDiagCursor;
    // 12 wide, 40 high: the left and right grips overlap at mid-height, clear of the corners.
    QTest::newRow("overlap: left before right") << QRect(600, 600, 12, 40)
                                                << "hover 605,620; press 605,620; drag 595,620"
                                                << QRect(QPoint(590, 600), QPoint(611, 639)) << Qt::ClosedHandCursor;
    QTest::newRow("overlap: top before bottom") << QRect(600, 600, 40, 12)
                                                << "hover 620,605; press 620,605; drag 620,595"
                                                << QRect(QPoint(600, 590), QPoint(639, 611)) << Qt::ClosedHandCursor;
    // A 5 x 5 region: the top-right grip reaches 5 pixels left of it. A press
    // there is outside the region and draws a new one.
    QTest::newRow("grip outside a tiny region draws anew")
        << QRect(500, 500, 5, 5) << "hover 497,502; press 497,502; drag 520,530; release 520,530"
        << QRect(QPoint(497, 502), QPoint(520, 530)) << Qt::SizeBDiagCursor;

    QTest::newRow("right press clears") << box << "hover 150,135; rpress 150,135" << none << Qt::CrossCursor;
    QTest::newRow("right press while drawing stops the drawing")
        << none << "press 300,300; drag 400,400; rpress 400,400; drag 450,450; rrelease 450,450" << none
        << Qt::CrossCursor;
    QTest::newRow("right press while drawing over a region keeps it cleared")
        << box << "press 300,300; drag 400,400; rpress 400,400; drag 450,450; release 450,450; hover 460,460"
        << none << Qt::CrossCursor;
    QTest::newRow("right press while moving keeps the region cleared")
        << box << "hover 150,135; press 150,135; drag 160,140; rpress 160,140; drag 200,160; rrelease 200,160; "
                  "drag 250,180; release 250,180"
        << none << Qt::CrossCursor;
    QTest::newRow("right press while resizing keeps the region cleared")
        << box << "hover 195,125; press 195,125; drag 245,125; rpress 245,125; drag 300,125; release 300,125"
        << none << Qt::CrossCursor;
    // While the mouse is grabbed a press can come from another monitor.
    QTest::newRow("press beyond the top-left is clamped")
        << none << "press -300,-40; drag 120,200; release 120,200" << QRect(QPoint(0, 0), QPoint(120, 200))
        << Qt::OpenHandCursor;
    QTest::newRow("press beyond the bottom-right is clamped")
        << none << "press 2500,1500; drag 1800,1000; release 1800,1000"
        << QRect(QPoint(1800, 1000), QPoint(1919, 1079)) << Qt::OpenHandCursor;

    QTest::newRow("start region inside is kept") << QRect(10, 20, 30, 40) << "" << QRect(10, 20, 30, 40)
                                                 << Qt::CrossCursor;
    QTest::newRow("start region clipped") << QRect(1800, 1000, 400, 300) << ""
                                          << QRect(QPoint(1800, 1000), QPoint(1919, 1079)) << Qt::CrossCursor;
    QTest::newRow("start region clipped to 2 px kept") << QRect(1918, 10, 50, 50) << ""
                                                       << QRect(QPoint(1918, 10), QPoint(1919, 59))
                                                       << Qt::CrossCursor;
    QTest::newRow("start region clipped to 1 px dropped") << QRect(1919, 10, 50, 50) << "" << none
                                                          << Qt::CrossCursor;
    QTest::newRow("start region off the screen dropped") << QRect(-100, -100, 50, 50) << "" << none
                                                         << Qt::CrossCursor;
}

void tst_RegionGrabber::mouseInput()
{
    QFETCH(QRect, start);
    QFETCH(QString, script);
    QFETCH(QRect, region);
    QFETCH(Qt::CursorShape, cursor);

    RegionGrabber grabber(start);
    QVERIFY(opened(grabber));
    play(&grabber, script);
    QCOMPARE(GrabberProbe::region(grabber), region);
    QCOMPARE(grabber.cursor().shape(), cursor);
}

void tst_RegionGrabber::doubleClick_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QRect>("delivered"); // null: nothing is emitted

    const QRect box(100, 100, 200, 100);
    QTest::newRow("on the region") << box << "dclick 150,150" << box;
    QTest::newRow("on a fresh 1x1 region") << QRect() << "press 600,600; drag 600,600; release 600,600; dclick 600,600"
                                          << QRect(600, 600, 1, 1);
    QTest::newRow("outside the region clears it first") << box << "dclick 700,700" << QRect();
    QTest::newRow("without a region") << QRect() << "dclick 150,150" << QRect();
    QTest::newRow("right double-click clears first") << box << "rdclick 150,150" << QRect();
    QTest::newRow("twice on the region answers once") << box << "dclick 150,150; dclick 160,160" << box;
}

void tst_RegionGrabber::doubleClick()
{
    QFETCH(QRect, start);
    QFETCH(QString, script);
    QFETCH(QRect, delivered);

    RegionGrabber grabber(start);
    Recorder recorder(&grabber);
    QVERIFY(opened(grabber));
    play(&grabber, script);

    if (delivered.isNull()) {
        QVERIFY(recorder.log.isEmpty());
        QVERIFY(!GrabberProbe::delivered(grabber));
        return;
    }
    QCOMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), delivered);
    const QImage image = recorder.pixmaps.first().toImage();
    QCOMPARE(image, GrabberProbe::photograph(grabber).copy(delivered).toImage());

    // Delivered: the overlay paints nothing more.
    QImage target(grabber.size(), QImage::Format_RGB32);
    target.fill(Qt::magenta);
    grabber.render(&target, QPoint(), QRegion(), {});
    QCOMPARE(target.pixel(delivered.center()), QColor(Qt::magenta).rgb());
    QCOMPARE(target.pixel(0, 0), QColor(Qt::magenta).rgb());
}

// ---- painting -------------------------------------------------------------
// On a small photograph with a different colour in almost every pixel, which
// the grabbers are given in place of the screen.

static QPixmap photograph(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x * y + 60) & 255));
    return QPixmap::fromImage(image);
}

static QImage renderOverlay(QWidget &overlay)
{
    QImage image(overlay.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    overlay.render(&image, QPoint(), QRegion(), {});
    return image;
}

// The raster engine's own result of laying `colour` over one pixel.
static QRgb over(QRgb pixel, const QColor &colour)
{
    QImage one(1, 1, QImage::Format_RGB32);
    one.setPixel(0, 0, pixel);
    QPainter p(&one);
    p.fillRect(0, 0, 1, 1, colour);
    p.end();
    return one.pixel(0, 0);
}

static QColor highlight(int alpha)
{
    QColor c = QToolTip::palette().color(QPalette::Active, QPalette::Highlight);
    c.setAlpha(alpha);
    return c;
}
static QRgb boxText() { return QToolTip::palette().color(QPalette::Active, QPalette::Text).rgb(); }
static QRgb boxFill() { return QToolTip::palette().color(QPalette::Active, QPalette::Base).rgb(); }

// Where the size label of a region goes, with the text measured for the overlay's own device.
static SelectionGeometry::LabelPlacement labelOf(const QWidget &overlay, const QRect &region)
{
    const QRect measured = QFontMetrics(QToolTip::font(), const_cast<QWidget *>(&overlay))
                               .boundingRect(overlay.rect(), Qt::AlignLeft,
                                             QString("%1x%2").arg(region.width()).arg(region.height()));
    return SelectionGeometry::placeLabel(region, measured, overlay.size(), 10);
}

static QRegion ring(const QRect &r)
{
    return QRegion(r) - QRegion(r.adjusted(1, 1, -1, -1));
}

static QRegion grips(const QRect &region)
{
    QRegion all;
    for (const QRect &g : SelectionGeometry::gripRects(region, 10))
        all += g;
    return all;
}

// Compares every pixel of `image` outside `skip` with `expected`; reports the first difference.
static bool samePixels(const QImage &image, const QImage &expected, const QRegion &skip, QString *where)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (skip.contains(QPoint(x, y)))
                continue;
            if (image.pixel(x, y) != expected.pixel(x, y)) {
                *where = QString("(%1, %2): %3 instead of %4")
                             .arg(x).arg(y).arg(image.pixel(x, y), 8, 16).arg(expected.pixel(x, y), 8, 16);
                return false;
            }
        }
    }
    return true;
}

void tst_RegionGrabber::noRegionShowsThePhotographAndTheHelp()
{
    const QPixmap photo = photograph(QSize(320, 240));
    PhotographGrabber grabber(photo, QRect());
    QVERIFY(grabber.isVisible());
    const QImage image = renderOverlay(grabber);

    QCOMPARE(GrabberProbe::helpBox(grabber).topLeft(), QPoint(0, 0));
    QVERIFY(GrabberProbe::helpBox(grabber).width() < 320 && GrabberProbe::helpBox(grabber).height() < 200);
    QString where;
    QVERIFY2(samePixels(image, photo.toImage(), GrabberProbe::helpBox(grabber), &where), qPrintable(where));
    for (const QRect &r : ring(GrabberProbe::helpBox(grabber)))
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                QCOMPARE(image.pixel(x, y), boxText());
    QCOMPARE(image.pixel(GrabberProbe::helpBox(grabber).left() + 1, GrabberProbe::helpBox(grabber).bottom() - 1), boxFill());
}

void tst_RegionGrabber::regionIsFramedAndTheRestDimmed()
{
    const QSize size(320, 240);
    const QPixmap photo = photograph(size);
    const QRect region(60, 80, 200, 140);
    PhotographGrabber grabber(photo, region);
    QVERIFY(grabber.isVisible());
    const QImage image = renderOverlay(grabber);

    // The literal layering: the photograph, then black at alpha 160 over everything but the region.
    QImage layered(size, QImage::Format_RGB32);
    QPainter p(&layered);
    p.drawPixmap(0, 0, photo);
    p.setClipRegion(QRegion(layered.rect()) - QRegion(region));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 160));
    p.drawRect(layered.rect());
    p.end();

    const QRegion decorations = QRegion(GrabberProbe::helpBox(grabber)) + ring(region) + labelOf(grabber, region).box
                                + grips(region) + GrabberProbe::toolbar(grabber);
    QString where;
    QVERIFY2(samePixels(image, layered, decorations, &where), qPrintable(where));
    QVERIFY(image.pixel(30, 230) != photo.toImage().pixel(30, 230)); // the dimming did happen

    // The frame lies on the region's own outermost pixels, one pixel wide.
    const QImage clean = photo.toImage();
    const QRegion frame = ring(region) - grips(region) - labelOf(grabber, region).box;
    for (const QRect &r : frame)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                QCOMPARE(image.pixel(x, y), over(clean.pixel(x, y), highlight(160)));
    QCOMPARE(image.pixel(region.left() + 1, 120), clean.pixel(region.left() + 1, 120));
    QCOMPARE(image.pixel(region.left() - 1, 120), layered.pixel(region.left() - 1, 120));
    QCOMPARE(image.pixel(150, region.bottom() - 1), clean.pixel(150, region.bottom() - 1));
    QCOMPARE(image.pixel(150, region.bottom() + 1), layered.pixel(150, region.bottom() + 1));

    // Grips: a 1-pixel outline at alpha 160 and an 8 x 8 interior at alpha 60.
    QCOMPARE(image.pixel(region.left() + 4, region.top() + 9), over(clean.pixel(64, 89), highlight(160)));
    QCOMPARE(image.pixel(region.left() + 4, region.top() + 4), over(clean.pixel(64, 84), highlight(60)));
    QCOMPARE(image.pixel(region.left() + 10, region.top() + 4), clean.pixel(70, 84));
}

void tst_RegionGrabber::labelPlacement_data()
{
    QTest::addColumn<QSize>("overlay");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("rule");
    const QSize small(320, 240);
    QTest::newRow("1 inside") << small << QRect(60, 80, 200, 140) << 1;
    QTest::newRow("2 above") << small << QRect(100, 150, 40, 40) << 2;
    QTest::newRow("3 left") << small << QRect(200, 0, 40, 40) << 3;
    QTest::newRow("4 below") << small << QRect(10, 0, 100, 40) << 4;
    QTest::newRow("5 right") << small << QRect(0, 0, 20, 20) << 5;
    QTest::newRow("6 unmoved") << QSize(100, 100) << QRect(0, 0, 100, 100) << 6;
}

void tst_RegionGrabber::labelPlacement()
{
    QFETCH(QSize, overlay);
    QFETCH(QRect, region);
    QFETCH(int, rule);

    PhotographGrabber grabber(photograph(overlay), region);
    QVERIFY(grabber.isVisible());

    QVERIFY(grabber.isVisible());
    const QImage image = renderOverlay(grabber);
    const SelectionGeometry::LabelPlacement label = labelOf(grabber, region);
    QCOMPARE(label.rule, rule);

    // The box's frame in the text colour wherever it is on the overlay and not under a grip.
    const QRegion frame = (ring(label.box) & QRegion(image.rect())) - grips(region);
    QVERIFY(!frame.isEmpty());
    for (const QRect &r : frame)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                QCOMPARE(image.pixel(x, y), boxText());
    // Filled inside, with the text in it.
    const QRect inside = label.text & image.rect();
    int textPixels = 0;
    for (int y = inside.top() + 1; y < inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            textPixels += image.pixel(x, y) != boxFill();
    QVERIFY(textPixels > 10);
    if (rule != 6)
        QCOMPARE(image.pixel(label.box.left() + 1, label.box.top() + 1), boxFill());
}

void tst_RegionGrabber::gripsHideOnlyWhileASmallRegionIsDragged_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("grips");
    QTest::newRow("small at rest") << QRect(100, 100, 15, 15) << false << true;
    QTest::newRow("small dragged") << QRect(100, 100, 15, 15) << true << false;
    QTest::newRow("21x21 dragged") << QRect(100, 100, 21, 21) << true << true;
    QTest::newRow("20 wide dragged") << QRect(100, 100, 20, 60) << true << false;
    QTest::newRow("20 high dragged") << QRect(100, 100, 60, 20) << true << false;
    QTest::newRow("large dragged") << QRect(100, 100, 60, 60) << true << true;
}

void tst_RegionGrabber::gripsHideOnlyWhileASmallRegionIsDragged()
{
    QFETCH(QRect, region);
    QFETCH(bool, pressed);
    QFETCH(bool, grips);

    const QPixmap photo = photograph(QSize(320, 240));
    PhotographGrabber grabber(photo, region);
    QVERIFY(grabber.isVisible());
    if (pressed) {
        const QPoint inside = region.center();
        send(&grabber, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(GrabberProbe::buttonHeld(grabber));
    }
    const QImage image = renderOverlay(grabber);
    const QRgb clean = photo.toImage().pixel(104, 104); // inside the top-left grip's interior
    QCOMPARE(image.pixel(104, 104), grips ? over(clean, highlight(60)) : clean);
}

void tst_RegionGrabber::labelStaysWhileHelpIsHidden()
{
    const QPixmap photo = photograph(QSize(320, 240));
    const QRect region(60, 80, 200, 140);
    PhotographGrabber grabber(photo, region);
    QVERIFY(grabber.isVisible());
    renderOverlay(grabber);
    const QRect help = GrabberProbe::helpBox(grabber);
    const QRgb dimmedCorner = over(photo.toImage().pixel(0, 0), QColor(0, 0, 0, 160));

    // The pointer over the help box hides it; the label keeps its text.
    send(&grabber, QEvent::MouseMove, QPoint(5, 5), Qt::NoButton, Qt::NoButton);
    QImage image = renderOverlay(grabber);
    QCOMPARE(image.pixel(0, 0), dimmedCorner);
    QCOMPARE(GrabberProbe::helpBox(grabber), help);
    const SelectionGeometry::LabelPlacement label = labelOf(grabber, region);
    QCOMPARE(label.rule, 1);
    QCOMPARE(image.pixel(label.box.topLeft()), boxText());
    QCOMPARE(image.pixel(label.box.bottomRight()), boxText());
    int textPixels = 0;
    for (int x = label.text.left(); x <= label.text.right(); ++x)
        textPixels += image.pixel(x, label.text.center().y()) != boxFill();
    QVERIFY(textPixels > 3);

    // Leaving the help box's rectangle brings it back.
    send(&grabber, QEvent::MouseMove, QPoint(help.right() + 1, help.bottom() + 1), Qt::NoButton, Qt::NoButton);
    image = renderOverlay(grabber);
    QCOMPARE(image.pixel(0, 0), boxText());
}

void tst_RegionGrabber::backdropEqualsTheLiteralLayering_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("RGB32") << QImage::Format_RGB32;
    QTest::newRow("ARGB32 premultiplied") << QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("RGB16") << QImage::Format_RGB16;
}

void tst_RegionGrabber::backdropEqualsTheLiteralLayering()
{
    QFETCH(QImage::Format, format);
    const QSize size(64, 48);
    const QRect overlay(QPoint(0, 0), size);
    const QPixmap photo = photograph(size);
    const QColor dim(0, 0, 0, 160);
    const QVector<QRect> regions = {
        QRect(10, 12, 30, 20), QRect(), QRect(overlay), QRect(0, 0, 1, 1), QRect(63, 47, 1, 1),
        QRect(0, 20, 64, 5), QRect(20, 0, 5, 48), QRect(QPoint(30, 30), QPoint(63, 47)),
        // A drag: the border moves by a few pixels at a time, also across itself.
        QRect(10, 10, 20, 20), QRect(13, 9, 20, 20), QRect(13, 9, 24, 17), QRect(5, 30, 10, 10),
        QRect(5, 30, 10, 10), QRect(0, 0, 64, 47), QRect(1, 1, 62, 46),
    };

    // One backdrop for all regions, as one grabber repaints many.
    OverlayBackdrop backdrop;
    for (const QRect &region : regions) {
        QImage fast(size, format);
        fast.fill(Qt::magenta);
        QPainter p(&fast);
        QVERIFY(backdrop.paint(p, photo, overlay, region, dim));
        p.end();

        QImage literal(size, format);
        literal.fill(Qt::magenta);
        QPainter q(&literal);
        q.drawPixmap(0, 0, photo);
        if (!region.isNull()) {
            q.setClipRegion(QRegion(overlay) - QRegion(region));
            q.setPen(Qt::NoPen);
            q.setBrush(dim);
            q.drawRect(overlay);
        }
        q.end();
        QVERIFY2(fast == literal, qPrintable(QString("region %1,%2 %3x%4")
                                                 .arg(region.x()).arg(region.y())
                                                 .arg(region.width()).arg(region.height())));
    }
}

// The help text, with the line of the marking keys where that line fits on
// the overlay unbroken.
static QString literalHelp(const QPainter &p, int width)
{
    const QString keys = RegionGrabber::tr("Mark: r box, a arrow, p pen, h highlight, t text, x redact; 1-6 colour, "
                                           "[ ] width, Ctrl+Z undo. Ctrl+C copy, Ctrl+S save.");
    const QString help = RegionGrabber::tr("Select a region using the mouse. To take the snapshot, press the "
                                           "Enter key or double click. Press Esc to quit.");
    const QString window = RegionGrabber::tr("Space takes the outlined window.");
    QString all = help;
    for (const QString &line : {window, keys}) {
        if (p.fontMetrics().horizontalAdvance(line) <= width - 10)
            all += "\n" + line;
    }
    return all;
}

// The whole paint routine done literally, every layer on top of the last,
// for the grabber's state as it stands. Painted by a widget, as the grabber's
// is, so that text is measured and drawn for the same kind of device.
class LiteralOverlay : public QWidget
{
public:
    explicit LiteralOverlay(const RegionGrabber &grabber)
        : grabber(grabber)
    {
        resize(grabber.size());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QRect r = GrabberProbe::region(grabber);
        const QPalette palette = QToolTip::palette();
        QColor gripColor = palette.color(QPalette::Active, QPalette::Highlight);
        gripColor.setAlpha(160);
        const QColor text = palette.color(QPalette::Active, QPalette::Text);
        const QColor fill = palette.color(QPalette::Active, QPalette::Base);

        QPainter p(this);
        p.drawPixmap(0, 0, GrabberProbe::photograph(grabber));
        p.setFont(QToolTip::font());
        if (!r.isNull()) {
            // The dimming leaves the pen as it was: without a pen the painter
            // measures no text, and with the help hidden the label would be
            // measured empty.
            p.save();
            p.setClipRegion(QRegion(rect()) - QRegion(r));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 160));
            p.drawRect(rect());
            p.restore();
            p.setClipRect(rect());
            framedBox(p, r, gripColor, QColor());
        }
        // The window under the pointer: two opaque pixels along the inside
        // of its frame, in the highlight colour.
        const QRect window = GrabberProbe::scene(grabber).window;
        if (!window.isNull()) {
            QColor outline = palette.color(QPalette::Active, QPalette::Highlight);
            outline.setAlpha(255);
            p.save();
            p.setClipRegion(QRegion(window) - QRegion(window.adjusted(2, 2, -2, -2)));
            p.fillRect(window, outline);
            p.restore();
        }
        if (GrabberProbe::helpVisible(grabber)) {
            p.setPen(text);
            p.setBrush(fill);
            const QString help = literalHelp(p, width());
            const QRect box = p.boundingRect(rect().adjusted(2, 2, -2, -2), Qt::TextWordWrap, help)
                                  .adjusted(-2, -2, 4, 2);
            framedBox(p, box, text, fill);
            p.drawText(QRectF(box.adjusted(3, 3, -3, -3)), help, QTextOption());
        }
        if (r.isNull())
            return;
        // The size label counts the photograph's pixels, which on a scaled
        // screen are smaller than the overlay's.
        const int scale = int(GrabberProbe::photograph(grabber).devicePixelRatio());
        const QString label = QString("%1x%2").arg(r.width() * scale).arg(r.height() * scale);
        const SelectionGeometry::LabelPlacement placed =
            SelectionGeometry::placeLabel(r, p.boundingRect(rect(), Qt::AlignLeft, label), size(), 10);
        framedBox(p, placed.box, text, fill);
        p.setPen(text);
        p.drawText(QRectF(placed.text), label, QTextOption());
        if ((r.height() > 20 && r.width() > 20) || !GrabberProbe::buttonHeld(grabber)) {
            QRegion outlines, interiors;
            for (const QRect &g : SelectionGeometry::gripRects(r, 10)) {
                outlines += ring(g);
                interiors += g.adjusted(1, 1, -1, -1);
            }
            p.setPen(Qt::NoPen);
            p.setBrush(gripColor);
            p.setClipRegion(outlines);
            p.drawRect(rect());
            gripColor.setAlpha(60);
            p.setBrush(gripColor);
            p.setClipRegion(interiors);
            p.drawRect(rect());
        }
        // The toolbar on top, beside the region and clear of the label and
        // the help box (shown or not), except while the region is dragged;
        // its buttons are its own routine's, checked on their own.
        if (!GrabberProbe::buttonHeld(grabber)) {
            p.setClipping(false);
            p.setPen(text);
            const QString help = literalHelp(p, width());
            const QRect helpBox = p.boundingRect(rect().adjusted(2, 2, -2, -2), Qt::TextWordWrap, help)
                                      .adjusted(-2, -2, 4, 2);
            const QRect bar = SelectionGeometry::placeToolbar(r, OverlayToolbar::size(), size(),
                                                              QRegion(placed.box) + helpBox, 10);
            if (!bar.isNull())
                OverlayToolbar::paint(p, bar, GrabberProbe::toolbarState(grabber), palette,
                                  GrabberProbe::photograph(grabber).devicePixelRatioF());
        }
    }

private:
    static void framedBox(QPainter &p, const QRect &r, const QColor &frame, const QColor &fill)
    {
        p.save();
        p.setClipRegion(ring(r));
        p.setPen(Qt::NoPen);
        p.setBrush(frame);
        p.drawRect(r);
        if (fill.isValid()) {
            p.setClipping(false);
            p.setBrush(fill);
            p.drawRect(r.adjusted(1, 1, -1, -1));
        }
        p.restore();
    }

    const RegionGrabber &grabber;
};

void tst_RegionGrabber::overlayEqualsTheLiteralPainting_data()
{
    backdropEqualsTheLiteralLayering_data();
}

// The grabber keeps work from one repaint to the next (the dimmed backdrop,
// the help text's layout); after every step of a session of drawing, moving,
// resizing and clearing, its whole overlay must still be exactly what the
// literal paint routine gives.
void tst_RegionGrabber::overlayEqualsTheLiteralPainting()
{
    QFETCH(QImage::Format, format);
    const QPixmap photo = photograph(QSize(320, 240));
    PhotographGrabber grabber(photo, QRect(60, 80, 200, 140));
    QVERIFY(grabber.isVisible());
    LiteralOverlay literal(grabber);
    const QStringList steps = {
        "",                                                                    // the start region
        "hover 150,150", "press 150,150", "drag 158,147", "drag 400,-50",      // move, up to the edge
        "release 400,-50", "hover 5,5", "hover 300,230",                       // help hidden, shown
        "press 300,230", "drag 290,225", "drag 100,20", "release 100,20",     // draw anew, small then large
        "hover 295,225", "press 295,225", "drag 150,100", "drag 20,10",        // bottom-right grip, turned over
        "release 20,10", "rpress 100,100", "rrelease 100,100",                 // cleared
        "hover 5,5", "press 10,200", "drag 310,238", "release 310,238",        // drawn under the hidden help
        "hover 200,100", "dclick 0,0",                                          // double-click outside clears
        "press 319,239", "drag 318,238", "release 318,238",                    // a 2x2 region in the corner
    };
    auto same = [&] {
        QImage fast(grabber.size(), format);
        fast.fill(Qt::magenta);
        grabber.render(&fast, QPoint(), QRegion(), {});
        QImage expected(grabber.size(), format);
        expected.fill(Qt::magenta);
        literal.render(&expected, QPoint(), QRegion(), {});
        return fast == expected;
    };
    for (const QString &step : steps) {
        play(&grabber, step);
        QVERIFY2(same(), qPrintable(QString("after \"%1\", region %2,%3 %4x%5")
                                        .arg(step).arg(GrabberProbe::region(grabber).x()).arg(GrabberProbe::region(grabber).y())
                                        .arg(GrabberProbe::region(grabber).width()).arg(GrabberProbe::region(grabber).height())));
    }
    QCOMPARE(GrabberProbe::region(grabber), QRect(318, 238, 2, 2));

    // A new tooltip font lays the help text out anew.
    const QFont font = QToolTip::font();
    QFont larger = font;
    larger.setPointSizeF(font.pointSizeF() * 1.5);
    QToolTip::setFont(larger);
    const bool sameWithLargerFont = same();
    QToolTip::setFont(font);
    QVERIFY(sameWithLargerFont);
}

// A photograph of a screen scaled by 2: twice as many pixels each way as the
// overlay has logical ones. It is painted one photographed pixel per device
// pixel, the label counts photographed pixels, and a region delivers all of
// the pixels under it.
void tst_RegionGrabber::scaledPhotographIsShownAndDeliveredAtItsTrueSize()
{
    QPixmap photo = photograph(QSize(640, 480));
    photo.setDevicePixelRatio(2);
    const QRect region(60, 80, 200, 140);
    PhotographGrabber grabber(photo, region);
    QVERIFY(grabber.isVisible());
    QCOMPARE(grabber.size(), QSize(320, 240));
    Recorder recorder(&grabber);
    LiteralOverlay literal(grabber);

    const auto render = [](QWidget &w) {
        QImage image(w.size() * 2, QImage::Format_RGB32);
        image.setDevicePixelRatio(2);
        image.fill(Qt::magenta);
        w.render(&image, QPoint(), QRegion(), {});
        return image;
    };
    const QImage shown = render(grabber);
    QVERIFY(shown == render(literal));
    // Inside the region, away from frame, grips and label, the photograph's own pixels.
    const QImage clean = photo.toImage().convertToFormat(QImage::Format_RGB32);
    const QRect inside(QPoint(150, 190), QPoint(220, 230));
    QVERIFY(shown.copy(inside) == clean.copy(inside));

    play(&grabber, "dclick 100,100");
    QCOMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), region);
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(delivered.size(), QSize(400, 280));
    QVERIFY(delivered == clean.copy(120, 160, 400, 280));
}

void tst_RegionGrabber::redactionIsShownAndBurntIn_data()
{
    QTest::addColumn<int>("ratio");
    QTest::newRow("scale 1") << 1;
    QTest::newRow("scale 2") << 2;
}

// Keys and a drag as the user gives them: the box is black on the overlay at
// once, and the delivered image is the region with the box cut to it.
void tst_RegionGrabber::redactionIsShownAndBurntIn()
{
    QFETCH(int, ratio);
    QPixmap photo = photograph(QSize(640, 480));
    photo.setDevicePixelRatio(ratio);
    const QRect region(40, 50, 150, 100);
    PhotographGrabber grabber(photo, region);
    QVERIFY(grabber.isVisible());
    Recorder recorder(&grabber);

    QTest::keyClick(&grabber, Qt::Key_X);
    // From inside the region to beyond its bottom-right corner.
    play(&grabber, "press 100,120; drag 160,140; drag 230,200; release 230,200");
    const QRect box(QPoint(100, 120), QPoint(230, 200));
    const QImage clean = photo.toImage().convertToFormat(QImage::Format_RGB32);
    QImage shown(grabber.size() * ratio, QImage::Format_RGB32);
    shown.setDevicePixelRatio(ratio);
    shown.fill(Qt::magenta);
    grabber.render(&shown, QPoint(), QRegion(), {});
    // Away from the frame and grips, inside the region: black on the box,
    // the photograph's own pixels beside it.
    const QRect inBox(QPoint(110, 125), QPoint(170, 140));
    for (const QPoint &p : {inBox.topLeft(), inBox.bottomRight(), inBox.center()})
        QCOMPARE(shown.pixel(p * ratio), qRgb(0, 0, 0));
    QCOMPARE(shown.pixel(QPoint(60, 70) * ratio), clean.pixel(QPoint(60, 70) * ratio));

    QTest::keyClick(&grabber, Qt::Key_X); // off: the double-click is the region's again
    play(&grabber, "dclick 60,60");
    QCOMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    const QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect device(region.topLeft() * ratio, region.size() * ratio);
    QImage expected = clean.copy(device);
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QPoint at = device.topLeft() + QPoint(x, y);
            if (box.contains(QPoint(at.x() / ratio, at.y() / ratio)))
                expected.setPixel(x, y, qRgb(0, 0, 0));
        }
    }
    expected.setDevicePixelRatio(ratio);
    QVERIFY(delivered == expected);
}

void tst_RegionGrabber::copyAndSaveHandOverInsteadOfDelivering_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QStringList>("log");
    const QRect region(40, 50, 150, 100);
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Ctrl+C copies") << int(Qt::Key_C) << ctrl << region << QStringList{"updated", "copy", "grabbed"};
    QTest::newRow("Ctrl+S saves") << int(Qt::Key_S) << ctrl << region << QStringList{"updated", "save", "grabbed"};
    QTest::newRow("Ctrl+C without a region") << int(Qt::Key_C) << ctrl << QRect() << QStringList();
    QTest::newRow("Ctrl+S without a region") << int(Qt::Key_S) << ctrl << QRect() << QStringList();
    QTest::newRow("Ctrl+Shift+C") << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier) << region
                                  << QStringList();
    QTest::newRow("Alt+S") << int(Qt::Key_S) << int(Qt::AltModifier) << region << QStringList();
    QTest::newRow("C alone") << int(Qt::Key_C) << 0 << region << QStringList();
}

// The picture Return would deliver, marks burnt in and at device pixels, is
// handed over for the clipboard or a file, and the capture ends as a cancel:
// whoever uploads regionGrabbed's pixmap uploads nothing. Once only.
void tst_RegionGrabber::copyAndSaveHandOverInsteadOfDelivering()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QRect, region);
    QFETCH(QStringList, log);
    const int ratio = 2;
    QPixmap photo = photograph(QSize(640, 480));
    photo.setDevicePixelRatio(ratio);
    PhotographGrabber grabber(photo, region);
    QVERIFY(grabber.isVisible());
    Recorder recorder(&grabber);
    QTest::keyClick(&grabber, Qt::Key_X);
    play(&grabber, "press 100,120; drag 230,200; release 230,200");
    QTest::keyClick(&grabber, Qt::Key_X);

    QTest::keyClick(&grabber, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(recorder.log, log);
    if (log.isEmpty()) {
        // The capture is still open: Escape (grabbed system-wide here) ends it.
        QVERIFY(QMetaObject::invokeMethod(&grabber, "cancel_region"));
        QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
        QVERIFY(recorder.pixmaps.first().isNull());
        return;
    }
    QCOMPARE(recorder.regions.first(), region);
    QVERIFY(recorder.pixmaps.first().isNull());
    QImage expected = photo.toImage().convertToFormat(QImage::Format_RGB32).copy(QRect(region.topLeft() * ratio,
                                                                                       region.size() * ratio));
    expected.setDevicePixelRatio(1);
    {
        QPainter painter(&expected);
        // The box from (100, 120) to (230, 200), cut off at the region's edges.
        painter.fillRect(QRect(QPoint(100, 120) * ratio, QSize(131, 81) * ratio).translated(-region.topLeft() * ratio),
                         Qt::black);
    }
    const QImage handed = recorder.images.first().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(handed.size(), expected.size());
    QVERIFY(handed == expected);

    // Answered: no key hands out anything more.
    for (const QKeySequence &again : {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_S),
                                      QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Escape)})
        QTest::keySequence(&grabber, again);
    QTest::qWait(50);
    QCOMPARE(recorder.log, log);
}

void tst_RegionGrabber::copyAndSaveWhileTypingHandOverTheText_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("handed");
    QTest::newRow("Ctrl+C") << "Ctrl+C" << "copy";
    QTest::newRow("Ctrl+S") << "Ctrl+S" << "save";
}

// A text being typed is part of the picture: Ctrl+C and Ctrl+S hand over what
// Return, once to end the text and once more to deliver, would have delivered.
void tst_RegionGrabber::copyAndSaveWhileTypingHandOverTheText()
{
    QFETCH(QString, key);
    QFETCH(QString, handed);
    const int ratio = 2;
    QPixmap photo = photograph(QSize(640, 480) * ratio);
    photo.setDevicePixelRatio(ratio);
    const QRect region(40, 50, 300, 200);
    const QString typing = "key t; press 80,100; release 80,100; type Hi";

    PhotographGrabber returned(photo, region);
    QVERIFY(returned.isVisible());
    Recorder byReturn(&returned);
    play(&returned, typing);
    QVERIFY(QMetaObject::invokeMethod(&returned, "returnPressed"));
    QVERIFY(byReturn.log.isEmpty());
    QVERIFY(QMetaObject::invokeMethod(&returned, "returnPressed"));
    QCOMPARE(byReturn.log, QStringList({"updated", "grabbed"}));
    const QImage delivered = byReturn.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);

    PhotographGrabber grabber(photo, region);
    QVERIFY(grabber.isVisible());
    Recorder recorder(&grabber);
    play(&grabber, typing + "; key " + key);
    QCOMPARE(recorder.log, QStringList({"updated", handed, "grabbed"}));
    const QImage image = recorder.images.first().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), region.size() * ratio);
    QVERIFY(image == delivered);
    QVERIFY(image != photo.toImage().convertToFormat(QImage::Format_RGB32).copy(QRect(region.topLeft() * ratio,
                                                                                      region.size() * ratio)));
}

void tst_RegionGrabber::marksAreShownAsDelivered_data()
{
    QTest::addColumn<int>("ratio");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("off"); // the key of the tool last on

    const QVector<QPair<const char *, QPair<QString, QString>>> marks{
        {"outline", {"r", "press 100,120; drag 230,200; release 230,200"}},
        {"arrow", {"a", "press 60,180; drag 200,90; release 200,90"}},
        {"pen", {"p", "press 60,70; drag 100,90; drag 150,70; drag 300,220; release 300,220"}},
        {"highlighter", {"h", "press 30,100; drag 200,110; drag 100,230; release 100,230"}},
        {"redaction", {"x", "press 100,120; drag 230,200; release 230,200"}},
        // Return ends the text, and only the text.
        {"text", {"t", "press 80,100; release 80,100; type Hi_there; key Return"}},
        {"every kind", {"r", "press 100,120; drag 230,200; release 230,200; key a; press 60,180; drag 200,90; "
                             "release 200,90; key 4; key p; press 60,70; drag 100,90; drag 150,70; release 150,70; "
                             "key h; press 30,100; drag 200,110; release 200,110; key x; press 250,150; "
                             "drag 330,170; release 330,170; key t; press 80,200; release 80,200; type Hi; "
                             "key Return"}},
    };
    for (int ratio : {1, 2}) {
        for (const auto &mark : marks)
            QTest::addRow("%s at scale %d", mark.first, ratio) << ratio << mark.second.second << mark.second.first
                                                               << (mark.second.second.contains("key t") ? "t" : mark.second.first);
    }
}

// Each kind of mark as the user makes it, keys and drags, at scale 1 and 2:
// inside the region the overlay shows exactly the pixels that are then
// delivered, beyond it nothing is delivered, and the photograph alone is not.
void tst_RegionGrabber::marksAreShownAsDelivered()
{
    QFETCH(int, ratio);
    QFETCH(QString, script);
    QFETCH(QString, tool);
    QPixmap photo = photograph(QSize(640, 480) * ratio);
    photo.setDevicePixelRatio(ratio);
    const QRect region(40, 50, 300, 200);
    PhotographGrabber grabber(photo, region);
    QVERIFY(grabber.isVisible());
    Recorder recorder(&grabber);

    play(&grabber, "key " + tool + "; " + script);
    QVERIFY(!GrabberProbe::marks(grabber).isEmpty());
    QVERIFY(!GrabberProbe::typing(grabber));
    QVERIFY(recorder.log.isEmpty());
    QImage shown(grabber.size() * ratio, QImage::Format_RGB32);
    shown.setDevicePixelRatio(ratio);
    shown.fill(Qt::magenta);
    grabber.render(&shown, QPoint(), QRegion(), {});

    // Off again, by the key of the tool last on: the double-click is the region's.
    QFETCH(QString, off);
    play(&grabber, "key " + off + "; dclick 200,150");
    QCOMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), region);
    QImage delivered = recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect device(region.topLeft() * ratio, region.size() * ratio);
    QCOMPARE(delivered.size(), device.size());
    delivered.setDevicePixelRatio(1);
    const QImage clean = photo.toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(delivered != clean.copy(device));

    QRegion decorations;
    const QRegion logical = ring(region) + grips(region) + labelOf(grabber, region).box.adjusted(-2, -2, 2, 2)
                            + GrabberProbe::toolbar(grabber);
    for (const QRect &r : logical)
        decorations += QRect(r.topLeft() * ratio, r.size() * ratio).translated(-device.topLeft());
    QString where;
    QVERIFY2(samePixels(delivered, shown.copy(device), decorations, &where), qPrintable(where));
}

// The toolbar's buttons are the keys' mouse half; it is there only with a
// region, and whatever it covers is delivered as photographed.
void tst_RegionGrabber::toolbarChoosesAndStaysOutOfTheImage()
{
    const QPixmap photo = photograph(QSize(640, 480));
    PhotographGrabber grabber(photo, QRect());
    QVERIFY(grabber.isVisible());
    Recorder recorder(&grabber);
    QVERIFY(GrabberProbe::toolbar(grabber).isNull());

    play(&grabber, "press 100,100; drag 300,200");
    QVERIFY(GrabberProbe::toolbar(grabber).isNull()); // not while the region is drawn
    play(&grabber, "release 300,200");
    const QRect region(QPoint(100, 100), QPoint(300, 200));
    const QRect bar = GrabberProbe::toolbar(grabber);
    QVERIFY(!bar.isNull());
    QVERIFY(!bar.intersects(region));
    QVERIFY(grabber.rect().contains(bar));

    const auto click = [&](int item) {
        const QPoint at = OverlayToolbar::itemRect(bar, item).center();
        play(&grabber, QString("hover %1,%2; press %1,%2; release %1,%2").arg(at.x()).arg(at.y()));
    };
    click(OverlayToolbar::ArrowTool);
    QCOMPARE(GrabberProbe::tool(grabber), SelectionController::Tool::Arrow);
    click(OverlayToolbar::FirstColor + 3);
    click(OverlayToolbar::Width);
    QCOMPARE(GrabberProbe::toolbarState(grabber).color, 3);
    QCOMPARE(GrabberProbe::toolbarState(grabber).width, 5);
    QCOMPARE(GrabberProbe::region(grabber), region); // no click on the bar touched the region
    // The chosen tool's button is lit.
    const QImage image = renderOverlay(grabber);
    const QColor lit = QToolTip::palette().color(QPalette::Active, QPalette::Highlight);
    QCOMPARE(image.pixel(OverlayToolbar::itemRect(bar, OverlayToolbar::ArrowTool).topLeft()), lit.rgb());
    QVERIFY(image.pixel(OverlayToolbar::itemRect(bar, OverlayToolbar::PenTool).topLeft()) != lit.rgb());

    // A double-click on a button is two clicks of it: the tool goes off, nothing is delivered.
    const QPoint arrow = OverlayToolbar::itemRect(bar, OverlayToolbar::ArrowTool).center();
    play(&grabber, QString("dclick %1,%2").arg(arrow.x()).arg(arrow.y()));
    QVERIFY(recorder.log.isEmpty());
    QCOMPARE(GrabberProbe::tool(grabber), SelectionController::Tool::Arrow);
    click(OverlayToolbar::ArrowTool);
    QCOMPARE(GrabberProbe::tool(grabber), SelectionController::Tool::Select);

    // A region of the whole overlay has the bar inside it; what it delivers
    // is the photograph, bar or not.
    play(&grabber, "press 0,0; drag 639,479; release 639,479");
    QVERIFY(grabber.rect().contains(GrabberProbe::toolbar(grabber)));
    play(&grabber, "dclick 320,100");
    QCOMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QVERIFY(recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32)
            == photo.toImage().convertToFormat(QImage::Format_RGB32));
}

void tst_RegionGrabber::toolbarCommandsAreTheirKeys_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("key"); // a step of play(), or the slot the system-wide key calls
    QTest::addColumn<QString>("before");
    const QString marked = "key x; press 100,120; drag 230,200; release 230,200; key x";
    const QString typing = "key t; press 80,100; release 80,100; type Hi";
    QTest::newRow("upload") << int(OverlayToolbar::Upload) << "returnPressed" << marked;
    QTest::newRow("upload while typing ends the text") << int(OverlayToolbar::Upload) << "returnPressed" << typing;
    QTest::newRow("cancel") << int(OverlayToolbar::Cancel) << "escapePressed" << marked;
    QTest::newRow("cancel while typing drops the text") << int(OverlayToolbar::Cancel) << "escapePressed" << typing;
    QTest::newRow("copy") << int(OverlayToolbar::Copy) << "key Ctrl+C" << marked;
    QTest::newRow("save while typing") << int(OverlayToolbar::Save) << "key Ctrl+S" << typing;
    QTest::newRow("undo") << int(OverlayToolbar::Undo) << "key Ctrl+Z" << marked;
    QTest::newRow("undo while typing") << int(OverlayToolbar::Undo) << "key Ctrl+Z" << typing;
    QTest::newRow("redo") << int(OverlayToolbar::Redo) << "key Ctrl+Shift+Z" << marked + "; key Ctrl+Z";
    QTest::newRow("redo with nothing undone") << int(OverlayToolbar::Redo) << "key Ctrl+Shift+Z" << marked;
}

// A click on a command's button and its key, each on a grabber of its own
// from the same start: the same signals with the same pictures, and the
// same marks left.
void tst_RegionGrabber::toolbarCommandsAreTheirKeys()
{
    QFETCH(int, button);
    QFETCH(QString, key);
    QFETCH(QString, before);
    const QPixmap photo = photograph(QSize(640, 480));
    const QRect region(40, 50, 300, 200);
    struct Outcome
    {
        QStringList log;
        QVector<QRect> regions;
        QVector<QImage> pictures;
        int marks = 0;
        bool typing = false;
        bool barShown = false;
    };
    const auto run = [&](bool click) {
        Outcome outcome;
        PhotographGrabber grabber(photo, region);
        Recorder recorder(&grabber);
        play(&grabber, before);
        const QRect bar = GrabberProbe::toolbar(grabber);
        outcome.barShown = !bar.isNull();
        if (!outcome.barShown)
            return outcome;
        if (click) {
            const QPoint at = OverlayToolbar::itemRect(bar, button).center();
            play(&grabber, QString("hover %1,%2; press %1,%2; release %1,%2").arg(at.x()).arg(at.y()));
        } else if (key.startsWith("key ")) {
            play(&grabber, key);
        } else {
            QMetaObject::invokeMethod(&grabber, key.toLatin1());
        }
        outcome.log = recorder.log;
        outcome.regions = recorder.regions;
        for (const QPixmap &pixmap : qAsConst(recorder.pixmaps))
            outcome.pictures << pixmap.toImage();
        outcome.pictures << recorder.images;
        outcome.marks = GrabberProbe::marks(grabber).size();
        outcome.typing = GrabberProbe::typing(grabber);
        return outcome;
    };
    const Outcome byKey = run(false);
    const Outcome byButton = run(true);
    QVERIFY(byKey.barShown && byButton.barShown);
    QCOMPARE(byButton.log, byKey.log);
    QCOMPARE(byButton.regions, byKey.regions);
    QCOMPARE(byButton.marks, byKey.marks);
    QCOMPARE(byButton.typing, byKey.typing);
    QCOMPARE(byButton.pictures.size(), byKey.pictures.size());
    for (int i = 0; i < byKey.pictures.size(); ++i)
        QVERIFY(byButton.pictures.at(i) == byKey.pictures.at(i));
}

void tst_RegionGrabber::toolbarButtonsNameThemselvesAndTheirKeys_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("tip");
    QTest::newRow("box") << int(OverlayToolbar::RectangleTool) << "Box (R)";
    QTest::newRow("arrow") << int(OverlayToolbar::ArrowTool) << "Arrow (A)";
    QTest::newRow("pen") << int(OverlayToolbar::PenTool) << "Pen (P)";
    QTest::newRow("highlighter") << int(OverlayToolbar::HighlighterTool) << "Highlighter (H)";
    QTest::newRow("text") << int(OverlayToolbar::TextTool) << "Text (T)";
    QTest::newRow("redact") << int(OverlayToolbar::RedactTool) << "Redact (X)";
    QTest::newRow("first colour") << int(OverlayToolbar::FirstColor) << "Colour 1 (1)";
    QTest::newRow("last colour") << int(OverlayToolbar::FirstColor + 5) << "Colour 6 (6)";
    QTest::newRow("width") << int(OverlayToolbar::Width) << "Stroke width (] thicker, [ thinner)";
    QTest::newRow("undo") << int(OverlayToolbar::Undo) << "Undo (Ctrl+Z)";
    QTest::newRow("redo") << int(OverlayToolbar::Redo) << "Redo (Ctrl+Shift+Z)";
    QTest::newRow("copy") << int(OverlayToolbar::Copy) << "Copy to the clipboard (Ctrl+C)";
    QTest::newRow("save") << int(OverlayToolbar::Save) << "Save to a file (Ctrl+S)";
    QTest::newRow("upload") << int(OverlayToolbar::Upload) << "Upload (Return)";
    QTest::newRow("cancel") << int(OverlayToolbar::Cancel) << "Cancel (Escape)";
}

// The toolkit's tooltip over each button; none between buttons.
void tst_RegionGrabber::toolbarButtonsNameThemselvesAndTheirKeys()
{
    QFETCH(int, button);
    QFETCH(QString, tip);
    PhotographGrabber grabber(photograph(QSize(640, 480)), QRect(40, 50, 300, 200));
    QVERIFY(grabber.isVisible());
    const QRect bar = GrabberProbe::toolbar(grabber);
    QVERIFY(!bar.isNull());
    const auto ask = [&](const QPoint &at) {
        QHelpEvent help(QEvent::ToolTip, at, grabber.mapToGlobal(at));
        QApplication::sendEvent(&grabber, &help);
    };
    ask(OverlayToolbar::itemRect(bar, button).center());
    QTRY_COMPARE(QToolTip::text(), tip);
    ask(OverlayToolbar::itemRect(bar, OverlayToolbar::FirstColor).topLeft() - QPoint(3, 0));
    QTRY_VERIFY(QToolTip::text().isEmpty());
}

// Shift held during a drag, or pressed while the pointer rests: the overlay
// shows the magnifier beside the pointer with the pixel under it; let go,
// it is gone. What is delivered is the photograph all the same.
void tst_RegionGrabber::loupeFollowsShiftAndStaysOutOfTheImage()
{
    const QPixmap photo = photograph(QSize(640, 480));
    PhotographGrabber grabber(photo, QRect());
    QVERIFY(grabber.isVisible());
    Recorder recorder(&grabber);
    const auto move = [&](const QPoint &at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
        QMouseEvent e(QEvent::MouseMove, at, grabber.mapToGlobal(at), Qt::NoButton, buttons, modifiers);
        QCoreApplication::sendEvent(&grabber, &e);
    };
    const int label = QFontMetrics(QToolTip::font()).height() + 4;
    const auto middleOf = [](const QRect &box) {
        return box.topLeft() + QPoint(1, 1) + QPoint(Loupe::Span / 2, Loupe::Span / 2) * Loupe::Zoom + QPoint(4, 4);
    };
    const QImage photographed = photo.toImage().convertToFormat(QImage::Format_RGB32);

    play(&grabber, "press 100,100");
    move(QPoint(200, 150), Qt::LeftButton, Qt::ShiftModifier);
    QRect box = Loupe::place(QPoint(200, 150), grabber.size(), label);
    QImage shown = renderOverlay(grabber);
    QCOMPARE(shown.pixel(middleOf(box)), photographed.pixel(200, 150));
    QCOMPARE(shown.pixel(middleOf(box) + QPoint(Loupe::Zoom, 0)), photographed.pixel(201, 150));
    // The region being drawn is its own, under the pointer.
    move(QPoint(300, 220), Qt::LeftButton, Qt::NoModifier);
    shown = renderOverlay(grabber);
    QVERIFY(shown.pixel(middleOf(box)) != photographed.pixel(200, 150));
    play(&grabber, "release 300,220");
    QCOMPARE(GrabberProbe::region(grabber), QRect(QPoint(100, 100), QPoint(300, 220)));

    // Resting near the corner, Shift pressed and let go.
    QCursor::setPos(grabber.mapToGlobal(QPoint(600, 450)));
    QTRY_COMPARE(grabber.mapFromGlobal(QCursor::pos()), QPoint(600, 450));
    QTest::keyPress(&grabber, Qt::Key_Shift);
    box = Loupe::place(QPoint(600, 450), grabber.size(), label);
    QVERIFY(box.right() < 600 && box.bottom() < 450);
    shown = renderOverlay(grabber);
    QCOMPARE(shown.pixel(middleOf(box)), photographed.pixel(600, 450));
    QTest::keyRelease(&grabber, Qt::Key_Shift);
    shown = renderOverlay(grabber);
    QVERIFY(shown.pixel(middleOf(box)) != photographed.pixel(600, 450));

    QTest::keyPress(&grabber, Qt::Key_Shift);
    QVERIFY(QMetaObject::invokeMethod(&grabber, "finish_region"));
    QCOMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QVERIFY(recorder.pixmaps.first().toImage().convertToFormat(QImage::Format_RGB32)
            == photographed.copy(QRect(QPoint(100, 100), QPoint(300, 220))));
}

void tst_RegionGrabber::scheduledRepaintsAddUpToAWholeOne_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QString>("script");
    const QRect box(200, 150, 160, 100);
    const QVector<QPair<const char *, QPair<QRect, QString>>> scripts{
        {"a new region drawn", {QRect(), "press 100,100; drag 180,160; drag 260,230; drag 330,300; release 330,300"}},
        {"moved", {box, "press 250,200; drag 262,207; drag 300,260; drag 420,330; release 420,330"}},
        {"moved to the edge", {box, "press 250,200; drag 20,20; drag -40,-30; release -40,-30"}},
        {"resized past the opposite corner",
         {box, "hover 359,249; press 359,249; drag 300,220; drag 150,100; drag 120,60; release 120,60"}},
        {"shrunk below the grips while held",
         {box, "hover 359,249; press 359,249; drag 230,170; drag 215,160; release 215,160"}},
        {"label flips outside and back",
         {QRect(300, 40, 120, 60), "press 350,60; drag 350,25; drag 350,-10; drag 350,200; release 350,200"}},
        {"help box hides and returns", {box, "hover 5,5; hover 400,400; hover 6,6"}},
        {"cleared by a right click", {box, "rpress 250,200; rrelease 250,200"}},
        {"cleared by a press outside", {box, "press 500,400; release 500,400"}},
        {"uncovered", {box, "cover 150,100; hover 400,400; cover 5,5"}},
        {"uncovered while held", {box, "press 250,200; drag 300,260; cover 280,220; drag 320,270; release 320,270"}},
        {"a pen stroke", {box, "key p; press 250,200; drag 262,207; drag 300,260; drag 200,330; drag 420,100; release 420,100"}},
        {"a highlighter stroke turning back",
         {box, "key h; key ]; press 150,200; drag 300,200; drag 160,205; release 160,205"}},
        {"an arrow swung round", {box, "key a; press 250,200; drag 400,300; drag 100,50; drag 260,420; release 260,420"}},
        {"an outline grown and shrunk", {box, "key r; press 100,100; drag 400,300; drag 120,110; release 120,110"}},
        {"a text typed and taken back", {box, "key t; press 120,300; release 120,300; type Hello; key Backspace; "
                                              "key Return"}},
        {"a mark undone and redone, a colour and a tool chosen",
         {box, "key r; press 100,100; drag 400,300; release 400,300; key Ctrl+Z; key 4; key Ctrl+Shift+Z; key x"}},
    };
    // A photograph smaller than the screen is shown through the toolkit's
    // backing store; one of the whole screen, as captures take, through the
    // frames made during the wait where the platform has them.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    for (const auto &each : scripts) {
        QTest::newRow(each.first) << QSize(640, 480) << each.second.first << each.second.second;
        QTest::addRow("%s, whole screen", each.first) << screen << each.second.first << each.second.second;
    }
}

// On the display: after each mouse event only what the overlay scheduled is
// repainted and sent to the display server, and after a window over it
// closes only what the server asks for; what the window then shows must be
// what one whole repaint of the final state draws.
void tst_RegionGrabber::scheduledRepaintsAddUpToAWholeOne()
{
    QFETCH(QSize, size);
    QFETCH(QRect, start);
    QFETCH(QString, script);
    PhotographGrabber grabber(photograph(size), start);
    QVERIFY(grabber.isVisible());
    QTest::qWait(50);
    play(&grabber, script, true);
    const QImage shown =
        QGuiApplication::primaryScreen()->grabWindow(grabber.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = grabber.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), whole.size());
    QString where;
    QVERIFY2(samePixels(shown, whole, QRegion(), &where), qPrintable(where));
}

void tst_RegionGrabber::deliveredRegionOutlivesOverlayAndPhotograph_data()
{
    QTest::addColumn<QRect>("region");
    QTest::newRow("inside, odd offsets") << QRect(37, 11, 101, 53);
    QTest::newRow("the whole photograph") << QRect(0, 0, 320, 240);
    QTest::newRow("to the last column and row") << QRect(290, 211, 30, 29);
}

// What Return hands out is uploaded after the overlay is gone; it must hold
// exactly the selected pixels on its own, with nothing else keeping the
// photograph alive.
void tst_RegionGrabber::deliveredRegionOutlivesOverlayAndPhotograph()
{
    QFETCH(QRect, region);
    const QImage expected = photograph(QSize(320, 240)).toImage().copy(region);
    QPixmap delivered;
    {
        auto grabber = std::make_unique<PhotographGrabber>(photograph(QSize(320, 240)), region);
        Recorder recorder(grabber.get());
        play(grabber.get(), QString("dclick %1,%2").arg(region.center().x()).arg(region.center().y()));
        QCOMPARE(recorder.pixmaps.size(), 1);
        delivered = recorder.pixmaps.first();
    }
    const QImage image = delivered.toImage();
    QCOMPARE(image.size(), region.size());
    QVERIFY(image.convertToFormat(QImage::Format_RGB32) == expected.convertToFormat(QImage::Format_RGB32));
    // Writing to the delivered image leaves the next copy of it as it was.
    QImage written = image;
    written.fill(Qt::black);
    QVERIFY(delivered.toImage().convertToFormat(QImage::Format_RGB32) == expected.convertToFormat(QImage::Format_RGB32));
}

QTEST_MAIN(tst_RegionGrabber)
#include "tst_regiongrabber.moc"

void tst_RegionGrabber::pictureSettlesWhenStill_data()
{
    QTest::addColumn<QRect>("start");
    // Steps as play() takes them, and: "still" waits for the next settle,
    // "quiet" lets several quiet times pass, "return" and "cancel" end the capture.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("log");
    const QRect box(100, 100, 200, 100);
    const QStringList delivered{"settled", "updated", "grabbed"};
    QTest::newRow("the offered region") << box << "still; return; quiet" << delivered;
    QTest::newRow("not while the button is held") << QRect() << "press 100,100; drag 300,200; quiet; release 300,200; still; return; quiet"
                                                  << delivered;
    QTest::newRow("a move after it is told")
        << box << "still; press 150,150; drag 170,160; release 170,160; still; return; quiet"
        << QStringList{"settled", "changed", "settled", "updated", "grabbed"};
    QTest::newRow("a mark after it is told")
        << box << "still; key X; press 110,110; drag 150,150; release 150,150; key X; still; return; quiet"
        << QStringList{"settled", "changed", "settled", "updated", "grabbed"};
    QTest::newRow("a press that changes nothing keeps it") << box << "still; dclick 150,150; quiet" << delivered;
    QTest::newRow("a cancel") << box << "still; cancel; quiet" << QStringList{"settled", "updated", "grabbed"};
    QTest::newRow("no region never settles") << QRect() << "quiet; cancel; quiet" << QStringList{"updated", "grabbed"};
}

// Once the region and the marks have held still for the quiet time with no
// button held, the picture Return would deliver is told, and the first change
// after it is told too, so that whatever was made of it is dropped. After the
// answer nothing more.
void tst_RegionGrabber::pictureSettlesWhenStill()
{
    QFETCH(QRect, start);
    QFETCH(QString, script);
    QFETCH(QStringList, log);
    const int ratio = 2;
    QPixmap photo = photograph(QSize(640, 480));
    photo.setDevicePixelRatio(ratio);
    PhotographGrabber grabber(photo, start);
    QVERIFY(grabber.isVisible());
    Recorder recorder(&grabber);
    QVector<QImage> settled;
    connect(&grabber, &RegionGrabber::pictureSettled, &recorder, [&](const QImage &image) {
        recorder.log << "settled";
        settled << image;
    });
    connect(&grabber, &RegionGrabber::pictureChanged, &recorder, [&] { recorder.log << "changed"; });

    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
        const QString verb = step.simplified();
        if (verb == "still") {
            const int before = settled.size();
            QTRY_VERIFY_WITH_TIMEOUT(settled.size() > before, 5000);
        } else if (verb == "quiet") {
            QTest::qWait(4 * GrabberProbe::settleQuietMs());
        } else if (verb == "return") {
            QVERIFY(QMetaObject::invokeMethod(&grabber, "finish_region"));
        } else if (verb == "cancel") {
            QVERIFY(QMetaObject::invokeMethod(&grabber, "cancel_region"));
        } else {
            play(&grabber, verb);
        }
    }
    QCOMPARE(recorder.log, log);
    // What was told last is exactly what Return handed out.
    if (!recorder.pixmaps.isEmpty() && !recorder.pixmaps.last().isNull()) {
        const QImage handed = recorder.pixmaps.last().toImage();
        QCOMPARE(settled.last().size(), handed.size());
        QCOMPARE(settled.last(), handed);
    }
}
