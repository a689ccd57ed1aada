/*
 * Translates Qt keys and modifiers into X11 keysyms and modifier bits without asking the X server.
 * A key is tried as a Latin-1 character, then as a function key, then in a table. The resulting
 * pair is what the X11 binding grabs and remembers its grabs by.
 */
#include "hotkey/x11keys.h"

namespace X11Keys {

namespace {

struct Entry
{
    int qtKey;
    quint32 keysym;
};

// Print and SysReq share a keysym, so with equal modifiers they are the same hotkey.
const Entry kTable[] = {
    {Qt::Key_Escape, 0xff1b},       {Qt::Key_Tab, 0xff09},          {Qt::Key_Backtab, 0xfe20},
    {Qt::Key_Backspace, 0xff08},    {Qt::Key_Return, 0xff0d},       {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Insert, 0xff63},       {Qt::Key_Delete, 0xffff},       {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},        {Qt::Key_SysReq, 0xff61},       {Qt::Key_Clear, 0xff0b},
    {Qt::Key_Home, 0xff50},         {Qt::Key_End, 0xff57},          {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},           {Qt::Key_Right, 0xff53},        {Qt::Key_Down, 0xff54},
    {Qt::Key_PageUp, 0xff55},       {Qt::Key_PageDown, 0xff56},     {Qt::Key_Menu, 0xff67},
    {Qt::Key_Help, 0xff6a},         {Qt::Key_ScrollLock, 0xff14},
    {Qt::Key_VolumeDown, 0x1008ff11}, {Qt::Key_VolumeMute, 0x1008ff12}, {Qt::Key_VolumeUp, 0x1008ff13},
    {Qt::Key_MediaPlay, 0x1008ff14},  {Qt::Key_MediaStop, 0x1008ff15},  {Qt::Key_MediaPrevious, 0x1008ff16},
    {Qt::Key_MediaNext, 0x1008ff17},
};

} // namespace

quint32 keysym(int qtKey)
{
    // Printable Latin-1 keys share their code with the keysym; letters are
    // named by their lower-case keysym, the one the unshifted key produces.
    if ((qtKey >= 0x20 && qtKey <= 0x7e) || (qtKey >= 0xa0 && qtKey <= 0xff)) {
        if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
            return quint32(qtKey + 0x20);
        // Accented capitals also sit 0x20 below their small letters: 0xc4 becomes 0xe4. The
        // multiplication sign, 0xd7, lies among them but has no lower case.
        if (qtKey >= 0xc0 && qtKey <= 0xde && qtKey != 0xd7)
            return quint32(qtKey + 0x20);
        return quint32(qtKey);
    }
    // F12 gives 0xffbe + 11 = 0xffc9.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35)
        return quint32(0xffbe + (qtKey - Qt::Key_F1));
    for (const Entry &entry : kTable) {
        if (entry.qtKey == qtKey)
            return entry.keysym;
    }
    // The X11 binding refuses to register keysym 0.
    return 0;
}

quint32 modifierMask(Qt::KeyboardModifiers modifiers)
{
    // Alt and Meta map to fixed bits, while the NumLock bit is looked up at run time. Lock bits
    // are left out because the binding adds them to each grab.
    quint32 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= ShiftMask;
    if (modifiers & Qt::ControlModifier)
        mask |= ControlMask;
    if (modifiers & Qt::AltModifier)
        mask |= Mod1Mask;
    if (modifiers & Qt::MetaModifier)
        mask |= Mod4Mask;
    return mask;
}

} // namespace X11Keys
