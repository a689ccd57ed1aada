#include "capture/windowlist_p.h"

#include <QGuiApplication>
#include <QTimer>

namespace {

enum class Kind { None, X11, Sway, KWin };

Kind kindForThisDesktop()
{
    const QString platform = QGuiApplication::platformName();
    Q_UNUSED(platform) // where no back-end is built
#ifdef KESTRELPIX_X11
    if (platform == QLatin1String("xcb"))
        return Kind::X11;
#endif
#ifdef KESTRELPIX_WINDOWLIST_WAYLAND
    if (platform.startsWith(QLatin1String("wayland"))) {
        if (!qEnvironmentVariableIsEmpty("SWAYSOCK"))
            return Kind::Sway;
        if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':')).contains(QLatin1String("KDE")))
            return Kind::KWin;
    }
#endif
    return Kind::None;
}

class NoWindowList : public WindowList
{
public:
    using WindowList::WindowList;
    void read() override
    {
        // Not from within read(): the caller connects first, then asks.
        QTimer::singleShot(0, this, [this] { emit windowsRead({}); });
    }
};

} // namespace

WindowList *newNoWindowList(QObject *parent)
{
    return new NoWindowList(parent);
}

WindowList *WindowList::create(QObject *parent)
{
    static const Kind kind = kindForThisDesktop();
    switch (kind) {
#ifdef KESTRELPIX_X11
    case Kind::X11:
        return newX11WindowList(parent);
#endif
#ifdef KESTRELPIX_WINDOWLIST_WAYLAND
    case Kind::Sway:
        return newSwayWindowList(parent, qEnvironmentVariable("SWAYSOCK"));
    case Kind::KWin:
        return newKWinWindowList(parent);
#endif
    default:
        return newNoWindowList(parent);
    }
}
