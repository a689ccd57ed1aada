// The photograph on Wayland: one non-interactive request to the desktop's
// Screenshot portal. The portal answers with a Response signal on a request
// object whose path the caller can work out beforehand; listening there before
// calling means the answer cannot slip past. Whatever goes wrong (no portal,
// a refusal, no answer in time) ends in failed(), never in a wait without end.
//
// A desktop that asks the user before it hands out a screenshot (GNOME's
// "Allow Applications to Take Screenshots?") keeps the request pending while
// its dialog is up. Whether that can be the case is read from the desktop's
// permission store alongside the request, not before it, so the usual way
// loses no time: with no answer stored yet, the deadline is a long one, and a
// notice says what the capture waits for once the portal is slower than usual.
#include "capture/screenphotographer_p.h"

#include "capture/memorypages.h"
#include "capture/pngreader.h"
#include "capture/portalscreenshot.h"
#include "portal_request.h"
#include "portal_screenshot.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QDir>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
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

const QString kStoreService = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
// The store answers at once; it is not worth a long wait.
constexpr int kStoreTimeoutMs = 2000;

PortalScreenshot::Permission permissionIn(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound"))
            return PortalScreenshot::readPermission(false, {});
        return PortalScreenshot::Permission::Unknowable;
    }
    if (reply.arguments().isEmpty())
        return PortalScreenshot::Permission::Unknowable;
    const auto permissions = qdbus_cast<QMap<QString, QStringList>>(reply.arguments().first());
    return PortalScreenshot::readPermission(true, permissions);
}

} // namespace

struct PortalPhotographer::Prepared
{
    MappedMemory memory;
    Prepared() = default;
    Prepared(const Prepared &) = delete;
    Prepared &operator=(const Prepared &) = delete;
    ~Prepared()
    {
        if (memory.release)
            memory.release(memory.cookie);
    }
};

PortalPhotographer::PortalPhotographer(QObject *parent)
    : ScreenPhotographer(parent)
    , deadline(new QTimer(this))
    , waitNotice(new QTimer(this))
{
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, &PortalPhotographer::timedOut);
    waitNotice->setSingleShot(true);
    waitNotice->setInterval(PortalScreenshot::waitNoticeMs);
    connect(waitNotice, &QTimer::timeout, this, &PortalPhotographer::waitNoticeDue);
    connect(&decoding, &QFutureWatcherBase::finished, this, &PortalPhotographer::decoded);
}

// A capture that ends while the desktop still asks its question (Escape, the
// program quitting) takes the question away with it.
PortalPhotographer::~PortalPhotographer()
{
    abandon();
}

void PortalPhotographer::prepare(QScreen *)
{
    if (busy || !prepared.isCanceled())
        return;
    // The portal's picture spans every screen, in the pixels of the finest;
    // room for it with alpha is room for it without.
    QRect layout;
    qreal ratio = 1;
    for (const QScreen *each : QGuiApplication::screens()) {
        layout |= each->geometry();
        ratio = qMax(ratio, each->devicePixelRatio());
    }
    const std::size_t bytes = PngReader::bytesFor((QSizeF(layout.size()) * ratio).toSize(), true);
    if (bytes == 0)
        return;
    prepared = QtConcurrent::run([bytes] {
        auto ahead = std::make_shared<Prepared>();
        ahead->memory = mapMemory(bytes);
        return ahead;
    });
}

void PortalPhotographer::photograph(QScreen *target)
{
    ask({target}, false);
}

void PortalPhotographer::photographScreens(const QList<QScreen *> &targets)
{
    if (targets.isEmpty()) {
        emit failed(tr("There is no screen to photograph."));
        return;
    }
    ask(targets, true);
}

void PortalPhotographer::ask(const QList<QScreen *> &targets, bool several)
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
    ++requestNumber;
    mayBeAsking = false;
    failureReason.clear();
    screens.clear();
    for (QScreen *target : targets)
        screens.append(target);
    severalScreens = several;
    const QString token = QStringLiteral("kestrelpix%1").arg(QRandomGenerator::global()->generate());
    listenAt(PortalScreenshot::requestPath(bus.baseService(), token));
    deadline->start(PortalScreenshot::answerDeadlineMs(PortalScreenshot::Permission::Allowed));
    asked.start();
    askedAtMs = QDateTime::currentMSecsSinceEpoch();
    lookUpPermission(&PortalPhotographer::permissionKnown);

    OrgFreedesktopPortalScreenshotInterface portal(kPortalService, kPortalPath, bus);
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("interactive"), false},
                              {QStringLiteral("modal"), false}};
    auto *call = new QDBusPendingCallWatcher(portal.Screenshot(QString(), options), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &PortalPhotographer::callAnswered);
}

