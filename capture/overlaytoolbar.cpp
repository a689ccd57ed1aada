/*
 * Lays out, hit-tests and paints a one-row toolbar whose buttons are identified by consecutive
 * item numbers. Sizes, positions and hits all come from the same cell and gap constants, so what
 * is painted and what is clicked agree. Nothing is stored here: the caller passes the box, which
 * should have the extent size() gives, and the state to highlight. Tool buttons are drawn as real
 * marks by Marks::paint(), the others directly with the painter.
 */
#include "capture/overlaytoolbar.h"

#include "capture/marks.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {

constexpr int kCell = 20;
constexpr int kGap = 2;
// Between the tools, the colours and the width.
constexpr int kGroupGap = 6;
constexpr int kPadding = 3;

// Gaps between groups: tools | colours | width | undo, redo | copy, save, upload, cancel.
constexpr int kGroupStarts[] = {OverlayToolbar::FirstColor, OverlayToolbar::Width, OverlayToolbar::Undo,
                                OverlayToolbar::Copy};
// Every group start but the first tool's is listed, so this counts the wide gaps in the row;
// size() relies on that.
constexpr int kGroupGaps = int(sizeof(kGroupStarts) / sizeof(kGroupStarts[0]));

// Counts the group starts at or before `item`, which is the number of wide gaps to its left: 0 for
// a tool, 1 for a colour, 3 for Undo.
int groupsBefore(int item)
{
    int groups = 0;
    for (const int start : kGroupStarts)
        groups += item >= start ? 1 : 0;
    return groups;
}

// A command's button: a small line drawing inside `cell`.
void drawCommand(QPainter &painter, int item, const QRect &cell, const QColor &ink)
{
    // Leaves a 10 by 10 drawing area in the middle of a 20 pixel cell.
    const QRectF in = QRectF(cell).adjusted(5, 5, -5, -5);
    const QPointF c = in.center();
    // The antialiasing and the round pen must not leak into the plain fills of the buttons painted
    // next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Draws the two barbs of an arrowhead at `tip`. `dir` must be a unit vector, as it scales the
    // barbs: pointing down, (0, 1), they end 3.5 above the tip and 3 to either side.
    const auto head = [&](const QPointF &tip, const QPointF &dir) {
        const QPointF side(-dir.y(), dir.x());
        painter.drawLine(tip, tip - 3.5 * dir + 3 * side);
        painter.drawLine(tip, tip - 3.5 * dir - 3 * side);
    };
    switch (item) {
    case OverlayToolbar::Undo:
    case OverlayToolbar::Redo: {
        // A hook turning back (undo) or forward (redo).
        const bool back = item == OverlayToolbar::Undo;
        // Redo is undo mirrored: only the starting side, the end side and the head's direction
        // change.
        const qreal from = back ? in.right() : in.left();
        const qreal to = back ? in.left() : in.right();
        QPainterPath path(QPointF(from, in.bottom()));
        // Both control points sit near the upper corner on the starting side, which pulls the
        // curve into a rounded bend before the straight run to the tip.
        path.cubicTo(QPointF(from, in.top() + 1), QPointF(from, in.top() + 1), QPointF(c.x(), in.top() + 2));
        path.lineTo(QPointF(to, in.top() + 2));
        painter.drawPath(path);
        head(QPointF(to, in.top() + 2), QPointF(back ? -1 : 1, 0));
        break;
    }
    case OverlayToolbar::Copy:
        // Two 7 by 7 outlines, the second shifted by 3 both ways; with no brush, neither hides the
        // other.
        painter.drawRect(QRectF(in.left(), in.top(), in.width() - 3, in.height() - 3));
        painter.drawRect(QRectF(in.left() + 3, in.top() + 3, in.width() - 3, in.height() - 3));
        break;
    case OverlayToolbar::Save:
        // The shaft stops 2 above the bottom, keeping the arrowhead's tip clear of the base line.
        painter.drawLine(QPointF(c.x(), in.top()), QPointF(c.x(), in.bottom() - 2));
        head(QPointF(c.x(), in.bottom() - 2), QPointF(0, 1));
        painter.drawLine(QPointF(in.left(), in.bottom()), QPointF(in.right(), in.bottom()));
        break;
    case OverlayToolbar::Upload:
        painter.drawLine(QPointF(c.x(), in.bottom()), QPointF(c.x(), in.top()));
        head(QPointF(c.x(), in.top()), QPointF(0, -1));
        break;
    case OverlayToolbar::Cancel:
        painter.drawLine(in.topLeft(), in.bottomRight());
        painter.drawLine(in.topRight(), in.bottomLeft());
        break;
    }
    painter.restore();
}

