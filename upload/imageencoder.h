#ifndef KESTRELPIX_UPLOAD_IMAGEENCODER_H
#define KESTRELPIX_UPLOAD_IMAGEENCODER_H

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>

// Encodes an image into PNG or JPEG bytes on a worker thread. A full screen
// takes a few hundred milliseconds to encode as PNG; on the GUI thread that
// would freeze the tray menu, the capture hotkey and the next overlay.
class ImageEncoder : public QObject
{
    Q_OBJECT
public:
    explicit ImageEncoder(QObject *parent = nullptr);
    // An encode still running is left to finish; its bytes are dropped.
    ~ImageEncoder() override;

    // Starts encoding `image` in `format` ("PNG", "JPEG") at the encoder's
    // default quality. encoded() follows, on this object's thread. One
    // encode at a time: starting another before the answer is the caller's fault.
    void encode(const QImage &image, const QByteArray &format);
    bool isEncoding() const { return busy; }

    // The bytes of one in-memory encode: PNG from PngWriter, JPEG as
    // QImage::save gives it; empty when the image could not be encoded.
    static QByteArray encodeNow(const QImage &image, const char *format);

signals:
    void encoded(const QByteArray &bytes);

private:
    QFutureWatcher<QByteArray> watcher;
    bool busy = false;
};

#endif
