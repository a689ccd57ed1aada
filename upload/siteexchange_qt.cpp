// Where Debian has no libcurl to build against (the Windows build): Qt's
// client, with one manager for the program's life, so that no exchange's end
// waits for the manager's network thread. Qt bounds what it buffers of an
// answer's body, not of its headers, and may send a POST again on a fresh
// connection after a drop; the curl half has neither weakness.
#include "upload/siteexchange.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

using SiteProtocol::Failure;

struct SiteExchange::Transfer
{
    QPointer<QNetworkReply> reply;
    Failure abortedFor = Failure::None;
};

namespace {

QNetworkAccessManager *manager()
{
    // Goes with the application, at the very end.
    static QNetworkAccessManager *instance = new QNetworkAccessManager(QCoreApplication::instance());
    return instance;
}

} // namespace

SiteExchange::SiteExchange(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SiteAnswer>();
}

SiteExchange::~SiteExchange()
{
    abort();
}

void SiteExchange::start(const SiteRequest &request)
{
    abort();
    transfer = std::make_shared<Transfer>();
    const std::shared_ptr<Transfer> t = transfer;
    QNetworkRequest r(request.url);
    for (const QByteArray &header : request.headers) {
        const int colon = header.indexOf(':');
        if (colon > 0)
            r.setRawHeader(header.left(colon).trimmed(), header.mid(colon + 1).trimmed());
    }
    r.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
    QNetworkReply *reply = manager()->post(r, request.body);
    t->reply = reply;
    const qint64 bound = request.maxAnswerBytes;
    reply->setReadBufferSize(bound + 1);
    // Aborted from the event loop, not from inside the reply's own signal.
    const auto abortFor = [t, reply](Failure reason) {
        if (t->abortedFor != Failure::None)
            return;
        t->abortedFor = reason;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const auto checkSize = [reply, bound, abortFor] {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((declared.isValid() && declared.toLongLong() > bound) || reply->bytesAvailable() > bound)
            abortFor(Failure::ReplyTooLarge);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, checkSize);
    connect(reply, &QIODevice::readyRead, this, checkSize);
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [abortFor] { abortFor(Failure::TimedOut); });
    deadline->start(request.deadlineMs);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        if (total > 0)
            emit delivered(sent, total);
    });
    connect(reply, &QNetworkReply::finished, this, [this, t, reply] {
        reply->deleteLater();
        if (transfer != t)
            return;
        transfer.reset();
        SiteAnswer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (answer.redirectTarget.isValid())
            answer.redirectTarget = reply->request().url().resolved(answer.redirectTarget);
        answer.failure = t->abortedFor != Failure::None
            ? t->abortedFor
            : SiteProtocol::failureForNetworkError(reply->error(), answer.status);
        if (answer.failure == Failure::NetworkOther)
            answer.errorText = reply->errorString();
        if (answer.failure != Failure::ReplyTooLarge)
            answer.body = reply->readAll();
        emit finished(answer);
    });
}

void SiteExchange::abort()
{
    if (!transfer)
        return;
    const std::shared_ptr<Transfer> t = transfer;
    transfer.reset();
    if (t->reply) {
        t->reply->disconnect(this);
        t->reply->abort();
        t->reply->deleteLater();
    }
}
