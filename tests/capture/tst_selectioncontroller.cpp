// The selection's input rules without a window: scripts of pointer events
// played at the controller, with nothing painted in between.
#include "capture/selectioncontroller.h"

#include <QtTest>

// Plays scripts of pointer steps and key presses at a SelectionController and compares the state
// it ends in with the row's expected values. Each test builds a fresh controller, fits it to a 640
// x 480 overlay, hands over what the test needs (help box, toolbar, windows) and only then plays
// the script, because positions are clamped to that overlay. The static helpers turn text into
// calls: play() makes pointer events, pressKeys() makes key presses, and playMixed() splits a
// script between the two and types text. No state passes from one row to the next.
Q_DECLARE_METATYPE(Qt::CursorShape)
Q_DECLARE_METATYPE(SelectionController::Tool)

class tst_SelectionController : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the slot with the _data suffix first and then its namesake once per row, so a
    // pair has to be renamed together or the test finds no columns to fetch.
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
    void tools_data();
    void tools();
    void toolbar_data();
    void toolbar();
    void windows_data();
    void windows();
    void textStopsAtItsLimit_data();
    void textStopsAtItsLimit();
};

// Plays "verb x,y; ..." at the controller. Verbs: hover (a move without a
// button), press / drag / release (left button), rpress / rrelease (right).
// "drag" is a move like "hover": what the pointer does is the controller's to
// know from the presses and releases before it.
static void play(SelectionController &c, const QString &script)
{
    // Steps run strictly in order, and the controller keeps its state between calls, so a script
    // can be played in several pieces on the same controller.
    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
        // Scripts joined from pieces often end in "; ", which leaves a part of one blank.
        // SkipEmptyParts keeps such a part, and without this check it would reach the unknown step
        // failure.
        if (step.trimmed().isEmpty())
            continue;
        const QStringList words = step.simplified().split(' ');
        // value() yields an empty string for a missing word, so a step without coordinates lands
        // at 0,0 instead of reading past the end of the list.
        const QStringList xy = words.value(1).split(',');
        const QPoint p(xy.value(0).toInt(), xy.value(1).toInt());
        // A misspelt verb fails the test, but QFAIL only returns from this function: the caller
        // goes on with its own comparisons afterwards.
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
// A QRect made from two points includes both corners: 100..199 is 100 wide and 100..149 is 50
// high. The expected regions below are written the same way wherever they use two points.
static const QRect kBox(QPoint(100, 100), QPoint(199, 149));

void tst_SelectionController::script_data()
{
    // The values streamed into each row follow the order of these columns, and Qt Test checks
    // their types only when the test runs.
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<Qt::CursorShape>("cursor");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("grips");

    // A default QRect is null, with width and height 0. It stands here both for no region at the
    // start and for none expected at the end.
    const QRect none;
    QTest::newRow("nothing yet") << none << "" << none << Qt::CrossCursor << false << true;
    // Both the press and the release pixel belong to the region, so this one is 151 x 51. The
    // pointer then rests inside it, hence the open hand.
    QTest::newRow("draw") << none << "press 300,300; drag 450,350; release 450,350"
                          << QRect(QPoint(300, 300), QPoint(450, 350)) << Qt::OpenHandCursor << false << true;
    // The last pixel of a 640 x 480 overlay is 639,479, which is where a drag to 900,900 has to
    // stop. The button is still down, so the cross of drawing stays.
    QTest::newRow("draw past the bottom-right edge") << none << "press 600,400; drag 900,900"
                                                     << QRect(QPoint(600, 400), QPoint(639, 479))
                                                     << Qt::CrossCursor << true << true;
    QTest::newRow("press beyond the overlay is clamped") << none << "press -30,-40; drag 20,30; release 20,30"
                                                         << QRect(QPoint(0, 0), QPoint(20, 30))
                                                         << Qt::OpenHandCursor << false << true;
    // The press at 400,400 is outside the box and starts a new selection. With no motion before
    // the release nothing replaces the old region, which is gone.
    QTest::newRow("click without motion clears") << kBox << "press 400,400; release 400,400" << none
                                                 << Qt::CrossCursor << false << true;
    // The box keeps its 100 x 50 and is pushed back as a whole: the largest x is 640 - 100 = 540
    // and the smallest y is 0.
    QTest::newRow("move stops at the edge without shrinking")
        << kBox << "hover 150,135; press 150,135; drag 5000,-5000" << QRect(540, 0, 100, 50)
        << Qt::ClosedHandCursor << true << true;
    // The press at 195 is 4 pixels short of the right edge at 199, and that distance is kept: a
    // pointer at 45 puts the edge at 49. It has then passed the fixed left edge at 100, so the
    // region spans 49..100.
    QTest::newRow("resize right past the left edge turns over")
        << kBox << "hover 195,125; press 195,125; drag 45,125" << QRect(QPoint(49, 100), QPoint(100, 149))
        << Qt::ClosedHandCursor << true << true;
    // After the right press the left button's later drag and release must not revive the region,
    // although the left button was never released before them.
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
    // The move of 100,100 puts the box at (200,200)-(299,249), so 295,245 falls in its
    // bottom-right corner grip.
    QTest::newRow("grips follow a move") << kBox
                                         << "hover 150,135; press 150,135; drag 250,235; release 250,235; "
                                            "hover 295,245"
                                         << kBox.translated(100, 100) << Qt::SizeFDiagCursor << false << true;
    // 195,125 was on the right grip before the move, but the moved box starts at 200,200. Grips
    // kept from the old place would show a resize cursor here.
    QTest::newRow("no grip where the region was") << kBox
                                                  << "hover 150,135; press 150,135; drag 250,235; "
                                                     "release 250,235; hover 195,125"
                                                  << kBox.translated(100, 100) << Qt::CrossCursor << false
                                                  << true;
    // The left grip covers the first 10 columns inside the region, 300..309, so 305 is on it.
    QTest::newRow("grips of a drawn region") << none << "press 300,300; drag 400,380; release 400,380; hover 305,340"
                                             << QRect(QPoint(300, 300), QPoint(400, 380)) << Qt::SizeHorCursor
                                             << false << true;
    // In a region of 12 x 12 the grips of 10 pixels overlap, and 505,405 lies in more than one.
    // The diagonal cursor shows that a corner wins over an edge.
    QTest::newRow("corner before edge where they overlap") << QRect(500, 400, 12, 12) << "hover 505,405"
                                                           << QRect(500, 400, 12, 12) << Qt::SizeFDiagCursor
                                                           << false << true;
    // The grip found by the last hover stays the active one through a press
    // outside the region: the new region's release keeps the grip's cursor.
    QTest::newRow("grip outside a tiny region draws anew")
        << QRect(500, 400, 5, 5) << "hover 497,402; press 497,402; drag 520,430; release 520,430"
        << QRect(QPoint(497, 402), QPoint(520, 430)) << Qt::SizeBDiagCursor << false << true;

    // The whole gesture from the first press: a region drawn in this capture
    // is the one the next press moves or resizes, not a start of another.
    const QString drawn = "press 300,300; drag 400,380; release 400,380; ";
    // This box is 101 x 81. The rows below derive their expected regions from it by the distance
    // between press and release.
    const QRect drawnBox(QPoint(300, 300), QPoint(400, 380));
    // The pointer goes from 350,340 to 380,300, so the region shifts by 30,-40 and keeps its size.
    QTest::newRow("drawn, then moved") << none << drawn + "hover 350,340; press 350,340; drag 380,300; release 380,300"
                                       << drawnBox.translated(30, -40) << Qt::OpenHandCursor << false << true;
    QTest::newRow("drawn, then held for a move") << none << drawn + "hover 350,340; press 350,340; drag 360,350"
                                                 << drawnBox.translated(10, 10) << Qt::ClosedHandCursor << true << true;
    // The right edge moves by 455 - 395 = 60, from 400 to 460. The pointer also rises by 40, which
    // an edge grip ignores, so top and bottom stay.
    QTest::newRow("drawn, then resized by its right grip")
        << none << drawn + "hover 395,340; press 395,340; drag 455,300; release 455,300; hover 350,340"
        << QRect(QPoint(300, 300), QPoint(460, 380)) << Qt::OpenHandCursor << false << true;
    // The corner moves by -50,-20, from 300,300 to 250,280, while the opposite corner stays at
    // 400,380.
    QTest::newRow("drawn, then resized by its top-left corner")
        << none << drawn + "hover 302,302; press 302,302; drag 252,282; release 252,282; hover 350,340"
        << QRect(QPoint(250, 280), QPoint(400, 380)) << Qt::OpenHandCursor << false << true;
    // The move by 20,10 gives (320,310)-(420,390). The second press is on that box's bottom-right
    // corner, and its drag of 20,10 takes the corner to 440,400; grips left at the old place would
    // give another result.
    QTest::newRow("drawn, moved, then resized")
        << none << drawn + "hover 350,340; press 350,340; drag 370,350; release 370,350; "
                           "hover 415,390; press 415,390; drag 435,400; release 435,400; hover 350,340"
        << QRect(QPoint(320, 310), QPoint(440, 400)) << Qt::OpenHandCursor << false << true;
    QTest::newRow("drawn, then a press outside draws anew")
        << none << drawn + "hover 500,450; press 500,450; drag 550,470; release 550,470"
        << QRect(QPoint(500, 450), QPoint(550, 470)) << Qt::OpenHandCursor << false << true;

    // Grips hide while a region of 20 pixels or less either way is dragged.
    QTest::newRow("small region dragged") << QRect(100, 100, 20, 60) << "hover 110,115; press 110,115; drag 115,120"
                                          << QRect(105, 105, 20, 60) << Qt::ClosedHandCursor << true << false;
    // The same drag as the row before, with the button up at the end: the grips come back although
    // the region is still only 20 wide.
    QTest::newRow("small region released") << QRect(100, 100, 20, 60)
                                           << "hover 110,115; press 110,115; drag 115,120; release 115,120"
                                           << QRect(105, 105, 20, 60) << Qt::OpenHandCursor << false << true;
    // One pixel above the limit in both directions, so the grips stay in sight during the drag.
    QTest::newRow("21x21 dragged") << QRect(100, 100, 21, 21) << "hover 110,110; press 110,110; drag 111,111"
                                   << QRect(101, 101, 21, 21) << Qt::ClosedHandCursor << true << true;
    // The limit counts for drawing as well as moving, and one narrow side is enough: this region
    // is 11 wide and 51 high.
    QTest::newRow("drawn small") << none << "press 300,300; drag 310,350" << QRect(QPoint(300, 300), QPoint(310, 350))
                                 << Qt::CrossCursor << true << false;
}

// The state is read straight after the last step, so a controller that updated its grips or cursor
// only on a paint would fail here.
void tst_SelectionController::script()
{
    QFETCH(QRect, start);
    QFETCH(QString, script);
    QFETCH(QRect, region);
    QFETCH(Qt::CursorShape, cursor);
    QFETCH(bool, held);
    QFETCH(bool, grips);

    SelectionController c(start);
    // The fit comes before the script because it sets the bounds that pointer positions are
    // clamped to.
    c.fitTo(kOverlay);
    play(c, script);
    QCOMPARE(c.region(), region);
    QCOMPARE(c.cursor(), cursor);
    QCOMPARE(c.buttonHeld(), held);
    QCOMPARE(c.gripsShown(), grips);
    // A missing region is reported as a null rectangle, and hasRegion() has to agree with region()
    // about it.
    QCOMPARE(c.hasRegion(), !region.isNull());
    QCOMPARE(c.tool(), SelectionController::Tool::Select);
}

// The box in these rows is 200 x 40 at the origin, so 199,39 is its last pixel and 200,40 the
// first one diagonally beyond it.
void tst_SelectionController::helpBoxHidesUnderThePointer_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("help");
    QTest::newRow("shown at first") << "" << true;
    QTest::newRow("hover over it") << "hover 5,5" << false;
    QTest::newRow("on its last pixel") << "hover 199,39" << false;
    QTest::newRow("just past it") << "hover 5,5; hover 200,40" << true;
    QTest::newRow("a press on it") << "press 10,10" << false;
    // A move counts with the button down too: the press hides the box and the drag away from it
    // brings it back.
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
    // Hiding changes only helpVisible(); the rectangle is kept, since it is needed to notice the
    // pointer leaving it.
    QCOMPARE(c.helpBox(), QRect(0, 0, 200, 40));
}

