#ifndef KESTRELPIX_SETTINGS_PASSWORDSTORE_P_H
#define KESTRELPIX_SETTINGS_PASSWORDSTORE_P_H

// What the password store asks the desktop beside the store's own jobs, one
// file per platform (passwordstore_dbus.cpp, passwordstore_generic.cpp).
// Neither question waits: the answer comes from the event loop, and never
// once `context` is gone.

#include <functional>

class QObject;

namespace CredentialStore {

// Whether this desktop has a credential store at all. A desktop without one
// is no reason to keep the password from the configuration file; one whose
// bus does not answer the question counts as without.
void findStore(QObject *context, std::function<void(bool present)> done);

// Whether a lookup in this store may put up the store's own prompt: KWallet
// opens its wallet for a lookup, asking for the wallet's password, or to set
// one up. Such a store is asked whether it is locked before each lookup.
bool lookupMayPrompt();

// Whether the store's default collection (KWallet: the wallet it keeps
// passwords in) is locked: a locked keyring answers a lookup with "nothing
// found", exactly as an empty one does. Answers false when the store cannot tell.
void findDefaultLocked(QObject *context, std::function<void(bool locked)> done);

enum class Unlock {
    Unlocked, // the user unlocked it, or it was unlocked already
    Refused,  // the user dismissed the store's prompt
    Failed,   // the store could not be asked, or did not answer
};

// Asks the store to unlock its default collection (KWallet: to open the
// wallet, creating it when there is none yet). The store shows its own
// prompt; the answer comes when the user has given it, however long that
// takes, or as Failed after `deadlineMs`.
void unlockDefault(QObject *context, int deadlineMs, std::function<void(Unlock result)> done);

} // namespace CredentialStore

#endif
