#include "app/pendingshots.h"

#include "app/encodeahead.h"
#include "app/uploadprogress.h"
#include "settings/config.h"

#include "upload/fileuploader.h"
#include "upload/imageencoder.h"
#include "upload/unsentshots.h"

#include <QDateTime>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSaveFile>
#include <QThread>
#include <QtConcurrent>

namespace {

struct Kept
{
    QString path;
    QString error;
};

// The bytes the site was to get are kept as they are (a JPEG stays a JPEG):
// no second encode, and the kept file is exactly what would have been sent.
// Only a shot that never got that far is encoded, as PNG.
Kept keepShot(const QImage &image, const QByteArray &encoded, SiteProtocol::ImageFormat format, const QDateTime &when)
{
    Kept kept;
    QByteArray bytes = encoded;
    if (bytes.isEmpty()) {
        format = SiteProtocol::ImageFormat::Png;
        bytes = ImageEncoder::encodeNow(image, SiteProtocol::encoderName(format));
    }
    if (bytes.isEmpty()) {
        kept.error = QObject::tr("it could not be encoded as PNG");
        return kept;
    }
    kept.path = UnsentShots::keep(bytes, SiteProtocol::fileExtension(format), when, &kept.error);
    return kept;
}

struct KeptBytes
{
    QByteArray bytes;
    QString error;
};

QString keptAtExitNote()
{
    return QFileInfo(UnsentShots::folder()).path() + QStringLiteral("/kept-at-exit");
}

} // namespace

struct PendingShots::Shot
{
    FileUploader *uploader = nullptr;
    QPixmap pixmap;
    // Set once the shot's upload has failed and it is being written to disk.
    QFutureWatcher<Kept> *keeping = nullptr;
    // A kept shot being sent again: its file, which stays until it is sent.
    QString keptAs;
    // Its bytes are still being encoded ahead: the uploader has not started.
    bool waitingForBytes = false;
};

PendingShots::PendingShots(QSettings *settings, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , progressModel(new UploadProgress(this))
    , ahead(new EncodeAhead(this))
{
}

PendingShots::~PendingShots()
{
    for (Shot *shot : qAsConst(shots)) {
        // A keep still running finishes on its own; its answer is not awaited.
        delete shot->keeping;
        delete shot->uploader;
        delete shot;
    }
}

PendingShots::Shot *PendingShots::track(FileUploader *uploader)
{
    auto *shot = new Shot;
    shot->uploader = uploader;
    uploader->settings = settings;
    shots.append(shot);
    connect(uploader, &FileUploader::FileUploaded, this, [this, shot](const QString &link) {
        // Sent at last: the kept file has done its job. One that cannot be
        // removed is only sent again by hand, which the site takes twice.
        QString error;
        if (!shot->keptAs.isEmpty() && !UnsentShots::remove(shot->keptAs, &error))
            qWarning().noquote() << "kestrelpix: a screenshot sent again stays kept:" << error;
        emit uploaded(link);
        release(shot);
    });
    connect(uploader, &FileUploader::failed, this,
            [this, shot](const UploadFailure &reason, const QString &detail) { uploadFailed(shot, reason, detail); });
    connect(uploader, &FileUploader::progressed, this, [this, shot](FileUploader::Stage stage, qint64 sent, qint64 total) {
        // A late word from an upload that has ended would bring its progress back for good.
        if (shots.contains(shot) && !shot->keeping)
            progressModel->update(shot, stage, sent, total);
    });
    return shot;
}

void PendingShots::upload(const QPixmap &pixmap)
{
    Shot *shot = track(new FileUploader(this));
    shot->pixmap = pixmap;
    FileUploader *uploader = shot->uploader;
    // On its way from now, though the encode starts from the event loop.
    progressModel->update(shot, FileUploader::Stage::Encoding);
    // Bytes encoded while the user looked go out as they are: they are what
    // an encode now would make. Whether they are made or still being made,
    // the upload starts from the event loop, after the overlay's removal has
    // reached the screen.
    const SiteProtocol::ImageFormat format = SiteProtocol::imageFormat(Config::format(settings));
    shot->waitingForBytes = ahead->take(format, uploader, [this, shot, uploader, pixmap, format](const QByteArray &bytes) {
        QTimer::singleShot(0, uploader, [this, shot, uploader, pixmap, format, bytes] {
            // Cancelled (and kept) meanwhile, or gone.
            if (!shots.contains(shot) || shot->uploader != uploader || shot->keeping)
                return;
            shot->waitingForBytes = false;
            if (bytes.isEmpty())
                uploader->startUpload(pixmap);
            else
                uploader->startUploadEncoded(bytes, format);
        });
    });
    if (!shot->waitingForBytes) {
        // Encoding takes a moment on a large region; started from the event loop,
        // it runs after the overlay's removal has reached the screen.
        QTimer::singleShot(0, uploader, [uploader, pixmap] { uploader->startUpload(pixmap); });
    }
}

void PendingShots::encodeAhead(const QImage &picture)
{
    ahead->offer(picture, SiteProtocol::imageFormat(Config::format(settings)));
}

void PendingShots::dropAhead()
{
    ahead->discard();
}

bool PendingShots::takePngAhead(QObject *context, const std::function<void(const QByteArray &)> &done)
{
    return ahead->take(SiteProtocol::ImageFormat::Png, context, done);
}

void PendingShots::cancelAll()
{
    // Each cancel tells its end at once, and the list stays as it is until the shot is kept.
    const QList<Shot *> running = shots;
    for (Shot *shot : running) {
        if (shot->keeping)
            continue;
        // Not started yet: there is nothing the uploader could stop.
        if (shot->waitingForBytes)
            uploadFailed(shot, UploadFailure::Cancelled, QString());
        else
            shot->uploader->cancel();
    }
}

void PendingShots::resend(const QString &keptPath)
{
    for (const Shot *shot : qAsConst(shots)) {
        if (shot->keptAs == keptPath)
            return;
    }
    Shot *shot = track(new FileUploader(this));
    shot->keptAs = keptPath;
    progressModel->update(shot, FileUploader::Stage::LoggingIn);
    const SiteProtocol::ImageFormat format = keptPath.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)
        ? SiteProtocol::ImageFormat::Jpeg
        : SiteProtocol::ImageFormat::Png;
    // A kept shot may be several megabytes on a slow disk: read on a worker.
    auto *reading = new QFutureWatcher<KeptBytes>(shot->uploader);
    connect(reading, &QFutureWatcherBase::finished, this, [this, shot, reading, format] {
        reading->deleteLater();
        const KeptBytes read = reading->result();
        if (read.bytes.isEmpty()) {
            emit keptShotUnreadable(shot->keptAs, read.error);
            release(shot);
            return;
        }
        shot->uploader->startUploadEncoded(read.bytes, format);
    });
    reading->setFuture(QtConcurrent::run([keptPath] {
        KeptBytes read;
        QFile file(keptPath);
        if (!file.open(QIODevice::ReadOnly))
            read.error = file.errorString();
        else if ((read.bytes = file.readAll()).isEmpty())
            read.error = file.error() == QFileDevice::NoError ? QObject::tr("the file is empty") : file.errorString();
        return read;
    }));
}

