#ifndef KESTRELPIX_UPLOAD_PNGWRITER_H
#define KESTRELPIX_UPLOAD_PNGWRITER_H

#include <QByteArray>
#include <QImage>

// The PNG file of an image, written for screenshots: quicker and smaller than
// Qt's writer on pictures of windows and text, the same pixels when decoded.
// Safe to call from several threads at once.
class PngWriter
{
public:
    // A row in which at least this share (in percent) of the pixels repeat
    // their left neighbour is stored unfiltered; other rows get the filter
    // that leaves the smallest bytes. Flat UI and text rows compress best raw:
    // a filter turns their long runs of one colour into runs that are just as
    // long but breaks the matches against the rows above. Tuned with
    // `make bench-encode` (see docs/speed.md).
    static constexpr int kUnfilteredRepeatPercent = 75;

    // The file's bytes: RGB when every pixel is opaque, RGBA otherwise; the
    // image's resolution and texts as Qt writes them. Empty for a null image.
    static QByteArray write(const QImage &image);
    // The same with another threshold, for tuning it (101: no row is spared
    // the filter choice; 0: no row is filtered).
    static QByteArray write(const QImage &image, int unfilteredRepeatPercent);

    // The buffers kept between two encodes (a full 4K screen needs about
    // 25 MB) go by themselves a while after the last encode; this lets them
    // go now.
    static void releaseBuffers();
};

#endif
