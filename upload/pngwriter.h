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
    static constexpr int kUnfilteredRepeatPercent = 60;
    // An image in which at least this share of the rows are busy is taken for
    // a photograph: every row gets its filter (the smooth fields of a
    // photograph repeat their left neighbour too, and cost dearly raw), and
    // its rows are compressed both in the way that suits photographs and in
    // the one for screens, the smaller kept.
    static constexpr int kPhotographRowPercent = 50;
    // A row is busy when fewer than this share of its pixels repeat their left
    // neighbour, or when the stretch rule below filters it. Higher than the
    // share that keeps a row raw: smooth photographs have many rows between
    // the two, which are no screen's.
    static constexpr int kPhotographRepeatPercent = 75;
    // A row that passes the repeat rule is filtered after all when at least
    // kBusyStretchPercent of its pixels lie in stretches of at least
    // kBusyStretchPixels that each differ from their left neighbour: a piece
    // of a wallpaper or a photograph between windows costs more stored raw
    // than the flat rest of the row saves. Glyphs make shorter stretches.
    static constexpr int kBusyStretchPixels = 20;
    static constexpr int kBusyStretchPercent = 5;
    // Images of at least this many pixels use a second thread: a screen is
    // compressed in two bands joined into one stream, a photograph's two
    // halves are filtered and its two compressions run side by side.
    static constexpr qint64 kTwoBandPixels = 1000000;
    // An opaque image of at most this many colours is written with a
    // palette: one byte a pixel instead of three, rows unfiltered. Terminals,
    // documents and spreadsheets with grey antialiased text mostly are.
    static constexpr int kMaxPaletteColours = 256;
    // A screen's rows are all filtered after all when a sample of them
    // compresses at least this much smaller (in percent) that way than under
    // the rules above: grids repeat the row above more than their left
    // neighbour. Photographs are filtered anyway.
    static constexpr int kSampleMarginPercent = 3;

    // What `write` decides by itself, fixed for tuning and tests.
    struct Settings
    {
        int unfilteredRepeatPercent = kUnfilteredRepeatPercent; // 101: no row raw; 0 (and no stretch rule): every row raw
        int photographRowPercent = kPhotographRowPercent;       // 101: never a photograph
        int photographRepeatPercent = kPhotographRepeatPercent;
        int busyStretchPixels = kBusyStretchPixels;             // 0: no row filtered for its stretches
        int busyStretchPercent = kBusyStretchPercent;
        int level = 0;                                          // libdeflate's; 0: the usual
        int bands = 0;                                          // 1 or 2; 0: by the size
        bool palette = true;                                    // false: never a palette
        int sampleMarginPercent = kSampleMarginPercent;         // 0: the rules' rows, never a sample's verdict
    };

    // The file's bytes: a palette when every pixel is opaque and there are
    // few colours, RGB when every pixel is opaque, RGBA otherwise; the
    // image's resolution and texts as Qt writes them. Empty for a null image.
    static QByteArray write(const QImage &image);
    static QByteArray write(const QImage &image, const Settings &settings);

    // The buffers kept between two encodes (a full 4K screen needs about
    // 25 MB) go by themselves a while after the last encode; this lets them
    // go now.
    static void releaseBuffers();
};

#endif
