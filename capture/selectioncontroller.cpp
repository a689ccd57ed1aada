#include "capture/selectioncontroller.h"

#include "capture/windowframes.h"

using namespace SelectionGeometry;

namespace {

// A click is no mark: a box would hide a pixel the user never meant to, a
// stroke would be a dot nobody asked for.
bool madeByAClick(const Mark &mark)
{
    switch (mark.kind) {
    case Mark::Redact:
    case Mark::Rectangle:
        return mark.box.size() == QSize(1, 1);
    case Mark::Arrow:
        return mark.points.first() == mark.points.last();
    case Mark::Pen:
    case Mark::Highlighter:
        return mark.points.size() < 2;
    case Mark::Text:
        return false;
    }
    return true;
}

// Characters, a pair of surrogates counting as one.
int characterCount(const QString &text)
{
    int count = 0;
    for (const QChar c : text)
        count += c.isLowSurrogate() ? 0 : 1;
    return count;
}

} // namespace

SelectionController::SelectionController(const QRect &startRegion)
    : currentRegion(startRegion)
{
}

void SelectionController::apply(const PointerEvent &event)
{
    pointer = event.at;
    pointerOnToolbar = !held && toolbarBox.contains(event.at);
    if (!toolbarTakes(event))
        dispatch(event);
}

void SelectionController::dispatch(const PointerEvent &event)
{
    const bool marking = currentTool != Tool::Select;
    switch (event.kind) {
    case PointerEvent::Press:
        marking ? markPress(event.at, event.button) : press(event.at, event.button);
        break;
    case PointerEvent::Move:
        marking ? markMove(event.at) : move(event.at);
        break;
    case PointerEvent::Release:
        marking ? markRelease() : release(event.at);
        break;
    }
}

bool SelectionController::applyKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // The keypad's keys (arrows with Num Lock off) are the same keys.
    modifiers &= ~Qt::KeypadModifier;
    if (held || toolbarPress)
        return false;
    const bool undoOrRedo = key == Qt::Key_Z && modifiers & Qt::ControlModifier
                            && !(modifiers & ~(Qt::ControlModifier | Qt::ShiftModifier));
    const bool redo = undoOrRedo && modifiers & Qt::ShiftModifier;
    if (typed && !undoOrRedo)
        return typeKey(key, modifiers, text);
    if (typed) {
        // What is being typed is the newest mark: undo takes it back whole,
        // as it would once ended, and redo can then bring it back. A caret
        // with nothing typed yet is only put away. Nothing is newer than
        // the text, so there is nothing to redo while it is typed.
        if (redo)
            return false;
        const bool typedAnything = !typed->text.isEmpty();
        endTyping(true);
        if (!typedAnything)
            return true;
    }
    if (undoOrRedo) {
        QVector<Mark> &from = redo ? undone : made;
        QVector<Mark> &to = redo ? made : undone;
        if (from.isEmpty())
            return false;
        to.append(from.takeLast());
        return true;
    }
    if (key == Qt::Key_Space && modifiers == Qt::NoModifier) {
        const QRect window = outlinedWindow();
        if (window.isNull())
            return false;
        currentRegion = window;
        activeGrip.reset();
        pointerShape = Qt::OpenHandCursor;
        return true;
    }
    return markingKey(key, modifiers) || moveByKey(key, modifiers);
}

void SelectionController::setWindows(const QVector<QRect> &frames)
{
    windows = frames;
}

QRect SelectionController::windowAt(const QPoint &p) const
{
    const std::optional<QRect> window = WindowFrames::windowAt(windows, p);
    return window ? *window & overlayRect() : QRect();
}

QRect SelectionController::outlinedWindow() const
{
    if (held || toolbarPress || currentTool != Tool::Select || !pointer || pointerOnToolbar || typed)
        return QRect();
    const QRect window = windowAt(*pointer);
    // Once taken, the region's own frame shows it.
    return window == currentRegion ? QRect() : window;
}

