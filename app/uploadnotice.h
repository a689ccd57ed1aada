#ifndef KESTRELPIX_APP_UPLOADNOTICE_H
#define KESTRELPIX_APP_UPLOADNOTICE_H

#include "app/uploadprogress.h"

#include <QSize>
#include <QString>

struct UploadFailure;

struct Notice
{
    QString title;
    QString text;
    // The cause is the set-up (the address, the account): Options mends it.
    bool offersOptions = false;
};

// The balloon for a failed upload. `detail` is the uploader's: it fills the
// texts that name something (the configuration file, the status code, the
// network's own words; "wallet" where the store that stayed locked is KWallet).
Notice noticeFor(const UploadFailure &failure, const QString &detail = QString());

// While the credential store shows its own prompt and an upload waits for
// the user's answer: `wallet` for KWallet, else a keyring.
Notice storeAskingNotice(bool wallet);

// The line that ends the notice of a shot that did not get where it was
// sent: where it was kept instead (`keptAs`), or that it could not be and why.
QString keptLine(const QString &keptAs, const QString &keepError);

// The balloons for a capture copied or saved instead of uploaded.
Notice copiedNotice(const QSize &size);
Notice notCopiedNotice();
Notice savedNotice(const QString &path);
// `why` says what stopped the write; the shot was kept as `keptAs`, or
// could not be for `keepError`.
Notice notSavedNotice(const QString &folder, const QString &why, const QString &keptAs, const QString &keepError);

// The tray's tooltip while uploads are on their way; empty when none is.
QString progressToolTip(const UploadProgress::Summary &progress);
// The tray menu's entry that stops them.
QString cancelUploadsText(int uploads);

// The notice at start for the shots that wait in the unsent folder
// `folder`; `keptAtExit` of them were kept when the program last quit with
// their uploads on the way. Empty when there is nothing to tell.
Notice waitingShotsNotice(int waiting, int keptAtExit, const QString &folder);

#endif
