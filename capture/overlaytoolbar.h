#ifndef KESTRELPIX_CAPTURE_OVERLAYTOOLBAR_H
#define KESTRELPIX_CAPTURE_OVERLAYTOOLBAR_H

// The small bar of buttons beside the region: the marking tools, the colours
// and the stroke width, each button standing for its key. Its layout is
// arithmetic on logical pixels, so that where a click lands and where a
// button is drawn are one answer.

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;
class QPalette;

namespace OverlayToolbar {

// The buttons, left to right: the tools in the order of their keys
// (r, a, p, h, t, x), the colours 1 to 6, the width, then the commands:
// undo and redo, and the four ends of a capture (copy, save, upload, cancel).
enum Item { RectangleTool, ArrowTool, PenTool, HighlighterTool, TextTool, RedactTool, FirstColor,
            Width = FirstColor + 6, Undo, Redo, Copy, Save, Upload, Cancel };
constexpr int ItemCount = Cancel + 1;
constexpr int ToolCount = FirstColor;
constexpr int FirstCommand = Undo;

// What the buttons show as chosen: a tool among the first ToolCount items
// (none: -1), a colour among the six, and the stroke width.
struct State
{
    int tool = -1;
    int color = 0;
    int width = 3;

    bool operator==(const State &o) const { return tool == o.tool && color == o.color && width == o.width; }
    bool operator!=(const State &o) const { return !(*this == o); }
};

QSize size();
// What a button does and the key that does the same, for its tooltip ("Box (R)").
QString toolTip(int item);
// Where `item` lies on a bar at `box`.
QRect itemRect(const QRect &box, int item);
// The button under `p`; none between buttons and off the bar.
std::optional<int> itemAt(const QRect &box, const QPoint &p);

// Draws the bar at `box` with the overlay's box colours, each tool's button
// showing a small mark of its kind, painted as marks are over a photograph
// of `ratio` device pixels per logical one.
void paint(QPainter &painter, const QRect &box, const State &state, const QPalette &palette, qreal ratio);

} // namespace OverlayToolbar

#endif
