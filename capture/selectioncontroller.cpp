#include "capture/selectioncontroller.h"

using namespace SelectionGeometry;

SelectionController::SelectionController(const QRect &startRegion)
    : currentRegion(startRegion)
{
}

void SelectionController::apply(const PointerEvent &event)
{
    switch (currentTool) {
    case Tool::Select:
        switch (event.kind) {
        case PointerEvent::Press:
            press(event.at, event.button);
            break;
        case PointerEvent::Move:
            move(event.at);
            break;
        case PointerEvent::Release:
            release(event.at);
            break;
        }
        break;
    }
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
