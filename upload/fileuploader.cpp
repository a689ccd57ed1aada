#include "upload/fileuploader.h"

#include "settings/passwordstore.h"
#include "upload/imageencoder.h"
#include "upload/siteprotocol.h"

#include <QDebug>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QUrl>

namespace {

// A site that stops answering must end the upload, not leave it pending forever.
constexpr int kLoginTimeoutMs = 30000;
constexpr int kUploadTimeoutMs = 120000;
// Beyond this many redirects in a row the site is taken to be looping.
constexpr int kMaxRedirects = 5;
constexpr int kNoticeMs = 10000;

QByteArray encode(const QPixmap &pixmap, SiteProtocol::ImageFormat format)
{
    return ImageEncoder::encodeNow(pixmap.toImage(), SiteProtocol::encoderName(format));
}

// Following a redirect means sending the password there and storing the
// address for good, so only web addresses qualify, and never a step down
// from https to plain http.
bool mayFollow(const QUrl &from, const QUrl &to)
{
    const QString scheme = to.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return !(from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
             && scheme == QLatin1String("http"));
}

} // namespace

FileUploader::FileUploader(QObject *parent)
    : QObject(parent)
    , encoder(new ImageEncoder(this))
{
    qDebug() << Q_FUNC_INFO;
    connect(this, SIGNAL(readChunkS()), this, SLOT(readChunk()));
    connect(encoder, &ImageEncoder::encoded, this, &FileUploader::imageEncoded);
}

int FileUploader::formatSetting() const
{
    return settings->value(QStringLiteral("format")).toInt();
}

void FileUploader::startUpload(QPixmap pixmap)
{
    qDebug() << Q_FUNC_INFO;
    this->pixmap = pixmap;

    // With no limit known the size check cannot refuse the image, so the
    // login goes out first and travels while the image is being encoded:
    // the user then waits for about one encode instead of encode plus login.
    // Its answer is an event, handled only after this function has returned.
    const bool loginFirst = serverUrl.isEmpty() && maxUploadSize <= 0;
    redirects = 0;
    if (loginFirst)
        requestServer();

    encodedFormat = formatSetting();
    // The encode runs on a worker thread, so that the tray, the hotkey and the
    // next overlay are served meanwhile; imageEncoded() goes on from here.
    encodingAfterLogin = loginFirst;
    encodingLimit = maxUploadSize;
    encoder->encode(pixmap.toImage(), SiteProtocol::encoderName(SiteProtocol::imageFormat(encodedFormat)));
}

void FileUploader::imageEncoded(const QByteArray &bytes)
{
    encoded = bytes;
    const bool loginFirst = encodingAfterLogin;
    const qint64 size = encoded.size();
    qDebug() << "image size: " << size;

    // The limit known when the upload started: a login answered meanwhile
    // does not turn the first upload of a fresh uploader away.
    if (encodingLimit > 0 && size > encodingLimit) {
        encoded = QByteArray();
        emit uploadError(tr("File skipped. Size Limit"));
        emit finished();
        return;
    }
    if (boundary.isEmpty())
        boundary = SiteProtocol::newBoundary();

    if (loginFirst) {
        // The login may have been answered while the image was encoded.
        if (uploadWaiting)
            uploadFile();
        return;
    }
    if (!serverUrl.isEmpty())
        uploadFile();
    else
        requestServer();
}

void FileUploader::replaceManager()
{
    // The old manager may be the one whose signal is being handled right now.
    if (manager)
        manager->deleteLater();
    manager = new QNetworkAccessManager(this);
}

void FileUploader::requestServer()
{
    qDebug() << Q_FUNC_INFO;
    replaceManager();

    const QUrl url(settings->value(QStringLiteral("server")).toString(), QUrl::TolerantMode);
    const QString login = settings->value(QStringLiteral("login")).toString();
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", SiteProtocol::userAgent);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(SiteProtocol::loginContentType));
    request.setTransferTimeout(kLoginTimeoutMs);
    const QByteArray body = SiteProtocol::loginBody(login, loadPassword(settings));

    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(authReply(QNetworkReply*)));
    manager->post(request, body);
}

