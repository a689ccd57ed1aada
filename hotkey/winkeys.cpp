/*
 * Translates Qt keys and modifiers into the numbers RegisterHotKey takes, and keeps the id each
 * live combination is registered under. The translations hold no state; the id table does. An id
 * is acquired before the hotkey is registered and released once registration fails or Windows has
 * let the hotkey go.
 */
#include "hotkey/winkeys.h"

#include <QList>

namespace WinKeys {

quint32 virtualKey(int qtKey)
{
    // Qt and Windows both use the ASCII codes of digits and capital letters here, so A is 0x41 in
    // both.
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return quint32(qtKey);
    // Both ranges are contiguous: F5 gives 0x70 + 4 = 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return quint32(0x70 + (qtKey - Qt::Key_F1));

    switch (qtKey) {
    case Qt::Key_Space: return 0x20;
    // The operator keys mean the numeric keypad's.
    case Qt::Key_Asterisk: return 0x6A;
    case Qt::Key_Plus: return 0x6B;
    case Qt::Key_Comma: return 0x6C;
    case Qt::Key_Minus: return 0x6D;
    case Qt::Key_Slash: return 0x6F;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Backspace: return 0x08;
    // Both keys share one code, so with equal modifiers they are one combination and the second is
    // refused.
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_Print: return 0x2A;
    case Qt::Key_SysReq: return 0x2C; // the Print Screen key
    case Qt::Key_Clear: return 0x0C;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_VolumeDown: return 0xAE;
    case Qt::Key_VolumeMute: return 0xAD;
    case Qt::Key_VolumeUp: return 0xAF;
    case Qt::Key_MediaPlay: return 0xB3;
    case Qt::Key_MediaStop: return 0xB2;
    case Qt::Key_MediaPrevious: return 0xB1;
    case Qt::Key_MediaNext: return 0xB0;
    default: return 0;
    }
}

quint32 modifierFlags(Qt::KeyboardModifiers modifiers)
{
    quint32 flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= ModShift;
    if (modifiers & Qt::ControlModifier)
        flags |= ModControl;
    if (modifiers & Qt::AltModifier)
        flags |= ModAlt;
    if (modifiers & Qt::MetaModifier)
        flags |= ModWin;
    return flags;
}

int HotkeyIds::acquire(quint32 key, quint32 modifiers)
{
    const auto combination = qMakePair(key, modifiers);
    if (byCombination.contains(combination))
        return -1;
    const QList<int> taken = byCombination.values();
    // Different pairs can meet: Ctrl+A gives 0x41 ^ 0x02 = 0x43 and Alt+B gives 0x42 ^ 0x01 =
    // 0x43, so whichever comes second moves on to 0x44 if that is free.
    int id = int(key ^ modifiers);
    // Application hotkey ids run from 0x0000 to 0xBFFF.
    while (taken.contains(id))
        id = (id + 1) % 0xC000;
    byCombination.insert(combination, id);
    return id;
}

int HotkeyIds::id(quint32 key, quint32 modifiers) const
{
    // The fallback is -1 because 0 is a valid id.
    return byCombination.value(qMakePair(key, modifiers), -1);
}

int HotkeyIds::release(quint32 key, quint32 modifiers)
{
    const auto it = byCombination.find(qMakePair(key, modifiers));
    if (it == byCombination.end())
        return -1;
    // Read before the erase, which invalidates the iterator.
    const int id = it.value();
    byCombination.erase(it);
    return id;
}

} // namespace WinKeys
