#include "capture/memorypages.h"

#include <QImage>

#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

void mapPages(void *address, std::size_t size)
{
    if (!address || size == 0)
        return;
#ifdef Q_OS_LINUX
    // Only whole huge pages inside the buffer qualify; the call is a hint,
    // ignored for shared memory and where huge pages are off.
    constexpr std::uintptr_t huge = 2 << 20;
    const std::uintptr_t begin = std::uintptr_t(address);
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + size) & ~(huge - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
    // A write, not a read: a read of untouched private memory maps the shared
    // zero page, and the first write faults all the same.
    volatile auto *bytes = static_cast<volatile unsigned char *>(address);
    for (std::size_t i = 0; i < size; i += 4096)
        bytes[i] = bytes[i];
    bytes[size - 1] = bytes[size - 1];
}

void mapPages(const QImage &image)
{
    // Not bits(): that would detach an image whose pixels are shared, such as
    // a backing store's, from the memory that matters.
    if (!image.isNull())
        mapPages(const_cast<uchar *>(image.constBits()), std::size_t(image.sizeInBytes()));
}