void tst_SelectionController::fitTo_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QRect>("fitted");
    QTest::newRow("inside is kept") << QRect(10, 20, 30, 40) << QRect(10, 20, 30, 40);
    // The part beyond the overlay is cut off and the region is not shifted back inside: 600..999
    // becomes 600..639.
    QTest::newRow("partly off is cut") << QRect(600, 400, 400, 300) << QRect(QPoint(600, 400), QPoint(639, 479));
    // Columns 638 and 639 are what is left of 50. Two pixels are the least that survives, as the
    // next row shows with one.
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
    // The press at 5,470 is outside each row's fitted region, so it starts a new one whether or
    // not the old one was dropped. The far corner is clamped to 639,479.
    QCOMPARE(c.region(), QRect(QPoint(5, 470), QPoint(639, 479)));
}


// Keys as "[ctrl+][shift+][kp+]name; ..." with the names left, right, up,
// down and any other Qt key name; each is one press handed to the controller.
static QVector<bool> pressKeys(SelectionController &c, const QString &keys)
{
    // One answer per step, in order, telling whether the controller took the key for itself.
    QVector<bool> taken;
    for (const QString &step : keys.split(';', Qt::SkipEmptyParts)) {
        Qt::KeyboardModifiers modifiers;
        QString name = step.trimmed();
        // The prefixes are tried once each in this order, so a script has to write them as ctrl,
        // shift, alt, kp. "ctrl+shift+z" is stripped down to "z"; in "shift+ctrl+z" the ctrl would
        // stay in the name.
        const QVector<QPair<QString, Qt::KeyboardModifier>> prefixes = {
            {"ctrl+", Qt::ControlModifier}, {"shift+", Qt::ShiftModifier},
            {"alt+", Qt::AltModifier}, {"kp+", Qt::KeypadModifier}};
        for (const auto &prefix : prefixes) {
            // Only the prefix itself is cut, so "shift++" leaves "+", which is the plus key held
            // with shift.
            if (name.startsWith(prefix.first)) {
                modifiers |= prefix.second;
                name = name.mid(prefix.first.size());
            }
        }
        // QKeySequence turns the remaining name into Qt's key code, and the modifiers travel
        // separately. A name it can't read becomes key 0. No text is passed along, so a key
        // pressed this way can't type a letter.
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
    // The four steps cancel out, which would not hold if one arrow moved by a different distance
    // or also changed the size.
    QTest::newRow("each arrow once comes back") << kBox << "" << "Left; Up; Right; Down" << kBox << true;
    QTest::newRow("shift moves by ten") << kBox << "" << "shift+Down; shift+Right"
                                        << kBox.translated(10, 10) << true;
    QTest::newRow("keypad arrows are arrows") << kBox << "" << "kp+Up" << kBox.translated(0, -1) << true;
    // Left at x 0 has nowhere to go, and ten pixels up from y 5 stops at 0. Both keys still count
    // as taken.
    QTest::newRow("move stops at the edge without shrinking")
        << QRect(0, 5, 100, 50) << "" << "Left; shift+Up" << QRect(0, 0, 100, 50) << true;
    // The limits are 640 - 100 = 540 and 480 - 50 = 430, each only 5 pixels from the start, so a
    // step of ten is cut short.
    QTest::newRow("move stops at the far edge") << QRect(535, 425, 100, 50) << "" << "shift+Right; shift+Down"
                                                << QRect(540, 430, 100, 50) << true;
    // With ctrl the top-left corner stays: the width grows by one to 101 and the height by ten to
    // 60.
    QTest::newRow("ctrl grows the bottom-right corner")
        << kBox << "" << "ctrl+Right; ctrl+shift+Down" << QRect(100, 100, 101, 60) << true;
    QTest::newRow("ctrl shrinks it") << kBox << "" << "ctrl+Left; ctrl+shift+Up" << QRect(100, 100, 99, 40)
                                     << true;
    // Ten off a side of 5 would be negative. The size stops at 1 instead, unlike a grip dragged
    // with the mouse, which turns the region over.
    QTest::newRow("ctrl stops at one pixel, never turning over")
        << QRect(100, 100, 5, 5) << "" << "ctrl+shift+Left; ctrl+shift+Up" << QRect(100, 100, 1, 1) << true;
    // 600 + 35 + 10 would be 645, so the width stops at 40, and likewise the height at 80.
    QTest::newRow("ctrl stops at the overlay's edge")
        << QRect(600, 400, 35, 75) << "" << "ctrl+shift+Right; ctrl+shift+Down" << QRect(600, 400, 40, 80)
        << true;
    // A refused key is answered with false, which leaves it for the caller to use otherwise.
    QTest::newRow("no region, nothing to move") << none << "" << "Left" << none << false;
    // The pointer holds the region at a fixed distance during a drag, so an arrow is refused until
    // the button is up.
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
    // Each press of the row is compared with the same value, so a row can't mix keys that are
    // taken with keys that are refused.
    for (bool answer : answers)
        QCOMPARE(answer, taken);
}

// Parts of a script split by "|": "key:<keys>" presses keys, "type:<text>"
// types each character as its key with its text, anything else is pointer steps.
static void playMixed(SelectionController &c, const QString &script)
{
    for (const QString &part : script.split('|', Qt::SkipEmptyParts)) {
        // Trimming lets scripts put spaces around the bars. Typed text therefore loses spaces at
        // its ends but keeps those in the middle, as in "Hi there".
        const QString step = part.trimmed();
        if (step.startsWith("key:")) {
            pressKeys(c, step.mid(4));
        } else if (step.startsWith("type:")) {
            // Each character becomes one key press with its own text. Qt's codes for letters,
            // digits and ASCII punctuation equal the upper-case character, so "h" goes out as
            // Key_H with the text "h" and "H" as the same key with shift.
            for (const QChar ch : step.mid(5)) {
                const Qt::KeyboardModifiers shift = ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
                c.applyKey(ch.toUpper().unicode(), shift, QString(ch));
            }
        } else {
            play(c, part);
        }
    }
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
    // Inclusive corners again: this box is 51 x 21.
    const QRect a(QPoint(300, 300), QPoint(350, 320));
    const QRect b(QPoint(10, 10), QPoint(20, 20));
    QTest::newRow("no tool, no marks") << "" << false << Boxes{} << kBox;
    QTest::newRow("x then a drag draws a box, the region stays")
        << "key:x| press 300,300; drag 350,320; release 350,320" << true << Boxes{a} << kBox;
    // The press is inside kBox, where it would move the region if no tool were on.
    QTest::newRow("a drag from inside the region draws, not moves")
        << "key:x| press 150,120; drag 160,130; release 160,130" << true
        << Boxes{QRect(QPoint(150, 120), QPoint(160, 130))} << kBox;
    // The stored box is normalised, so the direction of the drag leaves no trace in the mark.
    QTest::newRow("drawn the other way round") << "key:x| press 350,320; drag 300,300; release 300,300" << true
                                               << Boxes{a} << kBox;
    QTest::newRow("clamped to the overlay") << "key:x| press 600,400; drag 900,900; release 900,900" << true
                                            << Boxes{QRect(QPoint(600, 400), QPoint(639, 479))} << kBox;
    QTest::newRow("a click draws nothing") << "key:x| press 300,300; release 300,300" << true << Boxes{}
                                           << kBox;
    // marks() includes the one being drawn, so the box is there before the button is up.
    QTest::newRow("shown while it is drawn") << "key:x| press 300,300; drag 350,320" << true << Boxes{a}
                                             << kBox;
    // With the tool off again the second drag makes a region instead of a mark: the mark list
    // keeps one box and the region becomes b.
    QTest::newRow("x again turns it off; the mouse selects again")
        << "key:x| press 300,300; drag 350,320; release 350,320| key:x| press 10,10; drag 20,20; release 20,20"
        << false << Boxes{a} << b;
    // Without a tool a right press clears the region. With one on it only ends the tool, and the
    // finished box survives.
    QTest::newRow("right click turns it off and keeps the region and the marks")
        << "key:x| press 300,300; drag 350,320; release 350,320; rpress 5,5; rrelease 5,5" << false
        << Boxes{a} << kBox;
    // The unfinished box goes with the tool, and the drag that follows has no press of its own, so
    // it neither draws nor selects.
    QTest::newRow("right press drops the box being drawn")
        << "key:x| press 300,300; drag 350,320; rpress 350,320; drag 400,400; release 400,400" << false
        << Boxes{} << kBox;
    // Two boxes are made, both are undone, and one redo brings back the older of them.
    QTest::newRow("undo, redo") << "key:x| press 300,300; drag 350,320; release 350,320; press 10,10; "
                                   "drag 20,20; release 20,20| key:ctrl+z; ctrl+z; ctrl+shift+z"
                                << true << Boxes{a} << kBox;
    // After the undo a new box is drawn, which empties the redo list. The final redo finds
    // nothing, so only b is left.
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
    playMixed(c, script);
    QCOMPARE(c.tool() == SelectionController::Tool::Redact, toolOn);
    QVector<QRect> drawn;
    // The list is compared in the order of drawing, including a box still being drawn.
    for (const Mark &mark : c.marks()) {
        QCOMPARE(mark.kind, Mark::Redact);
        QCOMPARE(mark.color, QColor(Qt::black));
        drawn.append(mark.box);
    }
    QCOMPARE(drawn, boxes);
    QCOMPARE(c.region(), region);
}

// A mark in a line: kind, colour (its key, or "black" for the redaction's),
// width, then its box, its points or its point and text.
static QString describe(const Mark &mark)
{
    // The array is indexed by the mark's kind, so its order has to follow the enumerators of Mark;
    // a new kind needs its name at the matching place.
    static const char *const kinds[] = {"redact", "rect", "arrow", "pen", "highlighter", "text"};
    QString colour = "black";
    for (int i = 0; i < Marks::ColorCount; ++i) {
        // Colours are numbered from 1, like the keys that choose them. A redaction is left out of
        // the search, so it reads "black" even if the palette holds the same colour. Any other
        // mark in a colour outside the palette would read "black" too.
        if (mark.kind != Mark::Redact && Marks::colors()[i] == mark.color)
            colour = QString::number(i + 1);
    }
    QString line = QString("%1 %2 %3").arg(kinds[mark.kind], colour).arg(mark.width);
    if (mark.kind == Mark::Redact || mark.kind == Mark::Rectangle)
        return line + QString(" %1,%2 %3x%4").arg(mark.box.x()).arg(mark.box.y()).arg(mark.box.width()).arg(mark.box.height());
    // The points show what each kind stores: two for an arrow, one for each pixel visited by a pen
    // or highlighter stroke, and one for a text.
    for (const QPoint &p : mark.points)
        line += QString(" %1,%2").arg(p.x()).arg(p.y());
    if (mark.kind == Mark::Text)
        line += " '" + mark.text + "'";
    return line;
}

void tst_SelectionController::tools_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<SelectionController::Tool>("tool");
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<bool>("typing");

    using T = SelectionController::Tool;
    // Two moves, so that a stroke shows the place in between, 320,310, while a box or an arrow
    // shows only the ends.
    const QString drag = "| press 300,300; drag 320,310; drag 350,320; release 350,320";
    QTest::newRow("outline in the first colour, 3 wide")
        << "key:r" + drag << T::Rectangle << QStringList{"rect 1 3 300,300 51x21"} << false;
    QTest::newRow("arrow from the press to the release")
        << "key:a" + drag << T::Arrow << QStringList{"arrow 1 3 300,300 350,320"} << false;
    QTest::newRow("pen keeps every place the pointer went")
        << "key:p" + drag << T::Pen << QStringList{"pen 1 3 300,300 320,310 350,320"} << false;
    // The repeated 20,10 adds no point, so three are stored for four moves and presses.
    QTest::newRow("pen skips a move that stays on its pixel")
        << "key:p| press 10,10; drag 20,10; drag 20,10; drag 20,30; release 20,30" << T::Pen
        << QStringList{"pen 1 3 10,10 20,10 20,30"} << false;
    // The stroke's points are clamped one by one, so 700,500 is stored as 639,479.
    QTest::newRow("pen stops at the overlay's edge")
        << "key:p| press 630,470; drag 700,500; release 700,500" << T::Pen
        << QStringList{"pen 1 3 630,470 639,479"} << false;
    QTest::newRow("highlighter in colour 2, a step thicker")
        << "key:h; 2; ]" + drag << T::Highlighter << QStringList{"highlighter 2 5 300,300 320,310 350,320"} << false;
    // The width starts at 3 and the first step down gives 1; the further presses leave it there.
    QTest::newRow("widths stop at the thinnest")
        << "key:r; [; [; [" + drag << T::Rectangle << QStringList{"rect 1 1 300,300 51x21"} << false;
    QTest::newRow("widths stop at the thickest")
        << "key:r; ]; ]; ]; ]; ]; ]" + drag << T::Rectangle << QStringList{"rect 1 15 300,300 51x21"} << false;
    // "shift++" is the plus key with shift. Two steps up and one down end one step above the
    // initial 3, at 5.
    QTest::newRow("minus and plus step the width too")
        << "key:a; shift++; shift++; -" + drag << T::Arrow << QStringList{"arrow 1 5 300,300 350,320"}
        << false;
    QTest::newRow("colour 6 is the last; there is no 7th")
        << "key:a; 6; 7" + drag << T::Arrow << QStringList{"arrow 6 3 300,300 350,320"} << false;
    QTest::newRow("redaction stays black whatever the colour")
        << "key:3; x" + drag << T::Redact << QStringList{"redact black 3 300,300 51x21"} << false;
    QTest::newRow("a click draws no arrow") << "key:a| press 300,300; release 300,300" << T::Arrow << QStringList{}
                                            << false;
    QTest::newRow("a click draws no stroke") << "key:p| press 300,300; release 300,300" << T::Pen << QStringList{}
                                             << false;
    // What counts is where the arrow ends, not that the pointer moved: tail and head on one pixel
    // give no mark.
    QTest::newRow("an arrow back to its tail is none")
        << "key:a| press 300,300; drag 350,320; drag 300,300; release 300,300" << T::Arrow << QStringList{} << false;
    QTest::newRow("another tool's key switches to it") << "key:r; a" << T::Arrow << QStringList{} << false;
    QTest::newRow("the same key again turns it off") << "key:p; p" << T::Select << QStringList{} << false;
    // The right click is played at 5,5, away from the mark and the region, and neither is touched
    // by it.
    QTest::newRow("a right click turns it off, keeping what was drawn")
        << "key:r" + drag + "| rpress 5,5; rrelease 5,5" << T::Select << QStringList{"rect 1 3 300,300 51x21"}
        << false;
    QTest::newRow("a mark drawn inside and beyond the region")
        << "key:a| press 150,120; drag 500,400; release 500,400" << T::Arrow
        << QStringList{"arrow 1 3 150,120 500,400"} << false;
    // There is one history for the marks of a capture, so undo takes back the latest one whatever
    // tool is on.
    QTest::newRow("undo and redo go across kinds")
        << "key:r" + drag + "| key:a| press 10,10; drag 40,40; release 40,40| key:ctrl+z" << T::Arrow
        << QStringList{"rect 1 3 300,300 51x21"} << false;
    QTest::newRow("redo brings the mark back")
        << "key:r" + drag + "| key:a| press 10,10; drag 40,40; release 40,40| key:ctrl+z; ctrl+shift+z" << T::Arrow
        << QStringList{"rect 1 3 300,300 51x21", "arrow 1 3 10,10 40,40"} << false;

    // Text: a click places it, keys type it, Return ends it.
    const QString place = "key:t| press 100,400; release 100,400";
    // Like a box being drawn, the unfinished text is already in marks(), while typing() tells that
    // keys still go to it.
    QTest::newRow("typed, shown before it ends") << place + "| type:Hi" << T::Text << QStringList{"text 1 3 100,400 'Hi'"}
                                                 << true;
    QTest::newRow("Return ends the text") << place + "| type:Hi there| key:Return" << T::Text
                                          << QStringList{"text 1 3 100,400 'Hi there'"} << false;
    QTest::newRow("the keypad's Enter ends it too") << place + "| type:Hi| key:kp+Enter" << T::Text
                                                    << QStringList{"text 1 3 100,400 'Hi'"} << false;
    QTest::newRow("Escape drops it") << place + "| type:Hi| key:Escape" << T::Text << QStringList{} << false;
    // t, a, x and p switch tools, 1 chooses a colour and [ a width while no text is open. Here
    // they have to arrive as letters.
    QTest::newRow("tool, colour and width keys are letters then")
        << place + "| type:tax1[p| key:Return" << T::Text << QStringList{"text 1 3 100,400 'tax1[p'"} << false;
    // The arrows are swallowed while typing: the text goes on as "abc", and tools() checks that
    // the region has not moved.
    QTest::newRow("arrows neither type nor move the region")
        << place + "| type:ab| key:Left; Up| type:c" << T::Text << QStringList{"text 1 3 100,400 'abc'"} << true;
    QTest::newRow("backspace takes the last character")
        << place + "| type:abc| key:Backspace| type:X| key:Return" << T::Text << QStringList{"text 1 3 100,400 'abX'"}
        << false;
    // An empty text leaves no mark, so there is also nothing for an undo to take back.
    QTest::newRow("nothing typed is no mark") << place + "| key:Return" << T::Text << QStringList{} << false;
    // One click does two things: it keeps "one" as a finished mark and places the next text at
    // 200,20.
    QTest::newRow("a click elsewhere ends it and starts another")
        << place + "| type:one| press 200,20; release 200,20| type:two| key:Return" << T::Text
        << QStringList{"text 1 3 100,400 'one'", "text 1 3 200,20 'two'"} << false;
    QTest::newRow("a right click keeps it and turns the tool off")
        << place + "| type:one| rpress 5,5; rrelease 5,5" << T::Select << QStringList{"text 1 3 100,400 'one'"} << false;
    // The undo treats the open text as one mark, not letter by letter, and ends the typing. The
    // outline drawn before it needs another undo.
    QTest::newRow("Ctrl+Z while typing takes the text back whole")
        << "key:r" + drag + "| " + place + "| type:abc| key:ctrl+z" << T::Text
        << QStringList{"rect 1 3 300,300 51x21"} << false;
    QTest::newRow("Ctrl+Shift+Z then brings it back, ended")
        << "key:r" + drag + "| " + place + "| type:abc| key:ctrl+z; ctrl+shift+z" << T::Text
        << QStringList{"rect 1 3 300,300 51x21", "text 1 3 100,400 'abc'"} << false;
    // With an empty text the undo must stop at closing it. If it went on to the history, the
    // outline would be lost.
    QTest::newRow("Ctrl+Z with nothing typed yet only puts the caret away")
        << "key:r" + drag + "| " + place + "| key:ctrl+z" << T::Text << QStringList{"rect 1 3 300,300 51x21"}
        << false;
    // The outline undone at the start could still be redone, yet the key is ignored while the text
    // is open: only "a" is there, and typing goes on.
    QTest::newRow("Ctrl+Shift+Z while typing neither types nor redoes")
        << "key:r" + drag + "| key:ctrl+z| " + place + "| type:a| key:ctrl+shift+z" << T::Text
        << QStringList{"text 1 3 100,400 'a'"} << true;
    // The overlay hands the picture over on these, the text typed so far in it.
    QTest::newRow("Ctrl+C and Ctrl+S while typing are no letters")
        << place + "| type:ab| key:ctrl+c; ctrl+s" << T::Text << QStringList{"text 1 3 100,400 'ab'"} << true;
    QTest::newRow("undo takes an ended text back")
        << place + "| type:a| key:Return; ctrl+z" << T::Text << QStringList{} << false;
    // Four steps up from 3 are enough to reach 15, the width also used as the text's size.
    QTest::newRow("a text in colour 4 at the largest size")
        << "key:4; ]; ]; ]; ]| " + place + "| type:Big| key:Return" << T::Text << QStringList{"text 4 15 100,400 'Big'"}
        << false;
}

