// The selection's input rules without a window: scripts of pointer events
// played at the controller, with nothing painted in between.
#include "capture/selectioncontroller.h"

#include <QtTest>

Q_DECLARE_METATYPE(Qt::CursorShape)

class tst_SelectionController : public QObject
{
    Q_OBJECT
private slots:
    void script_data();
    void script();
    void helpBoxHidesUnderThePointer_data();
    void helpBoxHidesUnderThePointer();
    void fitTo_data();
    void fitTo();
    void keys_data();
    void keys();
    void redaction_data();
    void redaction();
};

// Plays "verb x,y; ..." at the controller. Verbs: hover (a move without a
// button), press / drag / release (left button), rpress / rrelease (right).
// "drag" is a move like "hover": what the pointer does is the controller's to
// know from the presses and releases before it.
static void play(SelectionController &c, const QString &script)
{
    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList words = step.simplified().split(' ');
        const QStringList xy = words.value(1).split(',');
        const QPoint p(xy.value(0).toInt(), xy.value(1).toInt());
        const QString verb = words.value(0);
        if (verb == "hover" || verb == "drag")
            c.apply({PointerEvent::Move, p, Qt::NoButton});
        else if (verb == "press")
            c.apply({PointerEvent::Press, p, Qt::LeftButton});
        else if (verb == "release")
            c.apply({PointerEvent::Release, p, Qt::LeftButton});
        else if (verb == "rpress")
            c.apply({PointerEvent::Press, p, Qt::RightButton});
        else if (verb == "rrelease")
            c.apply({PointerEvent::Release, p, Qt::RightButton});
        else
            QFAIL(qPrintable("unknown step: " + step));
    }
}

// A 640 x 480 overlay; a 100 x 50 box whose right grip is (190..199, 120..129).
static const QSize kOverlay(640, 480);
static const QRect kBox(QPoint(100, 100), QPoint(199, 149));

void tst_SelectionController::script_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<Qt::CursorShape>("cursor");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("grips");

    const QRect none;
    QTest::newRow("nothing yet") << none << "" << none << Qt::CrossCursor << false << true;
    QTest::newRow("draw") << none << "press 300,300; drag 450,350; release 450,350"
                          << QRect(QPoint(300, 300), QPoint(450, 350)) << Qt::OpenHandCursor << false << true;
    QTest::newRow("draw past the bottom-right edge") << none << "press 600,400; drag 900,900"
                                                     << QRect(QPoint(600, 400), QPoint(639, 479))
                                                     << Qt::CrossCursor << true << true;
    QTest::newRow("press beyond the overlay is clamped") << none << "press -30,-40; drag 20,30; release 20,30"
                                                         << QRect(QPoint(0, 0), QPoint(20, 30))
                                                         << Qt::OpenHandCursor << false << true;
    QTest::newRow("click without motion clears") << kBox << "press 400,400; release 400,400" << none
                                                 << Qt::CrossCursor << false << true;
    QTest::newRow("move stops at the edge without shrinking")
        << kBox << "hover 150,135; press 150,135; drag 5000,-5000" << QRect(540, 0, 100, 50)
        << Qt::ClosedHandCursor << true << true;
    QTest::newRow("resize right past the left edge turns over")
        << kBox << "hover 195,125; press 195,125; drag 45,125" << QRect(QPoint(49, 100), QPoint(100, 149))
        << Qt::ClosedHandCursor << true << true;
    QTest::newRow("right press ends a drag for good")
        << kBox << "hover 150,135; press 150,135; drag 160,140; rpress 160,140; drag 200,160; release 200,160"
        << none << Qt::CrossCursor << false << true;

    // The grips are where the region is now, with nothing painted since it
    // changed: a hover finds them at once.
    QTest::newRow("grips follow a resize") << kBox
                                           << "hover 195,125; press 195,125; drag 245,125; release 245,125; "
                                              "hover 245,125"
                                           << QRect(QPoint(100, 100), QPoint(249, 149)) << Qt::SizeHorCursor
                                           << false << true;
    QTest::newRow("grips follow a move") << kBox
                                         << "hover 150,135; press 150,135; drag 250,235; release 250,235; "
                                            "hover 295,245"
                                         << kBox.translated(100, 100) << Qt::SizeFDiagCursor << false << true;
    QTest::newRow("no grip where the region was") << kBox
                                                  << "hover 150,135; press 150,135; drag 250,235; "
                                                     "release 250,235; hover 195,125"
                                                  << kBox.translated(100, 100) << Qt::CrossCursor << false
                                                  << true;
    QTest::newRow("grips of a drawn region") << none << "press 300,300; drag 400,380; release 400,380; hover 305,340"
                                             << QRect(QPoint(300, 300), QPoint(400, 380)) << Qt::SizeHorCursor
                                             << false << true;
    QTest::newRow("corner before edge where they overlap") << QRect(500, 400, 12, 12) << "hover 505,405"
                                                           << QRect(500, 400, 12, 12) << Qt::SizeFDiagCursor
                                                           << false << true;
    // The grip found by the last hover stays the active one through a press
    // outside the region: the new region's release keeps the grip's cursor.
    QTest::newRow("grip outside a tiny region draws anew")
        << QRect(500, 400, 5, 5) << "hover 497,402; press 497,402; drag 520,430; release 520,430"
        << QRect(QPoint(497, 402), QPoint(520, 430)) << Qt::SizeBDiagCursor << false << true;

    // Grips hide while a region of 20 pixels or less either way is dragged.
    QTest::newRow("small region dragged") << QRect(100, 100, 20, 60) << "hover 110,115; press 110,115; drag 115,120"
                                          << QRect(105, 105, 20, 60) << Qt::ClosedHandCursor << true << false;
    QTest::newRow("small region released") << QRect(100, 100, 20, 60)
                                           << "hover 110,115; press 110,115; drag 115,120; release 115,120"
                                           << QRect(105, 105, 20, 60) << Qt::OpenHandCursor << false << true;
    QTest::newRow("21x21 dragged") << QRect(100, 100, 21, 21) << "hover 110,110; press 110,110; drag 111,111"
                                   << QRect(101, 101, 21, 21) << Qt::ClosedHandCursor << true << true;
    QTest::newRow("drawn small") << none << "press 300,300; drag 310,350" << QRect(QPoint(300, 300), QPoint(310, 350))
                                 << Qt::CrossCursor << true << false;
}

