#include "capture/overlaysurface_p.h"

#include <QWidget>

namespace {

class X11ShowPolicy : public OverlayShowPolicy
{
public:
    void show(QWidget *overlay, bool ownKeys) override
    {
        overlay->show();
        if (ownKeys) {
            overlay->setFocusPolicy(Qt::StrongFocus);
            overlay->activateWindow();
            overlay->setFocus(Qt::OtherFocusReason);
        }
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