void FileUploader::authReply(QNetworkReply *reply)
{
    qDebug() << Q_FUNC_INFO;
    reply->deleteLater();
    disconnect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(authReply(QNetworkReply*)));

    if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError) {
        // One box at a time: a capture made while it is open meets the same
        // proxy, and would otherwise stack another box on it.
        static bool boxOpen = false;
        if (!boxOpen) {
            boxOpen = true;
            // Built by hand: the static helper would make OK the default button.
            QMessageBox box(QMessageBox::Critical, tr("Proxy auth required"),
                            tr("Proxy requires authentication. Please fill auth cridentials."), QMessageBox::Ok);
            box.exec();
            boxOpen = false;
        }
        emit finished();
        return;
    }
    if (reply->error() != QNetworkReply::NoError)
        qDebug() << "reply error: " << reply->errorString();

    bool readable = true;
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isValid()) {
        qDebug() << "got redirect to " << target.toString();
        const QUrl from = reply->request().url();
        const QUrl absolute = from.resolved(target);
        if (!mayFollow(from, absolute)) {
            // As unreadable as a reply can be: the body is not looked at either.
            qDebug() << "redirect not followed";
            readable = false;
        } else if (++redirects > kMaxRedirects) {
            qDebug() << "too many redirects";
            trayIcon->showMessage(tr("No servers available at the moment"),
                                  tr("We're sorry, there are no servers available for upload at the moment."),
                                  QSystemTrayIcon::Information, kNoticeMs);
            emit finished();
            return;
        } else {
            settings->setValue(QStringLiteral("server"), absolute.toString());
            requestServer();
            return;
        }
    }
    redirects = 0;

    bool refused = false;
    if (readable) {
        SiteProtocol::LoginResult previous{sessionId, serverUrl, maxUploadSize, authError};
        const SiteProtocol::LoginReading reading = SiteProtocol::readLoginReply(reply->readAll(), previous);
        sessionId = reading.result.sessionId;
        serverUrl = reading.result.serverUrl;
        maxUploadSize = reading.result.maxUploadSize;
        authError = reading.result.authError;
        for (const qint64 limit : reading.limitsSeen)
            qDebug() << "max upload size: " << limit;
        refused = reading.refused;
    }

    if (refused) {
        trayIcon->showMessage(tr("Auth error"), tr("Wrong login or password"), QSystemTrayIcon::Information,
                              kNoticeMs);
        emit finished();
        return;
    }
    if (serverUrl.isEmpty()) {
        trayIcon->showMessage(tr("No servers available at the moment"),
                              tr("We're sorry, there are no servers available for upload at the moment."),
                              QSystemTrayIcon::Information, kNoticeMs);
        emit finished();
        return;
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
    const int format = formatSetting();
    const SiteProtocol::ImageFormat imageFormat = SiteProtocol::imageFormat(format);
    // The bytes of the size check are exactly what encoding again would give,
    // unless the image type was changed in between.
    QByteArray image;
    if (!encoded.isNull() && SiteProtocol::imageFormat(encodedFormat) == imageFormat)
        image.swap(encoded);
    else
        image = encode(pixmap, imageFormat);
    encoded = QByteArray();

    const QString urlText = SiteProtocol::uploadUrlText(serverUrl);
    qDebug() << "req" << urlText;
    const QString fileName = SiteProtocol::uploadFileName(QDateTime::currentDateTime(), imageFormat);

    QNetworkRequest request(QUrl(urlText, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", SiteProtocol::userAgent);
    request.setHeader(QNetworkRequest::ContentTypeHeader, SiteProtocol::multipartContentType(boundary));
    request.setTransferTimeout(kUploadTimeoutMs);
    QByteArray body = SiteProtocol::multipartBody(boundary, sessionId, fileName, image);
    image = QByteArray();
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    manager->post(request, body);
}

void FileUploader::chunkUploaded(QNetworkReply *reply)
{
    qDebug() << Q_FUNC_INFO;
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    qDebug() << QString::fromUtf8(body);
    const SiteProtocol::UploadReading reading = SiteProtocol::readUploadReply(body);
    if (reading.ok) {
        emit FileUploaded(reading.link);
    } else if (reply->error() != QNetworkReply::NoError) {
        // The user pressed Return and waits for a link: a failure must say so.
        emit uploadError(tr("The upload failed: %1").arg(reply->errorString()));
    } else {
        emit uploadError(tr("The site did not accept the image."));
    }
    emit finished();
}