void tst_SelectionController::script()
{
    QFETCH(QRect, start);
    QFETCH(QString, script);
    QFETCH(QRect, region);
    QFETCH(Qt::CursorShape, cursor);
    QFETCH(bool, held);
    QFETCH(bool, grips);

    SelectionController c(start);
    c.fitTo(kOverlay);
    play(c, script);
    QCOMPARE(c.region(), region);
    QCOMPARE(c.cursor(), cursor);
    QCOMPARE(c.buttonHeld(), held);
    QCOMPARE(c.gripsShown(), grips);
    QCOMPARE(c.hasRegion(), !region.isNull());
    QCOMPARE(c.tool(), SelectionController::Tool::Select);
}

void tst_SelectionController::helpBoxHidesUnderThePointer_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("help");
    QTest::newRow("shown at first") << "" << true;
    QTest::newRow("hover over it") << "hover 5,5" << false;
    QTest::newRow("on its last pixel") << "hover 199,39" << false;
    QTest::newRow("just past it") << "hover 5,5; hover 200,40" << true;
    QTest::newRow("a press on it") << "press 10,10" << false;
    QTest::newRow("drawing out of it") << "press 10,10; drag 300,300" << true;
    // A release tells nothing of where the pointer went.
    QTest::newRow("released out of it") << "hover 5,5; release 300,300" << false;
}

void tst_SelectionController::helpBoxHidesUnderThePointer()
{
    QFETCH(QString, script);
    QFETCH(bool, help);
    SelectionController c(kBox);
    c.fitTo(kOverlay);
    c.setHelpBox(QRect(0, 0, 200, 40));
    play(c, script);
    QCOMPARE(c.helpVisible(), help);
    QCOMPARE(c.helpBox(), QRect(0, 0, 200, 40));
}

void tst_SelectionController::fitTo_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QRect>("fitted");
    QTest::newRow("inside is kept") << QRect(10, 20, 30, 40) << QRect(10, 20, 30, 40);
    QTest::newRow("partly off is cut") << QRect(600, 400, 400, 300) << QRect(QPoint(600, 400), QPoint(639, 479));
    QTest::newRow("2 px left is kept") << QRect(638, 10, 50, 50) << QRect(QPoint(638, 10), QPoint(639, 59));
    QTest::newRow("1 px left is dropped") << QRect(639, 10, 50, 50) << QRect();
    QTest::newRow("wholly off is dropped") << QRect(-100, -100, 50, 50) << QRect();
    QTest::newRow("none stays none") << QRect() << QRect();
}

