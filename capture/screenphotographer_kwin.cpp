// The photograph on KDE Plasma: KWin's own screenshot interface
// (org.kde.KWin.ScreenShot2 CaptureScreen), which writes the screen's raw
// pixels into a pipe, instead of the portal's PNG under ~/Pictures. KWin
// answers only a program that an installed .desktop file names as allowed to
// (X-KDE-DBUS-Restricted-Interfaces); any other, such as a build run from its
// source tree, is refused, and the portal answers for the rest of the run.
#include "capture/screenphotographer_p.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QScreen>
#include <QtConcurrent>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kKWinService = QStringLiteral("org.kde.KWin");
const QString kScreenShotPath = QStringLiteral("/org/kde/KWin/ScreenShot2");
const QString kScreenShotInterface = QStringLiteral("org.kde.KWin.ScreenShot2");
const QString kNotAuthorized = QStringLiteral("org.kde.KWin.ScreenShot2.Error.NoAuthorized");

// KWin answers at once; the pixels follow through the pipe.
constexpr int kCallTimeoutMs = 5000;
// A 4K screen is 32 MiB: a pipe of 1 MiB (the most an ordinary user may ask
// for by default) takes it in 32 writes instead of 512.
constexpr int kPipeBytes = 1 << 20;

// Once KWin has refused this program, it refuses it for the whole run.
QAtomicInt refusedThisRun;

struct Shot
{
    QImage image;
    QString error;
    bool refused = false;
};

bool readAll(int fd, uchar *into, qsizetype bytes)
{
    while (bytes > 0) {
        const ssize_t got = ::read(fd, into, size_t(bytes));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        bytes -= got;
    }
    return true;
}

// A question to KWin on its way: the call, and the pipe its answer's pixels
// come through.
struct Asked
{
    QDBusPendingCall call;
    int readEnd = -1;
};

// Asks KWin for the screen named `name`.
Asked askFor(const QString &name)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {QDBusPendingCall::fromError(QDBusError(QDBusError::Failed, QStringLiteral("no pipe"))), -1};
    ::fcntl(ends[0], F_SETPIPE_SZ, kPipeBytes);
    QDBusMessage call = QDBusMessage::createMethodCall(kKWinService, kScreenShotPath, kScreenShotInterface,
                                                       QStringLiteral("CaptureScreen"));
    call << name
         << QVariantMap{{QStringLiteral("native-resolution"), true}, {QStringLiteral("include-cursor"), false}}
         << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
    // The message holds its own copy of the write end: once it is sent, KWin's
    // is the only one left.
    ::close(ends[1]);
    return {QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), ends[0]};
}

// Waits for KWin's answer and reads the pixels from the pipe straight into the image.
Shot receive(Asked &asked)
{
    Shot shot;
    asked.call.waitForFinished();
    const QDBusPendingReply<QVariantMap> reply = asked.call;
    if (reply.isError()) {
        shot.refused = reply.error().name() == kNotAuthorized;
        shot.error = reply.error().name() + QStringLiteral(": ") + reply.error().message();
        return shot;
    }
    const QVariantMap results = reply.value();
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const int format = results.value(QStringLiteral("format")).toInt();
    if (results.value(QStringLiteral("type")).toString() != QLatin1String("raw") || width <= 0 || height <= 0
        || format <= QImage::Format_Invalid || format >= QImage::NImageFormats) {
        shot.error = QStringLiteral("an answer not understood (%1)").arg(QStringList(results.keys()).join(QLatin1Char(' ')));
        return shot;
    }
    QImage image(width, height, QImage::Format(format));
    bool read = !image.isNull() && stride >= image.bytesPerLine();
    if (read && stride == image.bytesPerLine()) {
        read = readAll(asked.readEnd, image.bits(), image.sizeInBytes());
    } else if (read) {
        // Rows padded beyond the image's own: each row read into place, the
        // padding into a scrap.
        QByteArray padding(stride - image.bytesPerLine(), Qt::Uninitialized);
        for (int y = 0; read && y < height; ++y)
            read = readAll(asked.readEnd, image.scanLine(y), image.bytesPerLine())
                && readAll(asked.readEnd, reinterpret_cast<uchar *>(padding.data()), padding.size());
    }
    if (!read) {
        shot.error = QStringLiteral("the pixels did not all come");
        return shot;
    }
    // An output's alpha carries nothing.
    if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied)
        image.reinterpretAsFormat(QImage::Format_RGB32);
    else if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    shot.image = std::move(image);
    return shot;
}

// On a worker thread: every screen asked for at once, then each answer read.
QVector<QImage> captureScreens(const QStringList &names)
{
    QVector<Asked> asked;
    for (const QString &name : names)
        asked.append(askFor(name));
    QVector<QImage> images;
    QString error;
    for (Asked &each : asked) {
        const Shot shot = error.isEmpty() ? receive(each) : Shot();
        if (each.readEnd >= 0)
            ::close(each.readEnd);
        if (!error.isEmpty())
            continue;
        if (shot.refused && !refusedThisRun.fetchAndStoreRelaxed(1))
            qDebug() << "KWin screenshot:" << qPrintable(shot.error)
                     << "- photographs come from the screenshot portal (KWin wants the program's installed .desktop file)";
        else if (!shot.error.isEmpty() && !shot.refused)
            qDebug() << "KWin screenshot:" << qPrintable(shot.error) << "- this photograph comes from the screenshot portal";
        error = shot.error;
        images.append(shot.image);
    }
    return error.isEmpty() ? images : QVector<QImage>();
}

} // namespace

KWinPhotographer::KWinPhotographer(QObject *parent)
    : DirectPhotographer(parent)
{
    connect(&capturing, &QFutureWatcherBase::finished, this, &KWinPhotographer::captured);
}

KWinPhotographer::~KWinPhotographer()
{
    // The workers hold nothing of this object's; their answer is dropped.
    capturing.disconnect(this);
}

bool KWinPhotographer::askDirectly(const QStringList &screenNames)
{
    if (refusedThisRun.loadRelaxed() || capturing.isRunning())
        return false;
    // Every screen at once, each on a worker of its own.
    capturing.setFuture(QtConcurrent::run(captureScreens, screenNames));
    return true;
}

void KWinPhotographer::captured()
{
    if (!answerWanted())
        return;
    QVector<QImage> images = capturing.result();
    // The watcher keeps its own copy of the result: without it, the pixels
    // are this side's alone and become the photographs without a copy.
    capturing.setFuture(QFuture<QVector<QImage>>());
    deliver(std::move(images));
}
