#ifndef KESTRELPIX_CAPTURE_PNGREADER_H
#define KESTRELPIX_CAPTURE_PNGREADER_H

// A PNG reader for the pictures screenshot portals write: 8-bit RGB or RGBA,
// not interlaced. The compressed stream is inflated by libdeflate in one
// call straight into the memory that becomes the image's pixels, at its end;
// each row is then unfiltered into a row of scratch and widened to 32-bit
// pixels at the front, which never reaches the rows not read yet. One buffer
// of the picture's size, no copy of it. Pure: no I/O.

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <functional>

namespace PngReader {

// Memory for the picture: `size` bytes at `data`, given back by
// release(cookie) once the image is done with it (or at once, when the file
// turns out damaged).
struct Memory
{
    uchar *data = nullptr;
    std::size_t size = 0;
    QImageCleanupFunction release = nullptr;
    void *cookie = nullptr;
};
// Gives memory of at least `bytes`; a null one ends the reading.
using Allocator = std::function<Memory(std::size_t bytes)>;

// The picture of a PNG file: Format_RGB32 for RGB, Format_ARGB32 for RGBA
// (the formats and pixels Qt's reader gives), its rows 4 bytes a pixel, no
// padding. Null for any file it does not take (interlaced, palette, grey,
// 16-bit, damaged, anything odd): the caller hands that one to Qt's reader.
// `allocate` gives the memory (the default: the heap).
QImage read(const QByteArray &file, const Allocator &allocate = {});

// The bytes read() asks `allocate` for, for a picture of `size` with or
// without alpha: a little more than the image for RGBA, where the inflated
// rows carry a filter byte each beyond the pixels' four.
std::size_t bytesFor(const QSize &size, bool alpha);

} // namespace PngReader

#endif
