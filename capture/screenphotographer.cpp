/*
 * Picks a photographer by the platform plugin's name among the ways compiled in, with the
 * toolkit's grab as last resort; that one answers before photograph() returns, so its signals must
 * be connected first.
 */
#include "capture/screenphotographer.h"
#include "capture/screenphotographer_p.h"

#include <QGuiApplication>
#include <QScreen>

ScreenPhotographer::ScreenPhotographer(QObject *parent)
    : QObject(parent)
{
}

ScreenPhotographer::~ScreenPhotographer() = default;

void ScreenPhotographer::prepare(QScreen *)
{
}

// Nothing to give up by default: a grab that answers within photograph() leaves none on its way.
void ScreenPhotographer::abandon()
{
}

ScreenPhotographer *ScreenPhotographer::create(QObject *parent)
{
#ifdef KESTRELPIX_X11
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return new SharedMemoryPhotographer(parent);
#endif
#ifdef KESTRELPIX_SCREENSHOT_PORTAL
    // A Wayland client cannot read the screen; the desktop's portal can.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return new PortalPhotographer(parent);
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
