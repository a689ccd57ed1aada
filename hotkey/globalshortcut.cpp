/*
 * Turns key sequences into system-wide hotkeys and routes each native press back to the shortcuts
 * that asked for it. Setting a sequence converts it to a native key and modifier pair, which
 * indexes two static tables shared by every instance: one names the holder of the registered
 * hotkey, the other the shortcuts riding on it. A press goes through dispatchHotkey(), which looks
 * up the pair and emits activated() on the holder and its riders. One native event filter serves
 * all instances and passes to a surviving one when its owner is destroyed.
 */
#include "hotkey/globalshortcut.h"
#include "hotkey/globalshortcut_p.h"

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QKeySequence>
#include <QPointer>

extern "C" const char *globalShortcutVersion()
{
    return "0.7.0";
}

QHash<QPair<quint32, quint32>, GlobalShortcut *> GlobalShortcutPrivate::hotkeyRegistry;
QMultiHash<QPair<quint32, quint32>, GlobalShortcut *> GlobalShortcutPrivate::riders;
// Counts live private objects, not installed filters.
int GlobalShortcutPrivate::filterRefCount = 0;

static QString sequenceText(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    return QKeySequence(int(key) + int(modifiers)).toString(QKeySequence::PortableText);
}

// The private object whose filter is installed, and every live one: when the
// installed one goes first, another takes over, so that the remaining
// shortcuts keep receiving their keys.
static GlobalShortcutPrivate *installedFilter = nullptr;
static QList<GlobalShortcutPrivate *> &livePrivates()
{
    static QList<GlobalShortcutPrivate *> list;
    return list;
}

GlobalShortcutPrivate::GlobalShortcutPrivate()
{
    // One filter serves every shortcut: dispatch goes through the registry,
    // not through the object whose filter happened to see the event.
    if (filterRefCount == 0) {
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
            dispatcher->installNativeEventFilter(this);
            installedFilter = this;
        }
    }
    ++filterRefCount;
    livePrivates().append(this);
}

GlobalShortcutPrivate::~GlobalShortcutPrivate()
{
    --filterRefCount;
    // Must leave the list before a successor is picked below, or this dying object could be chosen
    // as the next filter.
    livePrivates().removeOne(this);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (installedFilter == this) {
        installedFilter = nullptr;
        if (dispatcher) {
            dispatcher->removeNativeEventFilter(this);
            if (filterRefCount > 0 && !livePrivates().isEmpty()) {
                installedFilter = livePrivates().constFirst();
                dispatcher->installNativeEventFilter(installedFilter);
            }
        }
    }
}

// Overwrites the stored key without releasing an earlier one, so the caller has to call
// unsetShortcut() first.
bool GlobalShortcutPrivate::setShortcut(const QKeySequence &shortcut)
{
    if (shortcut.isEmpty()) {
        qtKey = Qt::Key(0);
        qtModifiers = Qt::NoModifier;
    } else {
        const int k = shortcut[0];
        // Clears the modifier bits and keeps the rest. Ctrl+A is 0x04000041; XOR with the mask
        // 0x1E000000 gives 0x1A000041, and AND with the original leaves 0x41, which is Qt::Key_A.
        // Only the first chord of a sequence is used.
        qtKey = Qt::Key((k ^ modifierMask) & k);
        qtModifiers = Qt::KeyboardModifiers(k & modifierMask);
    }
    const quint32 nativeKey = nativeKeycode(qtKey);
    const quint32 nativeModifiers = toNativeModifiers(qtModifiers);
    const auto pair = qMakePair(nativeKey, nativeModifiers);
    // Another key of ours on the same native combination: the system has one
    // hotkey for both, so registering it again could only fail. The same
    // key twice is still refused.
    GlobalShortcut *holder = hotkeyRegistry.value(pair);
    if (nativeKey != 0 && holder && holder->priv->qtKey != qtKey) {
        riders.insert(pair, publicObject);
        return true;
    }
    const bool ok = registerNativeHotkey(nativeKey, nativeModifiers);
    if (ok)
        hotkeyRegistry.insert(pair, publicObject);
    else
        qWarning().noquote() << "GlobalShortcut failed to register:" << ('"' + sequenceText(qtKey, qtModifiers) + '"');
    return ok;
}

