#ifndef KESTRELPIX_CAPTURE_SELECTIONCONTROLLER_H
#define KESTRELPIX_CAPTURE_SELECTIONCONTROLLER_H

// The input rules of the selection overlay, without a window: pointer events
// and keys go in, the region, the marks, the grips, the help box's visibility
// and the pointer shape come out. The marks themselves are the MarkEditor's,
// which gets the pointer while a tool is on; this class keeps the region. Everything it answers follows from what it was given, never
// from what was last painted, so a script of events can be played at it and
// checked without a screen.
//
// Points are the overlay's logical pixels, whole ones: the pixel under the
// pointer.

#include "capture/markeditor.h"
#include "capture/marks.h"
#include "capture/overlaytoolbar.h"
#include "capture/selectiongeometry.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>
#include <Qt>

#include <array>
#include <optional>

struct PointerEvent
{
    enum Kind { Press, Move, Release };
    Kind kind = Move;
    QPoint at;
    // The button pressed or released; moves carry none.
    Qt::MouseButton button = Qt::NoButton;
};

class SelectionController
{
public:
    using Tool = MarkEditor::Tool;

    static constexpr int GripSize = 10;

    // `startRegion` is kept as it is until the overlay's size is known (fitTo).
    explicit SelectionController(const QRect &startRegion = QRect());

    void apply(const PointerEvent &event);
    // A key with its modifiers and the text it types. An arrow without
    // Control moves the region, with it the bottom-right corner; one pixel a
    // press, ten with Shift. A tool's key (r, a, p, h, t, x) turns it on, or
    // off when it is on; 1 to 6 pick a colour, [ and - a thinner stroke, ]
    // and + a thicker one; Ctrl+Z undoes the last mark, Ctrl+Shift+Z redoes
    // it. Space takes the outlined window as the region. While a text is
    // typed, keys type (Space too): Return and Enter end the text,
    // Escape drops it, Backspace takes its last character back, Ctrl+Z takes
    // the whole text back as one mark (Ctrl+Shift+Z then brings it back,
    // ended). False for a
    // key that means nothing here, or while a button is held (the drag owns
    // the overlay then).
    bool applyKey(int key, Qt::KeyboardModifiers modifiers, const QString &text = QString());
    // The overlay is now `overlay` large: a region partly off it is cut to it,
    // and dropped where hardly anything of it is left.
    void fitTo(const QSize &overlay);
    // Where the help box lies; the pointer over it hides it.
    void setHelpBox(const QRect &box);
    // Where the toolbar lies, null for nowhere. A button acts on a release
    // over itself after a press on it; a press on the bar that then moves
    // more than `dragDistance` pixels is an ordinary press where it was made.
    void setToolbar(const QRect &box);
    // The desktop's windows on the overlay, top-most first. The one under
    // the pointer is outlined while no button is held and no tool is on;
    // Space takes it as the region.
    void setWindows(const QVector<QRect> &frames);
    // A click without motion outside the region takes the window under the
    // pointer instead of clearing the region.
    void setClickTakesWindow(bool takes) { clickTakes = takes; }
    // Where the pointer is before it has moved over the overlay.
    void pointerRestsAt(const QPoint &p) { pointer = p; }
    bool pointerKnown() const { return pointer.has_value(); }
    void setDragDistance(int pixels) { dragDistance = pixels; }

    Tool tool() const { return editor.tool(); }
    // What the next mark is drawn with.
    QColor color() const { return editor.color(); }
    int strokeWidth() const { return editor.strokeWidth(); }
    // The marks in the order they were made, the one being drawn or typed last.
    QVector<Mark> marks() const { return editor.marks(); }
    // A text is being typed: Return and Escape are the text's.
    bool typing() const { return editor.typing(); }
    // The text being typed, empty ones too.
    std::optional<Mark> typedText() const { return editor.typedText(); }
    // Null for no region, else normalised.
    QRect region() const { return currentRegion; }
    // A region Return or a double-click can hand out.
    bool hasRegion() const { return !currentRegion.isNull() && currentRegion.isValid(); }
    bool buttonHeld() const { return held; }
    bool helpVisible() const { return helpShown; }
    QRect helpBox() const { return help; }
    QRect toolbar() const { return toolbarBox; }
    // The window outlined now, on the overlay; null for none.
    QRect outlinedWindow() const;
    // What the toolbar shows as chosen.
    OverlayToolbar::State toolbarState() const { return editor.toolbarState(); }
    // The command button (copy, save, upload, cancel) clicked since last
    // asked: the overlay's owner does what the command's key does.
    std::optional<int> takeCommand();
    Qt::CursorShape cursor() const { return pointerShape; }
    // Where the grips of the region lie, indexed by SelectionGeometry::Grip.
    std::array<QRect, SelectionGeometry::GripCount> grips() const;
    // Whether they are shown: always at rest, but not while a region too small
    // to hold them apart is dragged, as they would hide it.
    bool gripsShown() const;

private:
    // A press on the toolbar, what follows it until its release, or a move
    // over the bar while no button is held.
    bool toolbarTakes(const PointerEvent &event);
    // What a button of the toolbar does, as its key would.
    void actOnToolbarItem(int item);
    // The event as the current tool takes it, the toolbar aside.
    void dispatch(const PointerEvent &event);
    void press(const QPoint &p, Qt::MouseButton button);
    void move(const QPoint &p);
    void release(const QPoint &p);
    void markPress(const QPoint &p, Qt::MouseButton button);
    void markMove(const QPoint &p);
    void markRelease();
    bool moveByKey(int key, Qt::KeyboardModifiers modifiers);
    // After the editor may have turned a tool on or off: the pointer shows it.
    void followTool(Tool before);
    // The window under `p`, cut to the overlay; null for none.
    QRect windowAt(const QPoint &p) const;
    QRect overlayRect() const { return QRect(QPoint(0, 0), overlay); }

    MarkEditor editor;
    QSize overlay;
    QRect currentRegion;
    QRect help;
    QRect toolbarBox;
    // The left press held on the toolbar, and the button it was made on, if any.
    std::optional<QPoint> toolbarPress;
    std::optional<int> toolbarPressItem;
    // The toolkit's default start of a drag.
    int dragDistance = 10;
    std::optional<int> command;
    bool helpShown = true;
    bool held = false;
    bool drawingNew = false;
    // The grip under the pointer at the last hover; during a drag, the one dragged.
    std::optional<SelectionGeometry::Grip> activeGrip;
    QPoint pressPoint;
    QRect pressRegion;
    Qt::CursorShape pointerShape = Qt::CrossCursor;

    QVector<QRect> windows;
    bool clickTakes = false;
    // Where the pointer was last seen, and whether over the toolbar.
    std::optional<QPoint> pointer;
    bool pointerOnToolbar = false;
    // A left press outside the region, with no motion since.
    bool clickSoFar = false;
};

#endif