void tst_SelectionController::tools()
{
    QFETCH(QString, script);
    QFETCH(SelectionController::Tool, tool);
    QFETCH(QStringList, marks);
    QFETCH(bool, typing);

    SelectionController c(kBox);
    c.fitTo(kOverlay);
    playMixed(c, script);
    QStringList made;
    for (const Mark &mark : c.marks())
        made << describe(mark);
    QCOMPARE(made, marks);
    QCOMPARE(c.tool(), tool);
    QCOMPARE(c.typing(), typing);
    // A tool never moves or drops the region.
    QCOMPARE(c.region(), kBox);
    // Each script in this test therefore has to release the buttons it presses.
    QCOMPARE(c.buttonHeld(), false);
}

// The toolbar below kBox: "click <item>" clicks the middle of a button,
// "on <item> <verb>" does a pointer step there.
static const QRect kToolbar(QPoint(100, 156), OverlayToolbar::size());

// The middle of a button is used so that the scripts keep working when the bar's layout changes.
static QPoint onItem(int item)
{
    return OverlayToolbar::itemRect(kToolbar, item).center();
}

void tst_SelectionController::toolbar_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<SelectionController::Tool>("tool");
    // An index from 0 into Marks::colors(), one less than the number of the key that picks the
    // same colour.
    QTest::addColumn<int>("color");
    QTest::addColumn<int>("width");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("marks");
    QTest::addColumn<Qt::CursorShape>("cursor");

    using T = SelectionController::Tool;
    // The hover comes first, as a real pointer reaches a button by moving. QString's arg() fills
    // each occurrence of a placeholder, so two values serve all three steps.
    const auto click = [](int item) {
        const QPoint p = onItem(item);
        return QString("hover %1,%2; press %1,%2; release %1,%2; ").arg(p.x()).arg(p.y());
    };
    const Qt::CursorShape hand = Qt::PointingHandCursor;
    QTest::newRow("a tool's button turns it on") << click(OverlayToolbar::ArrowTool) << T::Arrow << 0 << 3 << kBox
                                                 << 0 << hand;
    QTest::newRow("twice turns it off") << click(OverlayToolbar::PenTool) + click(OverlayToolbar::PenTool) << T::Select
                                        << 0 << 3 << kBox << 0 << hand;
    QTest::newRow("another tool's button switches")
        << click(OverlayToolbar::PenTool) + click(OverlayToolbar::RedactTool) << T::Redact << 0 << 3 << kBox << 0 << hand;
    QTest::newRow("a colour's button") << click(OverlayToolbar::FirstColor + 2) << T::Select << 2 << 3 << kBox << 0
                                       << hand;
    // From 3 the button goes up through the wider ones and, past the widest, on to 1 with the
    // fourth click. The ] key stops at the widest instead.
    QTest::newRow("the width's button steps up and round")
        << click(OverlayToolbar::Width) + click(OverlayToolbar::Width) + click(OverlayToolbar::Width)
               + click(OverlayToolbar::Width)
        << T::Select << 0 << 1 << kBox << 0 << hand;
    // A press outside the region would clear it; on the bar it is the bar's.
    const QPoint between = OverlayToolbar::itemRect(kToolbar, OverlayToolbar::FirstColor).topLeft() - QPoint(2, 0);
    // The point is 2 pixels left of the first colour's button. It is outside kBox, so the region
    // staying whole shows that the bar took the press.
    QTest::newRow("between buttons nothing happens")
        << QString("press %1,%2; release %1,%2").arg(between.x()).arg(between.y()) << T::Select << 0 << 3 << kBox << 0
        << hand;
    // Anywhere else a right click turns the tool off; on the bar it is ignored.
    QTest::newRow("a right click on it keeps the tool") << click(OverlayToolbar::ArrowTool) + QString("rpress %1,%2; rrelease %1,%2")
                                                                                            .arg(onItem(0).x()).arg(onItem(0).y())
                                                        << T::Arrow << 0 << 3 << kBox << 0 << hand;
    QTest::newRow("leaving it, the tool's pointer") << click(OverlayToolbar::TextTool) + "hover 400,400" << T::Text << 0
                                                    << 3 << kBox << 0 << Qt::IBeamCursor;
    // The press decides who gets the gesture. It was made at 50,50, off the bar, so the release
    // over a button ends the region there and presses nothing.
    QTest::newRow("a region drag goes on over it")
        << QString("press 50,50; drag %1,%2; release %1,%2").arg(onItem(3).x()).arg(onItem(3).y()) << T::Select << 0 << 3
        << QRect(QPoint(50, 50), onItem(3)) << 0 << Qt::OpenHandCursor;
    QTest::newRow("a mark drawn onto it")
        << click(OverlayToolbar::RectangleTool) + QString("press 300,300; drag %1,%2; release %1,%2").arg(onItem(3).x()).arg(onItem(3).y())
        << T::Rectangle << 0 << 3 << kBox << 1 << Qt::CrossCursor;
    // A button acts on a release over itself; a press on the bar that goes
    // on as a drag is an ordinary press where it was made.
    const QPoint arrow = onItem(OverlayToolbar::ArrowTool);
    // Presses at one point and releases at another with a single move in between, which is what
    // makes it a drag when the two are far enough apart.
    const auto from = [&](const QPoint &p, const QPoint &to) {
        return QString("hover %1,%2; press %1,%2; drag %3,%4; release %3,%4; ").arg(p.x()).arg(p.y()).arg(to.x()).arg(to.y());
    };
    QTest::newRow("a wobble within the drag distance is still a click")
        << from(arrow, arrow + QPoint(4, 3)) << T::Arrow << 0 << 3 << kBox << 0 << hand;
    // There is no move in this script, so only the release tells where the pointer ended: on
    // another button than the pressed one, which cancels both.
    QTest::newRow("released over another button, nothing")
        << QString("press %1,%2; release %3,%4").arg(arrow.x()).arg(arrow.y()).arg(onItem(OverlayToolbar::PenTool).x())
               .arg(onItem(OverlayToolbar::PenTool).y())
        << T::Select << 0 << 3 << kBox << 0 << hand;
    QTest::newRow("released off the bar, nothing")
        << QString("press %1,%2; release 400,400").arg(arrow.x()).arg(arrow.y()) << T::Select << 0 << 3 << kBox << 0
        << Qt::CrossCursor;
    // The region begins at the original press on the button, not where the movement was first
    // recognised as a drag. The button itself does not act, so no tool is on.
    QTest::newRow("a drag from a button draws a new region")
        << from(arrow, QPoint(400, 400)) << T::Select << 0 << 3 << QRect(arrow, QPoint(400, 400)) << 0
        << Qt::OpenHandCursor;
    // The drag goes up and to the left, so the press becomes the bottom-right corner. Colour 0 at
    // the end shows the button did not act.
    QTest::newRow("a drag from a colour's button keeps the colour")
        << from(onItem(OverlayToolbar::FirstColor + 4), QPoint(30, 20)) << T::Select << 0 << 3
        << QRect(QPoint(30, 20), onItem(OverlayToolbar::FirstColor + 4)) << 0 << Qt::OpenHandCursor;
    QTest::newRow("with a tool on, a drag from the bar draws a mark")
        << click(OverlayToolbar::RectangleTool) + from(arrow, QPoint(400, 400)) << T::Rectangle << 0 << 3 << kBox << 1
        << Qt::CrossCursor;
    // A drag that began on the bar must leave nothing behind that would make the next press count
    // as one on the bar.
    QTest::newRow("the next drag after one from the bar selects")
        << from(arrow, QPoint(400, 400)) + "press 20,20; drag 60,70; release 60,70" << T::Select << 0 << 3
        << QRect(QPoint(20, 20), QPoint(60, 70)) << 0 << Qt::OpenHandCursor;
    const QString typing = click(OverlayToolbar::TextTool) + "press 300,300; release 300,300| type:Hi| ";
    // Clicks on the bar don't end the text as a click elsewhere would. The open text takes colour
    // 1 and width 5, and typing goes on.
    QTest::newRow("a colour's button recolours the text being typed")
        << typing + click(OverlayToolbar::FirstColor + 1) + click(OverlayToolbar::Width) << T::Text << 1 << 5 << kBox << 1
        << hand;
    // The text typed so far is kept as a mark when the tool changes.
    QTest::newRow("a tool's button ends it") << typing + click(OverlayToolbar::ArrowTool) << T::Arrow << 0 << 3 << kBox << 1
                                             << hand;
    const QString drawn = click(OverlayToolbar::RectangleTool) + "press 300,300; drag 350,320; release 350,320; ";
    QTest::newRow("undo's button takes the mark back") << drawn + click(OverlayToolbar::Undo) << T::Rectangle << 0 << 3
                                                       << kBox << 0 << hand;
    QTest::newRow("redo's button brings it back")
        << drawn + click(OverlayToolbar::Undo) + click(OverlayToolbar::Redo) << T::Rectangle << 0 << 3 << kBox << 1
        << hand;
    // The ends of the capture are the grabber's: here they change nothing.
    QTest::newRow("upload's button") << drawn + click(OverlayToolbar::Upload) << T::Rectangle << 0 << 3 << kBox << 1
                                     << hand;
}