void PortalPhotographer::lookUpPermission(void (PortalPhotographer::*then)(PortalScreenshot::Permission))
{
    QDBusMessage lookup = QDBusMessage::createMethodCall(kStoreService, kStorePath, kStoreService, QStringLiteral("Lookup"));
    lookup << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(lookup, kStoreTimeoutMs), this);
    const quint64 number = requestNumber;
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, then, number](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (busy && number == requestNumber)
            (this->*then)(permissionIn(call->reply()));
    });
}

void PortalPhotographer::permissionKnown(PortalScreenshot::Permission permission)
{
    // Only a desktop whose portal asks, with no answer stored, keeps the
    // request waiting for the user; the others answer at once.
    if (permission != PortalScreenshot::Permission::Unanswered || decoding.isRunning()
        || !PortalScreenshot::desktopMayAsk(qEnvironmentVariable("XDG_CURRENT_DESKTOP")))
        return;
    mayBeAsking = true;
    const int elapsed = int(asked.elapsed());
    deadline->start(qMax(0, PortalScreenshot::answerDeadlineMs(permission) - elapsed));
    waitNotice->start(qMax(0, PortalScreenshot::waitNoticeMs - elapsed));
}

void PortalPhotographer::waitNoticeDue()
{
    if (busy && mayBeAsking && !decoding.isRunning())
        emit waiting(PortalScreenshot::askingNotice());
}

void PortalPhotographer::abandon()
{
    ScreenPhotographer::abandon();
    if (!busy)
        return;
    // Once its picture is being read, the request has been answered already.
    if (request && !decoding.isRunning())
        request->Close();
    stop();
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
    if (!busy || !failureReason.isEmpty())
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
    if (!busy || decoding.isRunning() || !failureReason.isEmpty())
        return;
    // The portal's own share of the way to the overlay, for measurements.
    qDebug() << "screenshot portal answered in" << asked.elapsed() << "ms";
    const PortalScreenshot::Outcome outcome = PortalScreenshot::readResponse(response, results);
    if (!outcome.localFile.isEmpty()) {
        deliver(outcome.localFile);
        return;
    }
    // The portal keeps a refusal and gives it again, without asking, as a
    // plain failure: only its store tells the two apart. Meanwhile the
    // request is over, and no deadline or notice applies any more.
    failureReason = outcome.reason;
    if (response == 1 && PortalScreenshot::savesInPicturesFolder(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!QFileInfo(pictures).isDir())
            failureReason = PortalScreenshot::missingPicturesFolderReason(QDir::toNativeSeparators(pictures));
    }
    deadline->stop();
    waitNotice->stop();
    mayBeAsking = false;
    delete request;
    request = nullptr;
    listeningAt.clear();
    lookUpPermission(&PortalPhotographer::refusalKnown);
}

void PortalPhotographer::refusalKnown(PortalScreenshot::Permission permission)
{
    fail(permission == PortalScreenshot::Permission::Refused ? PortalScreenshot::refusalReason() : failureReason);
}

