#ifndef KESTRELPIX_APP_UPLOADNOTICE_H
#define KESTRELPIX_APP_UPLOADNOTICE_H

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
// network's own words).
Notice noticeFor(const UploadFailure &failure, const QString &detail = QString());

// The notice at start for the shots that wait in the unsent folder
// `folder`; `keptAtExit` of them were kept when the program last quit with
// their uploads on the way. Empty when there is nothing to tell.
Notice waitingShotsNotice(int waiting, int keptAtExit, const QString &folder);

#endif
