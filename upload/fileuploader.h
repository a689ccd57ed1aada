#ifndef KESTRELPIX_UPLOAD_FILEUPLOADER_H
#define KESTRELPIX_UPLOAD_FILEUPLOADER_H

#include "upload/siteprotocol.h"

#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

class ImageEncoder;
class QSettings;
class SiteExchange;
struct SiteAnswer;

// Why an upload ended without a link: one of the uploader's own reasons, met
// before anything was sent, or the exchange's reason in `site`.
struct UploadFailure
{
    enum Reason {
        None,
        NoAddress,          // no "server" in the configuration
        BadAddress,         // "server" is not an http(s) address
        ConfigUnreadable,   // the configuration file could not be read
        ConfigFolderBlocked, // the configuration file's folder is a file
        PasswordUnreadable, // the credential store did not answer; no login was sent
        PasswordLocked,     // the credential store stayed locked; no login was sent
        NotEncoded,         // the image could not be encoded; nothing was sent
        Cancelled,          // the user stopped the upload
        Site,               // the exchange with the site failed: see `site`
    };

    UploadFailure(Reason reason = None) : reason(reason) {}
    UploadFailure(SiteProtocol::Failure site)
        : reason(site == SiteProtocol::Failure::None ? None : Site), site(site)
    {
    }

    Reason reason;
    SiteProtocol::Failure site = SiteProtocol::Failure::None;

    bool operator==(const UploadFailure &other) const { return reason == other.reason && site == other.site; }
    bool operator!=(const UploadFailure &other) const { return !(*this == other); }
};

// Logs in to the hosting site, keeps the session it hands out, and uploads
// images with it. One uploader serves one upload at a time. It shows nothing
// itself: every end is a signal, and its owner tells the user.
class FileUploader : public QObject
{
    Q_OBJECT
public:
    // Where an upload stands, for the user to see.
    enum class Stage {
        Encoding,  // the image is being encoded (the login may be on its way meanwhile)
        LoggingIn, // encoded; waiting for the login's answer
        Sending,   // the upload request is going out
        Waiting,   // every byte has reached the site; its answer is awaited
    };
    Q_ENUM(Stage)

    explicit FileUploader(QObject *parent);

    void startUpload(QPixmap pixmap);
    // Stops the upload under way at once: its requests are aborted and it
    // ends with UploadFailure::Cancelled. Nothing when no upload runs.
    void cancel();
    // Sends bytes encoded before (a shot kept when its upload failed) as
    // they are, in their own image type whatever "format" says now.
    void startUploadEncoded(const QByteArray &bytes, SiteProtocol::ImageFormat format);

    QSettings *settings = nullptr;

    // The image as encoded for the site (empty until then, or when encoding
    // failed), kept until the uploader goes, and the type it is in.
    QByteArray encodedImage() const;
    SiteProtocol::ImageFormat encodedImageFormat() const;

    // Total deadlines of the two exchanges; the site's own defaults unless a
    // test needs to see them pass sooner.
    int loginDeadlineMs = SiteProtocol::loginDeadlineMs;
    int uploadDeadlineMinMs = SiteProtocol::uploadDeadlineMinMs;

signals:
    void FileUploaded(QString link);
    // The upload ended without a link. `detail` names what the reason is
    // about: the configuration file for the configuration's reasons, the
    // status code for ServerError, the network's own words for NetworkOther,
    // the image's encoded size and the site's limit in bytes ("SIZE LIMIT")
    // for TooLarge.
    void failed(UploadFailure reason, QString detail);
    void readChunkS();
    // The upload moved on; `sent` and `total` count the request body's bytes
    // while Sending and Waiting (total 0 before that). `sent` counts what the
    // site's side has acknowledged, never what the system merely buffers.
    void progressed(FileUploader::Stage stage, qint64 sent, qint64 total);
    // The upload has reached an end, whichever: link, refusal or failure.
    // The uploader is idle again; its owner may release it.
    void finished();

public slots:
    void readChunk();

private slots:
    void imageEncoded(const QByteArray &bytes);

private:
    void requestServer();
    void sendLogin(const QString &password);
    void uploadFile();
    void authReply(const SiteAnswer &answer, const QUrl &from);
    void chunkUploaded(const SiteAnswer &answer);
    SiteExchange *newExchange();
    void dropExchange();
    bool refusedForSize();
    void fail(UploadFailure reason, const QString &detail = QString());
    static QString detailFor(const SiteAnswer &answer);

    QString serverUrl;
    QString sessionId;
    QString authError;
    qint64 maxUploadSize = 0;
    QPixmap pixmap;
    QString boundary;
    // The exchange with the site under way, if any.
    SiteExchange *exchange = nullptr;

    // The bytes measured by startUpload, kept for the upload step as long as
    // the image type they were encoded in is still the configured one.
    QByteArray encoded;
    int encodedFormat = 0;
    ImageEncoder *encoder;
    // What startUpload decided before the encode, for when it is done.
    bool encodingAfterLogin = false;
    // The login was answered before the encode: the upload waits for the bytes.
    bool uploadWaiting = false;
    // Between startUpload and the end it announced.
    bool running = false;
    // Set by cancel(): answers still under way (the encode, the credential
    // store) must not start anything.
    bool cancelled = false;
    // The bytes were handed over encoded: they are sent as they are.
    bool givenEncoded = false;
    // Redirects followed since the login was last started afresh.
    int redirects = 0;
    // Where a redirect sent the login; it replaces "server" in the
    // configuration only once a login there has succeeded.
    QUrl redirectedTo;
};

Q_DECLARE_METATYPE(UploadFailure)

#endif
