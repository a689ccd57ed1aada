#include "app/notices.h"

#include <QDebug>
#include <QMessageBox>
#include <QSystemTrayIcon>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

namespace {

struct BalloonPath
{
    QString missing; // empty when balloons reach the screen
    bool markup = false;
};

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// On these desktops the toolkit hands balloons to the notification daemon of
// the session bus; without one they vanish without a trace.
BalloonPath balloonPath()
{
    const QString name = QStringLiteral("org.freedesktop.Notifications");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *busInterface = bus.interface();
    if (!busInterface
        || (!busInterface->isServiceRegistered(name).value()
            && !busInterface->activatableServiceNames().value().contains(name)))
        return {QStringLiteral("no notification daemon on the session bus"), false};
    // A daemon that renders markup would render whatever markup a text holds.
    // Asked once per daemon, not once per balloon: the answer does not change
    // while it runs, and a busy daemon must not hold up the caller each time.
    static QString askedOf;
    static bool markup = true;
    const QString owner = busInterface->serviceOwner(name).value();
    if (owner != askedOf) {
        askedOf = owner;
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(name, QStringLiteral("/org/freedesktop/Notifications"), name,
                                           QStringLiteral("GetCapabilities")),
            QDBus::Block, 2000);
        markup = reply.type() != QDBusMessage::ReplyMessage
            || reply.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    }
    return {QString(), markup};
}
#else
BalloonPath balloonPath()
{
    return {};
}
#endif

} // namespace

Notices::Notices(QSystemTrayIcon *trayIcon, QObject *parent)
    : QObject(parent)
    , trayIcon(trayIcon)
{
}

bool Notices::showBalloon(const QString &title, const QString &text)
{
    BalloonPath path;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        path.missing = QStringLiteral("no notification area (system tray)");
    else if (!QSystemTrayIcon::supportsMessages())
        path.missing = QStringLiteral("the notification area shows no balloons");
    else
        path = balloonPath();
    if (!path.missing.isEmpty()) {
        if (toldWhy != path.missing) {
            toldWhy = path.missing;
            qDebug() << "balloons are not shown: " << path.missing;
        }
        return false;
    }
    trayIcon->showMessage(title, path.markup ? text.toHtmlEscaped() : text, QSystemTrayIcon::Information,
                          balloonMs);
    return true;
}

void Notices::inform(const QString &title, const QString &text)
{
    showBalloon(title, text);
}

void Notices::warn(const QString &title, const QString &text)
{
    if (showBalloon(title, text))
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setModal(false);
    box->show();
}