void PendingShots::uploadFailed(Shot *shot, const UploadFailure &reason, const QString &detail)
{
    if (shot->keeping)
        return;
    if (!shot->keptAs.isEmpty()) {
        emit failed(reason, detail, shot->keptAs, QString());
        release(shot);
        return;
    }
    // Nothing is on its way any more; writing the shot to disk is not an upload.
    progressModel->remove(shot);
    const QImage image = shot->uploader->encodedImage().isEmpty() ? shot->pixmap.toImage() : QImage();
    const QByteArray encoded = shot->uploader->encodedImage();
    const SiteProtocol::ImageFormat format = shot->uploader->encodedImageFormat();
    const QDateTime when = QDateTime::currentDateTime();
    // Writing, syncing and perhaps encoding take long on a large shot: on a
    // worker, so that the tray and the next capture are served meanwhile.
    shot->keeping = new QFutureWatcher<Kept>(this);
    connect(shot->keeping, &QFutureWatcherBase::finished, this, [this, shot, reason, detail] {
        const Kept kept = shot->keeping->result();
        emit failed(reason, detail, kept.path, kept.error);
        release(shot);
    });
    shot->keeping->setFuture(QtConcurrent::run([image, encoded, format, when] {
        return keepShot(image, encoded, format, when);
    }));
}

void PendingShots::release(Shot *shot)
{
    if (!shots.removeOne(shot))
        return;
    progressModel->remove(shot);
    // Both may be inside the code that emitted the signal handled now.
    shot->uploader->deleteLater();
    if (shot->keeping)
        shot->keeping->deleteLater();
    delete shot;
}

int PendingShots::keepInFlight(int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    const QDateTime when = QDateTime::currentDateTime();
    QList<QFuture<Kept>> keeps;
    for (Shot *shot : qAsConst(shots)) {
        if (shot->keeping) {
            keeps.append(shot->keeping->future());
            continue;
        }
        // Sent again from its file, which stays where it is.
        if (!shot->keptAs.isEmpty()) {
            shot->uploader->blockSignals(true);
            continue;
        }
        // The upload is dropped where it stands; its shot goes to disk.
        shot->uploader->blockSignals(true);
        const QByteArray encoded = shot->uploader->encodedImage();
        const QImage image = encoded.isEmpty() ? shot->pixmap.toImage() : QImage();
        const SiteProtocol::ImageFormat format = shot->uploader->encodedImageFormat();
        keeps.append(QtConcurrent::run([image, encoded, format, when] { return keepShot(image, encoded, format, when); }));
    }
    QStringList kept;
    for (QFuture<Kept> &keep : keeps) {
        while (!keep.isFinished() && !deadline.hasExpired())
            QThread::msleep(10);
        if (!keep.isFinished()) {
            qWarning() << "kestrelpix: a screenshot still being kept when time ran out may be lost";
            continue;
        }
        const Kept result = keep.result();
        if (result.path.isEmpty())
            qWarning().noquote() << "kestrelpix: a screenshot could not be kept:" << result.error;
        else
            kept.append(result.path);
    }
    if (!kept.isEmpty()) {
        // Told at the next start: a notice now would go with the program.
        QSaveFile note(keptAtExitNote());
        if (!note.open(QIODevice::WriteOnly) || note.write(kept.join(QLatin1Char('\n')).toUtf8()) < 0 || !note.commit())
            qWarning().noquote() << "kestrelpix: kept at exit, not noted:" << kept.join(QStringLiteral(", "));
    }
    return kept.size();
}

QStringList PendingShots::keptAtLastExit()
{
    QFile note(keptAtExitNote());
    if (!note.open(QIODevice::ReadOnly))
        return {};
    const QStringList paths = QString::fromUtf8(note.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    note.close();
    note.remove();
    return paths;
}
