#include "capture/screenphotographer.h"
#include "capture/screenphotographer_p.h"

#include <QGuiApplication>
#include <QScreen>

#include <utility>

ScreenPhotographer::ScreenPhotographer(QObject *parent)
    : QObject(parent)
{
    connect(this, &ScreenPhotographer::photographed, this, &ScreenPhotographer::screenPhotographed);
    connect(this, &ScreenPhotographer::failed, this, &ScreenPhotographer::screenFailed);
}

void ScreenPhotographer::photographScreens(const QList<QScreen *> &screens)
{
    if (photographingScreens || screens.isEmpty()) {
        emit failed(photographingScreens ? tr("A photograph is already being taken.")
                                         : tr("There is no screen to photograph."));
        return;
    }
    photographingScreens = true;
    screensLeft = screens;
    screensTaken.clear();
    photographNextScreen();
}

void ScreenPhotographer::photographNextScreen()
{
    QScreen *screen = screensLeft.takeFirst();
    photograph(screen);
}

void ScreenPhotographer::screenPhotographed(const QPixmap &photograph)
{
    if (!photographingScreens)
        return;
    screensTaken.append(photograph);
    if (!screensLeft.isEmpty()) {
        // Not from inside photograph()'s own emission: a way that answers at
        // once would otherwise nest one call in the next.
        QMetaObject::invokeMethod(this, &ScreenPhotographer::photographNextScreen, Qt::QueuedConnection);
        return;
    }
    photographingScreens = false;
    const QVector<QPixmap> photographs = std::exchange(screensTaken, {});
    emit photographedScreens(photographs);
}

void ScreenPhotographer::screenFailed(const QString &)
{
    // failed() itself is the answer to photographScreens() too.
    photographingScreens = false;
    screensLeft.clear();
    screensTaken.clear();
}

ScreenPhotographer::~ScreenPhotographer() = default;

void ScreenPhotographer::prepare(QScreen *)
{
}

void ScreenPhotographer::abandon()
{
    photographingScreens = false;
    screensLeft.clear();
    screensTaken.clear();
}

ScreenPhotographer *ScreenPhotographer::create(QObject *parent)
{
#ifdef KESTRELPIX_X11
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return new SharedMemoryPhotographer(parent);
#endif
#ifdef KESTRELPIX_SCREENSHOT_PORTAL
    // A Wayland client cannot read the screen through the toolkit. KWin and
    // wlroots compositors photograph it on request; the desktop's portal
    // serves the rest, and wherever they refuse.
    // KESTRELPIX_PHOTOGRAPHER=portal takes the portal on any desktop.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        if (qEnvironmentVariable("KESTRELPIX_PHOTOGRAPHER") == QLatin1String("portal"))
            return new PortalPhotographer(parent);
        // KWin has a screenshot interface of its own.
        if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':')).contains(QLatin1String("KDE"), Qt::CaseInsensitive))
            return new KWinPhotographer(parent);
#ifdef KESTRELPIX_SCREENCOPY
        return new ScreencopyPhotographer(parent);
#else
        return new PortalPhotographer(parent);
#endif
    }
#endif
    return new ToolkitPhotographer(parent);
}

ToolkitPhotographer::ToolkitPhotographer(QObject *parent)
    : ScreenPhotographer(parent)
{
}

void ToolkitPhotographer::photograph(QScreen *screen)
{
    // Window 0 is the root window, and -1 for width and height reaches to the screen's far edges.
    const QPixmap shot = screen->grabWindow(0, 0, 0, -1, -1);
    if (shot.isNull())
        emit failed(tr("The screen could not be read."));
    else
        emit photographed(shot);
}
