// The compositor copies each output into a wl_shm buffer of ours: a memfd
// mapped here and there. The buffer's memory becomes the photograph's pixels
// (the image owns the mapping), so a photograph costs the compositor's copy
// and nothing more on this side. Buffers are made, and their pages faulted
// in, ahead of the photograph, during the overlay's wait.
#include "capture/screencopy_wayland.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <QDeadlineTimer>
#include <QHash>

#include <wayland-client.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <cerrno>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// What a frame takes: a wl_shm buffer of this format and shape.
struct Shape
{
    uint32_t format = WL_SHM_FORMAT_XRGB8888;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;

    // Widened before multiplying, so the product is not cut to 32 bits where size_t is wider. A
    // 1920 by 1080 screen at stride 7680 takes 8294400 bytes.
    size_t bytes() const { return size_t(stride) * height; }
    // Every field has to match before a prepared buffer is reused, because the screencopy protocol
    // rejects a buffer that differs from what the frame announced.
    bool operator==(const Shape &other) const
    {
        return format == other.format && width == other.width && height == other.height && stride == other.stride;
    }
};

// A wl_shm buffer and its memory, mapped in this process.
struct Buffer
{
    // There is no destructor and a copy shares the same memory, so each valid Buffer must end in
    // one destroy(), or in one release() whose caller unmaps the pixels.
    Shape shape;
    uchar *pixels = nullptr;
    wl_buffer *buffer = nullptr;

    bool isValid() const { return buffer != nullptr; }

    // Gives the memory up; the wl_buffer goes, the mapping stays with the caller.
    uchar *release()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        // Both members are nulled here, so a second release() gives null and destroys nothing
        // twice. The shape stays as it was.
        buffer = nullptr;
        return std::exchange(pixels, nullptr);
    }

    // Does nothing on an empty buffer, which lets error paths call it again on a frame already
    // cleaned up.
    void destroy()
    {
        const size_t bytes = shape.bytes();
        if (uchar *memory = release())
            ::munmap(memory, bytes);
    }
};

// What munmap() needs to know, kept on the heap for as long as a QImage uses the memory.
struct Mapping
{
    void *memory;
    size_t bytes;
};

// Cleanup function handed to QImage, which calls it when the last image sharing the pixels goes.
// It frees the memory and the Mapping itself.
void unmap(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->memory, mapping->bytes);
    delete mapping;
}

// One bound wl_output. Its listeners and any Frame hold its bare address, so it lives behind a
// unique_ptr and does not move when the vector of outputs grows.
struct Output
{
    // The registry's number for this output, the only key the compositor gives when it announces a
    // removal.
    uint32_t global = 0;
    wl_output *output = nullptr;
    uint32_t version = 0;
    zxdg_output_v1 *xdgOutput = nullptr;
    QString name;
    // The current mode, the shape of a first frame.
    int32_t modeWidth = 0;
    int32_t modeHeight = 0;
    // The shape the last frame took, once there was one.
    Shape lastShape;
    // Filled by prepare() and emptied by the copy() that uses it. Its memory leaves with the
    // photograph, so the next one needs a new buffer.
    Buffer prepared;

    Shape expectedShape() const
    {
        // A width of zero means that no frame has been copied yet.
        if (lastShape.width)
            return lastShape;
        Shape shape;
        // Clamped before the cast, since a negative size would turn into a huge unsigned one. A
        // mode of 2560 by 1440 gives stride 10240. With no mode known the shape stays empty, and
        // makeBuffer() refuses it.
        shape.width = uint32_t(qMax(0, modeWidth));
        shape.height = uint32_t(qMax(0, modeHeight));
        shape.stride = shape.width * 4;
        return shape;
    }
};

} // namespace

