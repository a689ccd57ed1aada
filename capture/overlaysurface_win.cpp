#include "capture/overlaysurface_p.h"

#include <QString>
#include <QWidget>

namespace {

class WindowsShowPolicy : public OverlayShowPolicy
{
public:
    void show(QWidget *overlay, QScreen *, bool holdsInput) override
    {
        overlay->show();
        overlay->raise();
        if (!holdsInput)
            return;
        // Windows lets a program take the foreground when it received the
        // last input: the hotkey's press, which started this capture. Escape
        // and Return are hotkeys too, whoever ends up with the focus.
        overlay->activateWindow();
        overlay->setFocusPolicy(Qt::StrongFocus);
        overlay->setFocus(Qt::OtherFocusReason);
        // A drag that leaves the primary screen for another monitor keeps
        // reaching the overlay while the button is down.
        overlay->grabMouse();
    }
};

} // namespace

std::unique_ptr<OverlayShowPolicy> makeShowPolicy(const QString &)
{
    return std::make_unique<WindowsShowPolicy>();
}
