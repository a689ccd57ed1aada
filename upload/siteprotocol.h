#ifndef KESTRELPIX_UPLOAD_SITEPROTOCOL_H
#define KESTRELPIX_UPLOAD_SITEPROTOCOL_H

// The two exchanges with the hosting site, as plain functions over bytes: no
// network and no state, so that they can be checked byte for byte and fuzzed.

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <QVector>

namespace SiteProtocol {

extern const char userAgent[];
extern const char loginContentType[];
extern const char uploadPath[];

enum class ImageFormat { Png, Jpeg };

// The configuration's "format" value: 0 is PNG, every other number JPEG.
ImageFormat imageFormat(int formatSetting);
const char *encoderName(ImageFormat format);
QString fileExtension(ImageFormat format);

// Latin-1 (anything beyond it as '?'), then every byte but the RFC 3986
// unreserved ones as %XX with upper-case digits.
QByteArray formEncode(const QString &value);
QByteArray loginBody(const QString &login, const QString &password);

// Lower-case hex MD5 of the number's decimal digits: 32 characters.
QString boundaryFor(quint64 number);
QString newBoundary();

QString uploadFileName(const QDateTime &when, ImageFormat format);
QString uploadUrlText(const QString &serverUrl);
QByteArray multipartContentType(const QString &boundary);
QByteArray multipartBody(const QString &boundary, const QString &sessionId, const QString &fileName,
                         const QByteArray &image);

struct LoginResult
{
    QString sessionId;
    QString serverUrl;
    qint64 maxUploadSize = 0;
    QString authError;
};

struct LoginReading
{
    LoginResult result;
    // Every size limit met, in order, for the debug log.
    QVector<qint64> limitsSeen;
    // Reading stopped at an Error element with text, or at one cut short by
    // malformed XML (whatever text it had so far is in authError).
    bool refused = false;
};

// Walks an XML login reply. Elements that the reply does not carry keep the
// values of `previous`, as do those after the first malformed token.
LoginReading readLoginReply(const QByteArray &body, const LoginResult &previous = LoginResult());

// What went wrong in an exchange with the site: the network's and the
// site's reasons, never the user's words for them (those belong to the shell).
enum class Failure {
    None,
    ProxyAuthentication,  // a proxy asked for credentials
    Unreachable,          // host not found, connection refused or dropped
    UntrustedCertificate, // TLS handshake or certificate check failed
    ServerError,          // an HTTP error status without a usable answer
    TimedOut,             // the exchange passed its deadline
    ReplyTooLarge,        // the answer passed its size bound
    TooManyRedirects,
    UnsafeRedirect,       // a redirect to something other than http(s), or from https to http
    Refused,              // the site refused the account
    NoServer,             // the login assigned no usable upload server
    TooLarge,             // the image is over the site's size limit
    NotAccepted,          // the upload answer's status is not "OK"
    BadLink,              // "OK", but no acceptable link
    NetworkOther,         // any other network error
};

// The failure behind a network error. `httpStatus` is the answer's status
// code, 0 when none arrived.
Failure failureForNetworkError(QNetworkReply::NetworkError error, int httpStatus);

// The bounds of what is read from the site. Both answers are a few hundred
// bytes; anything near these is not an answer to this client.
constexpr qint64 maxLoginReplyBytes = 64 * 1024;
constexpr qint64 maxUploadReplyBytes = 64 * 1024;
// What of an answer may reach the debug log.
constexpr int loggedReplyBytes = 256;
QString logPrefix(const QByteArray &reply);

// Total deadlines, however slowly the answer trickles in. The upload's grows
// with the body beyond what the slowest accepted line carries in two minutes.
constexpr int loginDeadlineMs = 30000;
constexpr int uploadDeadlineMinMs = 120000;
constexpr qint64 uploadMinBytesPerSecond = 32 * 1024;
int uploadDeadlineMs(qint64 bodyBytes, int minimumMs = uploadDeadlineMinMs);

// The longest link taken from the site.
constexpr int maxLinkLength = 2048;
// A link is handed to the clipboard, the history and the notification daemon
// only when it is one line of printable text naming an http(s) address.
bool acceptableLink(const QString &link);
// The upload server from a login answer: an http(s) address with a host, and
// never plain http when the login itself went over https.
bool acceptableServer(const QString &serverUrl, const QUrl &loginUrl);
// A redirect of the login is followed only to http(s), never from https to http.
bool mayFollowRedirect(const QUrl &from, const QUrl &to);
// Whether the site's Latin-1 login form can carry the text unchanged.
bool fitsLoginForm(const QString &text);

struct UploadReading
{
    bool ok = false;      // a link that passed acceptableLink()
    QString link;
    Failure failure = Failure::NotAccepted; // None when ok
};

// One JSON object between two wrapper characters, with any white space
// around them.
UploadReading readUploadReply(const QByteArray &body);

} // namespace SiteProtocol

Q_DECLARE_METATYPE(SiteProtocol::Failure)

#endif
