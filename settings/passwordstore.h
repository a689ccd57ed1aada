#ifndef KESTRELPIX_SETTINGS_PASSWORDSTORE_H
#define KESTRELPIX_SETTINGS_PASSWORDSTORE_H

#include <QObject>
#include <QString>

#include <functional>

class QSettings;

// What is known of the account password.
struct PasswordRead
{
    enum State {
        Found,      // `text` is the password to use
        NoneStored, // no password anywhere: `text` is empty and is sent as such
        Unreadable, // the credential store did not answer: nothing may be sent
        Locked,     // the credential store is locked and the user did not unlock it
        GivenUp,    // the user gave up waiting for the credential store's prompt
    };
    State state = Unreadable;
    QString text;
    // The text came from the plain "password" key of the configuration file.
    bool fromPlainKey = false;
    // A credential store is there and answered, so a password can be filed in it.
    bool storeAnswered = false;
};

// Starts asking the credential store for the password afresh, unless a
// question is on its way; the next read takes its answer. Never waits; call
// it when a capture starts, off any path a user waits on.
void prefetchPassword();

// Hands the password to `done`, once: at once when a prefetch has brought the
// store's answer since the last read, else when the store answers, or as
// Unreadable after a few seconds without an answer. A locked store is asked
// to unlock, and the answer waits for the user's (Locked when the user
// declines); a store that leaves the bus during its prompt is Unreadable.
// Nothing is called once `context` is gone. Every read but the one after a
// prefetch asks the store again, so that a password changed there counts
// from the next capture on. A password saved in this run wins until the
// store has taken it. When the store holds none, the plain "password" key
// of the file is used.
void readPassword(QSettings *settings, QObject *context, std::function<void(const PasswordRead &)> done);

// Files the password in the credential store and drops the plain copy from
// the configuration. Returns at once; the password is used for the rest of
// the run whether or not the store takes it, and nothing is written in the
// clear. A store that refuses or does not answer is told once per run.
void savePassword(QSettings *settings, const QString &password);

// Forgets what this run knows, so that the next read asks the store again.
void forgetKnownPassword();

// Whether the password lives in KWallet (on a KDE desktop) rather than in a
// keyring: what the user knows the store as.
bool passwordStoreIsWallet();

// Whether a read waits while the credential store shows its own prompt: a
// keyring to unlock, a wallet to open or to set up.
bool passwordStoreAsking();

// Gives up waiting for the store's prompt: every read waiting for it is
// answered GivenUp. The prompt is the store's and stays up; its answer is
// still taken, for the reads after it.
void stopWaitingForPasswordStore();

// Tells the shell, once per run, that a password could not be stored.
class PasswordStoreNotifier : public QObject
{
    Q_OBJECT
public:
    static PasswordStoreNotifier *instance();

signals:
    void storeUnavailable();
    // The store shows its own prompt, and a read waits for the user's answer.
    void storeAsking();

private:
    using QObject::QObject;
};

#endif
