#include "capture/screenphotographer_p.h"

#include "capture/sharedsegment_x11.h"

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QX11Info>

namespace {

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

// The photograph keeps its segment alive: the pixmap shows the segment's own
// pages, without a copy, and the segment goes with the last copy of the pixmap.
// That copy may be an encoder's on a worker thread; the segment is let go on
// the GUI thread all the same, since that tells the X server on the
// toolkit's connection.
void releaseSegment(void *info)
{
    auto *segment = static_cast<std::shared_ptr<SharedSegment> *>(info);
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

SharedMemoryPhotographer::~SharedMemoryPhotographer() = default;

bool SharedMemoryPhotographer::serverShares()
{
    return SharedSegment::serverShares();
}

void SharedMemoryPhotographer::prepare(QScreen *screen)
{
    if (!screen || !serverShares())
        return;
    const QRect area = nativeGeometry(screen);
    const size_t size = size_t(area.width()) * size_t(area.height()) * 4;
    if (segment && segment->size == size)
        return;
    segment = SharedSegment::make(size);
    if (!segment)
        return;
    // Both sides map their pages while the overlay waits anyway; the real
    // photograph then only copies.
    segment->mapAhead();
    segment->letServerMap(rootOf(screen), area.x(), area.y(), area.width(), area.height());
}

void SharedMemoryPhotographer::photograph(QScreen *screen)
{
    prepare(screen);
    if (!segment) {
        fallback->photograph(screen);
        return;
    }
    const QRect area = nativeGeometry(screen);
    xcb_connection_t *c = segment->connection;
    // Neither side's mapping may overlap the server's writing of the photograph.
    const bool held = segment->waitServerMapped();
    segment->waitMapped();
    if (!held) {
        segment.reset();
        fallback->photograph(screen);
        return;
    }
    xcb_generic_error_t *error = nullptr;
    xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, rootOf(screen), area.x(), area.y(), area.width(), area.height(), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, 0),
        &error);
    const bool usable = reply && reply->depth == 24 && reply->size == segment->size
                        && showsRgb32(c, reply->visual);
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
                 new std::shared_ptr<SharedSegment>(segment));
    // This photographer serves one capture: the segment now belongs to the photograph.
    segment.reset();
    QPixmap shot = QPixmap::fromImage(std::move(image));
    shot.setDevicePixelRatio(screen->devicePixelRatio());
    emit photographed(shot);
}