// The protocol side of the client. Events are dispatched only inside dispatchUntil(), on the
// calling thread, so the listeners change this state while one of the calls waits and need no
// lock.
struct ScreencopyClient::Private
{
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_shm *shm = nullptr;
    zwlr_screencopy_manager_v1 *manager = nullptr;
    uint32_t managerVersion = 0;
    zxdg_output_manager_v1 *xdgOutputs = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;
    // While frames point at outputs, a removed one is let go only afterwards.
    bool photographing = false;
    // Registry numbers of the globals that went away while photographing was set. photograph()
    // works through them once its frames are gone.
    std::vector<uint32_t> removedMeanwhile;

    // One capture in progress. The listener writes to it by address, so the protocol frame has to
    // be destroyed before this is.
    struct Frame
    {
        Private *client = nullptr;
        Output *output = nullptr;
        zwlr_screencopy_frame_v1 *frame = nullptr;
        Shape shape;
        bool offersShm = false;
        // Set as soon as copy() has run, even if it then failed, so that a frame is answered only
        // once.
        bool copying = false;
        // Either ready or failed ends the wait for this frame. The compositor sets them through
        // events, and copy() sets failed itself when it cannot go on.
        bool ready = false;
        bool failed = false;
        bool yInverted = false;
        Buffer buffer;
    };

    ~Private();
    bool dispatchUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline);
    bool sync(const QDeadlineTimer &deadline);
    bool learnOutputs(const QDeadlineTimer &deadline);
    void describe(Output &output);
    bool makeBuffer(Buffer &buffer, const Shape &shape) const;
    void copy(Frame &frame);
    void removeOutput(uint32_t name);
    bool lost() const { return !display || wl_display_get_error(display) != 0; }

    // libwayland keeps the pointer to a listener rather than a copy, so these tables must last as
    // long as the objects that use them.
    static const wl_registry_listener registryListener;
    static const wl_output_listener outputListener;
    static const zxdg_output_v1_listener xdgOutputListener;
    static const zwlr_screencopy_frame_v1_listener frameListener;
};

ScreencopyClient::Private::~Private()
{
    // Without a connection nothing was ever bound. Otherwise the objects go before the display
    // they belong to, and the flush sends their last requests before the disconnect.
    if (!display)
        return;
    for (const auto &output : outputs) {
        output->prepared.destroy();
        if (output->xdgOutput)
            zxdg_output_v1_destroy(output->xdgOutput);
        // The release request exists only from version 3 of wl_output. On an older one it would be
        // a protocol error, so only the local object is destroyed.
        if (output->version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output->output);
        else
            wl_output_destroy(output->output);
    }
    if (manager)
        zwlr_screencopy_manager_v1_destroy(manager);
    if (xdgOutputs)
        zxdg_output_manager_v1_destroy(xdgOutputs);
    if (shm)
        wl_shm_destroy(shm);
    if (registry)
        wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_display_disconnect(display);
}

// Reads and dispatches the compositor's events until `done` holds; false when
// the time runs out first or the connection breaks.
bool ScreencopyClient::Private::dispatchUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline)
{
    while (!done()) {
        if (wl_display_dispatch_pending(display) < 0)
            return false;
        if (done())
            break;
        // A non-zero result means that events are still queued, and they must be dispatched before
        // this thread may announce a read. From here on, each successful prepare_read needs one
        // read_events or cancel_read.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        }
        // EAGAIN only says that the socket is full for now. The rest stays queued for a later
        // flush, while any other error ends the connection.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd socket{wl_display_get_fd(display), POLLIN, 0};
        // Only the time left is waited for: 1200 ms into a limit of 5000, poll() gets 3800. The
        // cap also keeps the value within an int.
        const int ready = ::poll(&socket, 1, int(qMin<qint64>(deadline.remainingTime(), 60000)));
        if (ready <= 0) {
            wl_display_cancel_read(display);
            // A signal is no answer. The loop starts again with what is left of the same deadline,
            // so interruptions do not lengthen the wait.
            if (ready < 0 && errno == EINTR)
                continue;
            return false;
        }
        if (wl_display_read_events(display) < 0)
            return false;
    }
    // The condition may hold although the connection broke meanwhile, so the display's error has
    // the last word.
    return !lost();
}

