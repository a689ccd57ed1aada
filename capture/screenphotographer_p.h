#ifndef KESTRELPIX_CAPTURE_SCREENPHOTOGRAPHER_P_H
#define KESTRELPIX_CAPTURE_SCREENPHOTOGRAPHER_P_H

// The ways of photographing the screen; create() picks one of them.

#include "capture/screenphotographer.h"

// Asks the toolkit's own screen grab: the platform's plain path (on X11 a
// GetImage of the root window).
class ToolkitPhotographer : public ScreenPhotographer
{
    Q_OBJECT
public:
    explicit ToolkitPhotographer(QObject *parent);
    void photograph(QScreen *screen) override;
};

#endif
