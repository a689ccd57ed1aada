// libFuzzer target: whatever the upload server sends back, and the rule that
// decides which links reach the clipboard, the history and the balloon.
#include "upload/siteprotocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const SiteProtocol::UploadReading reading = SiteProtocol::readUploadReply(body);
    // No link without success, and success exactly when no failure is named.
    if (!reading.ok && !reading.link.isEmpty())
        __builtin_trap();
    if (reading.ok != (reading.failure == SiteProtocol::Failure::None))
        __builtin_trap();
    if (!reading.ok)
        return 0;
    // A delivered link is one bounded line naming an http(s) address, with
    // nothing a markup-rendering notification daemon would act on.
    const QString &link = reading.link;
    if (link.isEmpty() || link.size() > SiteProtocol::maxLinkLength)
        __builtin_trap();
    if (!link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        __builtin_trap();
    for (const QChar c : link) {
        if (c.isSpace() || c.unicode() < 0x20 || c == QLatin1Char('<') || c == QLatin1Char('>')
            || c == QLatin1Char('"') || c.category() == QChar::Other_Format)
            __builtin_trap();
    }
    return 0;
}
