#include "capture/overlaywindow.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QtMath>

OverlayWindow::OverlayWindow(QScreen *screen, const QPoint &deskOffset, Session session)
    : QWidget(nullptr, Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , screen(screen)
    , offset(deskOffset)
    , session(std::move(session))
    , overlayPainter(this)
    , surface(this)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setGeometry(screen->geometry());
}

void OverlayWindow::prepare()
{
    if (prepared || !screen)
        return;
    prepared = true;
    create();
    const qreal ratio = screen->devicePixelRatio();
    const QSize devicePixels = screen->geometry().size() * ratio;
    surface.beginPreparing(devicePixels);
    if (const QImage *target = surface.target())
        overlayPainter.prepare(devicePixels, target->format(), size(), ratio, QToolTip::font());
    surface.endPreparing();
}

void OverlayWindow::showOverScreen(const QPixmap &photograph)
{
    prepare();
    shot = photograph;
    surface.photographIs(photograph.size());
    setGeometry(screen ? screen->geometry() : geometry());
    surface.showBeside(screen);
}

QPaintEngine *OverlayWindow::paintEngine() const
{
    return surface.presenting() ? nullptr : QWidget::paintEngine();
}

void OverlayWindow::showChanges(const OverlayScene &before)
{
    const QRegion changed = overlayPainter.changedArea(before, session.scene(*this));
    if (!changed.isEmpty())
        update(changed);
}

void OverlayWindow::forward(QMouseEvent *e)
{
    // The pixel under the pointer, as on the overlay that holds the input.
    const QPoint local(qFloor(e->localPos().x()), qFloor(e->localPos().y()));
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
            QTimer::singleShot(0, this, [this] {
                copyScheduled = false;
                if (isVisible())
                    overlayPainter.makeCopy(session.scene(*this));
            });
        }
    });
}
