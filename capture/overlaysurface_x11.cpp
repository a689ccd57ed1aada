#include "capture/overlaysurface_p.h"

#include <QWidget>

namespace {

class X11ShowPolicy : public OverlayShowPolicy
{
public:
    void show(QWidget *overlay, QScreen *, bool holdsInput) override
    {
        overlay->show();
        // The others only show their screen: the one that holds the pointer
        // has its events wherever on the desk it goes.
        if (!holdsInput)
            return;
        // No window manager gives an override-redirect window the focus; the
        // toolkit sets it on the server itself for such a window. The keys
        // grabbed system-wide still reach their grabs, whoever has the focus.
        overlay->setFocusPolicy(Qt::StrongFocus);
        overlay->activateWindow();
        overlay->setFocus(Qt::OtherFocusReason);
        // While the user drags, the pointer may leave the primary screen for
        // another monitor; the overlay keeps its events.
        overlay->grabMouse();
    }
};

} // namespace

std::unique_ptr<OverlayShowPolicy> makeX11ShowPolicy()
{
    return std::make_unique<X11ShowPolicy>();
}