void tst_SelectionController::toolbar()
{
    QFETCH(QString, script);
    QFETCH(SelectionController::Tool, tool);
    QFETCH(int, color);
    QFETCH(int, width);
    QFETCH(QRect, region);
    QFETCH(int, marks);
    QFETCH(Qt::CursorShape, cursor);
    using T = SelectionController::Tool;

    SelectionController c(kBox);
    c.fitTo(kOverlay);
    // The controller has to know the bar before the script runs; otherwise the clicks would be
    // ordinary presses outside the region.
    c.setToolbar(kToolbar);
    playMixed(c, script);
    QCOMPARE(c.tool(), tool);
    QCOMPARE(c.color(), Marks::colors()[color]);
    QCOMPARE(c.toolbarState().color, color);
    QCOMPARE(c.strokeWidth(), width);
    QCOMPARE(c.region(), region);
    QCOMPARE(c.marks().size(), marks);
    // A row that types has to be still typing exactly when the text tool is still on at its end.
    QCOMPARE(c.typing(), script.contains("type:") && c.tool() == T::Text);
    for (const Mark &mark : c.marks()) {
        // This holds because no row changes colour or width after finishing a mark; the one that
        // changes them does so while its text is open. A new row has to keep to that.
        QCOMPARE(mark.color, c.color());
        QCOMPARE(mark.width, c.strokeWidth());
    }
    QCOMPARE(c.cursor(), cursor);
}

