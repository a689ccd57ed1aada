// The X11 binding: passive key grabs on the root window, made on the xcb
// connection Qt already reads, so that grabbed presses reach Qt's native
// event filter.
//
// The native key code is the keysym, not a keycode: one keysym can sit on
// several keycodes (Print usually has two), and every one of them is grabbed,
// once for each combination of the lock modifiers. The grabs remember which
// (keysym, modifiers) pair they were made for, so a press on any of those
// keycodes, with any locks on, dispatches exactly the pair that was registered.
// When the keyboard mapping changes, the grabs are made again for the keycodes
// that carry the keysyms then.
#include "hotkey/globalshortcut_p.h"
#include "hotkey/x11keys.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHash>
#include <QVector>
#include <QX11Info>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {

using Hotkey = QPair<quint32, quint32>;  // keysym, modifier mask
using KeyPress = QPair<quint32, quint32>; // keycode, modifier mask without locks

struct Grab
{
    xcb_keycode_t keycode;
    uint16_t modifiers; // including the lock bits it was made for
};

QHash<Hotkey, QVector<Grab>> &grabsByHotkey()
{
    static QHash<Hotkey, QVector<Grab>> grabs;
    return grabs;
}

QHash<KeyPress, Hotkey> &hotkeyByPress()
{
    static QHash<KeyPress, Hotkey> presses;
    return presses;
}

xcb_connection_t *connection()
{
    return QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
}

QVector<xcb_keycode_t> keycodesOf(xcb_key_symbols_t *symbols, xcb_keysym_t keysym)
{
    QVector<xcb_keycode_t> codes;
    xcb_keycode_t *found = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!found)
        return codes;
    for (xcb_keycode_t *code = found; *code != XCB_NO_SYMBOL; ++code) {
        if (!codes.contains(*code))
            codes.append(*code);
    }
    std::free(found);
    return codes;
}

// NumLock has no fixed modifier bit; the modifier mapping says which one it is.
uint16_t numLockMask(xcb_connection_t *c, xcb_key_symbols_t *symbols)
{
    const QVector<xcb_keycode_t> numLock = keycodesOf(symbols, 0xff7f /* Num_Lock */);
    xcb_get_modifier_mapping_reply_t *reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!reply)
        return 0;
    uint16_t mask = 0;
    const xcb_keycode_t *map = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8 && !mask; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = map[modifier * perModifier + i];
            if (code != XCB_NO_SYMBOL && numLock.contains(code)) {
                mask = uint16_t(1u << modifier);
                break;
            }
        }
    }
    std::free(reply);
    return mask;
}

// The server's keymap as it is at the moment of asking: which keycodes carry
// a keysym, and which modifier bit NumLock sets.
class Keymap
{
public:
    explicit Keymap(xcb_connection_t *c)
        : symbols(xcb_key_symbols_alloc(c))
        , numLockBit(numLockMask(c, symbols))
    {
    }
    ~Keymap() { xcb_key_symbols_free(symbols); }
    Keymap(const Keymap &) = delete;
    Keymap &operator=(const Keymap &) = delete;

    QVector<xcb_keycode_t> keycodesOf(quint32 keysym) const { return ::keycodesOf(symbols, keysym); }
    uint16_t numLock() const { return numLockBit; }

private:
    xcb_key_symbols_t *symbols;
    uint16_t numLockBit;
};

