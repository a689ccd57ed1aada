#ifndef KESTRELPIX_APP_ENCODEAHEAD_H
#define KESTRELPIX_APP_ENCODEAHEAD_H

#include "upload/siteprotocol.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

// Encodes the picture a capture would hand out while the user still looks
// at it, so that Return (or a copy, or a save) finds the bytes made. Only the
// picture offered last counts: a newer one, or a discard, drops the one
// before. At most one encode runs at a time; an offer made while one runs
// waits for it, and is skipped if it is dropped before its turn, so that
// dropping costs at most the encode already under way.
class EncodeAhead : public QObject
{
    Q_OBJECT
public:
    explicit EncodeAhead(QObject *parent = nullptr);
    // The encode under way finishes on its worker; nobody hears of it.
    ~EncodeAhead() override;

    // Starts encoding `picture` in `format`, dropping what was offered before.
    void offer(const QImage &picture, SiteProtocol::ImageFormat format);
    // Drops what was offered, unless it has been taken.
    void discard();

    // The bytes of the picture offered last, if it was offered in `format`:
    // `done` gets them at once when they are made, or when their encode
    // ends, unless `context` has gone by then. False, with nothing called,
    // when nothing of that format was offered. The bytes are those
    // ImageEncoder::encodeNow gives for the picture (empty if it could not
    // be encoded). Taken, the offer is no longer this object's.
    bool take(SiteProtocol::ImageFormat format, QObject *context, const std::function<void(const QByteArray &)> &done);

    // How many encodes have run to their end (skipped ones not counted).
    int encodesRun() const { return *run; }

private:
    QThreadPool pool;
    std::shared_ptr<std::atomic<int>> run;
    struct Offer
    {
        QFuture<QByteArray> bytes;
        SiteProtocol::ImageFormat format = SiteProtocol::ImageFormat::Png;
        // Cleared when dropped: an encode that has not started yet is skipped.
        std::shared_ptr<std::atomic<bool>> wanted;
    };
    std::unique_ptr<Offer> offered;
};

#endif
