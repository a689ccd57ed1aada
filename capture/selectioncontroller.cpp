#include "capture/selectioncontroller.h"

using namespace SelectionGeometry;

SelectionController::SelectionController(const QRect &startRegion)
    : currentRegion(startRegion)
{
}

void SelectionController::apply(const PointerEvent &event)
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

bool SelectionController::applyKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad's keys (arrows with Num Lock off) are the same keys.
    modifiers &= ~Qt::KeypadModifier;
    if (held)
        return false;
    if (key == Qt::Key_Z && modifiers & Qt::ControlModifier && !(modifiers & ~(Qt::ControlModifier | Qt::ShiftModifier))) {
        QVector<Mark> &from = modifiers & Qt::ShiftModifier ? undone : made;
        QVector<Mark> &to = modifiers & Qt::ShiftModifier ? made : undone;
        if (from.isEmpty())
            return false;
        to.append(from.takeLast());
        return true;
    }
    if (key == Qt::Key_X && modifiers == Qt::NoModifier) {
        currentTool = currentTool == Tool::Redact ? Tool::Select : Tool::Redact;
        pointerShape = Qt::CrossCursor;
        activeGrip.reset();
        return true;
    }
    return moveByKey(key, modifiers);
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
    if (button == Qt::LeftButton) {
        held = true;
        markFrom = clampPoint(p, overlayRect());
        drawing = Mark{Mark::Redact, QRect(markFrom, QSize(1, 1)), Qt::black};
    } else if (button == Qt::RightButton) {
        // Off, and what it was drawing with it.
        held = false;
        drawing.reset();
        currentTool = Tool::Select;
    }
}

void SelectionController::markMove(const QPoint &p)
{
    helpShown = !help.contains(p);
    if (held && drawing)
        drawing->box = drawnRegion(markFrom, p, overlayRect());
}

void SelectionController::markRelease()
{
    held = false;
    // A click is no box: it would hide a pixel the user never meant to.
    if (!drawing || drawing->box.size() == QSize(1, 1)) {
        drawing.reset();
        return;
    }
    made.append(*drawing);
    undone.clear();
    drawing.reset();
}

QVector<Mark> SelectionController::marks() const
{
    if (!drawing)
        return made;
    QVector<Mark> all = made;
    all.append(*drawing);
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
            currentRegion = QRect();
        }
    } else if (button == Qt::RightButton) {
        // The right button ends a drag too: moving on with the left one still
        // down must not bring the region back from the press.
        held = false;
        drawingNew = false;
        currentRegion = QRect();
        pointerShape = Qt::CrossCursor;
    }
}

void SelectionController::move(const QPoint &p)
{
    helpShown = !help.contains(p);
    if (held && drawingNew) {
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
    held = false;
    drawingNew = false;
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

std::array<QRect, GripCount> SelectionController::grips() const
{
    return gripRects(currentRegion, GripSize);
}

bool SelectionController::gripsShown() const
{
    return !held || (currentRegion.height() > 2 * GripSize && currentRegion.width() > 2 * GripSize);
}
