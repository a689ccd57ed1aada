#include "capture/markeditor.h"

#include "capture/selectiongeometry.h"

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

QVector<Mark> MarkEditor::marks() const
{
    if (!drawn && !(typed && !typed->text.isEmpty()))
        return made;
    QVector<Mark> all = made;
    if (drawn)
        all.append(*drawn);
    if (typed && !typed->text.isEmpty())
        all.append(*typed);
    return all;
}

OverlayToolbar::State MarkEditor::toolbarState() const
{
    OverlayToolbar::State state;
    // The toolbar's tools are in the order of the Tool values after Select.
    state.tool = int(currentTool) - 1;
    state.color = colorIndex;
    state.width = strokeWidth();
    return state;
}

void MarkEditor::press(const QPoint &p, Qt::MouseButton button, const QRect &bounds)
{
    if (button == Qt::LeftButton) {
        const QPoint at = clampPoint(p, bounds);
        if (currentTool == Tool::Text) {
            // A click elsewhere ends the text being typed and starts another.
            endTyping(true);
            typed = newMark(at);
            return;
        }
        markFrom = at;
        drawn = newMark(at);
    } else if (button == Qt::RightButton) {
        // Off, and what it was drawing with it; a text typed so far stays, as
        // it would if the tool's key turned the tool off.
        drawn.reset();
        switchTool(Tool::Select);
    }
}

void MarkEditor::move(const QPoint &p, const QRect &bounds)
{
    if (!drawn)
        return;
    const QPoint at = clampPoint(p, bounds);
    switch (drawn->kind) {
    case Mark::Redact:
    case Mark::Rectangle:
        drawn->box = drawnRegion(markFrom, p, bounds);
        break;
    case Mark::Arrow:
        drawn->points.last() = at;
        break;
    case Mark::Pen:
    case Mark::Highlighter:
        if (drawn->points.last() != at)
            drawn->points.append(at);
        break;
    case Mark::Text:
        break;
    }
}

void MarkEditor::release()
{
    if (drawn && !madeByAClick(*drawn))
        addMark(*drawn);
    drawn.reset();
}

bool MarkEditor::applyKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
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
    return markingKey(key, modifiers);
}

bool MarkEditor::markingKey(int key, Qt::KeyboardModifiers modifiers)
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

bool MarkEditor::typeKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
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

void MarkEditor::chooseFromToolbar(int item)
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
}

void MarkEditor::endTyping(bool keep)
{
    if (typed && keep && !typed->text.isEmpty())
        addMark(*typed);
    typed.reset();
}

void MarkEditor::addMark(const Mark &mark)
{
    made.append(mark);
    undone.clear();
}

void MarkEditor::switchTool(Tool tool)
{
    endTyping(true);
    currentTool = tool;
}

Mark MarkEditor::newMark(const QPoint &at) const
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
