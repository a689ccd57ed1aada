#include "upload/fileuploader.h"

#include "settings/config.h"
#include "settings/passwordstore.h"
#include "upload/imageencoder.h"
#include "upload/siteprotocol.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>

using SiteProtocol::Failure;

namespace {

// Beyond this many redirects in a row the site is taken to be looping.
constexpr int kMaxRedirects = 5;
// Set on a reply that this uploader aborted, with the Failure that made it.
const char kAbortedFor[] = "kestrelpixAbortedFor";

// Every image this uploader sends or measures is encoded here.
QByteArray encode(const QPixmap &pixmap, SiteProtocol::ImageFormat format)
{
    return ImageEncoder::encodeNow(pixmap.toImage(), SiteProtocol::encoderName(format));
}

QString configFileForUser()
{
    return QDir::toNativeSeparators(configFilePath());
}

} // namespace

FileUploader::FileUploader(QObject *parent)
    : QObject(parent)
    , encoder(new ImageEncoder(this))
{
    qDebug() << Q_FUNC_INFO;
    // For queued connections and spies on progressed().
    qRegisterMetaType<FileUploader::Stage>();
    connect(this, SIGNAL(readChunkS()), this, SLOT(readChunk()));
    connect(encoder, &ImageEncoder::encoded, this, &FileUploader::imageEncoded);
}

void FileUploader::startUpload(QPixmap pixmap)
{
    qDebug() << Q_FUNC_INFO;
    this->pixmap = pixmap;
    running = true;
    cancelled = false;

    // With no limit known the size check cannot refuse the image, so the
    // login goes out first and travels while the image is being encoded:
    // the user then waits for about one encode instead of encode plus login.
    // Its answer is an event, handled only after this function has returned.
    const bool loginFirst = serverUrl.isEmpty() && maxUploadSize <= 0;
    redirects = 0;
    redirectedTo.clear();
    bool endedEarly = false;
    const QMetaObject::Connection early = connect(this, &FileUploader::finished, this, [&endedEarly] {
        endedEarly = true;
    });
    if (loginFirst)
        requestServer();
    disconnect(early);
    // Nothing to go on (no address, an unreadable file): the end is told already.
    if (endedEarly)
        return;

    encodedFormat = Config::format(settings);
    // The encode runs on a worker thread, so that the tray, the hotkey and the
    // next overlay are served meanwhile; imageEncoded() goes on from here.
    encodingAfterLogin = loginFirst;
    emit progressed(Stage::Encoding, 0, 0);
    encoder->encode(pixmap.toImage(), SiteProtocol::encoderName(SiteProtocol::imageFormat(encodedFormat)));
}

void FileUploader::startUploadEncoded(const QByteArray &bytes, SiteProtocol::ImageFormat format)
{
    qDebug() << Q_FUNC_INFO;
    encoded = bytes;
    encodedFormat = format == SiteProtocol::ImageFormat::Png ? 0 : 1;
    givenEncoded = true;
    if (boundary.isEmpty())
        boundary = SiteProtocol::newBoundary();
    redirects = 0;
    redirectedTo.clear();
    if (serverUrl.isEmpty())
        requestServer();
    else
        uploadFile();
}

void FileUploader::imageEncoded(const QByteArray &bytes)
{
    if (cancelled)
        return;
    encoded = bytes;
    const bool loginFirst = encodingAfterLogin;
    const qint64 size = encoded.size();
    qDebug() << "image size: " << size;

    if (encoded.isEmpty()) {
        fail(UploadFailure::NotEncoded, QString::fromLatin1(SiteProtocol::encoderName(SiteProtocol::imageFormat(encodedFormat))));
        return;
    }
    // A login answered during the encode has told the limit already: no need
    // to wait for the upload step to turn the image away.
    if (refusedForSize())
        return;
    if (boundary.isEmpty())
        boundary = SiteProtocol::newBoundary();

    if (loginFirst) {
        // The login may have been answered while the image was encoded.
        if (uploadWaiting)
            uploadFile();
        else
            emit progressed(Stage::LoggingIn, 0, 0);
        return;
    }
    if (!serverUrl.isEmpty()) {
        uploadFile();
    } else {
        emit progressed(Stage::LoggingIn, 0, 0);
        requestServer();
    }
}

void FileUploader::cancel()
{
    if (!running)
        return;
    qDebug() << Q_FUNC_INFO;
    cancelled = true;
    // Aborting makes every reply finish at once: with the handlers cut off
    // first, the only end told is the cancel.
    const QList<QNetworkAccessManager *> managers = findChildren<QNetworkAccessManager *>();
    for (QNetworkAccessManager *each : managers)
        disconnect(each, nullptr, this, nullptr);
    const QList<QNetworkReply *> replies = findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    fail(UploadFailure::Cancelled);
}

QByteArray FileUploader::encodedImage() const
{
    return encoded;
}

SiteProtocol::ImageFormat FileUploader::encodedImageFormat() const
{
    return SiteProtocol::imageFormat(encodedFormat);
}

