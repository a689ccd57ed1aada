#include "capture/screenphotographer_p.h"

#include "capture/memorypages.h"

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QtConcurrent>
#include <QX11Info>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>


namespace {

xcb_connection_t *connection()
{
    return QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
}

// The screen in the pixels the X server counts: the toolkit keeps a screen's
// origin as the server gives it and divides only its size by the scale factor.
QRect nativeGeometry(const QScreen *screen)
{
    const QRect logical = screen->geometry();
    const qreal factor = screen->devicePixelRatio();
    if (factor == 1.0)
        return logical;
    return QRect(logical.topLeft(), QSize(qRound(logical.width() * factor), qRound(logical.height() * factor)));
}

xcb_window_t rootOf(const QScreen *)
{
    // Every screen of the toolkit is a part of the one X screen it runs on.
    return QX11Info::appRootWindow(QX11Info::appScreen());
}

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

// Whether pixels of this visual, as the server writes them, are what
// QImage::Format_RGB32 reads (apart from the unused top byte).
bool isRgb32(const xcb_setup_t *setup, xcb_visualid_t visualId)
{
    uint8_t depth = 0;
    const xcb_visualtype_t *visual = visualOf(setup, visualId, &depth);
    if (!visual || depth != 24 || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR
        || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return false;
    if (setup->image_byte_order != (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                     : XCB_IMAGE_ORDER_MSB_FIRST))
        return false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == 24)
            return f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    }
    return false;
}

} // namespace

// One System V segment attached here and in the X server. It is marked for
// removal as soon as the server holds it, so the kernel frees it when both
// let go, even if this process dies.
class SharedMemoryPhotographer::Segment
{
public:
    static std::shared_ptr<Segment> make(xcb_connection_t *c, size_t size)
    {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return nullptr;
        void *address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void *>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        xcb_generic_error_t *error = xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, false));
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            // A server on another machine cannot reach this memory.
            free(error);
            shmdt(address);
            return nullptr;
        }
        return std::shared_ptr<Segment>(new Segment(c, seg, static_cast<uchar *>(address), size));
    }

    // Faults the pages in on this side, on a worker thread: the overlay's
    // own buffers are being made on the GUI thread meanwhile.
    void mapAhead()
    {
        mapped = QtConcurrent::run([address = data, bytes = size] { mapPages(address, bytes); });
    }

    // Before anything else writes to the pixels.
    void waitMapped() { mapped.waitForFinished(); }

    ~Segment()
    {
        waitMapped();
        // After the application's connection has gone, the server has
        // dropped its side already.
        if (connection() == c) {
            xcb_shm_detach(c, seg);
            xcb_flush(c);
        }
        shmdt(data);
    }

    xcb_connection_t *const c;
    const xcb_shm_seg_t seg;
    uchar *const data;
    const size_t size;

private:
    QFuture<void> mapped;

    Segment(xcb_connection_t *c, xcb_shm_seg_t seg, uchar *data, size_t size)
        : c(c), seg(seg), data(data), size(size)
    {
    }
};

namespace {

// The photograph keeps its segment alive: the pixmap shows the segment's own
// pages, without a copy, and the segment goes with the last copy of the pixmap.
// That copy may be an encoder's on a worker thread; the segment is let go on
// the GUI thread all the same, since that tells the X server on the
// toolkit's connection.
void releaseSegment(void *info)
{
    auto *segment = static_cast<std::shared_ptr<SharedMemoryPhotographer::Segment> *>(info);
    QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(application, [segment] { delete segment; }, Qt::QueuedConnection);
        return;
    }
    delete segment;
}

} // namespace

SharedMemoryPhotographer::SharedMemoryPhotographer(QObject *parent)
    : ScreenPhotographer(parent)
    , fallback(new ToolkitPhotographer(this))
{
    connect(fallback, &ScreenPhotographer::photographed, this, &ScreenPhotographer::photographed);
    connect(fallback, &ScreenPhotographer::failed, this, &ScreenPhotographer::failed);
}

SharedMemoryPhotographer::~SharedMemoryPhotographer()
{
    if (warmUp && connection())
        xcb_discard_reply(connection(), warmUp);
}

bool SharedMemoryPhotographer::serverShares()
{
    static const bool shares = [] {
        xcb_connection_t *c = connection();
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

void SharedMemoryPhotographer::prepare(QScreen *screen)
{
    if (!screen || !serverShares())
        return;
    const QRect area = nativeGeometry(screen);
    const size_t size = size_t(area.width()) * size_t(area.height()) * 4;
    if (segment && segment->size == size)
        return;
    segment = Segment::make(connection(), size);
    if (!segment)
        return;
    segment->mapAhead();
    // The server maps the segment on its side page by page as it first writes
    // to it. A photograph taken now, and not waited for, lets it do that while
    // the overlay waits anyway; the real one then only copies.
    xcb_connection_t *c = connection();
    warmUp = xcb_shm_get_image(c, rootOf(screen), area.x(), area.y(), area.width(), area.height(), ~0u,
                               XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, 0).sequence;
    xcb_flush(c);
}

void SharedMemoryPhotographer::photograph(QScreen *screen)
{
    prepare(screen);
    xcb_connection_t *c = connection();
    if (!segment) {
        fallback->photograph(screen);
        return;
    }
    const QRect area = nativeGeometry(screen);
    if (warmUp) {
        xcb_discard_reply(c, warmUp);
        warmUp = 0;
    }
    // Touching a page writes back what it read: done before the server
    // writes the photograph, never while it does.
    segment->waitMapped();
    xcb_generic_error_t *error = nullptr;
    xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, rootOf(screen), area.x(), area.y(), area.width(), area.height(), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, 0),
        &error);
    const bool usable = reply && reply->depth == 24 && reply->size == segment->size
                        && isRgb32(xcb_get_setup(c), reply->visual);
    free(reply);
    if (error || !usable) {
        qDebug() << "shared memory photograph not usable, error" << (error ? error->error_code : 0);
        free(error);
        segment.reset();
        fallback->photograph(screen);
        return;
    }

    // The server leaves the fourth byte of each pixel undefined; the format
    // wants it opaque, as the toolkit's own grab makes it.
    auto *pixels = reinterpret_cast<quint32 *>(segment->data);
    for (size_t i = 0, n = segment->size / 4; i < n; ++i)
        pixels[i] |= 0xff000000u;

    QImage image(segment->data, area.width(), area.height(), area.width() * 4, QImage::Format_RGB32, releaseSegment,
                 new std::shared_ptr<Segment>(segment));
    // This photographer serves one capture: the segment now belongs to the photograph.
    segment.reset();
    QPixmap shot = QPixmap::fromImage(std::move(image));
    shot.setDevicePixelRatio(screen->devicePixelRatio());
    emit photographed(shot);
}