// Windows of the desktop on the overlay, top-most first: a dialog over a
// window, and a panel that reaches beyond the overlay's edges.
static const QRect kDialog(200, 150, 120, 80);
// The dialog lies wholly inside this window, so a point such as 250,180 is in both and the order
// of the list decides.
static const QRect kWindow(100, 100, 400, 300);
static const QRect kPanel(-20, 440, 700, 60);

void tst_SelectionController::windows_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<bool>("clickTakes");
    // play()'s steps, and: rest x,y (where the pointer is before any move),
    // space, key X (a letter key).
    QTest::addColumn<QString>("script");
    QTest::addColumn<QRect>("outline");
    QTest::addColumn<QRect>("region");

    const QRect none;
    // The panel spans -20..679 and 440..499; what is left on the overlay is 0..639 and 440..479.
    const QRect panelOnOverlay(0, 440, 640, 40);
    QTest::newRow("nothing known of the pointer") << none << false << "" << none << none;
    QTest::newRow("hover: the top-most window there") << none << false << "hover 250,180" << kDialog << none;
    QTest::newRow("hover: the one below beside it") << none << false << "hover 120,120" << kWindow << none;
    QTest::newRow("hover: over no window") << none << false << "hover 600,50" << none << none;
    QTest::newRow("hover: cut to the overlay") << none << false << "hover 10,450" << panelOnOverlay << none;
    QTest::newRow("at rest before any move") << none << false << "rest 250,180" << kDialog << none;
    // An existing region doesn't suppress the outline: the window under it can still be offered.
    QTest::newRow("over the region too") << kBox << false << "hover 150,120" << kWindow << kBox;

    // The window is still under the pointer, but an outline equal to the region is left out.
    QTest::newRow("Space takes it; its frame is the region's now") << none << false << "hover 250,180; space"
                                                                  << none << kDialog;
    QTest::newRow("Space replaces a region") << kBox << false << "hover 400,350; space" << none << kWindow;
    QTest::newRow("Space at rest") << none << false << "rest 120,120; space" << none << kWindow;
    QTest::newRow("Space: cut to the overlay") << none << false << "hover 10,450; space" << none << panelOnOverlay;
    // With no window to take, Space must not clear what is selected.
    QTest::newRow("Space over no window keeps the region") << kBox << false << "hover 600,50; space" << none << kBox;
    QTest::newRow("taken, then moved off it: outlined again") << none << false << "hover 250,180; space; hover 120,120"
                                                             << kWindow << kDialog;

    QTest::newRow("held: no outline") << none << false << "press 120,120" << none << none;
    // The region stays the one being dragged, 120..130 both ways, although kWindow is under the
    // pointer.
    QTest::newRow("held: Space does nothing") << none << false << "press 120,120; drag 130,130; space" << none
                                              << QRect(QPoint(120, 120), QPoint(130, 130));
    QTest::newRow("a tool on: no outline, Space does nothing") << kBox << false << "key r; hover 120,120; space"
                                                               << none << kBox;
    QTest::newRow("tool off again: outlined") << kBox << false << "key r; key r; hover 120,120" << kWindow << kBox;

    // The press is outside kBox and over kWindow. The region goes and nothing is taken, so the
    // window is outlined again.
    QTest::newRow("a click clears the region by default") << kBox << false << "press 300,300; release 300,300"
                                                         << kWindow << none;
    QTest::newRow("with the setting a click takes the window") << kBox << true << "press 300,300; release 300,300"
                                                              << none << kWindow;
    QTest::newRow("the top-most one") << none << true << "press 250,180; release 250,180" << none << kDialog;
    QTest::newRow("a click over no window clears") << kBox << true << "press 600,50; release 600,50" << none << none;
    // A click inside the region is the start of a move that did not happen, so even with the
    // setting on it takes no window.
    QTest::newRow("a click inside the region keeps it") << kBox << true << "press 150,120; release 150,120"
                                                       << kWindow << kBox;
    QTest::newRow("a drag over a window selects freely") << none << true
                                                        << "press 300,300; drag 350,320; release 350,320"
                                                        << kWindow << QRect(QPoint(300, 300), QPoint(350, 320));
    // Once the pointer has moved, the gesture stays a drag. Coming back to 300,300 selects that
    // single pixel instead of the window.
    QTest::newRow("a drag back to where it began is no click") << none << true
                                                              << "press 300,300; drag 310,310; drag 300,300; release 300,300"
                                                              << kWindow << QRect(300, 300, 1, 1);
    // The right press ends the gesture, so the left release that follows has no click to complete
    // and takes nothing.
    QTest::newRow("a right click in between is no click") << none << true
                                                         << "press 300,300; rpress 300,300; release 300,300"
                                                         << kWindow << none;
}