// The limit is the one of the latest login; a fresh uploader learns it only
// from its own login, which is why the upload step asks again.
bool FileUploader::refusedForSize()
{
    if (maxUploadSize <= 0 || encoded.size() <= maxUploadSize)
        return false;
    emit uploadError(tr("File skipped. Size Limit"));
    fail(Failure::TooLarge);
    return true;
}

void FileUploader::fail(UploadFailure reason, const QString &detail)
{
    running = false;
    emit failed(reason, detail);
    emit finished();
}

void FileUploader::replaceManager()
{
    // The old manager may be the one whose signal is being handled right now.
    if (manager)
        manager->deleteLater();
    manager = new QNetworkAccessManager(this);
}

void FileUploader::guard(QNetworkReply *reply, qint64 maxBytes, int deadlineMs)
{
    // Aborted from the event loop, not from inside the reply's own signal.
    const auto abortFor = [reply](Failure reason) {
        if (reply->property(kAbortedFor).isValid())
            return;
        reply->setProperty(kAbortedFor, int(reason));
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    // Past this the reply stops reading from the network, so a site that
    // sends without end costs no more memory than the bound.
    reply->setReadBufferSize(maxBytes + 1);
    const auto checkSize = [reply, maxBytes, abortFor] {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((declared.isValid() && declared.toLongLong() > maxBytes) || reply->bytesAvailable() > maxBytes)
            abortFor(Failure::ReplyTooLarge);
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, checkSize);
    connect(reply, &QIODevice::readyRead, reply, checkSize);
    // The transfer timeout only sees silence; a site that drips one byte at a
    // time is stopped by this.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    connect(deadline, &QTimer::timeout, reply, [abortFor] { abortFor(Failure::TimedOut); });
    deadline->start(deadlineMs);
}

Failure FileUploader::networkFailure(QNetworkReply *reply, QString *detail) const
{
    const QVariant aborted = reply->property(kAbortedFor);
    if (aborted.isValid())
        return Failure(aborted.toInt());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const Failure failure = SiteProtocol::failureForNetworkError(reply->error(), status);
    if (failure == Failure::ServerError)
        *detail = QString::number(status);
    else if (failure == Failure::NetworkOther)
        *detail = reply->errorString();
    return failure;
}

void FileUploader::requestServer()
{
    qDebug() << Q_FUNC_INFO;
    // Else the notice would point at a file inside it, which cannot exist.
    const QFileInfo folder(QFileInfo(settings->fileName()).path());
    if (folder.exists() && !folder.isDir()) {
        fail(UploadFailure::ConfigFolderBlocked, QDir::toNativeSeparators(folder.filePath()));
        return;
    }
    if (!Config::readable(settings)) {
        fail(UploadFailure::ConfigUnreadable, configFileForUser());
        return;
    }
    const QString server = redirectedTo.isValid() ? redirectedTo.toString() : Config::server(settings);
    if (server.trimmed().isEmpty()) {
        fail(UploadFailure::NoAddress, configFileForUser());
        return;
    }
    const QUrl url(server, QUrl::TolerantMode);
    if (!SiteProtocol::mayFollowRedirect(QUrl(), url)) {
        fail(UploadFailure::BadAddress, configFileForUser());
        return;
    }
    // Read for every upload, at once when the capture's prefetch has brought
    // it; a store that does not answer ends the upload before anything with
    // a wrong password is sent.
    readPassword(settings, this, [this](const PasswordRead &read) {
        if (read.state == PasswordRead::Unreadable)
            fail(UploadFailure::PasswordUnreadable);
        else if (read.state == PasswordRead::Locked)
            fail(UploadFailure::PasswordLocked, passwordStoreIsWallet() ? QStringLiteral("wallet") : QString());
        else if (read.state == PasswordRead::GivenUp)
            fail(UploadFailure::Cancelled);
        else
            sendLogin(read.text);
    });
}

void FileUploader::sendLogin(const QString &password)
{
    // The store answered after the upload was cancelled.
    if (cancelled)
        return;
    replaceManager();
    const QString server = redirectedTo.isValid() ? redirectedTo.toString() : Config::server(settings);
    QNetworkRequest request(QUrl(server, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", SiteProtocol::userAgent);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(SiteProtocol::loginContentType));
    // Asked for by hand, the toolkit neither offers gzip nor unpacks it: the
    // size bound then counts the bytes that are buffered, not a compressed few.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(SiteProtocol::loginDeadlineMs);
    const QByteArray body = SiteProtocol::loginBody(Config::login(settings), password);

    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(authReply(QNetworkReply*)));
    guard(manager->post(request, body), SiteProtocol::maxLoginReplyBytes, loginDeadlineMs);
}

void FileUploader::authReply(QNetworkReply *reply)
{
    qDebug() << Q_FUNC_INFO;
    reply->deleteLater();
    disconnect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(authReply(QNetworkReply*)));

    QString detail;
    const Failure transport = networkFailure(reply, &detail);
    // The proxy asking for credentials is told by the owner, like every end.
    if (transport == Failure::ProxyAuthentication || transport == Failure::TimedOut
        || transport == Failure::ReplyTooLarge) {
        fail(transport);
        return;
    }
    if (reply->error() != QNetworkReply::NoError)
        qDebug() << "reply error: " << reply->errorString();

    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isValid()) {
        qDebug() << "got redirect to " << target.toString();
        const QUrl from = reply->request().url();
        const QUrl absolute = from.resolved(target);
        if (!SiteProtocol::mayFollowRedirect(from, absolute)) {
            fail(Failure::UnsafeRedirect);
        } else if (++redirects > kMaxRedirects) {
            fail(Failure::TooManyRedirects);
        } else {
            redirectedTo = absolute;
            requestServer();
        }
        return;
    }
    // No answer from the site at all: nothing to read.
    if (transport != Failure::None && transport != Failure::ServerError) {
        fail(transport, detail);
        return;
    }

    SiteProtocol::LoginResult previous{sessionId, serverUrl, maxUploadSize, authError};
    const SiteProtocol::LoginReading reading = SiteProtocol::readLoginReply(reply->readAll(), previous);
    sessionId = reading.result.sessionId;
    serverUrl = reading.result.serverUrl;
    maxUploadSize = reading.result.maxUploadSize;
    authError = reading.result.authError;
    for (const qint64 limit : reading.limitsSeen)
        qDebug() << "max upload size: " << limit;

    if (reading.refused) {
        fail(Failure::Refused);
        return;
    }
    if (!serverUrl.isEmpty() && !SiteProtocol::acceptableServer(serverUrl, reply->request().url())) {
        qDebug() << "upload server not taken: " << serverUrl.left(SiteProtocol::loggedReplyBytes);
        serverUrl.clear();
    }
    if (serverUrl.isEmpty()) {
        // An error page is not the site saying it has no server.
        if (transport == Failure::ServerError)
            fail(transport, detail);
        else
            fail(Failure::NoServer);
        return;
    }
    // The redirect led to a working login: from now on that is the address.
    if (redirectedTo.isValid()) {
        Config::setServer(settings, redirectedTo.toString());
        redirectedTo.clear();
    }
    qDebug() << "sereverURL: " << serverUrl;
    uploadFile();
}

