#include "capture/focusreturn.h"

#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

void FocusReturn::remember()
{
    pending = false;
    // The same program runs on Wayland, where there is no X connection.
    if (!QX11Info::isPlatformX11())
        return;
    xcb_connection_t *connection = QX11Info::connection();
    xcb_get_input_focus_reply_t *focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    if (!focus)
        return;
    // None is no focus at all: nothing to give back.
    if (focus->focus != XCB_NONE) {
        window = focus->focus;
        revertTo = focus->revert_to;
        pending = true;
    }
    std::free(focus);
}

void FocusReturn::giveBack()
{
    if (!pending || !QX11Info::isPlatformX11())
        return;
    xcb_connection_t *connection = QX11Info::connection();
    if (window != XCB_INPUT_FOCUS_POINTER_ROOT) {
        // Setting the focus on a window that is gone or unmapped is an error
        // of the server's; the window may have closed during the capture.
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable)
            return;
    }
    pending = false;
    xcb_set_input_focus(connection, revertTo, window, XCB_CURRENT_TIME);
    xcb_flush(connection);
}