void tst_SelectionController::windows()
{
    QFETCH(QRect, start);
    QFETCH(bool, clickTakes);
    QFETCH(QString, script);
    SelectionController c(start);
    c.fitTo(kOverlay);
    // The order matters: the first window that contains the pointer is the one outlined or taken.
    c.setWindows({kDialog, kWindow, kPanel});
    c.setClickTakesWindow(clickTakes);
    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList words = step.simplified().split(' ');
        if (words.first() == "space") {
            c.applyKey(Qt::Key_Space, Qt::NoModifier, " ");
        } else if (words.first() == "key") {
            const QString letter = words.value(1);
            // Qt's letter keys are consecutive from Key_A, so "r" gives Key_A + 17, which is
            // Key_R. Only lower-case letters work here.
            c.applyKey(Qt::Key_A + (letter.at(0).toLatin1() - 'a'), Qt::NoModifier, letter);
        } else if (words.first() == "rest") {
            const QStringList xy = words.value(1).split(',');
            c.pointerRestsAt(QPoint(xy.value(0).toInt(), xy.value(1).toInt()));
        } else {
            // Steps are passed on one at a time, so that pointer events keep their place between
            // the keys and rests of the same script.
            play(c, step);
        }
    }
    // QTEST compares with the column of that name in the current row, which is why these two are
    // not fetched above.
    QTEST(c.outlinedWindow(), "outline");
    QTEST(c.region(), "region");
}