// A round trip: the compositor answers requests in order, so once the callback fires, the events
// caused by earlier requests have been dispatched.
bool ScreencopyClient::Private::sync(const QDeadlineTimer &deadline)
{
    bool done = false;
    wl_callback *callback = wl_display_sync(display);
    static const wl_callback_listener listener = {
        [](void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    const bool synced = dispatchUntil([&done] { return done; }, deadline);
    // Needed after a timeout too: a late answer would otherwise write to `done`, which is gone
    // from the stack by then.
    wl_callback_destroy(callback);
    return synced;
}

// Brings the outputs up to date: new ones bound, and every one named (by its
// wl_output name where it has one, its xdg_output name otherwise).
bool ScreencopyClient::Private::learnOutputs(const QDeadlineTimer &deadline)
{
    // Runs the registry listener, which binds what is new. Those binds go out after this round
    // trip's request, so the events of an output first bound in connect() can arrive as late as
    // the next call's round trip.
    if (!sync(deadline))
        return false;
    bool asked = false;
    for (const auto &output : outputs) {
        // Asked for here and not in the registry listener, because the xdg-output manager may be
        // announced after the outputs it describes.
        if (!output->xdgOutput && xdgOutputs && output->version < WL_OUTPUT_NAME_SINCE_VERSION) {
            output->xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs, output->output);
            zxdg_output_v1_add_listener(output->xdgOutput, &xdgOutputListener, output.get());
            asked = true;
        }
    }
    return !asked || sync(deadline);
}

bool ScreencopyClient::Private::makeBuffer(Buffer &buffer, const Shape &shape) const
{
    // The old memory goes first, so on every failure below the buffer is left empty and isValid()
    // is false.
    buffer.destroy();
    if (!shape.width || !shape.height || shape.stride < shape.width * 4 || !shm)
        return false;
    const size_t bytes = shape.bytes();
    const int fd = ::memfd_create("kestrelpix-screen", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    // Starts as a failure, so a failed ftruncate() and a failed mmap() share one way out. A new
    // memfd is empty and must be given its size before it is mapped.
    void *memory = MAP_FAILED;
    if (::ftruncate(fd, off_t(bytes)) == 0)
        memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, int32_t(bytes));
    buffer.buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(shape.width), int32_t(shape.height),
                                              int32_t(shape.stride), shape.format);
    // The buffer keeps the pool's memory; the request took its own copy of the descriptor.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    buffer.shape = shape;
    buffer.pixels = static_cast<uchar *>(memory);
    // Faulted in now rather than while the compositor copies: a fresh
    // full-screen buffer is some two thousand pages.
    const long page = ::sysconf(_SC_PAGESIZE);
    // One write per page is enough to fault it in. With 4096-byte pages, 8294400 bytes take 2025
    // writes.
    for (size_t at = 0; at < bytes; at += size_t(page))
        buffer.pixels[at] = 0;
    return true;
}

// Answers a frame's buffer announcement with a buffer to fill. It runs inside an event handler, so
// it reports failure through the frame, which ends photograph()'s wait for it.
void ScreencopyClient::Private::copy(Frame &frame)
{
    if (frame.copying || frame.failed)
        return;
    frame.copying = true;
    // Checked before any memory is spent: pixels in a format QImage cannot describe would be of no
    // use. offersShm is still false if the compositor announced no wl_shm buffer at all.
    if (!frame.offersShm || ScreencopyClient::imageFormatOf(frame.shape.format) == QImage::Format_Invalid) {
        frame.failed = true;
        return;
    }
    Buffer &prepared = frame.output->prepared;
    // The swap hands the prepared buffer to the frame and leaves an empty one behind. On a
    // mismatch a new buffer is made here, and the prepared one waits for prepare() to replace it.
    if (prepared.isValid() && prepared.shape == frame.shape)
        std::swap(frame.buffer, prepared);
    else if (!makeBuffer(frame.buffer, frame.shape)) {
        frame.failed = true;
        return;
    }
    // If the mode said 1920 by 1080 but the frame came as 1080 by 1920, the next prepare() goes by
    // the frame.
    frame.output->lastShape = frame.shape;
    zwlr_screencopy_frame_v1_copy(frame.frame, frame.buffer.buffer);
}

