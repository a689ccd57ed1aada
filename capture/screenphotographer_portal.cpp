// The photograph on Wayland: one non-interactive request to the desktop's
// Screenshot portal. The portal answers with a Response signal on a request
// object whose path the caller can work out beforehand; listening there before
// calling means the answer cannot slip past. Whatever goes wrong (no portal,
// a refusal, no answer in time) ends in failed(), never in a wait without end.
#include "capture/screenphotographer_p.h"

#include "capture/memorypages.h"
#include "capture/portalscreenshot.h"
#include "portal_request.h"
#include "portal_screenshot.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QtConcurrent>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

PortalScreenshot::FileFacts factsOf(const QString &path)
{
    PortalScreenshot::FileFacts facts;
    struct stat file;
    if (::lstat(QFile::encodeName(path).constData(), &file) != 0)
        return facts;
    facts.exists = true;
    facts.regular = S_ISREG(file.st_mode);
    facts.device = quint64(file.st_dev);
    facts.inode = quint64(file.st_ino);
    facts.owner = file.st_uid;
    facts.modifiedMs = qint64(file.st_mtim.tv_sec) * 1000 + file.st_mtim.tv_nsec / 1000000;
    return facts;
}

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The portal of a desktop at rest answers in a fraction of a second.
constexpr int kAnswerTimeoutMs = 5000;

} // namespace

PortalPhotographer::PortalPhotographer(QObject *parent)
    : ScreenPhotographer(parent)
    , deadline(new QTimer(this))
{
    deadline->setSingleShot(true);
    deadline->setInterval(kAnswerTimeoutMs);
    connect(deadline, &QTimer::timeout, this, &PortalPhotographer::timedOut);
    connect(&decoding, &QFutureWatcherBase::finished, this, &PortalPhotographer::decoded);
}

PortalPhotographer::~PortalPhotographer() = default;

void PortalPhotographer::photograph(QScreen *target)
{
    if (busy) {
        emit failed(tr("A screenshot is already being taken."));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        emit failed(tr("There is no session bus to reach the desktop's screenshot portal."));
        return;
    }
    busy = true;
    screen = target;
    const QString token = QStringLiteral("kestrelpix%1").arg(QRandomGenerator::global()->generate());
    listenAt(PortalScreenshot::requestPath(bus.baseService(), token));
    deadline->start();
    asked.start();
    askedAtMs = QDateTime::currentMSecsSinceEpoch();

    OrgFreedesktopPortalScreenshotInterface portal(kPortalService, kPortalPath, bus);
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("interactive"), false},
                              {QStringLiteral("modal"), false}};
    auto *call = new QDBusPendingCallWatcher(portal.Screenshot(QString(), options), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &PortalPhotographer::callAnswered);
}

void PortalPhotographer::listenAt(const QString &path)
{
    if (path.isEmpty() || path == listeningAt)
        return;
    delete request;
    listeningAt = path;
    request = new OrgFreedesktopPortalRequestInterface(kPortalService, path, QDBusConnection::sessionBus(), this);
    connect(request, &OrgFreedesktopPortalRequestInterface::Response, this, &PortalPhotographer::responded);
}

void PortalPhotographer::callAnswered(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    if (!busy)
        return;
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isError()) {
        const QString name = reply.error().name();
        qDebug() << "screenshot portal:" << name << reply.error().message();
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            fail(tr("The desktop has no screenshot portal."));
        else if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
                 || name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
            fail(tr("The desktop's portal offers no screenshots."));
        else
            fail(tr("The desktop's screenshot portal refused the request."));
        return;
    }
    // Portals older than the predictable path name another object; listen
    // there too (the answer of a quick one may then be lost, and the deadline ends it).
    listenAt(reply.value().path());
}

void PortalPhotographer::responded(uint response, const QVariantMap &results)
{
    if (!busy || decoding.isRunning())
        return;
    // The portal's own share of the way to the overlay, for measurements.
    qDebug() << "screenshot portal answered in" << asked.elapsed() << "ms";
    const PortalScreenshot::Outcome outcome = PortalScreenshot::readResponse(response, results);
    if (outcome.localFile.isEmpty())
        fail(outcome.reason);
    else
        deliver(outcome.localFile);
}

void PortalPhotographer::deliver(const QString &localFile)
{
    // The portal has answered. Decoding a full-screen PNG takes a while: it
    // runs on a worker thread, so the tray and the hotkey are served meanwhile.
    deadline->stop();
    const qint64 requestedAtMs = askedAtMs;
    decoding.setFuture(QtConcurrent::run([localFile, requestedAtMs] {
        const PortalScreenshot::FileFacts before = factsOf(localFile);
        // Decoded into memory that is quick to fault in: a fresh full-screen
        // buffer of 4 KiB pages costs more than the decode itself on some
        // virtual machines. The reader fills an image of the right size and
        // format in place.
        QImageReader reader(localFile);
        QImage picture;
        const QSize size = reader.size();
        const QImage::Format format = reader.imageFormat();
        if (size.isValid() && format != QImage::Format_Invalid)
            picture = mappedImage(size, format);
        if (!reader.read(&picture))
            picture = QImage();
        // The file is this request's by-product, not a picture the user took;
        // but the answer may name any file at all.
        if (PortalScreenshot::mayRemove(before, factsOf(localFile), !picture.isNull(), ::geteuid(), requestedAtMs))
            ::unlink(QFile::encodeName(localFile).constData());
        return picture;
    }));
}

void PortalPhotographer::decoded()
{
    if (!busy)
        return;
    QImage picture = decoding.result();
    if (picture.isNull() || !screen) {
        fail(tr("The desktop's screenshot could not be read."));
        return;
    }
    QRect layout;
    for (const QScreen *each : QGuiApplication::screens())
        layout |= each->geometry();
    const QRect part = PortalScreenshot::screenPart(picture.size(), layout, screen->geometry());
    if (part.isNull()) {
        fail(tr("The desktop's screenshot does not match its screens."));
        return;
    }
    // A single screen is the whole picture: no copy of some 8 MB then.
    QPixmap photograph = QPixmap::fromImage(part == picture.rect() ? std::move(picture) : picture.copy(part));
    photograph.setDevicePixelRatio(screen->devicePixelRatio());
    stop();
    emit photographed(photograph);
}

void PortalPhotographer::timedOut()
{
    if (request)
        request->Close();
    fail(tr("The desktop's screenshot portal did not answer."));
}

void PortalPhotographer::fail(const QString &reason)
{
    stop();
    emit failed(reason);
}

void PortalPhotographer::stop()
{
    busy = false;
    deadline->stop();
    delete request;
    request = nullptr;
    listeningAt.clear();
}
