#ifndef KESTRELPIX_HOTKEY_GLOBALSHORTCUT_P_H
#define KESTRELPIX_HOTKEY_GLOBALSHORTCUT_P_H

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QPair>
#include <Qt>

class GlobalShortcut;
class QKeySequence;

template <class Public>
class PrivateBase
{
public:
    virtual ~PrivateBase() = default;
    Public *publicObject = nullptr;
};

class GlobalShortcutPrivate : public PrivateBase<GlobalShortcut>, public QAbstractNativeEventFilter
{
public:
    GlobalShortcutPrivate();
    ~GlobalShortcutPrivate() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    bool setShortcut(const QKeySequence &shortcut);
    bool unsetShortcut();
    // Whether this object holds a combination that needs releasing; a
    // modifier-only combination counts, though its key part is 0.
    bool hasShortcut() const { return qtKey != 0 || qtModifiers != Qt::NoModifier; }
    // Drops registry entries that still name this object (a release the
    // platform refused), so that a later press cannot reach a dead object.
    void forgetPublicObject();

    static bool dispatchHotkey(quint32 nativeKey, quint32 nativeModifiers);

    // The platform half, one implementation per desktop.
    static unsigned int nativeKeycode(Qt::Key key);
    static quint32 toNativeModifiers(Qt::KeyboardModifiers modifiers);
    static bool registerNativeHotkey(quint32 nativeKey, quint32 nativeModifiers);
    static bool unregisterNativeHotkey(quint32 nativeKey, quint32 nativeModifiers);

    bool enabled = true;
    Qt::Key qtKey = Qt::Key(0);
    Qt::KeyboardModifiers qtModifiers = Qt::NoModifier;

    static QHash<QPair<quint32, quint32>, GlobalShortcut *> hotkeyRegistry;
    // Shortcuts of other keys that the system cannot tell from a held one
    // (Windows: Return and keypad Enter are one virtual key): they ride on
    // the holder's hotkey, are activated with it, and take it over when the
    // holder lets go.
    static QMultiHash<QPair<quint32, quint32>, GlobalShortcut *> riders;
    static int filterRefCount;
};

// Shift, Control, Alt and Meta: the bits of a key code that are modifiers.
constexpr int modifierMask = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

#endif
