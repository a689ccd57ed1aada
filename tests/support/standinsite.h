#ifndef KESTRELPIX_TESTS_STANDINSITE_H
#define KESTRELPIX_TESTS_STANDINSITE_H

// Starts and stops tests/site/standin_site.py, a local stand-in for the
// hosting site on a free loopback port, and reads back what it received.
// Usable from any test: the modes can be given at start (command-line flags
// of the script, e.g. {"--login", "refuse"}) or changed later with configure().

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class StandInSite
{
public:
    StandInSite() = default;
    ~StandInSite();
    StandInSite(const StandInSite &) = delete;
    StandInSite &operator=(const StandInSite &) = delete;

    // `tls` serves https with a fresh self-signed certificate nobody trusts yet.
    bool start(const QStringList &flags = {}, bool tls = false);
    void stop();
    bool isRunning() const;

    int port() const { return sitePort; }
    QString url() const { return baseUrl; }          // e.g. http://127.0.0.1:4711
    QString loginUrl() const { return baseUrl + QStringLiteral("/login"); }
    QString storePath() const { return store.path(); }
    // The certificate of a --tls site, for a client that chooses to trust it.
    QSslCertificate certificate() const;

    // Changes settings of the running site: "login", "upload", "max_mb",
    // "max_text", "server_suffix", "redirect_target". True when the site took them.
    bool configure(const QJsonObject &changes);
    bool setLoginMode(const QString &mode) { return configure({{"login", mode}}); }
    bool setUploadMode(const QString &mode) { return configure({{"upload", mode}}); }

    // Everything received so far, oldest first; one object per request with
    // "kind" ("login", "upload"), "problems" (what the site's own checks
    // found wrong) and the decoded fields.
    QList<QJsonObject> received() const;
    QList<QJsonObject> received(const QString &kind) const;
    // Processes events until at least `count` requests of `kind` have arrived.
    bool waitForRequests(const QString &kind, int count, int timeoutMs = 10000) const;
    // The raw body of a received upload.
    QByteArray uploadBody(const QJsonObject &upload) const;

    // A plain GET (status, body) on the site, outside any Qt network manager.
    QPair<int, QByteArray> get(const QString &pathOrUrl) const;
    // The image stored at a link the site handed out, as RGB32; null if none.
    QImage storedImage(const QString &link) const;

    static QString scriptPath();

private:
    QPair<int, QByteArray> exchange(const QByteArray &method, const QString &path, const QByteArray &body) const;

    QProcess process;
    QTemporaryDir store;
    QString logPath;
    QString baseUrl;
    QString certPath;
    int sitePort = 0;
    bool secure = false;
};

#endif
