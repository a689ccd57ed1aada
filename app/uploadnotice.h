#ifndef KESTRELPIX_APP_UPLOADNOTICE_H
#define KESTRELPIX_APP_UPLOADNOTICE_H

#include "app/uploadprogress.h"

#include <QString>

struct UploadFailure;

struct Notice
{
    QString title;
    QString text;
};

// The balloon for a failed upload. `detail` is the uploader's: it fills the
// texts that name something (the configuration file, the status code, the
// network's own words).
Notice noticeFor(const UploadFailure &failure, const QString &detail = QString());

// The tray's tooltip while uploads are on their way; empty when none is.
QString progressToolTip(const UploadProgress::Summary &progress);
// The tray menu's entry that stops them.
QString cancelUploadsText(int uploads);

#endif
