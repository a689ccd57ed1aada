/*
 * Turns a capture into PNG bytes on a worker thread, then finishes on the thread that asked: the
 * clipboard and the notices are touched only there. Both copy and save go through offThread, which
 * pairs a job with a handler for its result. A save also writes the file on the worker, and brings
 * back a Saved record from which the notice is worded.
 */
#include "app/localshots.h"

#include "app/clipboardwriter.h"
#include "app/notices.h"
#include "app/savedpictures.h"
#include "app/uploadnotice.h"
#include "upload/imageencoder.h"
#include "upload/unsentshots.h"

#include <QDateTime>
#include <QDebug>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <functional>

namespace {

// An empty path means the save failed: error then says why, and keptAs and keepError tell what
// became of the picture.
struct Saved
{
    QString folder;
    QString path;
    QString error;
    QString keptAs;
    QString keepError;
};

QByteArray png(const QImage &image)
{
    return ImageEncoder::encodeNow(image, "PNG");
}

Saved saveShot(const QImage &image, const QByteArray &encoded, const QString &folder, const QDateTime &when)
{
    Saved saved;
    saved.folder = folder;
    const QByteArray bytes = encoded.isEmpty() ? png(image) : encoded;
    if (bytes.isEmpty()) {
        saved.error = QObject::tr("it could not be encoded as PNG");
        // Without bytes there is nothing to keep either, so one reason answers for both failures.
        saved.keepError = saved.error;
        return saved;
    }
    saved.path = SavedPictures::save(folder, bytes, when, &saved.error);
    // Not lost: where a failed upload goes, with the same bytes.
    if (saved.path.isEmpty())
        saved.keptAs = UnsentShots::keep(bytes, QStringLiteral("png"), when, &saved.keepError);
    return saved;
}

// Runs `work` on a worker and hands its result to `done` on this thread.
template<typename T>
void offThread(QObject *owner, std::function<T()> work, std::function<void(const T &)> done)
{
    // As a child of the owner, the watcher goes when the owner does, and `done` is then not called
    // on a dead object; work already running is not stopped by that.
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done] {
        done(watcher->result());
        watcher->deleteLater();
    });
    // Set after the connection, so that even a job that ends at once is heard.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace

LocalShots::LocalShots(ClipboardWriter *clipboard, Notices *notices, QObject *parent)
    : QObject(parent)
    , clipboard(clipboard)
    , notices(notices)
{
}

LocalShots::~LocalShots() = default;

void LocalShots::copy(const QImage &image, const QByteArray &encoded)
{
    const QSize size = image.size();
    // The worker gets its own handles to the picture and bytes and uses no member of this object.
    offThread<QByteArray>(this, [image, encoded] { return encoded.isEmpty() ? png(image) : encoded; }, [this, size](const QByteArray &bytes) {
        // The clipboard keeps what it had when encoding fails.
        if (bytes.isEmpty()) {
            const Notice notice = notCopiedNotice();
            notices->warn(notice.title, notice.text);
            return;
        }
        clipboard->setData(QStringLiteral("image/png"), bytes);
        const Notice notice = copiedNotice(size);
        notices->inform(notice.title, notice.text);
    });
}

void LocalShots::save(const QImage &image, const QByteArray &encoded)
{
    // The folder is looked up now: the pictures folder the user has when
    // pressing the key, and the time of the capture in the name.
    const QString folder = SavedPictures::folder();
    const QDateTime when = QDateTime::currentDateTime();
    offThread<Saved>(this, [image, encoded, folder, when] { return saveShot(image, encoded, folder, when); }, [this](const Saved &saved) {
        if (saved.path.isEmpty()) {
            qDebug() << "not saved:" << saved.error;
            const Notice notice = notSavedNotice(saved.folder, saved.error, saved.keptAs, saved.keepError);
            notices->warn(notice.title, notice.text);
            return;
        }
        const Notice notice = savedNotice(saved.path);
        notices->inform(notice.title, notice.text);
    });
}
