#ifndef KESTRELPIX_APP_TRAYPROGRESSICON_H
#define KESTRELPIX_APP_TRAYPROGRESSICON_H

#include <QColor>
#include <QIcon>

namespace TrayProgressIcon {

// The ring's colours: a dark track all round, the done part over it.
const QColor trackColor(0, 0, 0, 150);
const QColor doneColor(46, 204, 113);

// `base` with a progress ring along its edge, filled clockwise from twelve
// o'clock by `fraction` (clamped to 0..1), at every size `base` has, so that
// the tray picks as sharp a picture as without the ring.
QIcon withProgress(const QIcon &base, double fraction);

// The wait before a photograph: the seconds still to wait, large on a dark
// disc over `base`, and a ring of their own colour for the part of the wait
// that is left (`fractionLeft`, clamped to 0..1), shrinking clockwise.
const QColor countdownColor(241, 196, 15);
QIcon withCountdown(const QIcon &base, int secondsLeft, double fractionLeft);

} // namespace TrayProgressIcon

#endif