bool SelectionController::markingKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Shift is allowed where a keyboard may need it for the key's character.
    if (modifiers == Qt::NoModifier) {
        static const QVector<QPair<int, Tool>> tools{{Qt::Key_R, Tool::Rectangle}, {Qt::Key_A, Tool::Arrow},
                                                      {Qt::Key_P, Tool::Pen},       {Qt::Key_H, Tool::Highlighter},
                                                      {Qt::Key_T, Tool::Text},      {Qt::Key_X, Tool::Redact}};
        for (const auto &each : tools) {
            if (key == each.first) {
                switchTool(currentTool == each.second ? Tool::Select : each.second);
                return true;
            }
        }
        if (key >= Qt::Key_1 && key < Qt::Key_1 + Marks::ColorCount) {
            colorIndex = key - Qt::Key_1;
            return true;
        }
    }
    if ((modifiers & ~Qt::ShiftModifier) != Qt::NoModifier)
        return false;
    const int widths = int(Marks::Widths.size());
    if (key == Qt::Key_BracketLeft || key == Qt::Key_Minus) {
        widthIndex = qMax(0, widthIndex - 1);
        return true;
    }
    if (key == Qt::Key_BracketRight || key == Qt::Key_Plus) {
        widthIndex = qMin(widths - 1, widthIndex + 1);
        return true;
    }
    return false;
}

bool SelectionController::typeKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        endTyping(true);
        return true;
    case Qt::Key_Escape:
        endTyping(false);
        return true;
    case Qt::Key_Backspace: {
        QString &typedSoFar = typed->text;
        // A character beyond the 16-bit range is two code units; never half of one.
        const int last = typedSoFar.size() >= 2 && typedSoFar.at(typedSoFar.size() - 1).isLowSurrogate() ? 2 : 1;
        typedSoFar.chop(last);
        return true;
    }
    default:
        break;
    }
    // Shortcuts are not text, even where the key also has a character.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    QString printable;
    for (const QChar c : text) {
        if (c.isPrint() || c.isSurrogate())
            printable += c;
    }
    if (printable.isEmpty())
        return false;
    // Whole characters up to the limit, never half of a pair.
    int room = Marks::MaxTextLength - characterCount(typed->text);
    for (int i = 0; i < printable.size() && room > 0; --room) {
        const int units = printable.at(i).isHighSurrogate() && i + 1 < printable.size() ? 2 : 1;
        typed->text += printable.mid(i, units);
        i += units;
    }
    // Taken even when full: a key that types is the text's, not a tool's.
    return true;
}

void SelectionController::endTyping(bool keep)
{
    if (typed && keep && !typed->text.isEmpty())
        addMark(*typed);
    typed.reset();
}

void SelectionController::addMark(const Mark &mark)
{
    made.append(mark);
    undone.clear();
}

void SelectionController::switchTool(Tool tool)
{
    endTyping(true);
    currentTool = tool;
    pointerShape = toolCursor();
    activeGrip.reset();
}

Qt::CursorShape SelectionController::toolCursor() const
{
    return currentTool == Tool::Text ? Qt::IBeamCursor : Qt::CrossCursor;
}

Mark SelectionController::newMark(const QPoint &at) const
{
    Mark mark;
    mark.color = color();
    mark.width = strokeWidth();
    switch (currentTool) {
    case Tool::Select:
    case Tool::Redact:
        // Black whatever the colour: the box is there to hide, not to mark.
        mark.kind = Mark::Redact;
        mark.color = Qt::black;
        mark.box = QRect(at, QSize(1, 1));
        break;
    case Tool::Rectangle:
        mark.kind = Mark::Rectangle;
        mark.box = QRect(at, QSize(1, 1));
        break;
    case Tool::Arrow:
        mark.kind = Mark::Arrow;
        mark.points = {at, at};
        break;
    case Tool::Pen:
    case Tool::Highlighter:
        mark.kind = currentTool == Tool::Pen ? Mark::Pen : Mark::Highlighter;
        mark.points = {at};
        break;
    case Tool::Text:
        mark.kind = Mark::Text;
        mark.points = {at};
        break;
    }
    return mark;
}