// A region remembered from a larger screen meets a smaller one.
void tst_SelectionController::fitTo()
{
    QFETCH(QRect, start);
    QFETCH(QRect, fitted);
    SelectionController c(start);
    c.fitTo(kOverlay);
    QCOMPARE(c.region(), fitted);
    // Drawing then stops at the new overlay's edge.
    play(c, "press 5,470; drag 700,700");
    QCOMPARE(c.region(), QRect(QPoint(5, 470), QPoint(639, 479)));
}


// Keys as "[ctrl+][shift+][kp+]name; ..." with the names left, right, up,
// down and any other Qt key name; each is one press handed to the controller.
static QVector<bool> pressKeys(SelectionController &c, const QString &keys)
{
    QVector<bool> taken;
    for (const QString &step : keys.split(';', Qt::SkipEmptyParts)) {
        Qt::KeyboardModifiers modifiers;
        QString name = step.trimmed();
        const QVector<QPair<QString, Qt::KeyboardModifier>> prefixes = {
            {"ctrl+", Qt::ControlModifier}, {"shift+", Qt::ShiftModifier},
            {"alt+", Qt::AltModifier}, {"kp+", Qt::KeypadModifier}};
        for (const auto &prefix : prefixes) {
            if (name.startsWith(prefix.first)) {
                modifiers |= prefix.second;
                name = name.mid(prefix.first.size());
            }
        }
        const QKeySequence sequence(name);
        taken.append(c.applyKey(sequence.isEmpty() ? 0 : sequence[0], modifiers));
    }
    return taken;
}

void tst_SelectionController::keys_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<bool>("taken");

    const QRect none;
    QTest::newRow("left moves by one") << kBox << "" << "Left" << kBox.translated(-1, 0) << true;
    QTest::newRow("each arrow once comes back") << kBox << "" << "Left; Up; Right; Down" << kBox << true;
    QTest::newRow("shift moves by ten") << kBox << "" << "shift+Down; shift+Right"
                                        << kBox.translated(10, 10) << true;
    QTest::newRow("keypad arrows are arrows") << kBox << "" << "kp+Up" << kBox.translated(0, -1) << true;
    QTest::newRow("move stops at the edge without shrinking")
        << QRect(0, 5, 100, 50) << "" << "Left; shift+Up" << QRect(0, 0, 100, 50) << true;
    QTest::newRow("move stops at the far edge") << QRect(535, 425, 100, 50) << "" << "shift+Right; shift+Down"
                                                << QRect(540, 430, 100, 50) << true;
    QTest::newRow("ctrl grows the bottom-right corner")
        << kBox << "" << "ctrl+Right; ctrl+shift+Down" << QRect(100, 100, 101, 60) << true;
    QTest::newRow("ctrl shrinks it") << kBox << "" << "ctrl+Left; ctrl+shift+Up" << QRect(100, 100, 99, 40)
                                     << true;
    QTest::newRow("ctrl stops at one pixel, never turning over")
        << QRect(100, 100, 5, 5) << "" << "ctrl+shift+Left; ctrl+shift+Up" << QRect(100, 100, 1, 1) << true;
    QTest::newRow("ctrl stops at the overlay's edge")
        << QRect(600, 400, 35, 75) << "" << "ctrl+shift+Right; ctrl+shift+Down" << QRect(600, 400, 40, 80)
        << true;
    QTest::newRow("no region, nothing to move") << none << "" << "Left" << none << false;
    QTest::newRow("not while a drag holds the region")
        << kBox << "hover 150,135; press 150,135" << "Left" << kBox << false;
    QTest::newRow("alt is not ours") << kBox << "" << "alt+Left" << kBox << false;
    QTest::newRow("other keys are not ours") << kBox << "" << "Home" << kBox << false;
}

void tst_SelectionController::keys()
{
    QFETCH(QRect, start);
    QFETCH(QString, before);
    QFETCH(QString, keys);
    QFETCH(QRect, region);
    QFETCH(bool, taken);

    SelectionController c(start);
    c.fitTo(kOverlay);
    play(c, before);
    const QVector<bool> answers = pressKeys(c, keys);
    QCOMPARE(c.region(), region);
    for (bool answer : answers)
        QCOMPARE(answer, taken);
}