void tst_SelectionController::textStopsAtItsLimit_data()
{
    QTest::addColumn<QStringList>("keys"); // the text of each key in turn; "\\b" is Backspace
    QTest::addColumn<QString>("text");

    const int max = Marks::MaxTextLength;
    // QString stores UTF-16, so this counts as 2 in size(). The limit is meant in characters,
    // which the rows below tell apart.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two code units, one character
    const QString almost(max - 1, 'a');
    const QString full(max, 'a');
    QTest::newRow("room for one more") << QStringList{almost, "b"} << almost + "b";
    QTest::newRow("full: a key types nothing") << QStringList{full, "b"} << full;
    // Three places are left and four letters come at once: "wxy" goes in and "z" is dropped.
    QTest::newRow("a longer commit is cut at the limit") << QStringList{QString(max - 3, 'a'), "wxyz"}
                                                         << QString(max - 3, 'a') + "wxy";
    // The result has max characters but max + 1 code units, so a limit on size() would refuse it.
    QTest::newRow("a pair of surrogates counts once") << QStringList{almost, smile} << almost + smile;
    // One place is left and "b" fills it. The pair after it is dropped as a whole, leaving no lone
    // surrogate at the end.
    QTest::newRow("nor is it cut in half") << QStringList{almost, "b" + smile} << almost + "b";
    // This text has 2 * max code units and must fit entirely, while one more letter is refused.
    QTest::newRow("full of pairs") << QStringList{QString(smile).repeated(max), "b"} << QString(smile).repeated(max);
    // One character off the full text leaves almost, and "z" takes the free place.
    QTest::newRow("backspace makes room again") << QStringList{full, "\\b", "z"} << almost + "z";
}

