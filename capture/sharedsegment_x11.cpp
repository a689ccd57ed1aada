/*
 * Sets up memory that this process and the X server both have mapped, and checks whether the
 * server's pixels fit it. make() attaches both sides but only notes the sequence number of the
 * server's attach request, and letServerMap() does the same for its picture. waitServerMapped()
 * collects both answers, and an error in either leaves the segment marked unusable from then on.
 * The destructor waits for the worker thread and the server before it gives the memory up.
 */
#include "capture/sharedsegment_x11.h"

#include "capture/memorypages.h"

#include <QCoreApplication>
#include <QX11Info>
#include <QtConcurrent>

#include <sys/ipc.h>
#include <sys/shm.h>

xcb_connection_t *applicationConnection()
{
    return QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
}

namespace {

// A visual does not carry its depth; the list it was found in does, hence the second result. It
// stays unwritten when the id is unknown.
const xcb_visualtype_t *visualOf(const xcb_setup_t *setup, xcb_visualid_t id, uint8_t *depthOut)
{
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == id) {
                    *depthOut = d.data->depth;
                    return v.data;
                }
            }
        }
    }
    return nullptr;
}

} // namespace

bool showsRgb32(xcb_connection_t *c, xcb_visualid_t visualId)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    uint8_t depth = 0;
    const xcb_visualtype_t *visual = visualOf(setup, visualId, &depth);
    if (!visual || depth != 24 || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR
        || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return false;
    // QImage reads each pixel as a 32-bit word in this machine's byte order, so matching masks are
    // not enough: the server must store the bytes the same way round.
    if (setup->image_byte_order != (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                     : XCB_IMAGE_ORDER_MSB_FIRST))
        return false;
    // Depth counts only the colour bits. A server may pack depth 24 into 3 bytes a pixel, so the
    // storage format has to be looked up separately.
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == 24)
            return f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    }
    return false;
}

bool SharedSegment::serverShares()
{
    // Worked out once and kept for the life of the process, a false included, so the first call
    // must come after the application has its connection.
    static const bool shares = [] {
        xcb_connection_t *c = applicationConnection();
        if (!c)
            return false;
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_shm_id);
        if (!extension || !extension->present)
            return false;
        xcb_shm_query_version_reply_t *version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
        free(version);
        return version != nullptr;
    }();
    return shares;
}

std::shared_ptr<SharedSegment> SharedSegment::make(std::size_t size)
{
    xcb_connection_t *c = applicationConnection();
    if (!c || !serverShares())
        return nullptr;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return nullptr;
    void *address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        // Nothing is attached yet, so this frees the segment at once; left alone, it would outlive
        // the process.
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // Not waited for here: an answer now would wait behind whatever the
    // server is busy with. The first picture's answer tells.
    const xcb_void_cookie_t attached = xcb_shm_attach_checked(c, seg, id, false);
    xcb_flush(c);
    // Linux lets the server attach a segment already marked for removal.
    shmctl(id, IPC_RMID, nullptr);
    auto *segment = new SharedSegment(c, seg, static_cast<uchar *>(address), size);
    segment->attached = attached.sequence;
    return std::shared_ptr<SharedSegment>(segment);
}

SharedSegment::SharedSegment(xcb_connection_t *c, xcb_shm_seg_t seg, uchar *data, std::size_t size)
    : connection(c)
    , seg(seg)
    , data(data)
    , size(size)
{
}

SharedSegment::~SharedSegment()
{
    // The worker still touches these pages; detaching under it would crash it.
    waitMapped();
    // After the application's connection has gone, the server has dropped
    // its side already.
    if (applicationConnection() == connection) {
        waitServerMapped();
        xcb_shm_detach(connection, seg);
        xcb_flush(connection);
    }
    // Unmapping the touched pages of a full-screen segment takes
    // milliseconds, which the event loop should not wait for.
    if (QCoreApplication::instance())
        QtConcurrent::run([address = data] { shmdt(address); });
    else
        shmdt(data);
}

void SharedSegment::mapAhead()
{
    mapped = QtConcurrent::run([address = data, bytes = size] { mapPages(address, bytes); });
}

void SharedSegment::waitMapped()
{
    // Returns at once if mapAhead() was never called, as a default-constructed future counts as
    // finished.
    mapped.waitForFinished();
}

void SharedSegment::letServerMap(xcb_window_t root, int x, int y, int width, int height)
{
    // One picture at a time: until waitServerMapped() has collected the last one, further calls do
    // nothing.
    if (serverMapping)
        return;
    // Written from offset 0, so the segment must hold the whole picture: 1920 x 1080 at 4 bytes a
    // pixel takes 8294400 bytes.
    serverMapping = xcb_shm_get_image(connection, root, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0)
                        .sequence;
    xcb_flush(connection);
}

bool SharedSegment::waitServerMapped()
{
    if (serverMapping) {
        xcb_generic_error_t *error = nullptr;
        // The pixels go into the segment and the reply holds only a header, so it is freed unread;
        // on an error it is null, which free() accepts.
        free(xcb_shm_get_image_reply(connection, {serverMapping}, &error));
        serverMapping = 0;
        if (error) {
            free(error);
            usable = false;
        }
    }
    if (attached) {
        // Answered by now if anything after it was: no round trip.
        xcb_generic_error_t *error = xcb_request_check(connection, {attached});
        // Zero means nothing is outstanding, so later calls skip the wait and return the stored
        // result.
        attached = 0;
        if (error) {
            // A server on another machine cannot reach this memory.
            free(error);
            usable = false;
        }
    }
    return usable;
}
