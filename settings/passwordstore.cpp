#include "settings/passwordstore.h"

#include "settings/config.h"
#include "settings/passwordstore_p.h"

#include <QDebug>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QVector>

#include <qt5keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("kestrelpix");
const QString kKey = QStringLiteral("password");

// How long a caller waits for a credential store that does not answer. A
// keyring stuck on a prompt nobody sees, or one that owns its bus name and
// hangs, would otherwise hold the capture for D-Bus's own 25 seconds.
constexpr int kWaitMs = 5000;
// How long the store's unlock prompt may stand unanswered: the user may be
// away from the desk, but a capture is not held forever.
constexpr int kUnlockWaitMs = 10 * 60 * 1000;

class PasswordCache : public QObject
{
public:
    enum Answer { NotAsked, Asking, Stored, NotStored, NoStore, Failed, Locked };

    Answer answer = NotAsked;
    QString stored;
    // The answer came after the last read took one: it is taken as it is by
    // the next read. Any later read asks the store again, so that a password
    // changed in the store meanwhile is the one sent.
    bool fresh = false;
    // A password saved in this run that the store has not taken (yet).
    bool held = false;
    QString heldText;

    // One caller waiting for the answer. Its deadline is its own member, so
    // the deadline cannot outlive it: a dialog's nested event loop may keep
    // a deferred deletion pending for as long as the dialog is up.
    struct Waiter
    {
        Waiter(QObject *context, QSettings *settings, std::function<void(const PasswordRead &)> done)
            : context(context)
            , settings(settings)
            , done(std::move(done))
        {
        }
        QPointer<QObject> context;
        QPointer<QSettings> settings;
        std::function<void(const PasswordRead &)> done;
        QTimer timer;
    };
    QVector<Waiter *> waiters;
    // The store's unlock prompt is up: the waiters wait for the user.
    bool unlocking = false;
    // Someone waits for the password, so a locked store may prompt. Asked
    // ahead of need, the store stays locked: a prompt out of nowhere at
    // start would be a surprise, and might be answered no.
    bool unlockWanted = false;

    static PasswordCache &instance()
    {
        static PasswordCache cache;
        return cache;
    }

    bool known() const
    {
        return held || answer == Stored || answer == NotStored || answer == NoStore || answer == Locked;
    }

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
        } else if (answer == Locked) {
            read.state = PasswordRead::Locked;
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
        answer = Asking;
        CredentialStore::findStore(this, [this](bool present) {
            if (!present) {
                qDebug() << "no credential store on this desktop";
                settle(NoStore);
                return;
            }
            if (!CredentialStore::lookupMayPrompt()) {
                lookUp(false);
                return;
            }
            // Where a lookup itself would put up the store's prompt, a locked
            // store is left alone unless someone waits for the password: a
            // prompt out of nowhere at start would be a surprise.
            CredentialStore::findDefaultLocked(this, [this](bool locked) {
                if (!locked) {
                    lookUp(false);
                } else if (!unlockWanted) {
                    qDebug() << "credential store: locked; left alone until a password is needed";
                    settle(Failed);
                } else {
                    unlock();
                }
            });
        });
    }

    // `unlocked`: the store was unlocked for this lookup; still locked then,
    // it is not asked again.
    void lookUp(bool unlocked)
    {
        auto *job = new QKeychain::ReadPasswordJob(kService);
        job->setAutoDelete(true);
        job->setKey(kKey);
        QObject::connect(job, &QKeychain::Job::finished, this, [this, unlocked](QKeychain::Job *finished) {
            const QKeychain::Error error = finished->error();
            if (error == QKeychain::NoError) {
                stored = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
                settle(Stored);
            } else if (error == QKeychain::EntryNotFound) {
                // A locked keyring finds nothing, as an empty one does.
                CredentialStore::findDefaultLocked(this, [this, unlocked](bool locked) {
                    if (!locked)
                        settle(NotStored);
                    else if (unlocked || !unlockWanted)
                        settle(Failed);
                    else
                        unlock();
                });
            } else if (error == QKeychain::NoBackendAvailable) {
                settle(NoStore);
            } else {
                qDebug() << "credential store: " << finished->errorString();
                settle(Failed);
            }
        });
        job->start();
    }

    void unlock()
    {
        qDebug() << "credential store: the default keyring is locked, asking to unlock it";
        unlocking = true;
        for (Waiter *waiter : qAsConst(waiters))
            waiter->timer.stop();
        if (!waiters.isEmpty())
            emit PasswordStoreNotifier::instance()->storeAsking();
        CredentialStore::unlockDefault(this, kUnlockWaitMs, [this](CredentialStore::Unlock result) {
            unlocking = false;
            // From here the store is asked as usual again, with the usual patience.
            for (Waiter *waiter : qAsConst(waiters))
                waiter->timer.start(kWaitMs);
            switch (result) {
            case CredentialStore::Unlock::Unlocked:
                lookUp(true);
                break;
            case CredentialStore::Unlock::Refused:
                qDebug() << "credential store: left locked";
                settle(Locked);
                break;
            case CredentialStore::Unlock::Failed:
                qDebug() << "credential store: the unlock was not answered";
                settle(Failed);
                break;
            }
        });
    }

    void settle(Answer reached)
    {
        answer = reached;
        unlockWanted = false;
        fresh = waiters.isEmpty();
        answerWaiters();
    }

    // An answer read before is old news: the store is asked afresh.
    void askAgain()
    {
        if (answer != Asking)
            answer = NotAsked;
        fresh = false;
        ask();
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
        // The deadline may be what calls this, from inside its own timeout:
        // the waiter goes once control is back in the event loop, its
        // deadline stopped so that nothing can fire in between.
        waiter->timer.stop();
        waiter->timer.disconnect();
        const QPointer<QObject> context = waiter->context;
        const std::function<void(const PasswordRead &)> done = std::move(waiter->done);
        QTimer::singleShot(0, this, [waiter] { delete waiter; });
        if (context)
            done(read);
    }

    void wait(QSettings *settings, QObject *context, std::function<void(const PasswordRead &)> done)
    {
        auto *waiter = new Waiter(context, settings, std::move(done));
        waiter->timer.setSingleShot(true);
        QObject::connect(&waiter->timer, &QTimer::timeout, this, [this, waiter] {
            qDebug() << "credential store did not answer";
            finish(waiter, PasswordRead());
        });
        waiters.append(waiter);
        if (!unlocking)
            waiter->timer.start(kWaitMs);
        else if (waiters.size() == 1)
            emit PasswordStoreNotifier::instance()->storeAsking();
    }

    void stopWaiting()
    {
        const QVector<Waiter *> ready = waiters;
        waiters.clear();
        PasswordRead givenUp;
        givenUp.state = PasswordRead::GivenUp;
        for (Waiter *waiter : ready)
            finish(waiter, givenUp);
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
    PasswordCache::instance().askAgain();
}

