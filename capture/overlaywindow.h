#ifndef KESTRELPIX_CAPTURE_OVERLAYWINDOW_H
#define KESTRELPIX_CAPTURE_OVERLAYWINDOW_H

// The overlay over one more screen of a capture that covers several. It
// shows that screen's photograph with the capture's scene as seen from that
// screen, and passes the pointer (in desk coordinates) and the keys on to the
// capture, which decides everything; it holds no state of the selection.

#include "capture/overlaypainter.h"
#include "capture/overlaysurface.h"

#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScreen;

class OverlayWindow : public QWidget
{
public:
    struct Session
    {
        // The scene for this window, in its own logical pixels.
        std::function<OverlayScene(const OverlayWindow &)> scene;
        // A pointer event at a desk point; a double-click comes as its own kind.
        std::function<void(QMouseEvent *, const QPoint &desk)> pointer;
        std::function<void(QKeyEvent *)> key;
    };

    // `deskOffset` is where the window's top-left lies on the desk.
    OverlayWindow(QScreen *screen, const QPixmap &photograph, const QPoint &deskOffset, Session session);

    QPixmap photograph() const { return shot; }
    QPoint deskOffset() const { return offset; }
    const OverlayPainter &painter() const { return overlayPainter; }
    // Covers its screen beside the overlay that holds the input.
    void showOverScreen();
    // Repaints what changed between two scenes of this window.
    void showChanges(const OverlayScene &before);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    QPaintEngine *paintEngine() const override;

private:
    void forward(QMouseEvent *e);

    QPointer<QScreen> screen;
    QPixmap shot;
    QPoint offset;
    Session session;
    OverlayPainter overlayPainter;
    OverlaySurface surface;
    bool copyScheduled = false;
};

#endif