bool GlobalShortcutPrivate::unsetShortcut()
{
    // The pair is worked out again from the stored Qt key, so this has to happen before the key is
    // reset below.
    const quint32 nativeKey = nativeKeycode(qtKey);
    const quint32 nativeModifiers = toNativeModifiers(qtModifiers);
    const auto pair = qMakePair(nativeKey, nativeModifiers);
    bool ok = false;
    if (riders.remove(pair, publicObject) > 0) {
        ok = true;
    } else if (hotkeyRegistry.value(pair) == publicObject && riders.contains(pair)) {
        // The hotkey stays with the system for the keys riding on it.
        GlobalShortcut *next = riders.value(pair);
        // With several riders, value() returns the one inserted last, and that one becomes the
        // holder. It has to leave the riders, or a press would activate it twice.
        riders.remove(pair, next);
        hotkeyRegistry.insert(pair, next);
        ok = true;
    } else if (hotkeyRegistry.value(pair) == publicObject) {
        ok = unregisterNativeHotkey(nativeKey, nativeModifiers);
        if (ok)
            hotkeyRegistry.remove(pair);
    }
    if (!ok)
        qWarning().noquote() << "GlobalShortcut failed to unregister:" << ('"' + sequenceText(qtKey, qtModifiers) + '"');
    // Reset even when the release failed, so hasShortcut() turns false and the destructor does not
    // try again.
    qtKey = Qt::Key(0);
    qtModifiers = Qt::NoModifier;
    return ok;
}

void GlobalShortcutPrivate::forgetPublicObject()
{
    // Searches by value because the stored key may already be reset, leaving no pair to look up.
    for (auto it = hotkeyRegistry.begin(); it != hotkeyRegistry.end();) {
        if (it.value() == publicObject)
            it = hotkeyRegistry.erase(it);
        else
            ++it;
    }
    for (auto it = riders.begin(); it != riders.end();) {
        if (it.value() == publicObject)
            it = riders.erase(it);
        else
            ++it;
    }
}

// Returns true whenever the pair has a holder, even if every shortcut reached is disabled.
bool GlobalShortcutPrivate::dispatchHotkey(quint32 nativeKey, quint32 nativeModifiers)
{
    const auto pair = qMakePair(nativeKey, nativeModifiers);
    GlobalShortcut *holder = hotkeyRegistry.value(pair);
    if (!holder)
        return false;
    // A receiver may delete any of them, or change their keys.
    QList<QPointer<GlobalShortcut>> reached{holder};
    for (GlobalShortcut *rider : riders.values(pair))
        reached.append(rider);
    for (const QPointer<GlobalShortcut> &shortcut : qAsConst(reached)) {
        // Tested at each one's turn, so a receiver that disables or deletes a later shortcut stops
        // its signal.
        if (shortcut && shortcut->priv->enabled)
            emit shortcut->activated();
    }
    return true;
}

GlobalShortcut::GlobalShortcut(QObject *parent)
    : QObject(parent)
    , priv(new GlobalShortcutPrivate)
{
    priv->publicObject = this;
}

GlobalShortcut::~GlobalShortcut()
{
    // Release needs the stored key and publicObject, so it comes first; the private object is
    // deleted last.
    if (priv->hasShortcut())
        priv->unsetShortcut();
    priv->forgetPublicObject();
    delete priv;
}

QKeySequence GlobalShortcut::shortcut() const
{
    return QKeySequence(int(priv->qtKey) | int(priv->qtModifiers));
}

bool GlobalShortcut::setShortcut(const QKeySequence &shortcut)
{
    // The old combination is released first and is not restored if the new one is refused.
    if (priv->hasShortcut())
        priv->unsetShortcut();
    return priv->setShortcut(shortcut);
}

bool GlobalShortcut::isEnabled() const
{
    return priv->enabled;
}

void GlobalShortcut::setEnabled(bool enabled)
{
    // The hotkey stays registered while disabled; only the signal is withheld.
    priv->enabled = enabled;
}

void GlobalShortcut::setDisabled(bool disabled)
{
    priv->enabled = !disabled;
}