bool SelectionController::moveByKey(int key, Qt::KeyboardModifiers modifiers)
{
    if ((modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier)) != Qt::NoModifier)
        return false;
    const int step = modifiers & Qt::ShiftModifier ? 10 : 1;
    QPoint travel;
    switch (key) {
    case Qt::Key_Left: travel = QPoint(-step, 0); break;
    case Qt::Key_Right: travel = QPoint(step, 0); break;
    case Qt::Key_Up: travel = QPoint(0, -step); break;
    case Qt::Key_Down: travel = QPoint(0, step); break;
    default: return false;
    }
    if (!hasRegion())
        return false;
    if (modifiers & Qt::ControlModifier) {
        // The corner stops at the overlay's edge and at the top-left pixel:
        // a key never turns the region over, as a drag past the other edge does.
        const QRect reach(currentRegion.topLeft(), overlayRect().bottomRight());
        currentRegion.setBottomRight(clampPoint(currentRegion.bottomRight() + travel, reach));
    } else if (const std::optional<QRect> moved = movedRegion(currentRegion, travel, overlay)) {
        currentRegion = *moved;
    }
    return true;
}

void SelectionController::markPress(const QPoint &p, Qt::MouseButton button)
{
    helpShown = !help.contains(p);
    pointerShape = toolCursor();
    if (button == Qt::LeftButton) {
        const QPoint at = clampPoint(p, overlayRect());
        if (currentTool == Tool::Text) {
            // A click elsewhere ends the text being typed and starts another.
            endTyping(true);
            typed = newMark(at);
            return;
        }
        held = true;
        markFrom = at;
        drawing = newMark(at);
    } else if (button == Qt::RightButton) {
        // Off, and what it was drawing with it; a text typed so far stays, as
        // it would if the tool's key turned the tool off.
        held = false;
        drawing.reset();
        switchTool(Tool::Select);
    }
}

void SelectionController::markMove(const QPoint &p)
{
    helpShown = !help.contains(p);
    if (!held || !drawing) {
        pointerShape = toolCursor();
        return;
    }
    const QPoint at = clampPoint(p, overlayRect());
    switch (drawing->kind) {
    case Mark::Redact:
    case Mark::Rectangle:
        drawing->box = drawnRegion(markFrom, p, overlayRect());
        break;
    case Mark::Arrow:
        drawing->points.last() = at;
        break;
    case Mark::Pen:
    case Mark::Highlighter:
        if (drawing->points.last() != at)
            drawing->points.append(at);
        break;
    case Mark::Text:
        break;
    }
}

void SelectionController::markRelease()
{
    held = false;
    if (drawing && !madeByAClick(*drawing))
        addMark(*drawing);
    drawing.reset();
}

QVector<Mark> SelectionController::marks() const
{
    if (!drawing && !(typed && !typed->text.isEmpty()))
        return made;
    QVector<Mark> all = made;
    if (drawing)
        all.append(*drawing);
    if (typed && !typed->text.isEmpty())
        all.append(*typed);
    return all;
}

void SelectionController::press(const QPoint &p, Qt::MouseButton button)
{
    helpShown = !help.contains(p);
    if (button == Qt::LeftButton) {
        held = true;
        // While the mouse is grabbed a press can come from beyond the overlay.
        pressPoint = clampPoint(p, overlayRect());
        pressRegion = currentRegion;
        if (currentRegion.contains(p)) {
            pointerShape = Qt::ClosedHandCursor;
        } else {
            drawingNew = true;
            clickSoFar = true;
            currentRegion = QRect();
        }
    } else if (button == Qt::RightButton) {
        // The right button ends a drag too: moving on with the left one still
        // down must not bring the region back from the press.
        held = false;
        drawingNew = false;
        clickSoFar = false;
        currentRegion = QRect();
        pointerShape = Qt::CrossCursor;
    }
}

void SelectionController::move(const QPoint &p)
{
    helpShown = !help.contains(p);
    if (held && drawingNew) {
        if (clampPoint(p, overlayRect()) != pressPoint)
            clickSoFar = false;
        currentRegion = drawnRegion(pressPoint, p, overlayRect());
    } else if (held && !activeGrip) {
        if (const std::optional<QRect> moved = movedRegion(pressRegion, p - pressPoint, overlay))
            currentRegion = *moved;
    } else if (held) {
        currentRegion = resizedRegion(pressRegion, *activeGrip, p - pressPoint, overlayRect());
    } else if (!currentRegion.isNull()) {
        // Hovering: the grip the next press would drag, found among the grips
        // of the region as it is.
        activeGrip.reset();
        const std::array<QRect, GripCount> all = grips();
        for (int i = 0; i < GripCount; ++i) {
            if (all[i].contains(p)) {
                activeGrip = Grip(i);
                break;
            }
        }
        if (activeGrip)
            pointerShape = gripCursor(*activeGrip);
        else
            pointerShape = currentRegion.contains(p) ? Qt::OpenHandCursor : Qt::CrossCursor;
    }
}

