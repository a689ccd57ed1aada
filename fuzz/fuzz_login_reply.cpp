// libFuzzer target: whatever the site sends as a login answer, and the rule
// that decides whether the upload server it names may be used.
#include "upload/siteprotocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const SiteProtocol::LoginResult previous{QStringLiteral("s"), QStringLiteral("http://u"), 5, QString()};
    const SiteProtocol::LoginReading reading = SiteProtocol::readLoginReply(body, previous);
    // Text is taken only from an Error that refuses.
    if (!reading.refused && !reading.result.authError.isEmpty())
        __builtin_trap();
    // A server taken after an https login is https, one line, with no spaces.
    const QString &server = reading.result.serverUrl;
    if (SiteProtocol::acceptableServer(server, QUrl(QStringLiteral("https://site.example/login")))) {
        if (!server.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            __builtin_trap();
        for (const QChar c : server) {
            if (c.isSpace() || c.unicode() < 0x20)
                __builtin_trap();
        }
    }
    return 0;
}