void FileUploader::uploadFile()
{
    uploadWaiting = encoder->isEncoding();
    if (uploadWaiting)
        return;
    qDebug() << Q_FUNC_INFO;
    replaceManager();
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(chunkUploaded(QNetworkReply*)));
    emit readChunkS();
}

void FileUploader::readChunk()
{
    qDebug() << Q_FUNC_INFO;
    const int format = givenEncoded ? encodedFormat : Config::format(settings);
    const SiteProtocol::ImageFormat imageFormat = SiteProtocol::imageFormat(format);
    // The bytes of the size check are exactly what encoding again would give,
    // unless the image type was changed in between.
    // The bytes stay with the uploader until it goes: a failed upload keeps
    // exactly these, without encoding the shot again.
    if (encoded.isNull() || SiteProtocol::imageFormat(encodedFormat) != imageFormat) {
        encoded = encode(pixmap, imageFormat);
        encodedFormat = format;
    }
    if (encoded.isEmpty()) {
        fail(UploadFailure::NotEncoded, QString::fromLatin1(SiteProtocol::encoderName(imageFormat)));
        return;
    }
    // Checked on the very bytes about to go out, with the limit the login
    // has just handed out: nothing of an image the site would refuse is sent.
    if (refusedForSize())
        return;
    QByteArray image = encoded;

    const QString urlText = SiteProtocol::uploadUrlText(serverUrl);
    qDebug() << "req" << urlText;
    const QString fileName = SiteProtocol::uploadFileName(QDateTime::currentDateTime(), imageFormat);

    QNetworkRequest request(QUrl(urlText, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", SiteProtocol::userAgent);
    request.setHeader(QNetworkRequest::ContentTypeHeader, SiteProtocol::multipartContentType(boundary));
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(SiteProtocol::uploadDeadlineMinMs);
    QByteArray body = SiteProtocol::multipartBody(boundary, sessionId, fileName, image);
    image = QByteArray();
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    const int deadline = SiteProtocol::uploadDeadlineMs(body.size(), uploadDeadlineMinMs);
    emit progressed(Stage::Sending, 0, body.size());
    QNetworkReply *reply = manager->post(request, body);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        if (total > 0)
            emit progressed(Stage::Sending, sent, total);
    });
    guard(reply, SiteProtocol::maxUploadReplyBytes, deadline);
}

void FileUploader::chunkUploaded(QNetworkReply *reply)
{
    qDebug() << Q_FUNC_INFO;
    reply->deleteLater();
    QString detail;
    const Failure transport = networkFailure(reply, &detail);
    if (transport == Failure::TimedOut || transport == Failure::ReplyTooLarge) {
        fail(transport);
        return;
    }
    const QByteArray body = reply->readAll();
    qDebug() << SiteProtocol::logPrefix(body);
    const SiteProtocol::UploadReading reading = SiteProtocol::readUploadReply(body);
    if (reading.ok) {
        running = false;
        emit FileUploaded(reading.link);
        emit finished();
    } else if (transport != Failure::None) {
        fail(transport, detail);
    } else {
        fail(reading.failure);
    }
}
