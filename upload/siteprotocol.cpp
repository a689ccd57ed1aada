/*
 * Builds what goes to the site and interprets what comes back, as functions that keep no state of
 * their own between calls. A login sends a form body, and its XML answer is laid over the result
 * of the login before. An upload sends a multipart body whose boundary must be the very string
 * named in its content type, and its answer is reduced to one link or a reason for failing.
 * readLoginReply takes the server address as it stands, so acceptableServer has to be asked
 * separately, while readUploadReply applies acceptableLink itself. The remaining functions judge
 * redirects, work out deadlines and translate Qt's network errors.
 */
#include "upload/siteprotocol.h"

#include <QCryptographicHash>
#include <QHash>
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
    // Only 0 means PNG. Any other number, a negative one included, falls to JPEG, so no setting is
    // left without a format.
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
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.unicode() <= 0xff) {
            bytes.append(char(c.unicode()));
            continue;
        }
        // Both halves of a valid pair are consumed here and leave one '?'. A lone half also
        // becomes one '?', without swallowing the character after it.
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate())
            ++i;
        bytes.append('?');
    }
    return bytes;
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~';
}

} // namespace

// Percent-encodes the Latin-1 bytes, not UTF-8: U+00E9 becomes %E9, and U+20AC, which has no
// Latin-1 byte, becomes '?' and so %3F. A space is sent as %20, not as '+'. The replacement loses
// information silently; fitsLoginForm tells beforehand whether it would happen.
QByteArray formEncode(const QString &value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray raw = toLatin1PerCharacter(value);
    QByteArray out;
    // The worst case, with every byte escaped to three, so the loop never has to reallocate.
    out.reserve(raw.size() * 3);
    for (const char c : raw) {
        if (isUnreserved(c)) {
            out.append(c);
        } else {
            // Plain char may be signed: 0xE9 would then be negative and index before the start of
            // the hex table. As an unsigned byte it gives 0xE and 0x9.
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
    return QByteArrayLiteral("op=api_get_limits&login=") + formEncode(login) + QByteArrayLiteral("&password=")
        + formEncode(password);
}

// The MD5 of the number's decimal digits, as 32 hex characters. The same number always gives the
// same boundary, and the hash serves only to spread the digits, not to protect anything.
QString boundaryFor(quint64 number)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(number), QCryptographicHash::Md5).toHex());
}

QString newBoundary()
{
    // The shift clears the top bit, so the number also fits a signed 64-bit integer. The image is
    // not searched for the boundary; a clash is merely very improbable.
    return boundaryFor(QRandomGenerator::global()->generate64() >> 1);
}

QString uploadFileName(const QDateTime &when, ImageFormat format)
{
    // In Qt's format MM is the month and mm the minutes, and hh without an AM/PM mark counts to
    // 23: nine seconds past 3:07 in the afternoon gives "15.07.09".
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

// Three parts in a fixed order: the session id, the file name as a field of its own, then the
// image under that same name. The name goes into a quoted parameter without escaping, so it must
// hold no quote or line break; names from uploadFileName have neither.
QByteArray multipartBody(const QString &boundary, const QString &sessionId, const QString &fileName,
                         const QByteArray &image)
{
    const QByteArray crlf("\r\n");
    const QByteArray delimiter = "--" + boundary.toUtf8() + crlf;
    const QByteArray name = fileName.toUtf8();
    QByteArray body;
    // Room for the image, the variable texts and the fixed lines together, so that appending a
    // large image does not copy the body again while it grows.
    body.reserve(image.size() + 512 + 2 * name.size() + sessionId.size() * 3);
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"sess_id\"" + crlf + crlf;
    body += sessionId.toUtf8() + crlf;
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"Filename\"" + crlf + crlf;
    body += name + crlf;
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"Filedata\"; filename=\"" + name + "\"" + crlf;
    body += "Content-Type: application/octet-stream" + crlf + crlf;
    body += image;
    // This line break belongs to the delimiter that follows, not to the image: a multipart reader
    // strips it. Without it the closing boundary would not stand at the start of a line.
    body += crlf;
    body += "--" + boundary.toUtf8() + "--" + crlf;
    return body;
}

// Starts from the previous result, so a field the reply lacks keeps its old value. That holds for
// authError too, which is why a refusal in this reply is told by `refused`. Reading stops at the
// first XML error, and whatever was taken before it stays in the result.
LoginReading readLoginReply(const QByteArray &body, const LoginResult &previous)
{
    LoginReading reading;
    reading.result = previous;
    LoginResult &r = reading.result;
    QXmlStreamReader xml(body);
    // Text cut short by a malformed or missing end tag is not taken: a
    // half-read server address or session id is worse than none.
    const auto text = [&xml](QString *value) {
        // An element nested inside the field is an error to readElementText as well, so such a
        // field also leaves the old value in place. The error sticks to the reader and ends the
        // outer loop.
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
            text(&r.sessionId);
        } else if (name == QLatin1String("ServerURL")) {
            text(&r.serverUrl);
        } else if (name == QLatin1String("MaxUploadFilesize")) {
            QString digits;
            if (!text(&digits))
                break;
            bool ok = false;
            // Megabytes: "10" becomes 10485760, "-1" becomes -1048576, and text that is no int
            // becomes 0. Widening to 64 bits comes before the product, since "4096" already gives
            // 4294967296, more than an int holds.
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
            // An empty but well-formed Error element is no refusal: it only empties authError, and
            // reading goes on to the fields after it.
            if (xml.hasError() || !r.authError.isEmpty()) {
                reading.refused = true;
                break;
            }
        }
    }
    return reading;
}

