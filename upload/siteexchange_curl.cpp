#include "upload/siteexchange.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using SiteProtocol::Failure;

// What the network thread and the owner share. The owner pointer is the only
// way back to the owner's thread; it is cleared, under the lock, before the
// owner goes, so nothing is posted to an object that is gone.
struct SiteExchange::Transfer
{
    SiteRequest request;
    std::mutex ownerLock;
    SiteExchange *owner = nullptr;
    std::atomic<bool> aborted{false};

    // Touched only on the network thread.
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    SiteAnswer answer;
    qint64 headerBytes = 0;
    bool tooLarge = false;
    bool headersComplete = false;
    qint64 lastDelivered = -1;
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::chrono::steady_clock::time_point lastReport;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Runs `call(owner)` on the owner's thread, unless the owner has gone or
    // aborted by then.
    template<typename Call>
    void post(const std::shared_ptr<Transfer> &self, Call call)
    {
        std::lock_guard<std::mutex> hold(ownerLock);
        if (!owner)
            return;
        SiteExchange *target = owner;
        QMetaObject::invokeMethod(
            target,
            [self, target, call] {
                if (!self->aborted)
                    call(target);
            },
            Qt::QueuedConnection);
    }
    std::weak_ptr<Transfer> self;
};

namespace {

using Transfer = SiteExchange::Transfer;

// A status line or header line longer than this is no answer to this
// client; libcurl's own limit for one line is larger.
constexpr qint64 kMaxHeaderBytes = 16 * 1024;
constexpr auto kReportEvery = std::chrono::milliseconds(50);

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (t->aborted)
        return 0;
    if (t->answer.body.size() + qint64(bytes) > t->request.maxAnswerBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->answer.body.append(data, int(bytes));
    return bytes;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    t->headerBytes += qint64(bytes);
    if (t->headerBytes > t->request.maxAnswerBytes || qint64(bytes) > kMaxHeaderBytes) {
        t->tooLarge = true;
        return 0;
    }
    // An interim answer (100 Continue) or a proxy's is followed by another.
    if (bytes >= 5 && std::memcmp(data, "HTTP/", 5) == 0)
        t->headersComplete = false;
    else if (bytes <= 2 && (data[0] == '\r' || data[0] == '\n'))
        t->headersComplete = true;
    return bytes;
}

// What the site's side has acknowledged: what the system took, less what it
// still holds unsent or unacknowledged.
qint64 acknowledged(Transfer *t, curl_off_t handed)
{
    // Known only for a connection of the exchange's own, which is what an
    // upload always has.
    if (t->socket == CURL_SOCKET_BAD)
        return 0;
    int queued = 0;
    if (ioctl(t->socket, SIOCOUTQ, &queued) != 0)
        return 0;
    return std::max<qint64>(0, qint64(handed) - queued);
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto *t = static_cast<Transfer *>(user);
    if (t->aborted)
        return 1;
    if (uploadTotal <= 0)
        return 0;
    const qint64 delivered = acknowledged(t, uploaded);
    const auto now = std::chrono::steady_clock::now();
    const bool done = delivered >= uploadTotal;
    if (delivered == t->lastDelivered || (!done && now - t->lastReport < kReportEvery))
        return 0;
    t->lastDelivered = delivered;
    t->lastReport = now;
    const qint64 total = uploadTotal;
    if (const auto self = t->self.lock())
        t->post(self, [delivered, total](SiteExchange *owner) { emit owner->delivered(delivered, total); });
    return 0;
}

int onSocket(void *user, curl_socket_t socket, curlsocktype purpose)
{
    auto *t = static_cast<Transfer *>(user);
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKOPT_OK;
    t->socket = socket;
    return CURL_SOCKOPT_OK;
}

Failure failureFor(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return Failure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return Failure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return Failure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Failure::UntrustedCertificate;
    case CURLE_FILESIZE_EXCEEDED:
        return Failure::ReplyTooLarge;
    default:
        return Failure::NetworkOther;
    }
}

// The program's one network thread, for its whole life: every exchange runs
// here, so neither a flood nor a trickle nor the end of an exchange can hold
// up the thread that shows the tray and the overlay.
class NetworkThread
{
public:
    static NetworkThread &instance()
    {
        static NetworkThread thread;
        return thread;
    }

    void add(const std::shared_ptr<Transfer> &t)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            incoming.push_back(t);
        }
        curl_multi_wakeup(multi);
    }

    void wake() { curl_multi_wakeup(multi); }

    ~NetworkThread()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        worker.join();
        for (const auto &t : running)
            drop(t);
        curl_multi_cleanup(multi);
        curl_global_cleanup();
    }

