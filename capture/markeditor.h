#ifndef KESTRELPIX_CAPTURE_MARKEDITOR_H
#define KESTRELPIX_CAPTURE_MARKEDITOR_H

// What the user marks on the photograph, without a window: the tool that is
// on, the colour and stroke width the next mark gets, the marks made, the
// mark being drawn or typed, and undo and redo. The selection's rules
// (SelectionController) hand it the pointer while a tool is on, and every
// key first; points are the selection's, whole logical pixels.

#include "capture/marks.h"
#include "capture/overlaytoolbar.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>
#include <Qt>

#include <optional>

class MarkEditor
{
public:
    // What the pointer does on the overlay. Every tool has its own rules for a
    // press, a move and a release. With a tool on, a drag draws a mark (the
    // text tool: a click places a text) and a right click turns the tool off.
    enum class Tool { Select, Rectangle, Arrow, Pen, Highlighter, Text, Redact };

    Tool tool() const { return currentTool; }
    QColor color() const { return Marks::colors()[colorIndex]; }
    int strokeWidth() const { return Marks::Widths[widthIndex]; }
    // The marks in the order they were made, the one being drawn or typed last.
    QVector<Mark> marks() const;
    bool typing() const { return typed.has_value(); }
    std::optional<Mark> typedText() const { return typed; }
    // A mark is being drawn with a button held.
    bool drawing() const { return drawn.has_value(); }
    OverlayToolbar::State toolbarState() const;
    // The pointer's shape while a tool is on.
    Qt::CursorShape cursor() const { return currentTool == Tool::Text ? Qt::IBeamCursor : Qt::CrossCursor; }

    // The pointer while a tool is on; `bounds` is what marks stay inside.
    void press(const QPoint &p, Qt::MouseButton button, const QRect &bounds);
    void move(const QPoint &p, const QRect &bounds);
    void release();

    // A key with its modifiers and the text it types (see
    // SelectionController::applyKey); false for one that is not the marks'.
    bool applyKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    // What a button of the toolbar does, as its key would.
    void chooseFromToolbar(int item);

private:
    bool markingKey(int key, Qt::KeyboardModifiers modifiers);
    bool typeKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    // Ends the text being typed, keeping it when it has any characters.
    void endTyping(bool keep);
    void addMark(const Mark &mark);
    void switchTool(Tool tool);
    Mark newMark(const QPoint &at) const;

    Tool currentTool = Tool::Select;
    QVector<Mark> made;
    // What undo took, latest last; a new mark drops it.
    QVector<Mark> undone;
    // The mark a held button is drawing, from where it was pressed.
    std::optional<Mark> drawn;
    QPoint markFrom;
    std::optional<Mark> typed;
    int colorIndex = 0;
    int widthIndex = 1;
};

#endif