const wl_registry_listener ScreencopyClient::Private::registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *d = static_cast<Private *>(data);
        const QByteArray kind(interface);
        // Only the first global of each singleton kind is bound. Outputs are bound each time one
        // is announced.
        if (kind == wl_shm_interface.name && !d->shm) {
            d->shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (kind == zwlr_screencopy_manager_v1_interface.name && !d->manager) {
            // Binding above the announced version is a protocol error, and above 3 this code has
            // no handlers. The result also decides which event triggers copy().
            d->managerVersion = std::min<uint32_t>(version, 3);
            d->manager = static_cast<zwlr_screencopy_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, d->managerVersion));
        } else if (kind == zxdg_output_manager_v1_interface.name && !d->xdgOutputs) {
            d->xdgOutputs = static_cast<zxdg_output_manager_v1 *>(
                wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
        } else if (kind == wl_output_interface.name) {
            auto output = std::make_unique<Output>();
            output->global = name;
            output->version = std::min<uint32_t>(version, 4);
            output->output = static_cast<wl_output *>(
                wl_registry_bind(registry, name, &wl_output_interface, output->version));
            wl_output_add_listener(output->output, &outputListener, output.get());
            d->outputs.push_back(std::move(output));
        }
    },
    [](void *data, wl_registry *, uint32_t name) {
        auto *d = static_cast<Private *>(data);
        // A Frame may still point at this output, so the removal waits until photograph() has
        // destroyed its frames.
        if (d->photographing) {
            d->removedMeanwhile.push_back(name);
            return;
        }
        d->removeOutput(name);
    }};

void ScreencopyClient::Private::removeOutput(uint32_t name)
{
    const auto gone = std::find_if(outputs.begin(), outputs.end(),
                                   [name](const auto &output) { return output->global == name; });
    // The registry reports the removal of any global by number, so a number that belongs to no
    // output is normal here.
    if (gone == outputs.end())
        return;
    Output &output = **gone;
    output.prepared.destroy();
    if (output.xdgOutput)
        zxdg_output_v1_destroy(output.xdgOutput);
    if (output.version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output.output);
    else
        wl_output_destroy(output.output);
    // Last, because `output` refers into the element erased here.
    outputs.erase(gone);
}

// The empty handlers have to stay: libwayland aborts the program when an event meets a null entry
// in its listener.
const wl_output_listener ScreencopyClient::Private::outputListener = {
    // geometry
    [](void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *, int32_t) {},
    // mode
    [](void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t) {
        // A compositor may list modes the output could switch to. Only the current one tells the
        // size of a frame.
        if (!(flags & WL_OUTPUT_MODE_CURRENT))
            return;
        auto *output = static_cast<Output *>(data);
        output->modeWidth = width;
        output->modeHeight = height;
    },
    // done
    [](void *, wl_output *) {},
    // scale
    [](void *, wl_output *, int32_t) {},
    // name
    [](void *data, wl_output *, const char *name) { static_cast<Output *>(data)->name = QString::fromUtf8(name); },
    // description
    [](void *, wl_output *, const char *) {}};

const zxdg_output_v1_listener ScreencopyClient::Private::xdgOutputListener = {
    // logical_position
    [](void *, zxdg_output_v1 *, int32_t, int32_t) {},
    // logical_size
    [](void *, zxdg_output_v1 *, int32_t, int32_t) {},
    // done
    [](void *, zxdg_output_v1 *) {},
    // name
    [](void *data, zxdg_output_v1 *, const char *name) {
        auto *output = static_cast<Output *>(data);
        // The name from wl_output wins, and this one only fills a gap.
        if (output->name.isEmpty())
            output->name = QString::fromUtf8(name);
    },
    // description
    [](void *, zxdg_output_v1 *, const char *) {}};

