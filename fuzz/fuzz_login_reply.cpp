// libFuzzer target: whatever the site sends as a login answer.
#include "upload/siteprotocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const SiteProtocol::LoginResult previous{QStringLiteral("s"), QStringLiteral("http://u"), 5, QString()};
    const SiteProtocol::LoginReading reading = SiteProtocol::readLoginReply(body, previous);
    // A refusal always carries its text.
    if (reading.refused && reading.result.authError.isEmpty())
        __builtin_trap();
    return 0;
}
