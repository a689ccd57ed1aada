#ifndef KESTRELPIX_CAPTURE_WINDOWLIST_P_H
#define KESTRELPIX_CAPTURE_WINDOWLIST_P_H

#include "capture/windowlist.h"

// The back-ends, one file each; WindowList::create() picks one.
WindowList *newX11WindowList(QObject *parent);
WindowList *newSwayWindowList(QObject *parent, const QString &socketPath);
WindowList *newKWinWindowList(QObject *parent);
WindowList *newNoWindowList(QObject *parent);

#endif
