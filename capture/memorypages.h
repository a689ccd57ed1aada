#ifndef KESTRELPIX_CAPTURE_MEMORYPAGES_H
#define KESTRELPIX_CAPTURE_MEMORYPAGES_H

#include <QImage>

#include <cstddef>

// Takes the page faults of a freshly allocated buffer now, in idle time,
// rather than one by one during the first frame that draws into it. A
// full-screen buffer is thousands of 4 KiB pages, and on virtual machines a
// first touch of a page can cost tens of microseconds: at 3840x2160 that is a
// tenth of a second or more per buffer. Where the system allows it, private
// memory is asked for in huge pages first, which leaves a handful of faults.
// The contents stay as they are.
void mapPages(void *address, std::size_t size);
void mapPages(const QImage &image);

// Memory of its own, `bytes` at least, asked for in huge pages and faulted in
// at once; release(cookie) gives it back (the form of QImage's cleanup
// function, so that an image can own it). All null if there is none.
struct MappedMemory
{
    uchar *data = nullptr;
    std::size_t size = 0;
    QImageCleanupFunction release = nullptr;
    void *cookie = nullptr;
};
MappedMemory mapMemory(std::size_t bytes);

// A new image whose pixels live in memory of its own, asked for in huge pages
// and faulted in at once. For the few full-screen buffers a capture makes.
QImage mappedImage(const QSize &size, QImage::Format format);

#endif
