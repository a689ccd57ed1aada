#ifndef KESTRELPIX_UPLOAD_SITEEXCHANGE_H
#define KESTRELPIX_UPLOAD_SITEEXCHANGE_H

#include "upload/siteprotocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

// One POST to the site and its answer.
struct SiteRequest
{
    QUrl url;
    QList<QByteArray> headers; // "Name: value", sent as they are
    QByteArray body;
    // The answer's bound, for its headers and its body alike: past it the
    // exchange ends as ReplyTooLarge without reading on.
    qint64 maxAnswerBytes = 64 * 1024;
    // The whole exchange's, however slowly the answer trickles in.
    int deadlineMs = 30000;
    // A connection of its own, closed after the answer: nothing the site
    // received before a dropped connection is ever sent again.
    bool ownConnection = false;
    // "http://host:port" of an HTTP proxy; empty for none.
    QString proxy;
};

struct SiteAnswer
{
    // The network's reason, ServerError for an HTTP error status (the body
    // is still there to read), ProxyAuthentication for a 407.
    SiteProtocol::Failure failure = SiteProtocol::Failure::None;
    int status = 0;
    QByteArray body;
    // Where a redirect points, resolved against the request's address.
    QUrl redirectTarget;
    // The network's own words, for NetworkOther.
    QString errorText;
};

// One exchange, carried out on the program's single network thread: nothing
// of it, neither the transfer nor its end, ever waits on the thread that owns
// this object. Deleting or aborting it drops the transfer at once; nothing
// is told after that.
class SiteExchange : public QObject
{
    Q_OBJECT
public:
    explicit SiteExchange(QObject *parent = nullptr);
    ~SiteExchange() override;

    void start(const SiteRequest &request);
    void abort();

    struct Transfer;

signals:
    // Bytes of the request body the site's side has acknowledged: not those
    // merely handed to the system, which buffers far ahead of a slow line.
    void delivered(qint64 bytes, qint64 total);
    // Exactly once per start(), unless aborted first.
    void finished(const SiteAnswer &answer);

private:
    std::shared_ptr<Transfer> transfer;
};

Q_DECLARE_METATYPE(SiteAnswer)

#endif