void PortalPhotographer::deliver(const QString &localFile)
{
    // The portal has answered. Decoding a full-screen PNG takes a while: it
    // runs on a worker thread, so the tray and the hotkey are served meanwhile.
    deadline->stop();
    waitNotice->stop();
    const qint64 requestedAtMs = askedAtMs;
    // The screens as they are now, for the worker.
    struct Shape
    {
        QRect geometry;
        qreal ratio;
    };
    QVector<Shape> shapes;
    QRect layout;
    for (const QScreen *each : QGuiApplication::screens())
        layout |= each->geometry();
    for (const QPointer<QScreen> &each : qAsConst(screens)) {
        if (!each) {
            fail(tr("The screen to photograph is gone."));
            return;
        }
        shapes.append({each->geometry(), each->devicePixelRatio()});
    }
    // Each request takes what was prepared for it, or maps its own.
    const QFuture<std::shared_ptr<Prepared>> ahead = prepared;
    prepared = QFuture<std::shared_ptr<Prepared>>();
    decoding.setFuture(QtConcurrent::run([localFile, requestedAtMs, shapes, layout, ahead] {
        const PortalScreenshot::FileFacts before = factsOf(localFile);
        // Decoded into memory that is quick to fault in: a fresh full-screen
        // buffer of 4 KiB pages costs more than the decode itself on some
        // virtual machines. The portals' plain PNG files are read by our own
        // reader, at a fraction of the time of Qt's; Qt's reads any other,
        // filling an image of the right size and format in place.
        // Read where the file lies, mapped rather than copied.
        QFile file(localFile);
        QByteArray bytes;
        uchar *mapped = nullptr;
        if (file.open(QIODevice::ReadOnly) && file.size() > 0 && file.size() < (qint64(1) << 30)
            && (mapped = file.map(0, file.size())))
            bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), int(file.size()));
        else if (file.isOpen())
            bytes = file.readAll();
        // Long mapped by now; should it not be, its task is run here.
        std::shared_ptr<Prepared> prepared = ahead.isCanceled() ? nullptr : ahead.result();
        QImage picture = PngReader::read(bytes, [&prepared](std::size_t size) {
            MappedMemory memory;
            // Not memory for a much larger picture: the photograph keeps it.
            if (prepared && prepared->memory.data && prepared->memory.size >= size
                && prepared->memory.size <= 2 * size + (std::size_t(2) << 20))
                std::swap(memory, prepared->memory);
            else
                memory = mapMemory(size);
            return PngReader::Memory{memory.data, memory.size, memory.release, memory.cookie};
        });
        prepared.reset();
        if (picture.isNull() && !bytes.isEmpty()) {
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            const QSize size = reader.size();
            const QImage::Format format = reader.imageFormat();
            if (size.isValid() && format != QImage::Format_Invalid)
                picture = mappedImage(size, format);
            if (!reader.read(&picture))
                picture = QImage();
        }
        bytes.clear();
        file.close();
        // The file is this request's by-product, not a picture the user took;
        // but the answer may name any file at all.
        if (PortalScreenshot::mayRemove(before, factsOf(localFile), !picture.isNull(), ::geteuid(), requestedAtMs))
            ::unlink(QFile::encodeName(localFile).constData());
        Decoded decoded;
        decoded.read = !picture.isNull();
        for (const Shape &shape : shapes) {
            QImage photograph = decoded.read
                ? PortalScreenshot::screenPhotograph(picture, layout, shape.geometry, shape.ratio) : QImage();
            if (photograph.isNull()) {
                decoded.photographs.clear();
                break;
            }
            decoded.photographs.append(std::move(photograph));
        }
        return decoded;
    }));
}

void PortalPhotographer::decoded()
{
    if (!busy)
        return;
    Decoded decoded = decoding.result();
    // The watcher keeps its own copy of the result: without it, the pixels
    // are this side's alone and become the photographs without a copy.
    decoding.setFuture(QFuture<Decoded>());
    if (!decoded.read || decoded.photographs.isEmpty()) {
        fail(decoded.read ? tr("The desktop's screenshot does not match its screens.")
                          : tr("The desktop's screenshot could not be read."));
        return;
    }
    QVector<QImage> &pictures = decoded.photographs;
    QVector<QPixmap> photographs;
    for (int i = 0; i < pictures.size(); ++i) {
        if (!screens.value(i)) {
            fail(tr("The screen to photograph is gone."));
            return;
        }
        QPixmap photograph = QPixmap::fromImage(std::move(pictures[i]));
        photograph.setDevicePixelRatio(screens.at(i)->devicePixelRatio());
        photographs.append(photograph);
    }
    stop();
    if (severalScreens)
        emit photographedScreens(photographs);
    else
        emit photographed(photographs.first());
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
    mayBeAsking = false;
    deadline->stop();
    waitNotice->stop();
    delete request;
    request = nullptr;
    listeningAt.clear();
}
