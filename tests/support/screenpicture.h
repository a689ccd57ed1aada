#ifndef KESTRELPIX_TESTS_SCREENPICTURE_H
#define KESTRELPIX_TESTS_SCREENPICTURE_H

// Known pictures to put on the screen before a capture.

#include <QImage>
#include <QWidget>

namespace ScreenPicture {

// A different colour in every pixel of a screen up to 4096 x 4096, so that
// any misplaced or altered pixel of a capture shows.
QImage pattern(const QSize &size);

// Pixels that do not compress, the same on every call: a region of it encodes
// to about three bytes a pixel, so a capture of a chosen size is large.
QImage noise(const QSize &size);

// A made-up desktop with a few windows, for pictures a person looks at.
QImage desktop(const QSize &size);

// Shows an image frameless at (0, 0), over everything but override-redirect windows.
class Window : public QWidget
{
public:
    explicit Window(const QImage &image);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QImage image;
};

// Shows the image and waits until the X server's screen holds exactly it.
bool showAndWait(Window &window, const QImage &image, int timeoutMs = 5000);

} // namespace ScreenPicture

#endif
