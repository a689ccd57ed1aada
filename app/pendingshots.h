#ifndef KESTRELPIX_APP_PENDINGSHOTS_H
#define KESTRELPIX_APP_PENDINGSHOTS_H

#include "upload/fileuploader.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class EncodeAhead;
class FileUploader;
class QSettings;
class UploadProgress;

// Every capture from the moment it is handed over until the user has been
// told where it went: a link, or a file in the unsent folder. It owns the
// uploaders, so that at Quit, at logout or on a termination signal the shots
// still on their way are kept as unsent before the program ends.
class PendingShots : public QObject
{
    Q_OBJECT
public:
    // How long the way out may take to keep the shots still in flight.
    static constexpr int keepAtExitMs = 5000;

    PendingShots(QSettings *settings, QObject *parent);
    ~PendingShots() override;

    // Uploads the shot; with the bytes encoded ahead of it when they are
    // of this picture and of the format configured now.
    void upload(const QPixmap &shot);

    // The picture a capture would hand out, settled: encoded now, in the
    // format configured now, for upload() (or takeEncodedAhead()) to find.
    // Only the last one counts; dropAhead() forgets it (the picture
    // changed, or the capture ended without it).
    void encodeAhead(const QImage &picture);
    void dropAhead();
    // The PNG encoded ahead, for a copy or a save: as EncodeAhead::take.
    bool takePngAhead(QObject *context, const std::function<void(const QByteArray &)> &done);
    // Stops every upload on its way; each shot is kept and told as cancelled.
    void cancelAll();
    // Where each upload on its way stands.
    UploadProgress *progress() const { return progressModel; }
    // Sends a kept shot again, its bytes as they were kept. Sent, the file
    // goes; failed, it stays where it is and no second copy is made. A shot
    // already on its way is not sent twice.
    void resend(const QString &keptPath);

    // Keeps, as unsent, every shot whose end the user has not been told yet
    // and notes them for keptAtLastExit(); waits at most `deadlineMs`.
    // Returns how many were kept. Blocks: for the way out only.
    int keepInFlight(int deadlineMs = keepAtExitMs);

    // The shots kept at the end of the previous run, read once: the note of
    // them is removed when read.
    static QStringList keptAtLastExit();

signals:
    void uploaded(const QString &link);
    // The upload ended without a link. `keptAs` is the kept file, or empty
    // with `keepError` saying why the shot could not be kept.
    void failed(const UploadFailure &reason, const QString &detail, const QString &keptAs,
                const QString &keepError);
    // A kept shot to be sent again could not be read (gone, or unreadable).
    void keptShotUnreadable(const QString &keptPath, const QString &error);

private:
    struct Shot;
    void uploadFailed(Shot *shot, const UploadFailure &reason, const QString &detail);
    void release(Shot *shot);
    Shot *track(FileUploader *uploader);

    QSettings *settings;
    QList<Shot *> shots;
    UploadProgress *progressModel;
    EncodeAhead *ahead;
};

#endif
