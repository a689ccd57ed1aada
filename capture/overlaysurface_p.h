#ifndef KESTRELPIX_CAPTURE_OVERLAYSURFACE_P_H
#define KESTRELPIX_CAPTURE_OVERLAYSURFACE_P_H

// How the overlay is shown, one way per kind of display server;
// OverlaySurface picks one when it is made.

#include <memory>

class QWidget;

class OverlayShowPolicy
{
public:
    virtual ~OverlayShowPolicy() = default;
    // Shows `overlay`, already placed and sized, holding the pointer and the
    // keyboard focus.
    virtual void show(QWidget *overlay) = 0;
};

// Where a client places its own windows and may grab the pointer.
std::unique_ptr<OverlayShowPolicy> makeX11ShowPolicy();
// Where it may not: Wayland.
std::unique_ptr<OverlayShowPolicy> makeWaylandShowPolicy();

#endif