// Grabs each keycode with the modifiers, once for every combination of the
// lock modifiers. Another client holding any one of these (BadAccess) refuses
// the whole hotkey: what was grabbed is let go again and the answer is false.
bool grabAll(xcb_connection_t *c, const QVector<xcb_keycode_t> &codes, uint16_t modifiers, uint16_t numLock,
             QVector<Grab> *made)
{
    const xcb_window_t root = QX11Info::appRootWindow();
    QVector<uint16_t> locks{0, X11Keys::LockMask};
    if (numLock)
        locks << numLock << uint16_t(numLock | X11Keys::LockMask);

    QVector<Grab> asked;
    QVector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : codes) {
        for (uint16_t lock : locks) {
            const Grab grab{code, uint16_t(modifiers | lock)};
            asked.append(grab);
            cookies.append(xcb_grab_key_checked(c, 1, root, grab.modifiers, code,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }

    made->clear();
    bool refused = false;
    for (int i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t *error = xcb_request_check(c, cookies[i])) {
            refused = true;
            std::free(error);
        } else {
            made->append(asked[i]);
        }
    }
    if (refused) {
        for (const Grab &grab : qAsConst(*made))
            xcb_ungrab_key(c, grab.keycode, root, grab.modifiers);
        xcb_flush(c);
        made->clear();
        return false;
    }
    return true;
}

void remember(const Hotkey &hotkey, const QVector<Grab> &grabs)
{
    grabsByHotkey().insert(hotkey, grabs);
    for (const Grab &grab : grabs)
        hotkeyByPress().insert(KeyPress(grab.keycode, X11Keys::hotkeyModifiers(grab.modifiers)), hotkey);
}

void ungrabAll(xcb_connection_t *c, const QVector<Grab> &grabs)
{
    const xcb_window_t root = QX11Info::appRootWindow();
    for (const Grab &grab : grabs) {
        xcb_ungrab_key(c, grab.keycode, root, grab.modifiers);
        hotkeyByPress().remove(KeyPress(grab.keycode, X11Keys::hotkeyModifiers(grab.modifiers)));
    }
}

// The keyboard mapping changed (xmodmap, a layout switch, a keyboard plugged
// in): the grabs sit on keycodes that may no longer carry their keysyms, and
// NumLock may have moved to another bit. Every hotkey lets go of its keys and
// takes them again under the new keymap, one that was missing included. A
// key that another client has grabbed meanwhile stays with that client.
void regrabAll(xcb_connection_t *c)
{
    QHash<Hotkey, QVector<Grab>> &all = grabsByHotkey();
    for (auto it = all.begin(); it != all.end(); ++it) {
        ungrabAll(c, it.value());
        it.value().clear();
    }
    const Keymap keymap(c);
    for (auto it = all.begin(); it != all.end(); ++it) {
        const Hotkey hotkey = it.key();
        QVector<xcb_keycode_t> codes;
        for (xcb_keycode_t code : keymap.keycodesOf(hotkey.first)) {
            if (!hotkeyByPress().contains(KeyPress(code, X11Keys::hotkeyModifiers(hotkey.second))))
                codes.append(code);
        }
        QVector<Grab> made;
        if (!grabAll(c, codes, uint16_t(hotkey.second), keymap.numLock(), &made))
            qWarning("GlobalShortcut: keysym 0x%x is held by another program under the new keymap", hotkey.first);
        remember(hotkey, made);
    }
    xcb_flush(c);
}

} // namespace

unsigned int GlobalShortcutPrivate::nativeKeycode(Qt::Key key)
{
    if (key == Qt::Key_SysReq)
        qDebug() << "req";
    return X11Keys::keysym(key);
}

quint32 GlobalShortcutPrivate::toNativeModifiers(Qt::KeyboardModifiers modifiers)
{
    return X11Keys::modifierMask(modifiers);
}

bool GlobalShortcutPrivate::registerNativeHotkey(quint32 nativeKey, quint32 nativeModifiers)
{
    xcb_connection_t *c = connection();
    const Hotkey hotkey(nativeKey, nativeModifiers);
    // X lets a client grab what it holds already; the desktop's rule is that a
    // held combination is refused, so this process refuses itself too.
    if (!c || nativeKey == 0 || grabsByHotkey().contains(hotkey))
        return false;

    const Keymap keymap(c);
    const QVector<xcb_keycode_t> codes = keymap.keycodesOf(nativeKey);
    // Two keysyms can share a keycode ("1" and "!"); X would let this client
    // grab that key again and silently move the first hotkey's presses over.
    for (xcb_keycode_t code : codes) {
        if (hotkeyByPress().contains(KeyPress(code, X11Keys::hotkeyModifiers(nativeModifiers))))
            return false;
    }

    // A key that is not on the keyboard now is held all the same: it is
    // grabbed when a new keymap brings it (see regrabAll).
    QVector<Grab> made;
    if (!grabAll(c, codes, uint16_t(nativeModifiers), keymap.numLock(), &made))
        return false;
    remember(hotkey, made);
    return true;
}

bool GlobalShortcutPrivate::unregisterNativeHotkey(quint32 nativeKey, quint32 nativeModifiers)
{
    xcb_connection_t *c = connection();
    const auto found = grabsByHotkey().find(Hotkey(nativeKey, nativeModifiers));
    if (!c || found == grabsByHotkey().end())
        return false;
    ungrabAll(c, found.value());
    grabsByHotkey().erase(found);
    xcb_flush(c);
    return true;
}

bool GlobalShortcutPrivate::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result);
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        const auto *mapping = reinterpret_cast<const xcb_mapping_notify_event_t *>(event);
        if (mapping->request != XCB_MAPPING_POINTER) {
            if (xcb_connection_t *c = connection())
                regrabAll(c);
        }
        // The toolkit reads the new keymap from the same event.
        return false;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
    const auto found = hotkeyByPress().constFind(KeyPress(key->detail, X11Keys::hotkeyModifiers(key->state)));
    if (found == hotkeyByPress().constEnd())
        return false;
    if (type == XCB_KEY_PRESS)
        dispatchHotkey(found.value().first, found.value().second);
    // A hotkey belongs to the whole desktop, as on Windows: the press is not
    // also delivered as a key event to whichever of our windows has the focus.
    return true;
}
