#include "upload/siteprotocol.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QXmlStreamReader>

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

QString boundaryFor(quint64 number)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(number), QCryptographicHash::Md5).toHex());
}

QString newBoundary()
{
    return boundaryFor(QRandomGenerator::global()->generate64() >> 1);
}

QString uploadFileName(const QDateTime &when, ImageFormat format)
{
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
            const int megabytes = digits.toInt(&ok, 10);
            // Multiplied rather than shifted: a negative limit is allowed.
            r.maxUploadSize = (ok ? qint64(megabytes) : 0) * 1048576;
            reading.limitsSeen.append(r.maxUploadSize);
        } else if (name == QLatin1String("ExtNotAllowed")) {
            // deliberately not read
        } else if (name == QLatin1String("Error")) {
            if (!text(&r.authError))
                break;
            if (!r.authError.isEmpty()) {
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
    QString text = QString::fromUtf8(zero < 0 ? body : body.left(zero));
    text.remove(0, 1);
    text.chop(1);
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();

    UploadReading reading;
    if (object.value(QLatin1String("status")).toString() != QLatin1String("OK"))
        return reading;
    reading.ok = true;
    reading.link = object.value(QLatin1String("hotlink_url")).toString();
    if (reading.link.isEmpty())
        reading.link = object.value(QLatin1String("link_url")).toString();
    return reading;
}

} // namespace SiteProtocol
