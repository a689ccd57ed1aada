// Frames through a segment of our own (MIT-SHM), put into the window with
// ShmPutImage. The segment is made and both sides map its pages while the
// overlay waits for its photograph; the server maps its side by writing a
// picture of the screen into it, which is painted over before anything shows.
#include "capture/framepresenter_p.h"

#include "capture/sharedsegment_x11.h"

#include <QDebug>
#include <QWidget>
#include <QX11Info>

namespace {

class SharedMemoryPresenter : public FramePresenter
{
public:
    ~SharedMemoryPresenter() override
    {
        if (gc && applicationConnection() == segment->connection) {
            xcb_free_gc(segment->connection, gc);
            xcb_flush(segment->connection);
        }
    }

    bool prepare(QWidget *widget, const QSize &size) override
    {
        xcb_connection_t *c = applicationConnection();
        if (!c || size.isEmpty())
            return false;
        window = xcb_window_t(widget->winId());
        // The frame's pixels go to the window as they are: its visual must
        // read them as the image holds them.
        xcb_get_window_attributes_reply_t *attributes
            = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool matches = attributes && showsRgb32(c, attributes->visual);
        free(attributes);
        if (!matches)
            return false;
        segment = SharedSegment::make(std::size_t(size.width()) * std::size_t(size.height()) * 4);
        if (!segment)
            return false;
        segment->mapAhead();
        segment->letServerMap(QX11Info::appRootWindow(QX11Info::appScreen()), 0, 0, size.width(), size.height());
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        xcb_flush(c);
        image = QImage(segment->data, size.width(), size.height(), size.width() * 4, QImage::Format_RGB32);
        image.setDevicePixelRatio(widget->devicePixelRatioF());
        // Texts are laid out for the resolution of what they are painted on:
        // the window's, not an image's default.
        image.setDotsPerMeterX(qRound(widget->logicalDpiX() / 0.0254));
        image.setDotsPerMeterY(qRound(widget->logicalDpiY() / 0.0254));
        return true;
    }

    bool ready() override
    {
        const bool held = segment->waitServerMapped();
        segment->waitMapped();
        return held;
    }

    QImage &frame() override { return image; }

    void present(const QRegion &area) override
    {
        xcb_connection_t *c = segment->connection;
        const QRegion inside = area & QRect(QPoint(), image.size());
        if (inside.isEmpty())
            return;
        // The first frame is the one the user waits for: until the server has
        // put it on the screen, nothing more of ours (the repaints that
        // mapping the window asks for, the work after the first frame) gets
        // in the way of it and of the other clients that show it.
        const bool first = !shown;
        shown = true;
        const int count = inside.rectCount();
        int index = 0;
        for (const QRect &r : inside) {
            const bool awaited = first && ++index == count;
            const auto put = awaited ? xcb_shm_put_image_checked : xcb_shm_put_image;
            const xcb_void_cookie_t cookie
                = put(c, window, gc, uint16_t(image.width()), uint16_t(image.height()), int16_t(r.x()),
                      int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()), int16_t(r.x()), int16_t(r.y()),
                      24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment->seg, 0);
            if (!awaited)
                continue;
            if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
                qDebug() << "the overlay's first frame could not be put, error" << error->error_code;
                free(error);
            }
        }
        xcb_flush(c);
    }

private:
    std::shared_ptr<SharedSegment> segment;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    QImage image;
    bool shown = false;
};

} // namespace

std::unique_ptr<FramePresenter> makeSharedMemoryPresenter()
{
    return std::make_unique<SharedMemoryPresenter>();
}
