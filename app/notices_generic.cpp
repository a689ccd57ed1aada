#include "app/notices_p.h"

#include <QSystemTrayIcon>

// Here the notification area shows the balloons itself; whether there is
// one is asked once.
BalloonRoute::BalloonRoute(QObject *parent)
    : QObject(parent)
{
    ask();
}

void BalloonRoute::ask()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        settle(QStringLiteral("no notification area (system tray)"), false);
    else if (!QSystemTrayIcon::supportsMessages())
        settle(QStringLiteral("the notification area shows no balloons"), false);
    else
        settle(QString(), false);
}
