#include "upload/imageencoder.h"

#include <QBuffer>
#include <QMutex>
#include <QThreadPool>

// Where the worker leaves its bytes: the encoder while it lives. The worker
// only posts to it under the lock, and the encoder clears it under the same
// lock before it goes, so an answer never reaches a deleted encoder.
struct ImageEncoder::Mailbox
{
    QMutex mutex;
    ImageEncoder *receiver = nullptr;
};

ImageEncoder::ImageEncoder(QObject *parent)
    : QObject(parent)
    , mailbox(std::make_shared<Mailbox>())
{
    mailbox->receiver = this;
}

ImageEncoder::~ImageEncoder()
{
    QMutexLocker lock(&mailbox->mutex);
    mailbox->receiver = nullptr;
}

QByteArray ImageEncoder::encodeNow(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, -1);
    return bytes;
}

void ImageEncoder::encode(const QImage &image, const QByteArray &format)
{
    busy = true;
    std::shared_ptr<Mailbox> box = mailbox;
    QThreadPool::globalInstance()->start([box, image, format] {
        const QByteArray bytes = encodeNow(image, format.constData());
        QMutexLocker lock(&box->mutex);
        if (ImageEncoder *receiver = box->receiver) {
            QMetaObject::invokeMethod(
                receiver,
                [receiver, bytes] {
                    receiver->busy = false;
                    emit receiver->encoded(bytes);
                },
                Qt::QueuedConnection);
        }
    });
}
