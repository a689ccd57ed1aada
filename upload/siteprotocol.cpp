/*
 * Builds the requests of a login and of an image upload, reads the answers to both, and judges the
 * addresses, deadlines and network errors that come with them. A login form goes out through
 * loginBody, and readLoginReply turns the XML answer into a session id, a server address and a
 * size limit. The session id then goes into multipartBody beside the image, under a boundary that
 * multipartContentType must also announce, and readUploadReply gives out a link only after
 * acceptableLink has passed it. The functions share no changing state; what must agree between two
 * calls is passed in by the caller.
 */
#include "upload/siteprotocol.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <limits>

namespace SiteProtocol {

const char userAgent[] = "Brindlepost";
const char loginContentType[] = "application/x-www-form-urlencoded";
const char uploadPath[] = "/upload_flash.cgi";

ImageFormat imageFormat(int formatSetting)
{
    return formatSetting == 0 ? ImageFormat::Png : ImageFormat::Jpeg;
}

const char *encoderName(ImageFormat format)
{
    return format == ImageFormat::Png ? "PNG" : "JPEG";
}

QString fileExtension(ImageFormat format)
{
    return format == ImageFormat::Png ? QStringLiteral("png") : QStringLiteral("jpg");
}

namespace {

// One '?' per character, so a character written as a surrogate pair does not
// turn into two.
QByteArray toLatin1PerCharacter(const QString &value)
{
    QByteArray bytes;
    bytes.reserve(value.size());
    // "é" (U+00E9) becomes the byte E9, "€" (U+20AC) a '?', and an emoji, two units long, a single
    // '?'. Half a pair standing alone also gives one '?'.
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.unicode() <= 0xff) {
            bytes.append(char(c.unicode()));
            continue;
        }
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate())
            ++i;
        bytes.append('?');
    }
    return bytes;
}

bool isUnreserved(char c)
{
    // Spelled out as ASCII ranges because the character class functions of the C library depend on
    // the locale and could let a Latin-1 letter through unescaped.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~';
}

} // namespace

QByteArray formEncode(const QString &value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray raw = toLatin1PerCharacter(value);
    QByteArray out;
    out.reserve(raw.size() * 3);
    for (const char c : raw) {
        if (isUnreserved(c)) {
            out.append(c);
        } else {
            // Where char is signed, E9 is negative and the shift would index before the table. As
            // unsigned it gives 14 and 9, so "%E9".
            const auto byte = static_cast<unsigned char>(c);
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0f]);
        }
    }
    return out;
}

QByteArray loginBody(const QString &login, const QString &password)
{
    // Only the values are encoded, never the separators: an '&' in a password goes out as "%26"
    // and cannot begin another field. A space becomes "%20", not '+'.
    return QByteArrayLiteral("op=api_get_limits&login=") + formEncode(login) + QByteArrayLiteral("&password=")
        + formEncode(password);
}

QString boundaryFor(quint64 number)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(number), QCryptographicHash::Md5).toHex());
}

QString newBoundary()
{
    // The shift drops one random bit, which keeps the number below 2^63. Each call gives a
    // different boundary, so call it once per upload and use the result for both the header and
    // the body.
    return boundaryFor(QRandomGenerator::global()->generate64() >> 1);
}

QString uploadFileName(const QDateTime &when, ImageFormat format)
{
    // "MM" is the month and "mm" the minute; swapping them still yields a plausible name. Two
    // shots in the same second get the same name.
    return QStringLiteral("screen_") + when.toString(QStringLiteral("yyyy.MM.dd_hh.mm.ss")) + QLatin1Char('.')
        + fileExtension(format);
}

QString uploadUrlText(const QString &serverUrl)
{
    return serverUrl + QLatin1String(uploadPath);
}

QByteArray multipartContentType(const QString &boundary)
{
    return QByteArrayLiteral("multipart/form-data; boundary=") + boundary.toUtf8();
}

