/*
 * Lays out a single row of buttons and draws it, keeping nothing between calls: the caller passes
 * the bar's box and state each time. The hit test and the drawing both take their cells from
 * itemRect(), whose arithmetic must agree with size(). Drawing fills backgrounds, swatches and the
 * width line first, and collects the tools' icons to paint them last as ordinary marks.
 */
#include "capture/overlaytoolbar.h"

#include "capture/marks.h"

#include <QPainter>
#include <QPalette>

namespace {

constexpr int kCell = 20;
constexpr int kGap = 2;
// Between the tools, the colours and the width.
constexpr int kGroupGap = 6;
constexpr int kPadding = 3;

// The group breaks left of a button: 0 for a tool, 1 for a colour, 2 for the width. This relies on
// the order of the Item values.
int groupsBefore(int item)
{
    return (item >= OverlayToolbar::FirstColor ? 1 : 0) + (item >= OverlayToolbar::Width ? 1 : 0);
}

// What a tool's button shows: a mark of that tool drawn inside `cell`.
Mark iconOf(int tool, const QRect &cell, const QColor &ink)
{
    // A 20-pixel cell leaves 12 by 12 pixels for the icon.
    const QRect in = cell.adjusted(4, 4, -4, -4);
    Mark icon;
    icon.color = ink;
    icon.width = 1;
    switch (tool) {
    case OverlayToolbar::RectangleTool:
        icon.kind = Mark::Rectangle;
        icon.box = in.adjusted(0, 2, 0, -2);
        icon.width = 2;
        break;
    case OverlayToolbar::ArrowTool:
        icon.kind = Mark::Arrow;
        icon.points = {in.bottomLeft(), in.topRight()};
        break;
    case OverlayToolbar::PenTool:
        icon.kind = Mark::Pen;
        icon.points = {in.bottomLeft(), QPoint(in.left() + 4, in.top() + 3), QPoint(in.center().x(), in.bottom() - 3),
                       QPoint(in.right() - 3, in.top() + 2), in.topRight()};
        break;
    case OverlayToolbar::HighlighterTool:
        icon.kind = Mark::Highlighter;
        // A fixed palette colour instead of the ink, whatever colour is chosen in the state.
        icon.color = Marks::colors()[1];
        icon.width = 5;
        icon.points = {QPoint(in.left() + 2, in.center().y()), QPoint(in.right() - 2, in.center().y())};
        break;
    case OverlayToolbar::TextTool:
        icon.kind = Mark::Text;
        icon.points = {QPoint(in.left() + 2, in.top() - 3)};
        icon.text = QStringLiteral("T");
        break;
    case OverlayToolbar::RedactTool:
        icon.kind = Mark::Redact;
        icon.box = in.adjusted(0, 2, 0, -2);
        icon.color = Qt::black;
        break;
    }
    return icon;
}

} // namespace

namespace OverlayToolbar {

QSize size()
{
    // Thirteen buttons have twelve gaps, two of them group breaks: 6 + 260 + 10 * 2 + 2 * 6 = 298
    // wide, and 26 high.
    return QSize(2 * kPadding + ItemCount * kCell + (ItemCount - 1 - 2) * kGap + 2 * kGroupGap, 2 * kPadding + kCell);
}

QRect itemRect(const QRect &box, int item)
{
    const int groups = groupsBefore(item);
    // A group break replaces the ordinary gap. The first colour, item 6, starts at 3 + 120 + 5 * 2
    // + 6 = 139, six pixels after item 5 ends.
    const int x = kPadding + item * kCell + (item - groups) * kGap + groups * kGroupGap;
    return QRect(box.topLeft() + QPoint(x, kPadding), QSize(kCell, kCell));
}

std::optional<int> itemAt(const QRect &box, const QPoint &p)
{
    if (!box.contains(p))
        return std::nullopt;
    // Points on the padding or in a gap match no cell and fall through.
    for (int item = 0; item < ItemCount; ++item) {
        if (itemRect(box, item).contains(p))
            return item;
    }
    return std::nullopt;
}

void paint(QPainter &painter, const QRect &box, const State &state, const QPalette &palette, qreal ratio)
{
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const QColor fill = palette.color(QPalette::Active, QPalette::Base);
    const QColor chosen = palette.color(QPalette::Active, QPalette::Highlight);

    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillRect(box, text);
    painter.fillRect(box.adjusted(1, 1, -1, -1), fill);
    QVector<Mark> icons;
    for (int item = 0; item < ItemCount; ++item) {
        const QRect cell = itemRect(box, item);
        // Colours 0 to 5 match the six swatches, so the width button is not highlighted for them.
        const bool on = item < ToolCount ? item == state.tool : item == FirstColor + state.color;
        if (on)
            painter.fillRect(cell, chosen);
        if (item < ToolCount) {
            icons.append(iconOf(item, cell, text));
        } else if (item < Width) {
            const QRect swatch = cell.adjusted(4, 4, -4, -4);
            painter.fillRect(swatch, text);
            painter.fillRect(swatch.adjusted(1, 1, -1, -1), Marks::colors()[item - FirstColor]);
        } else {
            // The width as a line of it, across the button.
            const int w = qMin(state.width, kCell - 4);
            // Capped at 16 pixels to stay inside the button; a width of 3 starts one pixel above
            // the centre line.
            painter.fillRect(QRect(cell.left() + 3, cell.center().y() - w / 2, kCell - 6, w), text);
        }
    }
    painter.restore();
    // Painted after the loop, so the icons lie over the highlighted cell, and after restore(),
    // with the caller's painter state back.
    Marks::paint(painter, icons, ratio);
}

} // namespace OverlayToolbar
