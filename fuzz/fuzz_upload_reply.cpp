// libFuzzer target: whatever the upload server sends back.
#include "upload/siteprotocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const SiteProtocol::UploadReading reading = SiteProtocol::readUploadReply(body);
    // No link without success.
    if (!reading.ok && !reading.link.isEmpty())
        __builtin_trap();
    return 0;
}
