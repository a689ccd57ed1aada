#include "settings/passwordstore_p.h"

#include <QDBusConnection>
#include <QDebug>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <QTimer>

// The Secret Service on the session bus, or KWallet's daemon on a KDE
// desktop, where QtKeychain keeps the password in KWallet. Every call is
// asynchronous: the password is asked for on the GUI thread, and a bus or
// keyring that is slow to answer must not freeze the tray.

namespace CredentialStore {

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kWalletd = QStringLiteral("org.kde.kwalletd5");

// Chosen once, as QtKeychain chooses: KWallet where the desktop is KDE's.
bool onKWallet()
{
    static const bool wallet = qEnvironmentVariable("XDG_CURRENT_DESKTOP")
                                   .split(QLatin1Char(':'), Qt::SkipEmptyParts)
                                   .contains(QLatin1String("KDE"), Qt::CaseInsensitive);
    return wallet;
}

QString storeName()
{
    return onKWallet() ? kWalletd : kSecrets;
}

// A keyring that owns its name but hangs would otherwise hold its question
// for D-Bus's own 25 seconds.
constexpr int kCallTimeoutMs = 2000;

QDBusMessage busCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

// Sends `message` and hands its reply to `handle` on `context`'s thread;
// nothing is handed over once `context` is gone.
void send(const QDBusMessage &message, QObject *context, std::function<void(const QDBusMessage &reply)> handle,
          int timeoutMs = kCallTimeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QDBusMessage error = message.createErrorReply(QDBusError::Disconnected, QString());
        QTimer::singleShot(0, context, [handle = std::move(handle), error] { handle(error); });
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [handle = std::move(handle)](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         handle(finished->reply());
                     });
}

bool firstBool(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

} // namespace

void findStore(QObject *context, std::function<void(bool present)> done)
{
    // Running now, or started by the bus when first called.
    send(busCall(QStringLiteral("NameHasOwner")) << storeName(), context,
         [context, done = std::move(done)](const QDBusMessage &owned) mutable {
             if (firstBool(owned)) {
                 done(true);
                 return;
             }
             send(busCall(QStringLiteral("ListActivatableNames")), context,
                  [done = std::move(done)](const QDBusMessage &names) {
                      done(names.type() == QDBusMessage::ReplyMessage
                           && names.arguments().value(0).toStringList().contains(storeName()));
                  });
         });
}

namespace {

QDBusMessage walletCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kWalletd, QStringLiteral("/modules/kwalletd5"),
                                          QStringLiteral("org.kde.KWallet"), method);
}

// The wallet that KWallet keeps passwords in (QtKeychain's too), by name.
void findWallet(QObject *context, std::function<void(const QString &wallet)> done)
{
    send(walletCall(QStringLiteral("networkWallet")), context, [done = std::move(done)](const QDBusMessage &reply) {
        done(reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString());
    });
}

void findWalletClosed(QObject *context, std::function<void(bool closed)> done)
{
    findWallet(context, [context, done = std::move(done)](const QString &wallet) mutable {
        if (wallet.isEmpty()) {
            done(false);
            return;
        }
        send(walletCall(QStringLiteral("isOpen")) << wallet, context,
             [done = std::move(done)](const QDBusMessage &reply) {
                 done(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().value(0).toBool());
             });
    });
}

void openWallet(QObject *context, int deadlineMs, std::function<void(Unlock result)> done)
{
    findWallet(context, [context, deadlineMs, done = std::move(done)](const QString &wallet) mutable {
        if (wallet.isEmpty()) {
            done(Unlock::Failed);
            return;
        }
        // Answered once the user has answered KWallet's own dialog: its
        // password, or the set-up of a new wallet. A handle means open;
        // -1 that the user cancelled.
        send(walletCall(QStringLiteral("open")) << wallet << qlonglong(0) << QStringLiteral("kestrelpix"), context,
             [done = std::move(done)](const QDBusMessage &reply) {
                 if (reply.type() != QDBusMessage::ReplyMessage) {
                     qDebug() << "credential store: the wallet did not open: " << reply.errorMessage();
                     done(Unlock::Failed);
                 } else {
                     done(reply.arguments().value(0).toInt() >= 0 ? Unlock::Unlocked : Unlock::Refused);
                 }
             },
             deadlineMs);
    });
}

} // namespace

bool lookupMayPrompt()
{
    return onKWallet();
}

