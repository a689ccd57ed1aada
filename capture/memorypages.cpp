#include "capture/memorypages.h"

#include <QImage>

#include <cstdint>
#include <new>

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
#ifdef MADV_POPULATE_WRITE
    // One call maps every page inside the kernel, as writing to each would,
    // without a trap per page (kernels before 5.14 refuse it). On virtual
    // machines that shadow page tables the first touch of each page still
    // costs after it, so the pages are touched all the same: together both
    // take less than half of what the touches alone take.
    {
        constexpr std::uintptr_t page = 4096;
        const std::uintptr_t from = std::uintptr_t(address) & ~(page - 1);
        const std::uintptr_t to = (std::uintptr_t(address) + size + page - 1) & ~(page - 1);
        madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
    }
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

#ifdef Q_OS_LINUX
namespace {

struct Mapping
{
    void *address;
    std::size_t size;
};

void unmap(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    munmap(mapping->address, mapping->size);
    delete mapping;
}

} // namespace
#endif

MappedMemory mapMemory(std::size_t bytes)
{
    MappedMemory memory;
    if (bytes == 0)
        return memory;
#ifdef Q_OS_LINUX
    // Rounded up to whole huge pages, and started on one, so that all of it qualifies.
    constexpr std::size_t huge = 2 << 20;
    const std::size_t length = (bytes + huge - 1) & ~(huge - 1);
    void *raw = mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return memory;
    const std::uintptr_t start = (std::uintptr_t(raw) + huge - 1) & ~(huge - 1);
    if (start > std::uintptr_t(raw))
        munmap(raw, start - std::uintptr_t(raw));
    const std::uintptr_t end = std::uintptr_t(raw) + length + huge;
    if (end > start + length)
        munmap(reinterpret_cast<void *>(start + length), end - (start + length));
    auto *address = reinterpret_cast<uchar *>(start);
    mapPages(address, length);
    memory.data = address;
    memory.size = length;
    memory.release = unmap;
    memory.cookie = new Mapping{address, length};
#else
    memory.data = new (std::nothrow) uchar[bytes];
    if (!memory.data)
        return memory;
    memory.size = bytes;
    memory.release = [](void *cookie) { delete[] static_cast<uchar *>(cookie); };
    memory.cookie = memory.data;
    mapPages(memory.data, bytes);
#endif
    return memory;
}

QImage mappedImage(const QSize &size, QImage::Format format)
{
    const int depth = QImage(1, 1, format).depth();
    const qsizetype bytesPerLine = ((qsizetype(size.width()) * depth + 31) / 32) * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(qMax(size.height(), 0));
    if (size.isEmpty() || depth <= 0)
        return QImage(size, format);
    const MappedMemory memory = mapMemory(bytes);
    if (!memory.data)
        return QImage(size, format);
    return QImage(memory.data, size.width(), size.height(), bytesPerLine, format, memory.release, memory.cookie);
}
