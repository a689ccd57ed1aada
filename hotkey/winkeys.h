#ifndef KESTRELPIX_HOTKEY_WINKEYS_H
#define KESTRELPIX_HOTKEY_WINKEYS_H

// Windows key tables, kept free of Win32 so that they build and are tested everywhere.

#include <QHash>
#include <QPair>
#include <Qt>

namespace WinKeys {

enum : quint32 {
    ModAlt = 0x0001,
    ModControl = 0x0002,
    ModShift = 0x0004,
    ModWin = 0x0008,
};

// The virtual-key code of a Qt key, or 0 when it has none (keypad and
// group-switch bits included).
quint32 virtualKey(int qtKey);

// RegisterHotKey's modifier flags; keypad and group-switch are ignored.
quint32 modifierFlags(Qt::KeyboardModifiers modifiers);

// Hotkey ids: key XOR modifiers, as long as no other live combination holds
// that id; a colliding one gets the next free id, so that releasing one
// combination never removes another.
class HotkeyIds
{
public:
    // -1 when the combination is held already.
    int acquire(quint32 key, quint32 modifiers);
    // The id the combination holds, or -1.
    int id(quint32 key, quint32 modifiers) const;
    // The id the combination holds (-1 if none), forgetting it.
    int release(quint32 key, quint32 modifiers);

private:
    QHash<QPair<quint32, quint32>, int> byCombination;
};

} // namespace WinKeys

#endif
