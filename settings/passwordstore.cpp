#include "settings/passwordstore.h"

#include "settings/config.h"

#include <QDebug>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QVector>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#endif

#include <qt5keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("kestrelpix");
const QString kKey = QStringLiteral("password");

// How long a caller waits for a credential store that does not answer. A
// keyring stuck on a prompt nobody sees, or one that owns its bus name and
// hangs, would otherwise hold the capture for D-Bus's own 25 seconds.
constexpr int kWaitMs = 5000;

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// A desktop without a Secret Service is a desktop without a credential store;
// its failure to answer is then no reason to keep the password from the file.
bool credentialStoreExists()
{
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    if (bus->isServiceRegistered(name).value())
        return true;
    return bus->activatableServiceNames().value().contains(name);
}

// A locked keyring answers a lookup with "nothing found", exactly as an
// empty one does; only the keyring itself can tell the two apart.
bool defaultKeyringLocked()
{
    const QString service = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage alias = bus.call(
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"))
            << QStringLiteral("default"),
        QDBus::Block, 2000);
    if (alias.type() != QDBusMessage::ReplyMessage)
        return false;
    const QString path = alias.arguments().value(0).value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QLatin1String("/"))
        return false;
    const QDBusMessage locked = bus.call(
        QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("Get"))
            << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked"),
        QDBus::Block, 2000);
    return locked.type() == QDBusMessage::ReplyMessage
        && locked.arguments().value(0).value<QDBusVariant>().variant().toBool();
}
#else
bool credentialStoreExists()
{
    return true;
}

bool defaultKeyringLocked()
{
    return false;
}
#endif

class PasswordCache : public QObject
{
public:
    enum Answer { NotAsked, Asking, Stored, NotStored, NoStore, Failed };

    Answer answer = NotAsked;
    QString stored;
    // A password saved in this run.
    bool held = false;
    QString heldText;

    struct Waiter
    {
        QPointer<QObject> context;
        QPointer<QSettings> settings;
        std::function<void(const PasswordRead &)> done;
        QTimer *timer;
    };
    QVector<Waiter *> waiters;

    static PasswordCache &instance()
    {
        static PasswordCache cache;
        return cache;
    }

    bool known() const { return held || answer == Stored || answer == NotStored || answer == NoStore; }

    PasswordRead current(QSettings *settings) const
    {
        PasswordRead read;
        read.storeAnswered = answer == Stored || answer == NotStored;
        if (held) {
            read.state = PasswordRead::Found;
            read.text = heldText;
        } else if (answer == Stored) {
            read.state = PasswordRead::Found;
            read.text = stored;
        } else if (answer == NotStored || answer == NoStore) {
            read.text = settings ? Config::plainPassword(settings) : QString();
            read.fromPlainKey = !read.text.isEmpty();
            read.state = read.fromPlainKey ? PasswordRead::Found : PasswordRead::NoneStored;
        }
        return read;
    }

    void ask()
    {
        if (answer == Asking || known())
            return;
        if (!credentialStoreExists()) {
            qDebug() << "no credential store on this desktop";
            answer = NoStore;
            return;
        }
        answer = Asking;
        auto *job = new QKeychain::ReadPasswordJob(kService);
        job->setAutoDelete(true);
        job->setKey(kKey);
        QObject::connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finished) {
            const QKeychain::Error error = finished->error();
            if (error == QKeychain::NoError) {
                answer = Stored;
                stored = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
            } else if (error == QKeychain::EntryNotFound && !defaultKeyringLocked()) {
                answer = NotStored;
            } else if (error == QKeychain::NoBackendAvailable) {
                answer = NoStore;
            } else {
                qDebug() << "credential store: " << finished->errorString();
                answer = Failed;
            }
            answerWaiters();
        });
        job->start();
    }

    void answerWaiters()
    {
        const QVector<Waiter *> ready = waiters;
        waiters.clear();
        for (Waiter *waiter : ready)
            finish(waiter, known() ? current(waiter->settings) : PasswordRead());
    }

    void finish(Waiter *waiter, const PasswordRead &read)
    {
        waiters.removeAll(waiter);
        waiter->timer->deleteLater();
        if (waiter->context)
            waiter->done(read);
        delete waiter;
    }

    void wait(QSettings *settings, QObject *context, std::function<void(const PasswordRead &)> done)
    {
        auto *waiter = new Waiter{context, settings, std::move(done), new QTimer(this)};
        waiter->timer->setSingleShot(true);
        QObject::connect(waiter->timer, &QTimer::timeout, this, [this, waiter] {
            qDebug() << "credential store did not answer";
            finish(waiter, PasswordRead());
        });
        waiters.append(waiter);
        waiter->timer->start(kWaitMs);
    }
};

} // namespace

PasswordStoreNotifier *PasswordStoreNotifier::instance()
{
    static PasswordStoreNotifier notifier;
    return &notifier;
}

void prefetchPassword()
{
    PasswordCache::instance().ask();
}

void readPassword(QSettings *settings, QObject *context, std::function<void(const PasswordRead &)> done)
{
    PasswordCache &cache = PasswordCache::instance();
    // A store that failed before is asked again: it may have been unlocked since.
    if (cache.answer == PasswordCache::Failed)
        cache.answer = PasswordCache::NotAsked;
    cache.ask();
    if (cache.known()) {
        done(cache.current(settings));
        return;
    }
    cache.wait(settings, context, std::move(done));
}

void savePassword(QSettings *settings, const QString &password)
{
    PasswordCache &cache = PasswordCache::instance();
    cache.held = true;
    cache.heldText = password;
    // The plain copy is out of date from now on, whether or not the store
    // takes the new one: it must not come back after a restart.
    Config::removePlainPassword(settings);

    const auto tell = [] {
        static bool told = false;
        if (!told) {
            told = true;
            emit PasswordStoreNotifier::instance()->storeUnavailable();
        }
    };
    if (!credentialStoreExists()) {
        tell();
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setAutoDelete(true);
    job->setKey(kKey);
    job->setTextData(password);
    QPointer<QTimer> deadline = new QTimer(&cache);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, &cache, tell);
    QObject::connect(deadline, &QTimer::timeout, deadline, &QObject::deleteLater);
    QObject::connect(job, &QKeychain::Job::finished, &cache, [tell, deadline](QKeychain::Job *finished) {
        if (finished->error() != QKeychain::NoError) {
            qDebug() << "password not stored: " << finished->errorString();
            tell();
        }
        // Answered: the deadline has nothing left to tell (deleting it twice is harmless).
        if (deadline)
            deadline->deleteLater();
    });
    deadline->start(kWaitMs);
    job->start();
}

void forgetKnownPassword()
{
    PasswordCache &cache = PasswordCache::instance();
    cache.held = false;
    cache.heldText.clear();
    cache.stored.clear();
    if (cache.answer != PasswordCache::Asking)
        cache.answer = PasswordCache::NotAsked;
}
