#include "app/notices_p.h"

#include "app/notices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSystemTrayIcon>

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kTrayWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kDefaultAction = QStringLiteral("default");

// The notification protocol's urgencies.
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;

QDBusMessage busCall(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    return call;
}

QString actionKey(int index)
{
    return index == 0 ? kDefaultAction : QString::number(index);
}

} // namespace

// On these desktops notices go to the notification daemon of the session
// bus, asked directly so that they can carry actions and stay until
// dismissed. Without a daemon, the toolkit's tray shows balloons of its own
// only when it is the old embedded kind: as a StatusNotifier item it hands
// them to the daemon, and they would vanish without a trace.
// Every question is asked without waiting, once at start and again only when
// the daemon or the tray's watcher changes hands: asking the toolkit about
// the tray opens a bus connection each time, which is never closed.
BalloonRoute::BalloonRoute(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto *watcher = new QDBusServiceWatcher(this);
    watcher->setConnection(bus);
    watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    watcher->addWatchedService(kNotifications);
    watcher->addWatchedService(kTrayWatcher);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &BalloonRoute::ask);
    // Named by its well-known name, the bus delivers only the signals of
    // the daemon that owns it: no other client can click a notice for the user.
    bus.connect(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint,QString)));
    bus.connect(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("NotificationClosed"), this,
                SLOT(closed(uint,uint)));
    ask();
}

void BalloonRoute::ask()
{
    // Answers to an older round of questions are dropped.
    const int round = ++asking;
    // A daemon that went took its notices along.
    onScreen.clear();
    shown.clear();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        settle(None, QStringLiteral("no notification area (system tray)"));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto withoutDaemon = [this, round] {
        if (round != asking)
            return;
        if (trayIsItem == 0 && QSystemTrayIcon::supportsMessages())
            settle(TrayBalloon);
        else
            settle(None, QStringLiteral("no notification daemon on the session bus"));
    };
    if (!bus.isConnected()) {
        trayIsItem = 0;
        withoutDaemon();
        return;
    }
    // A daemon that renders markup would render whatever markup a text holds.
    const auto askCapabilities = [this, round] {
        auto *capabilities = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(kNotifications, kNotificationsPath,
                                                         kNotifications, QStringLiteral("GetCapabilities")),
                          2000),
            this);
        connect(capabilities, &QDBusPendingCallWatcher::finished, this, [this, round](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            if (round != asking)
                return;
            const QDBusPendingReply<QStringList> reply = *call;
            const QStringList offered = reply.isError() ? QStringList() : reply.value();
            settle(Daemon, QString(), reply.isError() || offered.contains(QStringLiteral("body-markup")),
                   offered.contains(QStringLiteral("actions")));
        });
    };
    // The toolkit made its tray an item if a host was registered when it
    // first looked, which is before anything here asks.
    const auto askTray = [this, withoutDaemon] {
        if (trayIsItem >= 0) {
            withoutDaemon();
            return;
        }
        const QDBusMessage hosted = QDBusMessage::createMethodCall(kTrayWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                   QStringLiteral("Get"))
            << kTrayWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
        auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(hosted, 2000), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this, withoutDaemon](QDBusPendingCallWatcher *answer) {
            answer->deleteLater();
            const QDBusMessage reply = answer->reply();
            trayIsItem = reply.type() == QDBusMessage::ReplyMessage
                && reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
            withoutDaemon();
        });
    };
    auto *owned = new QDBusPendingCallWatcher(bus.asyncCall(busCall(QStringLiteral("NameHasOwner"), {kNotifications})), this);
    connect(owned, &QDBusPendingCallWatcher::finished, this,
            [this, round, askCapabilities, askTray](QDBusPendingCallWatcher *call) {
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
                        [this, round, askCapabilities, askTray](QDBusPendingCallWatcher *names) {
                            names->deleteLater();
                            if (round != asking)
                                return;
                            const QDBusPendingReply<QStringList> reply = *names;
                            if (!reply.isError() && reply.value().contains(kNotifications))
                                askCapabilities();
                            else
                                askTray();
                        });
            });
}

void BalloonRoute::notify(const QString &title, const QString &text, bool warning, const QStringList &actions,
                          std::function<void(int action)> invoked)
{
    QStringList offered;
    if (offersActions) {
        for (int i = 0; i < actions.size(); ++i)
            offered << actionKey(i) << actions.at(i);
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(warning ? kCritical : kNormal));
    QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications,
                                                       QStringLiteral("Notify"));
    // A timeout of 0 asks the daemon to keep the notice until it is dismissed.
    call << QCoreApplication::applicationName() << uint(0) << QString() << title << text << offered << hints
         << (warning ? 0 : Notices::balloonMs);
    auto *sent = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    const int round = asking;
    connect(sent, &QDBusPendingCallWatcher::finished, this,
            [this, round, wanted = !offered.isEmpty(), invoked = std::move(invoked)](QDBusPendingCallWatcher *reply) {
                reply->deleteLater();
                const QDBusPendingReply<uint> id = *reply;
                if (id.isError()) {
                    qDebug() << "notice not shown: " << id.error().message();
                    return;
                }
                if (round != asking)
                    return;
                shown.insert(id.value());
                if (wanted)
                    onScreen.insert(id.value(), invoked);
            });
}

void BalloonRoute::actionInvoked(uint id, const QString &key)
{
    const auto notice = onScreen.constFind(id);
    if (notice == onScreen.constEnd())
        return;
    const std::function<void(int)> invoked = *notice;
    bool numbered = false;
    const int index = key == kDefaultAction ? 0 : key.toInt(&numbered);
    if (key == kDefaultAction || (numbered && index > 0))
        invoked(index);
}

void BalloonRoute::closed(uint id, uint)
{
    onScreen.remove(id);
    shown.remove(id);
}

void BalloonRoute::withdrawAll()
{
    // The daemon says NotificationClosed for each, which forgets them here.
    for (const uint id : qAsConst(shown)) {
        QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications,
                                                           QStringLiteral("CloseNotification"));
        call << id;
        QDBusConnection::sessionBus().asyncCall(call);
    }
}