void findDefaultLocked(QObject *context, std::function<void(bool locked)> done)
{
    if (onKWallet()) {
        findWalletClosed(context, std::move(done));
        return;
    }
    const QDBusMessage alias = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                              QStringLiteral("org.freedesktop.Secret.Service"),
                                                              QStringLiteral("ReadAlias"))
        << QStringLiteral("default");
    send(alias, context, [context, done = std::move(done)](const QDBusMessage &reply) mutable {
        const QString path = reply.type() == QDBusMessage::ReplyMessage
            ? reply.arguments().value(0).value<QDBusObjectPath>().path()
            : QString();
        if (path.isEmpty() || path == QLatin1String("/")) {
            done(false);
            return;
        }
        const QDBusMessage locked = QDBusMessage::createMethodCall(kSecrets, path,
                                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                   QStringLiteral("Get"))
            << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        send(locked, context, [done = std::move(done)](const QDBusMessage &answer) {
            done(answer.type() == QDBusMessage::ReplyMessage
                 && answer.arguments().value(0).value<QDBusVariant>().variant().toBool());
        });
    });
}

namespace {

const QString kPrompt = QStringLiteral("org.freedesktop.Secret.Prompt");

// Waits for the answer to one prompt of the store. The bus hands over only
// the store's own Completed: the prompt is named on the store's name.
class PromptAnswer : public QObject
{
    Q_OBJECT
public:
    PromptAnswer(const QString &path, QObject *context, int deadlineMs, std::function<void(Unlock)> done)
        : QObject(context)
        , path(path)
        , done(std::move(done))
    {
        QDBusConnection::sessionBus().connect(kSecrets, path, kPrompt, QStringLiteral("Completed"), this,
                                              SLOT(completed(bool,QDBusVariant)));
        // A store that leaves the bus (crashed, killed, logged out) never
        // sends Completed; without this the wait would last the whole deadline.
        auto *owner = new QDBusServiceWatcher(kSecrets, QDBusConnection::sessionBus(),
                                              QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &oldOwner, const QString &) {
                    if (oldOwner.isEmpty())
                        return;
                    qDebug() << "credential store: left the bus during its prompt";
                    finish(Unlock::Failed);
                });
        auto *deadline = new QTimer(this);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this] {
            // Nobody answered: the prompt is taken off the screen too.
            QDBusConnection::sessionBus().asyncCall(
                QDBusMessage::createMethodCall(kSecrets, this->path, kPrompt, QStringLiteral("Dismiss")));
            finish(Unlock::Failed);
        });
        deadline->start(deadlineMs);
        // No window of ours to stand over: the prompt is the store's own. The
        // store may answer only once its prompter has started, which can
        // take a while on a busy desktop.
        send(QDBusMessage::createMethodCall(kSecrets, path, kPrompt, QStringLiteral("Prompt")) << QString(), this,
             [this](const QDBusMessage &reply) {
                 if (reply.type() == QDBusMessage::ReplyMessage)
                     return;
                 qDebug() << "credential store: no prompt: " << reply.errorMessage();
                 finish(Unlock::Failed);
             },
             deadlineMs);
    }

private slots:
    void completed(bool dismissed, const QDBusVariant &)
    {
        finish(dismissed ? Unlock::Refused : Unlock::Unlocked);
    }

private:
    void finish(Unlock result)
    {
        if (!done)
            return;
        const std::function<void(Unlock)> answer = std::move(done);
        done = nullptr;
        deleteLater();
        answer(result);
    }

    QString path;
    std::function<void(Unlock)> done;
};

} // namespace

void unlockDefault(QObject *context, int deadlineMs, std::function<void(Unlock result)> done)
{
    if (onKWallet()) {
        openWallet(context, deadlineMs, std::move(done));
        return;
    }
    const QDBusMessage alias = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                              QStringLiteral("org.freedesktop.Secret.Service"),
                                                              QStringLiteral("ReadAlias"))
        << QStringLiteral("default");
    send(alias, context, [context, deadlineMs, done = std::move(done)](const QDBusMessage &reply) mutable {
        const QString path = reply.type() == QDBusMessage::ReplyMessage
            ? reply.arguments().value(0).value<QDBusObjectPath>().path()
            : QString();
        if (path.isEmpty() || path == QLatin1String("/")) {
            done(Unlock::Failed);
            return;
        }
        QDBusMessage unlock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                             QStringLiteral("org.freedesktop.Secret.Service"),
                                                             QStringLiteral("Unlock"));
        unlock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(path)});
        send(unlock, context, [context, deadlineMs, done = std::move(done)](const QDBusMessage &answer) mutable {
            if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() < 2) {
                done(Unlock::Failed);
                return;
            }
            // Unlocked at once (by someone else meanwhile), or a prompt to show.
            const QString prompt = answer.arguments().at(1).value<QDBusObjectPath>().path();
            if (prompt.isEmpty() || prompt == QLatin1String("/")) {
                done(Unlock::Unlocked);
                return;
            }
            new PromptAnswer(prompt, context, deadlineMs, std::move(done));
        });
    });
}

} // namespace CredentialStore

#include "passwordstore_dbus.moc"