void SelectionController::release(const QPoint &p)
{
    const bool click = held && drawingNew && clickSoFar;
    held = false;
    drawingNew = false;
    clickSoFar = false;
    if (click && clickTakes) {
        const QRect window = windowAt(pressPoint);
        if (!window.isNull())
            currentRegion = window;
    }
    if (!activeGrip && currentRegion.contains(p))
        pointerShape = Qt::OpenHandCursor;
}

void SelectionController::fitTo(const QSize &size)
{
    overlay = size;
    if (!currentRegion.isNull())
        currentRegion = fittedRegion(currentRegion, overlayRect());
}

void SelectionController::setHelpBox(const QRect &box)
{
    help = box;
}

void SelectionController::setToolbar(const QRect &box)
{
    toolbarBox = box;
}

OverlayToolbar::State SelectionController::toolbarState() const
{
    OverlayToolbar::State state;
    // The toolbar's tools are in the order of the Tool values after Select.
    state.tool = int(currentTool) - 1;
    state.color = colorIndex;
    state.width = strokeWidth();
    return state;
}

bool SelectionController::toolbarTakes(const PointerEvent &event)
{
    if (toolbarPress) {
        const QPoint from = *toolbarPress;
        const std::optional<int> pressedItem = toolbarPressItem;
        helpShown = !help.contains(event.at);
        switch (event.kind) {
        case PointerEvent::Move:
            if ((event.at - from).manhattanLength() <= dragDistance)
                return true;
            // Not a click of the bar after all: the press was the start of a
            // drag like any other, made where the button went down.
            toolbarPress.reset();
            toolbarPressItem.reset();
            dispatch({PointerEvent::Press, from, Qt::LeftButton});
            dispatch(event);
            return true;
        case PointerEvent::Release:
            if (event.button != Qt::LeftButton)
                return true;
            toolbarPress.reset();
            toolbarPressItem.reset();
            if (pressedItem && OverlayToolbar::itemAt(toolbarBox, event.at) == pressedItem)
                actOnToolbarItem(*pressedItem);
            pointerShape = toolbarBox.contains(event.at) ? Qt::PointingHandCursor : toolCursor();
            return true;
        case PointerEvent::Press:
            // Another button while the left one is down on the bar changes nothing.
            return true;
        }
        return true;
    }
    // A drag that started elsewhere goes on over the toolbar as over anything.
    if (held || !toolbarBox.contains(event.at))
        return false;
    helpShown = !help.contains(event.at);
    pointerShape = Qt::PointingHandCursor;
    if (event.kind == PointerEvent::Move)
        activeGrip.reset();
    if (event.kind == PointerEvent::Press && event.button == Qt::LeftButton) {
        // Nothing yet: the release decides whether this is a click of a button.
        toolbarPress = event.at;
        toolbarPressItem = OverlayToolbar::itemAt(toolbarBox, event.at);
    }
    return true;
}

void SelectionController::actOnToolbarItem(int item)
{
    if (item < OverlayToolbar::ToolCount) {
        const Tool tool = Tool(item + 1);
        switchTool(currentTool == tool ? Tool::Select : tool);
    } else if (item < OverlayToolbar::Width) {
        colorIndex = item - OverlayToolbar::FirstColor;
    } else {
        // One button for the width: thicker on each click, round to the thinnest.
        widthIndex = (widthIndex + 1) % int(Marks::Widths.size());
    }
    // The keys are letters while a text is typed; the bar's colours and
    // widths are how it gets another one.
    if (typed && item >= OverlayToolbar::ToolCount) {
        typed->color = color();
        typed->width = strokeWidth();
    }
    // The pointer is still over the bar: its shape stays.
    pointerShape = Qt::PointingHandCursor;
}

std::array<QRect, GripCount> SelectionController::grips() const
{
    return gripRects(currentRegion, GripSize);
}

bool SelectionController::gripsShown() const
{
    return !held || (currentRegion.height() > 2 * GripSize && currentRegion.width() > 2 * GripSize);
}