QByteArray multipartBody(const QString &boundary, const QString &sessionId, const QString &fileName,
                         const QByteArray &image)
{
    const QByteArray crlf("\r\n");
    const QByteArray delimiter = "--" + boundary.toUtf8() + crlf;
    const QByteArray name = fileName.toUtf8();
    QByteArray body;
    // Reserved ahead so that appending does not move a large image again. The file name appears
    // twice, and one UTF-16 unit of the session id takes at most three bytes in UTF-8.
    body.reserve(image.size() + 512 + 2 * name.size() + sessionId.size() * 3);
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"sess_id\"" + crlf + crlf;
    body += sessionId.toUtf8() + crlf;
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"Filename\"" + crlf + crlf;
    body += name + crlf;
    body += delimiter;
    // The name goes between the quotes unescaped, so it must hold no quote or line break; those of
    // uploadFileName have none.
    body += "Content-Disposition: form-data; name=\"Filedata\"; filename=\"" + name + "\"" + crlf;
    body += "Content-Type: application/octet-stream" + crlf + crlf;
    body += image;
    // This line break belongs to the closing delimiter, not to the image: a multipart reader drops
    // it, and without it would not find the delimiter.
    body += crlf;
    body += "--" + boundary.toUtf8() + "--" + crlf;
    return body;
}

LoginReading readLoginReply(const QByteArray &body, const LoginResult &previous)
{
    LoginReading reading;
    reading.result = previous;
    LoginResult &r = reading.result;
    QXmlStreamReader xml(body);
    // Text cut short by a malformed or missing end tag is not taken: a
    // half-read server address or session id is worse than none.
    const auto text = [&xml](QString *value) {
        // A child element inside the field is an error here too, and then the old value stays.
        const QString read = xml.readElementText();
        if (xml.hasError())
            return false;
        *value = read;
        return true;
    };
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QStringRef name = xml.name();
        if (name == QLatin1String("Data")) {
            // a container only
        } else if (name == QLatin1String("SessionID")) {
            // The result can be ignored: a failed read leaves the error in the reader, which ends
            // the loop.
            text(&r.sessionId);
        } else if (name == QLatin1String("ServerURL")) {
            text(&r.serverUrl);
        } else if (name == QLatin1String("MaxUploadFilesize")) {
            QString digits;
            // Without leaving here, the empty digits would overwrite the earlier limit with 0.
            if (!text(&digits))
                break;
            bool ok = false;
            // "10" gives 10485760, and text that is no number gives 0. The product is taken in 64
            // bits, as 2048 megabytes would already overflow an int.
            const int megabytes = digits.toInt(&ok, 10);
            // Multiplied rather than shifted: a negative limit is allowed.
            r.maxUploadSize = (ok ? qint64(megabytes) : 0) * 1048576;
            reading.limitsSeen.append(r.maxUploadSize);
        } else if (name == QLatin1String("ExtNotAllowed")) {
            // deliberately not read
        } else if (name == QLatin1String("Error")) {
            // Unlike the other fields, a refusal counts even when cut short:
            // a site that began to say no has not said yes.
            r.authError = xml.readElementText();
            // An empty Error element is no refusal: it clears an earlier authError and reading
            // goes on.
            if (xml.hasError() || !r.authError.isEmpty()) {
                reading.refused = true;
                break;
            }
        }
    }
    return reading;
}

UploadReading readUploadReply(const QByteArray &body)
{
    const int zero = body.indexOf('\0');
    // A line break after the answer is the web server's habit, not the site's refusal.
    QString text = QString::fromUtf8(zero < 0 ? body : body.left(zero)).trimmed();
    // The wrappers are removed by position, whatever they are, so the trimming has to come first
    // or a line break would be taken for one. Fewer than two characters leave nothing, which
    // parses to an empty object and ends as NotAccepted.
    text.remove(0, 1);
    text.chop(1);
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();

    UploadReading reading;
    if (object.value(QLatin1String("status")).toString() != QLatin1String("OK"))
        return reading;
    QString link = object.value(QLatin1String("hotlink_url")).toString();
    // The second address is tried only when the first is missing or empty, not when it is
    // unacceptable.
    if (link.isEmpty())
        link = object.value(QLatin1String("link_url")).toString();
    if (!acceptableLink(link)) {
        reading.failure = Failure::BadLink;
        return reading;
    }
    reading.ok = true;
    reading.link = link;
    reading.failure = Failure::None;
    return reading;
}

