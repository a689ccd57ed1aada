#ifndef KESTRELPIX_CAPTURE_OVERLAYSURFACE_P_H
#define KESTRELPIX_CAPTURE_OVERLAYSURFACE_P_H

// How the overlay is shown, one way per kind of display server;
// OverlaySurface takes the one of the running platform when it is made.

#include <memory>

class QScreen;
class QString;
class QWidget;

class OverlayShowPolicy
{
public:
    virtual ~OverlayShowPolicy() = default;
    // Shows `overlay`, already placed and sized, over `screen`: the one that
    // holds the pointer and the keyboard focus, or one more beside it.
    virtual void show(QWidget *overlay, QScreen *screen, bool holdsInput) = 0;
};

// The way of the platform the toolkit runs on (its platform name, as
// QGuiApplication::platformName() gives it). One definition per operating
// system, chosen by CMake: overlaysurface_unix.cpp picks between the X11 and
// Wayland halves, overlaysurface_win.cpp has the only Windows way.
std::unique_ptr<OverlayShowPolicy> makeShowPolicy(const QString &platformName);

// Where a client places its own windows and may grab the pointer: X11.
std::unique_ptr<OverlayShowPolicy> makeX11ShowPolicy();
// Where it may not: Wayland.
std::unique_ptr<OverlayShowPolicy> makeWaylandShowPolicy();

#endif
