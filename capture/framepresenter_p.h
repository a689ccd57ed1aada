#ifndef KESTRELPIX_CAPTURE_FRAMEPRESENTER_P_H
#define KESTRELPIX_CAPTURE_FRAMEPRESENTER_P_H

// The ways of presenting frames; FramePresenter::create() picks one of them.

#include "capture/framepresenter.h"

// On X11, through shared memory of our own. Its prepare() refuses where the
// server cannot share memory with this process.
std::unique_ptr<FramePresenter> makeSharedMemoryPresenter();

#endif