// What a tool's button shows: a mark of that tool drawn inside `cell`.
Mark iconOf(int tool, const QRect &cell, const QColor &ink)
{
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
        // Shown in a colour from the marks' own palette instead of the ink, so here the passed
        // `ink` is overridden.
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
    // N items have N - 1 gaps between them, of which kGroupGaps are wide and the rest narrow. Ten
    // items, for example, would take 6 + 200 + 5 * 2 + 4 * 6 = 240 pixels; the height is 26 for
    // any number.
    return QSize(2 * kPadding + ItemCount * kCell + (ItemCount - 1 - kGroupGaps) * kGap + kGroupGaps * kGroupGap,
                 2 * kPadding + kCell);
}

QString toolTip(int item)
{
    // A namespace has no tr() of its own, so the translation context is named explicitly.
    const auto tr = [](const char *text) { return QCoreApplication::translate("OverlayToolbar", text); };
    switch (item) {
    case RectangleTool:
        return tr("Box (R)");
    case ArrowTool:
        return tr("Arrow (A)");
    case PenTool:
        return tr("Pen (P)");
    case HighlighterTool:
        return tr("Highlighter (H)");
    case TextTool:
        return tr("Text (T)");
    case RedactTool:
        return tr("Redact (X)");
    case Width:
        return tr("Stroke width (] thicker, [ thinner)");
    case Undo:
        return tr("Undo (Ctrl+Z)");
    case Redo:
        return tr("Redo (Ctrl+Shift+Z)");
    case Copy:
        return tr("Copy to the clipboard (Ctrl+C)");
    case Save:
        return tr("Save to a file (Ctrl+S)");
    case Upload:
        return tr("Upload (Return)");
    case Cancel:
        return tr("Cancel (Escape)");
    default:
        break;
    }
    // Colours are numbered from 1 for the user, and arg() replaces both places: the first colour
    // reads "Colour 1 (1)". A number that belongs to no item falls through to a null string.
    if (item >= FirstColor && item < Width)
        return tr("Colour %1 (%1)").arg(item - FirstColor + 1);
    return QString();
}

QRect itemRect(const QRect &box, int item)
{
    const int groups = groupsBefore(item);
    // As many gaps as items precede this one, `groups` of them wide. The first cell starts at 3
    // and covers 3 to 22; the second, in the same group, starts at 3 + 20 + 2 = 25. The last cell
    // ends kPadding short of the width size() gives, so a new gap or group has to be reflected in
    // both.
    const int x = kPadding + item * kCell + (item - groups) * kGap + groups * kGroupGap;
    return QRect(box.topLeft() + QPoint(x, kPadding), QSize(kCell, kCell));
}

std::optional<int> itemAt(const QRect &box, const QPoint &p)
{
    if (!box.contains(p))
        return std::nullopt;
    // A point inside the box may still hit nothing: the padding and the gaps belong to no item.
    for (int item = 0; item < ItemCount; ++item) {
        if (itemRect(box, item).contains(p))
            return item;
    }
    return std::nullopt;
}

void paint(QPainter &painter, const QRect &box, const State &state, const QPalette &palette, qreal ratio)
{
    // Taken from the active group, so the toolbar looks the same whether or not its window is
    // active.
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const QColor fill = palette.color(QPalette::Active, QPalette::Base);
    const QColor chosen = palette.color(QPalette::Active, QPalette::Highlight);

    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillRect(box, text);
    // Filling one pixel further in leaves the text colour showing as a thin frame; the colour
    // swatches below get theirs the same way.
    painter.fillRect(box.adjusted(1, 1, -1, -1), fill);
    QVector<Mark> icons;
    for (int item = 0; item < ItemCount; ++item) {
        const QRect cell = itemRect(box, item);
        // Up to two cells are highlighted, the current tool's and the current colour's. A `tool`
        // value outside the tools' numbers highlights no tool.
        const bool on = item < ToolCount ? item == state.tool : item == FirstColor + state.color;
        if (on)
            painter.fillRect(cell, chosen);
        if (item < ToolCount) {
            // Only collected here; the marks are painted together after the loop, on top of the
            // highlight already filled in.
            icons.append(iconOf(item, cell, text));
        } else if (item < Width) {
            const QRect swatch = cell.adjusted(4, 4, -4, -4);
            painter.fillRect(swatch, text);
            painter.fillRect(swatch.adjusted(1, 1, -1, -1), Marks::colors()[item - FirstColor]);
        } else if (item == Width) {
            // The width as a line of it, across the button.
            const int w = qMin(state.width, kCell - 4);
            // Capped at 16 so that a thick stroke stays inside its 20 pixel cell; a width of 6
            // gives a bar 14 long and 6 high, starting 3 above the centre.
            painter.fillRect(QRect(cell.left() + 3, cell.center().y() - w / 2, kCell - 6, w), text);
        } else {
            drawCommand(painter, item, cell, text);
        }
    }
    painter.restore();
    // Comes after restore(), so the marks start from the caller's painter state, not from the
    // missing pen set above.
    Marks::paint(painter, icons, ratio);
}

} // namespace OverlayToolbar
