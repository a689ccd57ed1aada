#include "app/notices_p.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kTrayWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

QDBusMessage busCall(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    return call;
}

} // namespace

// On these desktops the toolkit hands balloons to the notification daemon of
// the session bus; without one they vanish without a trace. Every question
// is asked without waiting, once at start and again only when the daemon or
// the tray's watcher changes hands: asking the toolkit about the tray opens
// a bus connection each time, which is never closed.
BalloonRoute::BalloonRoute(QObject *parent)
    : QObject(parent)
{
    auto *watcher = new QDBusServiceWatcher(this);
    watcher->setConnection(QDBusConnection::sessionBus());
    watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    watcher->addWatchedService(kNotifications);
    watcher->addWatchedService(kTrayWatcher);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &BalloonRoute::ask);
    ask();
}

void BalloonRoute::ask()
{
    // Answers to an older round of questions are dropped.
    const int round = ++asking;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        settle(QStringLiteral("no notification area (system tray)"), false);
        return;
    }
    if (!QSystemTrayIcon::supportsMessages()) {
        settle(QStringLiteral("the notification area shows no balloons"), false);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        settle(QStringLiteral("no notification daemon on the session bus"), false);
        return;
    }
    const auto missingDaemon = [this, round] {
        if (round == asking)
            settle(QStringLiteral("no notification daemon on the session bus"), false);
    };
    // A daemon that renders markup would render whatever markup a text holds.
    const auto askCapabilities = [this, round] {
        auto *capabilities = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                                                         kNotifications, QStringLiteral("GetCapabilities")),
                          2000),
            this);
        connect(capabilities, &QDBusPendingCallWatcher::finished, this, [this, round](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            if (round != asking)
                return;
            const QDBusPendingReply<QStringList> reply = *call;
            settle(QString(), reply.isError() || reply.value().contains(QStringLiteral("body-markup")));
        });
    };
    auto *owned = new QDBusPendingCallWatcher(bus.asyncCall(busCall(QStringLiteral("NameHasOwner"), {kNotifications})), this);
    connect(owned, &QDBusPendingCallWatcher::finished, this,
            [this, round, askCapabilities, missingDaemon](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                if (round != asking)
                    return;
                const QDBusPendingReply<bool> reply = *call;
                if (!reply.isError() && reply.value()) {
                    askCapabilities();
                    return;
                }
                // A daemon the bus starts on demand counts too.
                auto *activatable = new QDBusPendingCallWatcher(
                    QDBusConnection::sessionBus().asyncCall(busCall(QStringLiteral("ListActivatableNames"))), this);
                connect(activatable, &QDBusPendingCallWatcher::finished, this,
                        [this, round, askCapabilities, missingDaemon](QDBusPendingCallWatcher *names) {
                            names->deleteLater();
                            if (round != asking)
                                return;
                            const QDBusPendingReply<QStringList> reply = *names;
                            if (!reply.isError() && reply.value().contains(kNotifications))
                                askCapabilities();
                            else
                                missingDaemon();
                        });
            });
}
