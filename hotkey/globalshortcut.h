#ifndef KESTRELPIX_HOTKEY_GLOBALSHORTCUT_H
#define KESTRELPIX_HOTKEY_GLOBALSHORTCUT_H

#include <QKeySequence>
#include <QObject>

#if defined(_WIN32)
#  define KESTRELPIX_EXPORT __declspec(dllexport)
#else
#  define KESTRELPIX_EXPORT __attribute__((visibility("default")))
#endif

// Version of the shortcut component, exported from the executable so that
// outside tools can ask a running build which one it carries.
extern "C" KESTRELPIX_EXPORT const char *globalShortcutVersion();

class GlobalShortcutPrivate;

// One system-wide key combination: activated() fires whenever the user presses
// it, whichever application has the keyboard focus.
class GlobalShortcut : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(QKeySequence shortcut READ shortcut WRITE setShortcut)

public:
    explicit GlobalShortcut(QObject *parent = nullptr);
    ~GlobalShortcut() override;

    QKeySequence shortcut() const;
    // True when the combination is now a live system-wide hotkey of this object.
    bool setShortcut(const QKeySequence &shortcut);

    bool isEnabled() const;

signals:
    void activated();

public slots:
    void setEnabled(bool enabled = true);
    void setDisabled(bool disabled = true);

private:
    friend class GlobalShortcutPrivate;
    GlobalShortcutPrivate *priv;
};

#endif
