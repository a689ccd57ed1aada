#ifndef KESTRELPIX_CAPTURE_SCREENCOPY_WAYLAND_H
#define KESTRELPIX_CAPTURE_SCREENCOPY_WAYLAND_H

// A Wayland connection of this program's own to a wlroots compositor, which
// copies its outputs into memory shared with this process
// (zwlr_screencopy_manager_v1). Not thread-safe: one thread makes every call,
// and every call may block that thread for a while (up to its timeout), so that
// thread is not the GUI thread.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <memory>

class ScreencopyClient
{
public:
    ScreencopyClient();
    ~ScreencopyClient();
    ScreencopyClient(const ScreencopyClient &) = delete;
    ScreencopyClient &operator=(const ScreencopyClient &) = delete;

    // Connects to the compositor of WAYLAND_DISPLAY and learns its outputs.
    // False when there is none, or when it offers no screen copy (then the
    // reason says which).
    bool connect(QString *reason);

    // Makes one shared buffer per output, of the shape its last frame took (or
    // its mode's), and touches its pages, so that a photograph soon after
    // finds its memory ready.
    void prepare();

    struct Shot
    {
        QVector<QImage> images; // one per output asked, in that order
        QString error;          // why there are none
        bool connectionLost = false;
    };
    // Copies the outputs named (wl_output names, such as "HEADLESS-1") all at
    // once, in device pixels, within `timeoutMs`.
    Shot photograph(const QStringList &outputs, int timeoutMs);

    // The wl_shm format of a frame as the image format that takes its pixels
    // as they are; Format_Invalid for one no image format matches.
    static QImage::Format imageFormatOf(uint32_t shmFormat);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
