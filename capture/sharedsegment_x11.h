#ifndef KESTRELPIX_CAPTURE_SHAREDSEGMENT_X11_H
#define KESTRELPIX_CAPTURE_SHAREDSEGMENT_X11_H

#include <QFuture>

#include <xcb/xcb.h>
#include <xcb/shm.h>

#include <cstddef>
#include <memory>

// One System V segment attached here and in the X server (MIT-SHM). It is
// marked for removal as soon as the server holds it, so the kernel frees it
// when both let go, even if this process dies.
//
// Both sides map a new segment page by page as they first touch it, and on
// some virtual machines that first touch is the dearest part of a full-screen
// transfer. So a segment is made ahead, in idle time: mapAhead() maps this
// side on a worker thread, and letServerMap() has the server write the whole
// of it once, unawaited.
class SharedSegment
{
public:
    // Whether the X server of the application's connection offers shared
    // memory to this process.
    static bool serverShares();
    // Null where the server cannot attach it (another machine, no extension).
    static std::shared_ptr<SharedSegment> make(std::size_t size);
    ~SharedSegment();

    void mapAhead();
    // Before anything here writes to the pixels: a touch writes back what it read.
    void waitMapped();

    // Asks the server for a picture of the given part of `root` into the
    // segment, without waiting; waitServerMapped() waits for it.
    void letServerMap(xcb_window_t root, int x, int y, int width, int height);
    // Whether the server holds the segment: false where it could not attach
    // it or write to it, and the segment is of no use then.
    bool waitServerMapped();

    xcb_connection_t *const connection;
    const xcb_shm_seg_t seg;
    uchar *const data;
    const std::size_t size;

private:
    SharedSegment(xcb_connection_t *c, xcb_shm_seg_t seg, uchar *data, std::size_t size);

    QFuture<void> mapped;
    unsigned int attached = 0;      // sequence numbers of unawaited requests
    unsigned int serverMapping = 0;
    bool usable = true;
};

// Whether pixels of this visual, as the server writes and reads them, are
// what QImage::Format_RGB32 holds (apart from the unused top byte).
bool showsRgb32(xcb_connection_t *c, xcb_visualid_t visual);

// The application's connection to the X server, or null on other platforms.
xcb_connection_t *applicationConnection();

#endif
