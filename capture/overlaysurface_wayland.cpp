#include "capture/overlaysurface_p.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace {

class WaylandShowPolicy : public OverlayShowPolicy
{
public:
    void show(QWidget *overlay, QScreen *screen, bool holdsInput) override
    {
        // A Wayland client cannot place its windows: it asks for its output,
        // full-screen, and is given the keyboard focus there.
        overlay->winId();
        overlay->windowHandle()->setScreen(screen ? screen : QGuiApplication::primaryScreen());
        // Not showFullScreen(): its request for activation is one Wayland
        // refuses, with a warning.
        overlay->setWindowState(overlay->windowState() | Qt::WindowFullScreen);
        overlay->show();
        if (!holdsInput)
            return;
        // The compositor gives the new full-screen window the focus itself.
        // There are no pointer grabs for ordinary windows; a full-screen one
        // has the pointer anyway.
        overlay->setFocusPolicy(Qt::StrongFocus);
        overlay->setFocus(Qt::OtherFocusReason);
    }
};

} // namespace

std::unique_ptr<OverlayShowPolicy> makeWaylandShowPolicy()
{
    return std::make_unique<WaylandShowPolicy>();
}