namespace {

// A reader of the one object level the upload answer needs: the string
// values of its top-level keys, everything nested only checked for form.
// Qt's own reader keeps what it allocated for a key given twice whose first
// value is an array or object, so a hostile answer could grow the program
// on every upload; this one holds nothing but the three strings it is after.
class AnswerObjectReader
{
public:
    // Keeps bare pointers into the bytes, which must outlive the reader. A temporary array will do
    // only when the reader is used within the same full expression, as readUploadReply does.
    explicit AnswerObjectReader(const QByteArray &text) : at(text.constData()), end(text.constData() + text.size()) {}

    // Whether the text is exactly one JSON object, with white space around
    // it at most. Each wanted key's last string value is kept (a later value
    // of another type takes it back to none), as JSON readers commonly do.
    bool read(QHash<QString, QString> *wanted)
    {
        skipSpace();
        if (!object(wanted))
            return false;
        skipSpace();
        // Anything left over makes the whole text invalid, so `{} {}` is refused even though its
        // first object was read without error.
        return at == end;
    }

private:
    void skipSpace()
    {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'))
            ++at;
    }

    bool take(char c)
    {
        skipSpace();
        if (at < end && *at == c) {
            ++at;
            return true;
        }
        return false;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Moves past the four digits only when all of them are valid; "00e9" gives 0xE9.
    bool hex4(char16_t *unit)
    {
        if (end - at < 4)
            return false;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(at[i]);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        at += 4;
        *unit = char16_t(value);
        return true;
    }

    // At the opening quote. `out` may be null: then the string is only checked.
    bool string(QString *out)
    {
        if (at >= end || *at != '"')
            return false;
        ++at;
        // `run` marks the first byte not yet copied. Plain stretches are decoded from UTF-8 in one
        // go, and they can end only at a quote or backslash, which are never part of a multibyte
        // sequence, so no character is split.
        const char *run = at;
        const auto flush = [&] {
            if (out && at > run)
                out->append(QString::fromUtf8(run, int(at - run)));
        };
        while (at < end) {
            const char c = *at;
            if (c == '"') {
                flush();
                ++at;
                return true;
            }
            // JSON allows no raw control characters in a string. The cast matters: where char is
            // signed, the bytes of multibyte characters are negative and would be refused here
            // too.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                ++at;
                continue;
            }
            flush();
            if (++at >= end)
                return false;
            const char escaped = *at++;
            char16_t unit = 0;
            switch (escaped) {
            case '"': unit = u'"'; break;
            case '\\': unit = u'\\'; break;
            case '/': unit = u'/'; break;
            case 'b': unit = u'\b'; break;
            case 'f': unit = u'\f'; break;
            case 'n': unit = u'\n'; break;
            case 'r': unit = u'\r'; break;
            case 't': unit = u'\t'; break;
            case 'u':
                if (!hex4(&unit))
                    return false;
                break;
            default:
                return false;
            }
            if (out)
                out->append(QChar(unit));
            run = at;
        }
        return false;
    }

