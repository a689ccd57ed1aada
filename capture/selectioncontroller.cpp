#include "capture/selectioncontroller.h"

#include "capture/windowframes.h"

using namespace SelectionGeometry;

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
    const bool marking = editor.tool() != Tool::Select;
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
    // While a text is typed, every key is the text's or nothing.
    const bool wasTyping = editor.typing();
    const Tool before = editor.tool();
    if (editor.applyKey(key, modifiers, text)) {
        followTool(before);
        return true;
    }
    if (wasTyping)
        return false;
    if (key == Qt::Key_Space && modifiers == Qt::NoModifier) {
        const QRect window = outlinedWindow();
        if (window.isNull())
            return false;
        currentRegion = window;
        activeGrip.reset();
        pointerShape = Qt::OpenHandCursor;
        return true;
    }
    return moveByKey(key, modifiers);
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
    if (held || toolbarPress || editor.tool() != Tool::Select || !pointer || pointerOnToolbar
        || editor.typing())
        return QRect();
    const QRect window = windowAt(*pointer);
    // Once taken, the region's own frame shows it.
    return window == currentRegion ? QRect() : window;
}

void SelectionController::followTool(Tool before)
{
    if (editor.tool() == before)
        return;
    pointerShape = editor.cursor();
    activeGrip.reset();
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
    pointerShape = editor.cursor();
    const Tool before = editor.tool();
    editor.press(p, button, overlayRect());
    held = editor.drawing();
    followTool(before);
}

void SelectionController::markMove(const QPoint &p)
{
    helpShown = !help.contains(p);
    if (!held) {
        pointerShape = editor.cursor();
        return;
    }
    editor.move(p, overlayRect());
}

void SelectionController::markRelease()
{
    held = false;
    editor.release();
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
            pointerShape = toolbarBox.contains(event.at) ? Qt::PointingHandCursor : editor.cursor();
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
    if (item >= OverlayToolbar::FirstCommand) {
        // Undo and redo are the keys' own; the ends of the capture are its owner's.
        if (item == OverlayToolbar::Undo || item == OverlayToolbar::Redo)
            applyKey(Qt::Key_Z, item == OverlayToolbar::Undo ? Qt::ControlModifier
                                                             : Qt::ControlModifier | Qt::ShiftModifier);
        else
            command = item;
        pointerShape = Qt::PointingHandCursor;
        return;
    }
    const Tool before = editor.tool();
    editor.chooseFromToolbar(item);
    followTool(before);
    // The pointer is still over the bar: its shape stays.
    pointerShape = Qt::PointingHandCursor;
}

std::optional<int> SelectionController::takeCommand()
{
    std::optional<int> taken;
    taken.swap(command);
    return taken;
}

std::array<QRect, GripCount> SelectionController::grips() const
{
    return gripRects(currentRegion, GripSize);
}

bool SelectionController::gripsShown() const
{
    return !held || (currentRegion.height() > 2 * GripSize && currentRegion.width() > 2 * GripSize);
}
