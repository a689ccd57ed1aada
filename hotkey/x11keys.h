#ifndef KESTRELPIX_HOTKEY_X11KEYS_H
#define KESTRELPIX_HOTKEY_X11KEYS_H

// X11 key tables, free of any X connection.

#include <Qt>

namespace X11Keys {

enum : quint32 {
    ShiftMask = 1u << 0,
    LockMask = 1u << 1,
    ControlMask = 1u << 2,
    Mod1Mask = 1u << 3, // Alt
    Mod4Mask = 1u << 6, // Super, Qt's Meta
};

// The keysym a Qt key stands for, or 0 when it has none (keypad and
// group-switch bits included). Qt::Key_SysReq, the key the tray binds, is the
// Print Screen key, which X11 keymaps report as Print.
quint32 keysym(int qtKey);

// The X modifier mask of Shift, Control, Alt and Meta.
quint32 modifierMask(Qt::KeyboardModifiers modifiers);

// The modifier bits of an event's state that choose a hotkey: the lock
// modifiers, pointer buttons and others are dropped.
inline quint32 hotkeyModifiers(quint32 state)
{
    return state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
}

} // namespace X11Keys

#endif