    bool digits()
    {
        const char *start = at;
        while (at < end && *at >= '0' && *at <= '9')
            ++at;
        return at > start;
    }

    bool number()
    {
        if (at < end && *at == '-')
            ++at;
        // After a leading zero no further digit is taken. In "01" the number ends at the 0, and
        // the caller then fails on the 1, where it expects a comma or a closing bracket.
        if (at < end && *at == '0')
            ++at;
        else if (!digits())
            return false;
        if (at < end && *at == '.') {
            ++at;
            if (!digits())
                return false;
        }
        if (at < end && (*at == 'e' || *at == 'E')) {
            ++at;
            if (at < end && (*at == '+' || *at == '-'))
                ++at;
            if (!digits())
                return false;
        }
        return true;
    }

    bool literal(const char *word)
    {
        const qsizetype length = qsizetype(qstrlen(word));
        if (end - at < length || qstrncmp(at, word, uint(length)) != 0)
            return false;
        at += length;
        return true;
    }

    // Any value below the top level, without recursion: an answer of deep
    // brackets costs one byte of stack a level, on the heap.
    bool nestedValue()
    {
        // Doubles as the stack and its depth. For `[1,{"a":2}]` it grows from "]" to "]}", and
        // each matching bracket chops one off; the value is complete once it is empty.
        QByteArray open; // the closing bracket of each container entered
        bool expectValue = true;
        for (;;) {
            skipSpace();
            // Running out of text is a failure even just after the last bracket closed, since the
            // top-level object around this value still needs its own brace.
            if (at >= end)
                return false;
            if (expectValue) {
                const char c = *at;
                if (c == '{' || c == '[') {
                    ++at;
                    open.append(c == '{' ? '}' : ']');
                    skipSpace();
                    if (at < end && *at == open.back()) {
                        ++at;
                        open.chop(1);
                    } else {
                        // An object's first key and colon are read on entry, later ones after each
                        // comma, so the top of the loop always stands at a value. A trailing comma
                        // fails, because a key or value must follow it.
                        if (c == '{' && !(string(nullptr) && take(':')))
                            return false;
                        continue;
                    }
                } else if (c == '"') {
                    if (!string(nullptr))
                        return false;
                } else if (c == 't' || c == 'f' || c == 'n') {
                    if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null"))
                        return false;
                } else if (!number()) {
                    return false;
                }
                expectValue = false;
            }
            if (open.isEmpty())
                return true;
            skipSpace();
            if (at >= end)
                return false;
            if (*at == open.back()) {
                ++at;
                open.chop(1);
                continue;
            }
            if (*at != ',')
                return false;
            ++at;
            if (open.back() == '}') {
                skipSpace();
                if (!(string(nullptr) && take(':')))
                    return false;
            }
            expectValue = true;
        }
    }

    bool object(QHash<QString, QString> *wanted)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            skipSpace();
            QString key;
            if (!string(&key) || !take(':'))
                return false;
            skipSpace();
            // Only looked up, never inserted: the hash keeps the keys it came with, however many
            // others the answer has.
            const auto slot = wanted->find(key);
            if (at < end && *at == '"') {
                QString value;
                if (!string(slot == wanted->end() ? nullptr : &value))
                    return false;
                if (slot != wanted->end())
                    *slot = value;
            } else {
                if (!nestedValue())
                    return false;
                if (slot != wanted->end())
                    slot->clear();
            }
        } while (take(','));
        return take('}');
    }

    const char *at;
    const char *end;
};

} // namespace