void readPassword(QSettings *settings, QObject *context, std::function<void(const PasswordRead &)> done)
{
    PasswordCache &cache = PasswordCache::instance();
    if (cache.held || (cache.known() && cache.fresh)) {
        cache.fresh = false;
        done(cache.current(settings));
        return;
    }
    // Anything else is asked again: the password may have been changed in
    // the store, and a store that failed or stayed locked may have been
    // unlocked since, or the user may unlock it now.
    cache.unlockWanted = true;
    cache.askAgain();
    if (cache.known() && cache.fresh) {
        cache.fresh = false;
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
    QPointer<QTimer> deadline = new QTimer(&cache);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, &cache, tell);
    QObject::connect(deadline, &QTimer::timeout, deadline, &QObject::deleteLater);
    // Answered: the deadline has nothing left to tell (deleting it twice is harmless).
    const auto answered = [deadline] {
        if (deadline)
            deadline->deleteLater();
    };
    deadline->start(kWaitMs);
    CredentialStore::findStore(&cache, [&cache, password, tell, answered](bool present) {
        if (!present) {
            tell();
            answered();
            return;
        }
        auto *job = new QKeychain::WritePasswordJob(kService);
        job->setAutoDelete(true);
        job->setKey(kKey);
        job->setTextData(password);
        QObject::connect(job, &QKeychain::Job::finished, &cache, [&cache, password, tell, answered](QKeychain::Job *finished) {
            if (finished->error() != QKeychain::NoError) {
                qDebug() << "password not stored: " << finished->errorString();
                tell();
            } else if (cache.held && cache.heldText == password) {
                // Filed: from here the store's copy counts, also when it is
                // changed there later.
                cache.held = false;
                cache.heldText.clear();
                if (cache.answer != PasswordCache::Asking) {
                    cache.stored = password;
                    cache.answer = PasswordCache::Stored;
                    cache.fresh = true;
                }
            }
            answered();
        });
        job->start();
    });
}

void forgetKnownPassword()
{
    PasswordCache &cache = PasswordCache::instance();
    cache.held = false;
    cache.heldText.clear();
    cache.stored.clear();
    cache.fresh = false;
    if (cache.answer != PasswordCache::Asking)
        cache.answer = PasswordCache::NotAsked;
}

bool passwordStoreIsWallet()
{
    return CredentialStore::lookupMayPrompt();
}

bool passwordStoreAsking()
{
    const PasswordCache &cache = PasswordCache::instance();
    return cache.unlocking && !cache.waiters.isEmpty();
}

void stopWaitingForPasswordStore()
{
    PasswordCache::instance().stopWaiting();
}