namespace {

bool isWebScheme(const QString &scheme)
{
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// One line of visible characters: no spaces, no controls, no invisible
// formatting (a right-to-left override can make an address read as another).
bool isOneVisibleWord(const QString &text)
{
    for (const QChar c : text) {
        // Tested per UTF-16 unit: surrogates do not count as printable, so a character beyond
        // U+FFFF is refused as well.
        if (!c.isPrint() || c.isSpace())
            return false;
    }
    return true;
}

// An address written out with its scheme and "//", naming a host.
bool isWebAddress(const QString &text, QUrl::ParsingMode mode)
{
    if (text.isEmpty() || !isOneVisibleWord(text))
        return false;
    const QUrl url(text, mode);
    if (!url.isValid() || !isWebScheme(url.scheme()) || url.host().isEmpty())
        return false;
    return text.startsWith(url.scheme() + QLatin1String("://"), Qt::CaseInsensitive);
}

} // namespace

bool acceptableLink(const QString &link)
{
    if (link.size() > maxLinkLength)
        return false;
    // Characters that URLs never carry unescaped but markup does.
    for (const QChar c : link) {
        if (QStringLiteral("<>\"\\{}|^`").contains(c))
            return false;
    }
    if (!isWebAddress(link, QUrl::StrictMode))
        return false;
    // "http://good.example@evil.example/" reads as the first host and leads
    // to the second: a link with user info is not shown to anyone.
    static const QRegularExpression userInfo(QStringLiteral("^[^:]*://[^/?#]*@"));
    // The pattern stops at the first '/', '?' or '#', so an '@' in the path is allowed. It also
    // catches an '@' with nothing before it, for which userInfo() is empty.
    return !userInfo.match(link).hasMatch() && QUrl(link, QUrl::StrictMode).userInfo().isEmpty();
}

bool acceptableServer(const QString &serverUrl, const QUrl &loginUrl)
{
    if (serverUrl.size() > maxLinkLength || !isWebAddress(serverUrl, QUrl::TolerantMode))
        return false;
    return !(isHttps(loginUrl) && !isHttps(QUrl(serverUrl, QUrl::TolerantMode)));
}

bool mayFollowRedirect(const QUrl &from, const QUrl &to)
{
    if (!to.isValid() || !isWebScheme(to.scheme()) || to.host().isEmpty())
        return false;
    return !(isHttps(from) && !isHttps(to));
}

bool fitsLoginForm(const QString &text)
{
    // The same bound as in toLatin1PerCharacter: true means that formEncode replaces nothing by
    // '?'.
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}

QString logPrefix(const QByteArray &reply)
{
    // The cut counts bytes and may split a UTF-8 character, which then shows as a replacement
    // character. The size added below is that of the whole reply.
    QString text = QString::fromUtf8(reply.left(loggedReplyBytes));
    if (reply.size() > loggedReplyBytes)
        text += QStringLiteral("... (%1 bytes)").arg(reply.size());
    return text;
}

int uploadDeadlineMs(qint64 bodyBytes, int minimumMs)
{
    // Dividing first rounds down to whole seconds and keeps the product from overflowing. 10 MiB
    // at 32 KiB a second give 320000 ms; 1 MiB gives 32000, which the default minimum raises to
    // 120000.
    const qint64 atMinimumRate = qMax<qint64>(0, bodyBytes) / uploadMinBytesPerSecond * 1000;
    return int(qBound<qint64>(minimumMs, atMinimumRate, std::numeric_limits<int>::max()));
}

Failure failureForNetworkError(QNetworkReply::NetworkError error, int httpStatus)
{
    switch (error) {
    case QNetworkReply::NoError:
        return Failure::None;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::UnknownProxyError:
        // A status above 0 shows that a server did answer before the connection failed, so it was
        // not unreachable.
        return httpStatus > 0 ? Failure::ServerError : Failure::Unreachable;
    case QNetworkReply::SslHandshakeFailedError:
        return Failure::UntrustedCertificate;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    // Qt reports abort() this way, so any aborted request reads as timed out; a caller that aborts
    // for another reason, such as an overlong reply, must remember that itself.
    case QNetworkReply::OperationCanceledError:
        return Failure::TimedOut;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return Failure::ProxyAuthentication;
    case QNetworkReply::TooManyRedirectsError:
        return Failure::TooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return Failure::UnsafeRedirect;
    default:
        // HTTP error statuses such as 404 or 500 have error codes of their own in Qt and land
        // here, told apart from other errors by the status.
        return httpStatus > 0 ? Failure::ServerError : Failure::NetworkOther;
    }
}

} // namespace SiteProtocol
