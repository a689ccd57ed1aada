#include "upload/fileuploader.h"

#include "settings/config.h"
#include "settings/passwordstore.h"
#include "upload/imageencoder.h"
#include "upload/siteexchange.h"
#include "upload/siteprotocol.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSettings>
#include <QTimer>

using SiteProtocol::Failure;

namespace {

// Beyond this many redirects in a row the site is taken to be looping.
constexpr int kMaxRedirects = 5;

// The proxy the program was given ("http://host:port"), if any; the
// environment's are not used.
QString proxyAddress()
{
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (proxy.type() != QNetworkProxy::HttpProxy || proxy.hostName().isEmpty())
        return QString();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    return url.toString();
}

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
    running = true;
    cancelled = false;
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
    dropExchange();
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
    fail(Failure::TooLarge, QStringLiteral("%1 %2").arg(encoded.size()).arg(maxUploadSize));
    return true;
}

void FileUploader::fail(UploadFailure reason, const QString &detail)
{
    running = false;
    emit failed(reason, detail);
    emit finished();
}

void FileUploader::dropExchange()
{
    // The exchange may be the one whose signal is being handled right now.
    if (exchange) {
        exchange->abort();
        exchange->deleteLater();
        exchange = nullptr;
    }
}

SiteExchange *FileUploader::newExchange()
{
    dropExchange();
    exchange = new SiteExchange(this);
    return exchange;
}

QString FileUploader::detailFor(const SiteAnswer &answer)
{
    if (answer.failure == Failure::ServerError)
        return QString::number(answer.status);
    if (answer.failure == Failure::NetworkOther)
        return answer.errorText;
    return QString();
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
    const QString server = redirectedTo.isValid() ? redirectedTo.toString() : Config::server(settings);
    SiteRequest request;
    request.url = QUrl(server, QUrl::TolerantMode);
    request.headers = {QByteArray("User-Agent: ") + SiteProtocol::userAgent,
                       QByteArray("Content-Type: ") + SiteProtocol::loginContentType,
                       // Compressed answers are neither asked for nor unpacked: the
                       // size bound counts the bytes that arrive, not a compressed few.
                       QByteArray("Accept-Encoding: identity")};
    request.body = SiteProtocol::loginBody(Config::login(settings), password);
    request.maxAnswerBytes = SiteProtocol::maxLoginReplyBytes;
    request.deadlineMs = loginDeadlineMs;
    request.proxy = proxyAddress();
    SiteExchange *login = newExchange();
    connect(login, &SiteExchange::finished, this, [this, url = request.url](const SiteAnswer &answer) {
        authReply(answer, url);
    });
    login->start(request);
}

void FileUploader::authReply(const SiteAnswer &answer, const QUrl &from)
{
    qDebug() << Q_FUNC_INFO;
    dropExchange();

    const Failure transport = answer.failure;
    const QString detail = detailFor(answer);
    // The proxy asking for credentials is told by the owner, like every end.
    if (transport == Failure::ProxyAuthentication || transport == Failure::TimedOut
        || transport == Failure::ReplyTooLarge) {
        fail(transport);
        return;
    }
    if (transport != Failure::None)
        qDebug() << "reply error: " << (answer.errorText.isEmpty() ? detail : answer.errorText);

    if (answer.redirectTarget.isValid() && answer.status >= 300 && answer.status < 400) {
        qDebug() << "got redirect to " << answer.redirectTarget.toString();
        const QUrl absolute = from.resolved(answer.redirectTarget);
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
    const SiteProtocol::LoginReading reading = SiteProtocol::readLoginReply(answer.body, previous);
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
    if (!serverUrl.isEmpty() && !SiteProtocol::acceptableServer(serverUrl, from)) {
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

    SiteRequest request;
    request.url = QUrl(urlText, QUrl::TolerantMode);
    request.headers = {QByteArray("User-Agent: ") + SiteProtocol::userAgent,
                       QByteArray("Content-Type: ") + SiteProtocol::multipartContentType(boundary),
                       QByteArray("Accept-Encoding: identity")};
    request.body = SiteProtocol::multipartBody(boundary, sessionId, fileName, image);
    image = QByteArray();
    const qint64 total = request.body.size();
    request.maxAnswerBytes = SiteProtocol::maxUploadReplyBytes;
    request.deadlineMs = SiteProtocol::uploadDeadlineMs(total, uploadDeadlineMinMs);
    // Never on the login's connection, never sent again on another: a site
    // that dropped the connection after the whole body may have stored it.
    request.ownConnection = true;
    request.proxy = proxyAddress();
    emit progressed(Stage::Sending, 0, total);
    SiteExchange *upload = newExchange();
    connect(upload, &SiteExchange::delivered, this, [this](qint64 sent, qint64 all) {
        // Every byte has reached the site: what is left is the site's part.
        emit progressed(sent >= all ? Stage::Waiting : Stage::Sending, sent, all);
    });
    connect(upload, &SiteExchange::finished, this, &FileUploader::chunkUploaded);
    upload->start(request);
}

void FileUploader::chunkUploaded(const SiteAnswer &answer)
{
    qDebug() << Q_FUNC_INFO;
    dropExchange();
    const Failure transport = answer.failure;
    const QString detail = detailFor(answer);
    if (transport == Failure::TimedOut || transport == Failure::ReplyTooLarge) {
        fail(transport);
        return;
    }
    const QByteArray &body = answer.body;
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