const zwlr_screencopy_frame_v1_listener ScreencopyClient::Private::frameListener = {
    // buffer: the one wl_shm buffer the frame takes. Before version 3 the
    // last word on buffers, to be answered with the copy at once.
    [](void *data, zwlr_screencopy_frame_v1 *, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
        auto *frame = static_cast<Frame *>(data);
        frame->shape = Shape{format, width, height, stride};
        frame->offersShm = true;
        // Versions 1 and 2 send no buffer_done, so waiting for it would never lead to a copy.
        if (frame->client->managerVersion < 3)
            frame->client->copy(*frame);
    },
    // flags
    [](void *data, zwlr_screencopy_frame_v1 *, uint32_t flags) {
        static_cast<Frame *>(data)->yInverted = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    },
    // ready
    [](void *data, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) { static_cast<Frame *>(data)->ready = true; },
    // failed
    [](void *data, zwlr_screencopy_frame_v1 *) { static_cast<Frame *>(data)->failed = true; },
    // damage
    [](void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t, uint32_t) {},
    // linux_dmabuf: not taken, the pixels are wanted in this process's memory
    [](void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) {},
    // buffer_done
    [](void *data, zwlr_screencopy_frame_v1 *) {
        // From version 3 on, the copy waits for this event, as the compositor may list further
        // buffer types after the wl_shm one.
        auto *frame = static_cast<Frame *>(data);
        frame->client->copy(*frame);
    }};

ScreencopyClient::ScreencopyClient()
    : d(new Private)
{
}

// Defined here because the header only declares Private, and unique_ptr needs the complete type to
// delete it.
ScreencopyClient::~ScreencopyClient() = default;

bool ScreencopyClient::connect(QString *reason)
{
    d->display = wl_display_connect(nullptr);
    if (!d->display) {
        *reason = QStringLiteral("no Wayland compositor to connect to");
        return false;
    }
    d->registry = wl_display_get_registry(d->display);
    // Added before learnOutputs(), whose first round trip delivers the globals. The checks for
    // manager and shm below rely on that.
    wl_registry_add_listener(d->registry, &Private::registryListener, d.get());
    if (!d->learnOutputs(QDeadlineTimer(5000))) {
        *reason = QStringLiteral("the compositor did not answer");
        return false;
    }
    if (!d->manager || !d->shm) {
        *reason = QStringLiteral("the compositor offers no zwlr_screencopy_manager_v1");
        return false;
    }
    return true;
}

// Best effort: a failure here goes unreported, since copy() makes a buffer itself when none fits.
void ScreencopyClient::prepare()
{
    if (d->lost() || !d->learnOutputs(QDeadlineTimer(2000)))
        return;
    for (const auto &output : d->outputs) {
        const Shape shape = output->expectedShape();
        // A buffer that still fits is kept, so repeated calls without a photograph between them
        // cost no new memory.
        if (!(output->prepared.isValid() && output->prepared.shape == shape))
            d->makeBuffer(output->prepared, shape);
    }
    // Sends the new pools and buffers now, so the compositor already knows them when the
    // photograph is asked for.
    wl_display_flush(d->display);
}

