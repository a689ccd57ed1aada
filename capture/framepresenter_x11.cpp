// Frames through a segment of our own (MIT-SHM), put into the window with
// ShmPutImage. The segment is made and both sides map its pages while the
// overlay waits for its photograph; the server maps its side by writing a
// picture of the screen into it, which is painted over before anything shows.
#include "capture/framepresenter_p.h"

#include "capture/sharedsegment_x11.h"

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
        for (const QRect &r : inside) {
            xcb_shm_put_image(c, window, gc, uint16_t(image.width()), uint16_t(image.height()), int16_t(r.x()),
                              int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()), int16_t(r.x()),
                              int16_t(r.y()), 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment->seg, 0);
        }
        xcb_flush(c);
    }

private:
    std::shared_ptr<SharedSegment> segment;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    QImage image;
};

} // namespace

std::unique_ptr<FramePresenter> makeSharedMemoryPresenter()
{
    return std::make_unique<SharedMemoryPresenter>();
}
