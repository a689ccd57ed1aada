#include "app/capturecountdown.h"

#include "app/trayprogressicon.h"

#include <QSystemTrayIcon>

CaptureCountdown::CaptureCountdown(QSystemTrayIcon *tray, int waitMs, QObject *parent)
    : QObject(parent)
    , tray(tray)
    , waitMs(waitMs)
    , idleIcon(tray->icon())
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &CaptureCountdown::tick);
    clock.start();
    tick();
}

CaptureCountdown::~CaptureCountdown()
{
    restoreIcon();
}

void CaptureCountdown::tick()
{
    const qint64 left = waitMs - clock.elapsed();
    if (left <= 0) {
        restoreIcon();
        emit elapsed();
        return;
    }
    // "3" while more than two seconds are left, down to "1" for the last one.
    const int seconds = int((left + 999) / 1000);
    if (seconds != shownSeconds) {
        shownSeconds = seconds;
        tray->setIcon(TrayProgressIcon::withCountdown(idleIcon, seconds, double(left) / waitMs));
        shownKey = tray->icon().cacheKey();
    }
    // Woken at each change of the digit and at the end, not more often: every
    // new icon crosses the session bus to the tray host.
    timer.start(int(left - (seconds - 1) * 1000));
}

void CaptureCountdown::restoreIcon()
{
    if (shownKey && tray->icon().cacheKey() == shownKey)
        tray->setIcon(idleIcon);
    shownKey = 0;
}