ScreencopyClient::Shot ScreencopyClient::photograph(const QStringList &names, int timeoutMs)
{
    Shot shot;
    // One limit for the whole call. If learning the outputs takes 50 ms of 1000, the copies have
    // 950 left.
    const QDeadlineTimer deadline(timeoutMs);
    if (d->lost() || !d->learnOutputs(deadline)) {
        shot.error = QStringLiteral("the connection to the compositor is lost");
        shot.connectionLost = true;
        return shot;
    }
    std::vector<std::unique_ptr<Private::Frame>> frames;
    for (const QString &name : names) {
        const auto found = std::find_if(d->outputs.begin(), d->outputs.end(),
                                        [&name](const auto &output) { return output->name == name; });
        // An unknown name fails the whole call before anything is asked of the compositor, so
        // there is nothing to undo yet.
        if (found == d->outputs.end()) {
            shot.error = QStringLiteral("the compositor has no output %1").arg(name);
            return shot;
        }
        auto frame = std::make_unique<Private::Frame>();
        frame->client = d.get();
        frame->output = found->get();
        frames.push_back(std::move(frame));
    }
    // Every output at once: the compositor copies each on its next frame.
    d->photographing = true;
    for (const auto &frame : frames) {
        // The 0 leaves the mouse pointer out of the picture.
        frame->frame = zwlr_screencopy_manager_v1_capture_output(d->manager, 0, frame->output->output);
        zwlr_screencopy_frame_v1_add_listener(frame->frame, &Private::frameListener, frame.get());
    }
    const bool answered = d->dispatchUntil([&frames] {
        // A failed frame does not cut the wait short, as the others are still heard out. With no
        // names given this holds at once, and the result has neither images nor an error.
        return std::all_of(frames.begin(), frames.end(), [](const auto &frame) { return frame->ready || frame->failed; });
    }, deadline);
    for (const auto &frame : frames) {
        // After a timeout even the frames that were ready are dropped. Only the first error is
        // kept.
        if (!answered || frame->failed) {
            if (shot.error.isEmpty())
                shot.error = !answered ? QStringLiteral("the compositor did not copy the outputs in time")
                                       : QStringLiteral("the compositor could not copy the output %1").arg(frame->output->name);
            frame->buffer.destroy();
        }
        // Ends the events for this frame before the Frame they point at goes out of scope.
        zwlr_screencopy_frame_v1_destroy(frame->frame);
    }
    d->photographing = false;
    // From here on frame->output may dangle, so the code below reads only the frames' own buffers
    // and flags.
    for (uint32_t name : std::exchange(d->removedMeanwhile, {}))
        d->removeOutput(name);
    shot.connectionLost = d->lost();
    // All or nothing: a caller matches images to names by position, so one missing image would
    // shift the rest.
    if (!shot.error.isEmpty()) {
        for (const auto &frame : frames)
            frame->buffer.destroy();
        if (!shot.connectionLost)
            wl_display_flush(d->display);
        return shot;
    }
    for (const auto &frame : frames) {
        const Shape shape = frame->buffer.shape;
        // Ownership passes from the buffer to the Mapping, and through unmap() to the image.
        auto *mapping = new Mapping{frame->buffer.release(), shape.bytes()};
        QImage image(static_cast<uchar *>(mapping->memory), int(shape.width), int(shape.height), int(shape.stride),
                     imageFormatOf(shape.format), unmap, mapping);
        // A converted or flipped picture is a new image with memory of its own. Assigning it drops
        // the last hold on the shared mapping, which is then unmapped.
        if (image.format() != QImage::Format_RGB32)
            image = image.convertToFormat(QImage::Format_RGB32);
        // The compositor delivered the bottom row first, so the rows are reversed and the columns
        // left alone.
        if (frame->yInverted)
            image = image.mirrored(false, true);
        shot.images.append(std::move(image));
    }
    wl_display_flush(d->display);
    return shot;
}

QImage::Format ScreencopyClient::imageFormatOf(uint32_t shmFormat)
{
    // wl_shm formats name the bytes of a little-endian word, from the top:
    // XRGB8888 is the word 0xXXRRGGBB, which is QImage's RGB32. An output's
    // alpha carries nothing: every picture of a screen is opaque.
    switch (shmFormat) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
        return QImage::Format_RGB32;
    // The word is 0xXXBBGGRR, so its bytes lie in memory as R, G, B, X, the order of RGBX8888.
    // Pure red is stored as FF 00 00 and an unused byte.
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
        return QImage::Format_RGBX8888;
    default:
        // copy() takes this as the sign to fail the frame instead of asking for pixels.
        return QImage::Format_Invalid;
    }
}
