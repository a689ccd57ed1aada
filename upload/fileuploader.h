#ifndef KESTRELPIX_UPLOAD_FILEUPLOADER_H
#define KESTRELPIX_UPLOAD_FILEUPLOADER_H

#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QString>

class ImageEncoder;
class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
class QSystemTrayIcon;

// Logs in to the hosting site, keeps the session it hands out, and uploads
// images with it. One uploader serves one upload at a time.
class FileUploader : public QObject
{
    Q_OBJECT
public:
    explicit FileUploader(QObject *parent);

    void startUpload(QPixmap pixmap);

    QSettings *settings = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;

signals:
    void FileUploaded(QString link);
    void uploadError(QString error);
    void readChunkS();
    // The upload has reached an end, whichever: link, refusal or failure.
    // The uploader is idle again; its owner may release it.
    void finished();

public slots:
    void authReply(QNetworkReply *reply);
    void readChunk();
    void chunkUploaded(QNetworkReply *reply);

private slots:
    void imageEncoded(const QByteArray &bytes);

private:
    void requestServer();
    void uploadFile();
    void replaceManager();
    int formatSetting() const;

    QString serverUrl;
    QString sessionId;
    QString authError;
    qint64 maxUploadSize = 0;
    QPixmap pixmap;
    QString boundary;
    QNetworkAccessManager *manager = nullptr;

    // The bytes measured by startUpload, kept for the upload step as long as
    // the image type they were encoded in is still the configured one.
    QByteArray encoded;
    int encodedFormat = 0;
    ImageEncoder *encoder;
    // What startUpload decided before the encode, for when it is done.
    bool encodingAfterLogin = false;
    qint64 encodingLimit = 0;
    // The login was answered before the encode: the upload waits for the bytes.
    bool uploadWaiting = false;
    // Redirects followed since the login was last started afresh.
    int redirects = 0;
};

#endif
