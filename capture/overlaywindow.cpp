/*
 * Draws from a scene asked afresh of the session's callbacks and hands input back through them,
 * keeping no scene itself. showChanges invalidates only the area that differs; paintEvent then has
 * the surface supply a painter for the overlay painter to draw with.
 */
#include "capture/overlaywindow.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QtMath>

OverlayWindow::OverlayWindow(QScreen *screen, const QPixmap &photograph, const QPoint &deskOffset, Session session)
    : QWidget(nullptr, Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , screen(screen)
    , shot(photograph)
    , offset(deskOffset)
    , session(std::move(session))
    , overlayPainter(this)
    , surface(this)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setGeometry(screen->geometry());
}

void OverlayWindow::showOverScreen()
{
    create();
    const QSize devicePixels = shot.size();
    surface.beginPreparing(devicePixels);
    surface.endPreparing();
    surface.photographIs(devicePixels);
    // The QPointer is null once its screen is destroyed; the window then keeps its present
    // geometry.
    setGeometry(screen ? screen->geometry() : geometry());
    surface.showBeside(screen);
}

QPaintEngine *OverlayWindow::paintEngine() const
{
    return surface.presenting() ? nullptr : QWidget::paintEngine();
}

void OverlayWindow::showChanges(const OverlayScene &before)
{
    // The session must already hold the new state, since its current scene is compared with the
    // earlier one.
    const QRegion changed = overlayPainter.changedArea(before, session.scene(*this));
    if (!changed.isEmpty())
        update(changed);
}

void OverlayWindow::forward(QMouseEvent *e)
{
    // The pixel under the pointer, as on the overlay that holds the input.
    const QPoint local(qFloor(e->localPos().x()), qFloor(e->localPos().y()));
    // Flooring keeps a fractional position in its own pixel: x 10.7 gives 10, not 11, and an
    // offset of 1920 makes it 1930.
    session.pointer(e, local + offset);
}

void OverlayWindow::mousePressEvent(QMouseEvent *e)
{
    forward(e);
}

void OverlayWindow::mouseReleaseEvent(QMouseEvent *e)
{
    forward(e);
}

void OverlayWindow::mouseDoubleClickEvent(QMouseEvent *e)
{
    forward(e);
}

void OverlayWindow::mouseMoveEvent(QMouseEvent *e)
{
    forward(e);
}

void OverlayWindow::keyPressEvent(QKeyEvent *e)
{
    session.key(e);
}

void OverlayWindow::paintEvent(QPaintEvent *e)
{
    const OverlayScene now = session.scene(*this);
    surface.paint(e->region(), now, redirected(nullptr), [this, &now](QPainter &painter) {
        if (overlayPainter.paint(painter, now) && !copyScheduled) {
            copyScheduled = true;
            // The zero timer runs after this paint returns, and the flag keeps further paints from
            // queueing a second copy. The scene is asked again because it may have changed by
            // then.
            QTimer::singleShot(0, this, [this] {
                copyScheduled = false;
                if (isVisible())
                    overlayPainter.makeCopy(session.scene(*this));
            });
        }
    });
}
