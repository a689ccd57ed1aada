#include "app/notices_p.h"

#include <QSystemTrayIcon>

// Here the notification area shows the balloons itself, and says when one
// is clicked; whether there is one is asked once.
BalloonRoute::BalloonRoute(QObject *parent)
    : QObject(parent)
{
    ask();
}

void BalloonRoute::ask()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        settle(None, QStringLiteral("no notification area (system tray)"));
    else if (!QSystemTrayIcon::supportsMessages())
        settle(None, QStringLiteral("the notification area shows no balloons"));
    else
        settle(TrayBalloon);
}

// No daemon here: the route never says Daemon, so nothing calls these.
void BalloonRoute::notify(const QString &, const QString &, bool, const QStringList &, std::function<void(int)>)
{
}

void BalloonRoute::withdrawAll()
{
}

void BalloonRoute::actionInvoked(uint, const QString &)
{
}

void BalloonRoute::closed(uint, uint)
{
}
