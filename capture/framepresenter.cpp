/*
 * Chooses the presenter from the platform plugin in use at run time.
 */
#include "capture/framepresenter.h"

#include "capture/framepresenter_p.h"

#include <QGuiApplication>

FramePresenter::~FramePresenter() = default;

std::unique_ptr<FramePresenter> FramePresenter::create()
{
#ifdef KESTRELPIX_X11
    // A build with X11 support can still run on Wayland.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return makeSharedMemoryPresenter();
#endif
    return nullptr;
}
