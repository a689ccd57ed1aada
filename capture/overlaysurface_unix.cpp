#include "capture/overlaysurface_p.h"

#include <QString>

// Both display servers run on the same systems, so the choice is made per
// run. Any platform but X11 (Wayland, and the offscreen one of headless runs)
// gets the Wayland way: it neither places the window nor grabs the pointer.
std::unique_ptr<OverlayShowPolicy> makeShowPolicy(const QString &platformName)
{
    if (platformName == QLatin1String("xcb"))
        return makeX11ShowPolicy();
    return makeWaylandShowPolicy();
}