private:
    NetworkThread()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
        worker = std::thread([this] { run(); });
    }

    void run()
    {
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> added;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (stopping)
                    return;
                added.swap(incoming);
            }
            for (const auto &t : added)
                begin(t);
            // Dropped at once, whatever it was doing.
            for (auto it = running.begin(); it != running.end();) {
                if ((*it)->aborted) {
                    drop(*it);
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
            int active = 0;
            curl_multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                const auto it = std::find_if(running.begin(), running.end(),
                                             [&](const auto &t) { return t->easy == message->easy_handle; });
                if (it == running.end())
                    continue;
                const std::shared_ptr<Transfer> t = *it;
                running.erase(it);
                end(t, message->data.result);
                drop(t);
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    void begin(const std::shared_ptr<Transfer> &t)
    {
        if (t->aborted)
            return;
        const SiteRequest &r = t->request;
        CURL *easy = curl_easy_init();
        t->easy = easy;
        const QByteArray url = r.url.toEncoded();
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
        // What the site's form and multipart exchanges were made for: one
        // request, one answer, its length stated.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
        // Redirects are the uploader's to judge; compressed answers are
        // neither asked for nor unpacked, so the bound counts what arrives.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(r.deadlineMs));
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(r.maxAnswerBytes));
        // Only the proxy the program was given, never one from the environment.
        const QByteArray proxy = r.proxy.toUtf8();
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
        // The certificates the system trusts, or those of SSL_CERT_FILE when
        // it names a file (OpenSSL's own variable).
        const QByteArray caFile = qgetenv("SSL_CERT_FILE");
        if (!caFile.isEmpty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
        if (r.ownConnection) {
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        }
        for (const QByteArray &header : r.headers)
            t->headers = curl_slist_append(t->headers, header.constData());
        // No "Expect: 100-continue" wait before a large body.
        t->headers = curl_slist_append(t->headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, onSocket);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, t.get());
        curl_multi_add_handle(multi, easy);
        running.push_back(t);
    }

    void end(const std::shared_ptr<Transfer> &t, CURLcode code)
    {
        SiteAnswer &a = t->answer;
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        a.status = int(status);
        char *location = nullptr;
        if (curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            a.redirectTarget = QUrl::fromEncoded(QByteArray(location));
        long tunnelStatus = 0;
        curl_easy_getinfo(t->easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
        if (t->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            a.failure = Failure::ReplyTooLarge;
        } else if (!t->headersComplete
                   && (code == CURLE_OUT_OF_MEMORY
                       || (code == CURLE_RECV_ERROR && std::strstr(t->errorBuffer, "header") != nullptr))) {
            // A status or header line without end, stopped by libcurl's own
            // bound on what it gathers of one line (it says "Out of memory").
            a.failure = Failure::ReplyTooLarge;
        } else if (tunnelStatus == 407) {
            // The proxy refused to open a tunnel to an https site without credentials.
            a.failure = Failure::ProxyAuthentication;
        } else if (code != CURLE_OK) {
            a.failure = failureFor(code);
            a.errorText = QString::fromUtf8(t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(code));
        } else if (status == 407) {
            a.failure = Failure::ProxyAuthentication;
        } else if (status >= 400) {
            a.failure = Failure::ServerError;
        }
        if (a.failure == Failure::ReplyTooLarge)
            a.body.clear();
        // An answer came after the whole body: the site has every byte, even
        // when no report said so before the answer overtook it.
        curl_off_t uploaded = 0;
        const qint64 total = t->request.body.size();
        if (code == CURLE_OK && status > 0 && total > 0 && t->lastDelivered < total
            && curl_easy_getinfo(t->easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK && uploaded >= total)
            t->post(t, [total](SiteExchange *owner) { emit owner->delivered(total, total); });
        const SiteAnswer answer = a;
        t->post(t, [answer](SiteExchange *owner) { emit owner->finished(answer); });
    }

    void drop(const std::shared_ptr<Transfer> &t)
    {
        if (!t->easy)
            return;
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
        curl_slist_free_all(t->headers);
        t->headers = nullptr;
        t->answer.body = QByteArray();
    }

    CURLM *multi = nullptr;
    std::thread worker;
    std::mutex lock;
    bool stopping = false;
    std::vector<std::shared_ptr<Transfer>> incoming;
    std::vector<std::shared_ptr<Transfer>> running; // the network thread's alone
};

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
    transfer->request = request;
    transfer->owner = this;
    transfer->self = transfer;
    NetworkThread::instance().add(transfer);
}

void SiteExchange::abort()
{
    if (!transfer)
        return;
    {
        std::lock_guard<std::mutex> hold(transfer->ownerLock);
        transfer->owner = nullptr;
    }
    transfer->aborted = true;
    NetworkThread::instance().wake();
    transfer.reset();
}