UploadReading readUploadReply(const QByteArray &body)
{
    const int zero = body.indexOf('\0');
    // A line break after the answer is the web server's habit, not the site's refusal.
    QString text = QString::fromUtf8(zero < 0 ? body : body.left(zero)).trimmed();
    // The answer comes with one character around the object on either side, as in
    // `({"status":"OK"})`. Both are dropped unseen, so the trimming has to come first: a trailing
    // line break would otherwise be chopped in place of the wrapper.
    text.remove(0, 1);
    text.chop(1);
    // The keys put in here are the list of what the reader keeps. One that is missing from the
    // answer stays empty.
    QHash<QString, QString> values{{QStringLiteral("status"), QString()},
                                   {QStringLiteral("hotlink_url"), QString()},
                                   {QStringLiteral("link_url"), QString()}};
    if (!AnswerObjectReader(text.toUtf8()).read(&values)) {
        // The reader may have stored values before it met the fault. Clearing them keeps a broken
        // answer that began with status OK from counting as a success.
        for (QString &value : values)
            value.clear();
    }

    UploadReading reading;
    if (values.value(QStringLiteral("status")) != QLatin1String("OK"))
        return reading;
    // link_url stands in only when hotlink_url is absent, empty or not a string. A hotlink_url
    // that is present but unacceptable ends as BadLink, with no second try.
    QString link = values.value(QStringLiteral("hotlink_url"));
    if (link.isEmpty())
        link = values.value(QStringLiteral("link_url"));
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
    // Checked one UTF-16 unit at a time. Halves of surrogate pairs are not printable by
    // themselves, so characters beyond U+FFFF are refused as well.
    for (const QChar c : text) {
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
    return !userInfo.match(link).hasMatch() && QUrl(link, QUrl::StrictMode).userInfo().isEmpty();
}

bool acceptableServer(const QString &serverUrl, const QUrl &loginUrl)
{
    if (serverUrl.size() > maxLinkLength || !isWebAddress(serverUrl, QUrl::TolerantMode))
        return false;
    // A login over https must not lead to a server on plain http. A login that was itself on http
    // may name either.
    return !(isHttps(loginUrl) && !isHttps(QUrl(serverUrl, QUrl::TolerantMode)));
}

bool mayFollowRedirect(const QUrl &from, const QUrl &to)
{
    if (!to.isValid() || !isWebScheme(to.scheme()) || to.host().isEmpty())
        return false;
    // The same rule as for servers: https may not step down to http, while http to https and http
    // to http are allowed. Redirects are not counted here.
    return !(isHttps(from) && !isHttps(to));
}

bool fitsLoginForm(const QString &text)
{
    for (const QChar c : text) {
        // Up to U+00FF a character is one Latin-1 byte and reaches the site unchanged. Empty text
        // fits.
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}

QString logPrefix(const QByteArray &reply)
{
    // Cut by bytes, so a character split at the end shows as a replacement mark. The count added
    // below is the size of the whole reply, not of the part left out.
    QString text = QString::fromUtf8(reply.left(loggedReplyBytes));
    if (reply.size() > loggedReplyBytes)
        text += QStringLiteral("... (%1 bytes)").arg(reply.size());
    return text;
}

int uploadDeadlineMs(qint64 bodyBytes, int minimumMs)
{
    // Dividing first drops the part of a second: a body of two and a half times the minimum rate
    // counts as 2000 ms. A negative size counts as 0 and gets the minimum.
    const qint64 atMinimumRate = qMax<qint64>(0, bodyBytes) / uploadMinBytesPerSecond * 1000;
    // Bounded while still 64 bits wide, since a huge body's milliseconds could overflow the int
    // returned.
    return int(qBound<qint64>(minimumMs, atMinimumRate, std::numeric_limits<int>::max()));
}

// A status above 0 means that a server did answer, so connection errors and unlisted ones, such as
// a page not found, then become ServerError. The Qt exchange notes its own reason before it aborts
// a reply and prefers that to this mapping.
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
        return httpStatus > 0 ? Failure::ServerError : Failure::Unreachable;
    case QNetworkReply::SslHandshakeFailedError:
        return Failure::UntrustedCertificate;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError:
        return Failure::TimedOut;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return Failure::ProxyAuthentication;
    case QNetworkReply::TooManyRedirectsError:
        return Failure::TooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return Failure::UnsafeRedirect;
    default:
        return httpStatus > 0 ? Failure::ServerError : Failure::NetworkOther;
    }
}

} // namespace SiteProtocol
