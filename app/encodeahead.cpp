#include "app/encodeahead.h"

#include "upload/imageencoder.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QtConcurrent>

EncodeAhead::EncodeAhead(QObject *parent)
    : QObject(parent)
    , run(std::make_shared<std::atomic<int>>(0))
{
    // One worker: encodes queue behind each other instead of sharing the
    // cores with the one before (the writer has a second thread of its own).
    pool.setMaxThreadCount(1);
}

EncodeAhead::~EncodeAhead()
{
    discard();
    // The pool waits for its worker when it goes; an encode under way holds
    // only its own picture and counter.
}

void EncodeAhead::offer(const QImage &picture, SiteProtocol::ImageFormat format)
{
    discard();
    auto next = std::make_unique<Offer>();
    next->format = format;
    next->wanted = std::make_shared<std::atomic<bool>>(true);
    const char *name = SiteProtocol::encoderName(format);
    qDebug() << "encoding ahead" << picture.size();
    next->bytes = QtConcurrent::run(&pool, [picture, name, wanted = next->wanted, run = run]() -> QByteArray {
        if (!*wanted)
            return QByteArray();
        QElapsedTimer took;
        took.start();
        QByteArray bytes = ImageEncoder::encodeNow(picture, name);
        ++*run;
        qDebug().noquote() << "encoded ahead:" << bytes.size() << "bytes of" << name << "in" << took.elapsed() << "ms";
        return bytes;
    });
    offered = std::move(next);
}

void EncodeAhead::discard()
{
    if (!offered)
        return;
    qDebug() << "dropped ahead";
    *offered->wanted = false;
    offered.reset();
}

bool EncodeAhead::take(SiteProtocol::ImageFormat format, QObject *context,
                       const std::function<void(const QByteArray &)> &done)
{
    if (!offered || offered->format != format)
        return false;
    const std::unique_ptr<Offer> taken = std::move(offered);
    qDebug() << "the bytes encoded ahead are used" << (taken->bytes.isFinished() ? "at once" : "when their encode ends");
    if (taken->bytes.isFinished()) {
        done(taken->bytes.result());
        return true;
    }
    auto *watcher = new QFutureWatcher<QByteArray>(context);
    connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(taken->bytes);
    return true;
}
