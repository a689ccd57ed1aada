#ifndef KESTRELPIX_CAPTURE_PNGREADER_H
#define KESTRELPIX_CAPTURE_PNGREADER_H

// A PNG reader for the pictures screenshot portals write: 8-bit RGB or RGBA,
// not interlaced. The compressed stream is inflated by libdeflate in one
// call, and the rows are unfiltered in place, then widened to 32-bit pixels
// in one pass. Pure: no I/O.

#include <QByteArray>
#include <QImage>

namespace PngReader {

// The picture of a PNG file: Format_RGB32 for RGB, Format_ARGB32 for RGBA
// (the formats and pixels Qt's reader gives). Null for any file it does not
// take (interlaced, palette, grey, 16-bit, damaged, anything odd): the caller
// hands that one to Qt's reader. `allocate` makes the image of a size and
// format (the default plain QImage).
using Allocator = QImage (*)(const QSize &size, QImage::Format format);
QImage read(const QByteArray &file, Allocator allocate = nullptr);

} // namespace PngReader

#endif
