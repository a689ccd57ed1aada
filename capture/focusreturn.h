#ifndef KESTRELPIX_CAPTURE_FOCUSRETURN_H
#define KESTRELPIX_CAPTURE_FOCUSRETURN_H

#include <QtGlobal>

// The keyboard focus the overlay takes, given back when it goes. On X11 the
// overlay sets the focus on the server itself, and when it is unmapped the
// focus falls to the root window: a window manager refocuses a window of its
// own choosing, a bare X server none at all, and the user's typing goes
// nowhere. Elsewhere the desktop hands the focus back itself, and this does
// nothing.
class FocusReturn
{
public:
    // Notes which window has the focus now, before the overlay takes it.
    void remember();
    // Gives the focus back to that window if it is still there and shown.
    // Once: later calls do nothing, unless the window was hidden at the time
    // (one of ours, set aside for the capture and shown again afterwards).
    void giveBack();

private:
    quint32 window = 0;
    quint8 revertTo = 0;
    bool pending = false;
};

#endif
