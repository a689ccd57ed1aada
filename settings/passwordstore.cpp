#include "settings/passwordstore.h"

#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <QDebug>

#include <functional>

#include <qt5keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("kestrelpix");
const QString kKey = QStringLiteral("password");

// A bus that auto-starts a keyring, or a keyring waiting on a prompt nobody
// sees, can leave a job pending forever; past this the store counts as absent.
constexpr int kStoreTimeoutMs = 4000;

// Set when the credential store refused a password during this run; it then
// wins over both the store and the file until a later save succeeds.
struct UnsavedPassword
{
    bool held = false;
    QString text;
};
UnsavedPassword &unsaved()
{
    static UnsavedPassword password;
    return password;
}

// Runs a keychain job to completion on a local loop. The job deletes itself
// whenever it finishes, so one that outlives the timeout is simply abandoned.
// The loop is the connection's context, so a late answer reaches nothing.
QKeychain::Error runJob(QKeychain::Job *job, const std::function<void(QKeychain::Job *)> &onSuccess = {})
{
    job->setAutoDelete(true);
    QEventLoop loop;
    QKeychain::Error result = QKeychain::OtherError;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *finished) {
        result = finished->error();
        done = true;
        if (result == QKeychain::NoError && onSuccess)
            onSuccess(finished);
        loop.quit();
    });
    QTimer::singleShot(kStoreTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done)
        qDebug() << "credential store did not answer";
    return result;
}

} // namespace

PasswordStoreNotifier *PasswordStoreNotifier::instance()
{
    static PasswordStoreNotifier notifier;
    return &notifier;
}

QString loadPassword(QSettings *settings)
{
    if (unsaved().held)
        return unsaved().text;

    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(kKey);
    QString stored;
    const auto taken = runJob(job, [&stored](QKeychain::Job *finished) {
        stored = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
    });
    if (taken == QKeychain::NoError)
        return stored;
    return settings->value(QStringLiteral("password")).toString();
}

void savePassword(QSettings *settings, const QString &password)
{
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(kKey);
    job->setTextData(password);
    if (runJob(job) == QKeychain::NoError) {
        unsaved() = UnsavedPassword();
        settings->remove(QStringLiteral("password"));
        return;
    }

    unsaved() = UnsavedPassword{true, password};
    static bool told = false;
    if (!told) {
        told = true;
        emit PasswordStoreNotifier::instance()->storeUnavailable();
    }
}
