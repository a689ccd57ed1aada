// The Windows binding: RegisterHotKey for the GUI thread (null window), and
// WM_HOTKEY read from the thread's message queue by the native event filter.
#include "hotkey/globalshortcut_p.h"
#include "hotkey/winkeys.h"

#include <QDebug>

#include <windows.h>

static WinKeys::HotkeyIds &hotkeyIds()
{
    static WinKeys::HotkeyIds ids;
    return ids;
}

unsigned int GlobalShortcutPrivate::nativeKeycode(Qt::Key key)
{
    if (key == Qt::Key_SysReq)
        qDebug() << "req";
    return WinKeys::virtualKey(key);
}

quint32 GlobalShortcutPrivate::toNativeModifiers(Qt::KeyboardModifiers modifiers)
{
    return WinKeys::modifierFlags(modifiers);
}

bool GlobalShortcutPrivate::registerNativeHotkey(quint32 nativeKey, quint32 nativeModifiers)
{
    const int id = hotkeyIds().acquire(nativeKey, nativeModifiers);
    if (id < 0)
        return false;
    if (RegisterHotKey(nullptr, id, nativeModifiers, nativeKey))
        return true;
    hotkeyIds().release(nativeKey, nativeModifiers);
    return false;
}

bool GlobalShortcutPrivate::unregisterNativeHotkey(quint32 nativeKey, quint32 nativeModifiers)
{
    // The id stays taken while Windows still holds the hotkey under it.
    const int id = hotkeyIds().id(nativeKey, nativeModifiers);
    if (id < 0 || !UnregisterHotKey(nullptr, id))
        return false;
    hotkeyIds().release(nativeKey, nativeModifiers);
    return true;
}

bool GlobalShortcutPrivate::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(eventType);
    Q_UNUSED(result);
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message == WM_HOTKEY) {
        const quint32 nativeKey = HIWORD(msg->lParam);
        const quint32 nativeModifiers = LOWORD(msg->lParam);
        dispatchHotkey(nativeKey, nativeModifiers);
    }
    return false;
}