// One key at a time costs what the limit allows, however long the user types.
void tst_SelectionController::textStopsAtItsLimit()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, text);
    SelectionController c(kBox);
    c.fitTo(kOverlay);
    QVERIFY(c.applyKey(Qt::Key_T, Qt::NoModifier, "t"));
    play(c, "press 10,400; release 10,400");
    // Checked before the keys are sent, as otherwise they would act as shortcuts, and typedText()
    // is dereferenced below.
    QVERIFY(c.typing());
    for (const QString &key : keys) {
        // The marker in the data is a backslash and a b, two characters. It is turned into the
        // real key here.
        if (key == "\\b")
            QVERIFY(c.applyKey(Qt::Key_Backspace, Qt::NoModifier, "\b"));
        else
            QVERIFY(c.applyKey(Qt::Key_unknown, Qt::NoModifier, key));
    }
    // A key refused by the limit is still reported as taken above, so it can't fall through to a
    // shortcut; only the text shows that it had no effect.
    QCOMPARE(c.typedText()->text, text);
    QVERIFY(c.applyKey(Qt::Key_Return, Qt::NoModifier, "\r"));
    QCOMPARE(c.marks().size(), 1);
    // Ending the text must not shorten or alter it, so the finished mark is compared with the same
    // string.
    QCOMPARE(c.marks().first().text, text);
}

// No application object is created, so the controller and the toolbar's geometry have to work
// without one here. Code that needs a screen or fonts would break this test.
QTEST_APPLESS_MAIN(tst_SelectionController)
#include "tst_selectioncontroller.moc"
