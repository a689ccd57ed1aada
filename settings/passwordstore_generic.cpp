#include "settings/passwordstore_p.h"

#include <QObject>
#include <QTimer>

// Where QtKeychain's backend is the system's own store (Windows, macOS),
// there is always a store, and a lookup's "nothing found" means just that.

namespace CredentialStore {

void findStore(QObject *context, std::function<void(bool present)> done)
{
    QTimer::singleShot(0, context, [done = std::move(done)] { done(true); });
}

bool lookupMayPrompt()
{
    return false;
}

void findDefaultLocked(QObject *context, std::function<void(bool locked)> done)
{
    QTimer::singleShot(0, context, [done = std::move(done)] { done(false); });
}

void unlockDefault(QObject *context, int, std::function<void(Unlock result)> done)
{
    QTimer::singleShot(0, context, [done = std::move(done)] { done(Unlock::Unlocked); });
}

} // namespace CredentialStore