// Scripts of keys and pointer steps, "key:<keys>" steps mixed with the
// pointer's; what is checked is the tool, the marks' boxes and the region.
void tst_SelectionController::redaction_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("toolOn");
    QTest::addColumn<QVector<QRect>>("boxes");
    QTest::addColumn<QRect>("region");

    using Boxes = QVector<QRect>;
    const QRect a(QPoint(300, 300), QPoint(350, 320));
    const QRect b(QPoint(10, 10), QPoint(20, 20));
    QTest::newRow("no tool, no marks") << "" << false << Boxes{} << kBox;
    QTest::newRow("x then a drag draws a box, the region stays")
        << "key:x| press 300,300; drag 350,320; release 350,320" << true << Boxes{a} << kBox;
    QTest::newRow("a drag from inside the region draws, not moves")
        << "key:x| press 150,120; drag 160,130; release 160,130" << true
        << Boxes{QRect(QPoint(150, 120), QPoint(160, 130))} << kBox;
    QTest::newRow("drawn the other way round") << "key:x| press 350,320; drag 300,300; release 300,300" << true
                                               << Boxes{a} << kBox;
    QTest::newRow("clamped to the overlay") << "key:x| press 600,400; drag 900,900; release 900,900" << true
                                            << Boxes{QRect(QPoint(600, 400), QPoint(639, 479))} << kBox;
    QTest::newRow("a click draws nothing") << "key:x| press 300,300; release 300,300" << true << Boxes{}
                                           << kBox;
    QTest::newRow("shown while it is drawn") << "key:x| press 300,300; drag 350,320" << true << Boxes{a}
                                             << kBox;
    QTest::newRow("x again turns it off; the mouse selects again")
        << "key:x| press 300,300; drag 350,320; release 350,320| key:x| press 10,10; drag 20,20; release 20,20"
        << false << Boxes{a} << b;
    QTest::newRow("right click turns it off and keeps the region and the marks")
        << "key:x| press 300,300; drag 350,320; release 350,320; rpress 5,5; rrelease 5,5" << false
        << Boxes{a} << kBox;
    QTest::newRow("right press drops the box being drawn")
        << "key:x| press 300,300; drag 350,320; rpress 350,320; drag 400,400; release 400,400" << false
        << Boxes{} << kBox;
    QTest::newRow("undo, redo") << "key:x| press 300,300; drag 350,320; release 350,320; press 10,10; "
                                   "drag 20,20; release 20,20| key:ctrl+z; ctrl+z; ctrl+shift+z"
                                << true << Boxes{a} << kBox;
    QTest::newRow("a new mark drops what was undone")
        << "key:x| press 300,300; drag 350,320; release 350,320| key:ctrl+z| press 10,10; drag 20,20; "
           "release 20,20| key:ctrl+shift+z"
        << true << Boxes{b} << kBox;
    QTest::newRow("undo with nothing made") << "key:ctrl+z; ctrl+shift+z" << false << Boxes{} << kBox;
    QTest::newRow("arrows still move the region with the tool on") << "key:x; Left" << true << Boxes{}
                                                                   << kBox.translated(-1, 0);
}

void tst_SelectionController::redaction()
{
    QFETCH(QString, script);
    QFETCH(bool, toolOn);
    QFETCH(QVector<QRect>, boxes);
    QFETCH(QRect, region);

    SelectionController c(kBox);
    c.fitTo(kOverlay);
    for (const QString &part : script.split('|', Qt::SkipEmptyParts)) {
        if (part.trimmed().startsWith("key:"))
            pressKeys(c, part.trimmed().mid(4));
        else
            play(c, part);
    }
    QCOMPARE(c.tool() == SelectionController::Tool::Redact, toolOn);
    QVector<QRect> drawn;
    for (const Mark &mark : c.marks()) {
        QCOMPARE(mark.kind, Mark::Redact);
        QCOMPARE(mark.color, QColor(Qt::black));
        drawn.append(mark.box);
    }
    QCOMPARE(drawn, boxes);
    QCOMPARE(c.region(), region);
}

QTEST_APPLESS_MAIN(tst_SelectionController)
#include "tst_selectioncontroller.moc"
