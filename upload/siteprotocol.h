#ifndef KESTRELPIX_UPLOAD_SITEPROTOCOL_H
#define KESTRELPIX_UPLOAD_SITEPROTOCOL_H

// The two exchanges with the hosting site, as plain functions over bytes: no
// network and no state, so that they can be checked byte for byte and fuzzed.

#include <QByteArray>
#include <QDateTime>
#include <QString>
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
    // Reading stopped at an Error element with text.
    bool refused = false;
};

// Walks an XML login reply. Elements that the reply does not carry keep the
// values of `previous`, as do those after the first malformed token.
LoginReading readLoginReply(const QByteArray &body, const LoginResult &previous = LoginResult());

struct UploadReading
{
    bool ok = false;
    QString link;
};

// One JSON object between two wrapper characters.
UploadReading readUploadReply(const QByteArray &body);

} // namespace SiteProtocol

#endif
