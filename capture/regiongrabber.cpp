#include "capture/regiongrabber.h"

#include "capture/screenphotographer.h"
#include "capture/selectiongeometry.h"
#include "capture/windowlist.h"
#include "hotkey/globalshortcut.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <QtMath>

namespace {

// The logical pixel under the pointer. On a scaled screen the pointer moves by
// device pixels, so its logical position has fractions; rounding would put the
// right half of a pixel into the next one.
QPoint pointerPixel(const QMouseEvent *e)
{
    return QPoint(qFloor(e->localPos().x()), qFloor(e->localPos().y()));
}

// What QPixmap::copy gives, without copying: the pixels of `rect` as a view
// into the photograph, which stays alive as long as the view does. A copy of
// a full 4K screen costs the event loop tens of milliseconds (its pages are
// new), right when the user is waiting for the upload to start.
QPixmap regionOf(const QPixmap &pixmap, const QRect &rect)
{
    const QRect area = rect.intersected(pixmap.rect());
    const QImage source = pixmap.toImage();
    if (area.isEmpty() || source.depth() % 8 != 0)
        return pixmap.copy(rect);
    auto *kept = new QImage(source);
    // Not a read-only view: on one of those the toolkit copies the pixels as
    // soon as the resolution or a text is set. Nothing writes to a delivered
    // region; bits() would not detach it from the photograph.
    auto *pixels = const_cast<uchar *>(kept->constBits());
    QImage view(pixels + qsizetype(area.y()) * kept->bytesPerLine() + area.x() * (kept->depth() / 8), area.width(),
                area.height(), kept->bytesPerLine(), kept->format(),
                [](void *info) { delete static_cast<QImage *>(info); }, kept);
    view.setDevicePixelRatio(pixmap.devicePixelRatio());
    // An encoder writes these too.
    view.setDotsPerMeterX(source.dotsPerMeterX());
    view.setDotsPerMeterY(source.dotsPerMeterY());
    for (const QString &key : source.textKeys())
        view.setText(key, source.text(key));
    return QPixmap::fromImage(std::move(view));
}

} // namespace

RegionGrabber::RegionGrabber(const QRect &startRegion, ScreenPhotographer *photographer)
    : QWidget(nullptr, Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint
                           | Qt::WindowStaysOnTopHint)
    , selection(startRegion)
    , overlayPainter(this)
    , surface(this)
    , photographer(photographer)
{
    if (this->photographer)
        this->photographer->setParent(this);
    else
        this->photographer = ScreenPhotographer::create(this);
    connect(this->photographer, SIGNAL(photographed(QPixmap)), this, SLOT(showPhotograph(QPixmap)));
    connect(this->photographer, SIGNAL(failed(QString)), this, SLOT(photographFailed(QString)));
    connect(this->photographer, SIGNAL(waiting(QString)), this, SLOT(photographWaiting(QString)));
    windowList = WindowList::create(this);
    connect(windowList, &WindowList::windowsRead, this, &RegionGrabber::windowsRead);

    // Every repaint covers the whole overlay with the photograph, so the
    // toolkit's own background fill would only be a wasted pass over all pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);

    // A modal window of ours (Options, a message box) would be in the
    // photograph and would hold every input of the overlay. Only the native
    // window goes: hiding the widget would end the dialog's loop and lose
    // what the user typed. Hidden now, so it is off the screen, and what lay
    // under it repainted, when the photograph is taken.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible() && w->isModal() && w->windowHandle()) {
            setAside.append(w->windowHandle());
            w->windowHandle()->hide();
        }
    }

    // Time for whatever opened the capture (a menu, a key's echo) to leave the screen.
    QTimer::singleShot(200, this, SLOT(init()));
    QTimer::singleShot(0, this, SLOT(prepare()));
}

void RegionGrabber::prepare()
{
    // The wait before init() is idle time. Everything the first frame would
    // otherwise make first is made now: the native window, what the
    // photographer needs, the frame or backing store and the backdrop's
    // composed copy with their pages mapped, and the fonts and glyphs of the
    // texts. The first frame then only draws.
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || isVisible() || !screenShot.isNull())
        return;
    // The windows as they are when the photograph is taken, read while the
    // capture waits anyway; the answer comes while the overlay is made.
    windowList->read();
    resize(screen->geometry().size());
    const QSize devicePixels = screen->geometry().size() * screen->devicePixelRatio();
    // The window and its frame or backing store first: making them waits for
    // the display server, and the photographer's preparation may keep that
    // server busy for a while.
    create();
    surface.beginPreparing(devicePixels);
    photographer->prepare(screen);
    if (const QImage *target = surface.target())
        overlayPainter.prepare(devicePixels, target->format(), size(), screen->devicePixelRatio(),
                               QToolTip::font());
    surface.endPreparing();
}

QPaintEngine *RegionGrabber::paintEngine() const
{
    return surface.presenting() ? nullptr : QWidget::paintEngine();
}

RegionGrabber::~RegionGrabber()
{
    for (const QPointer<QWindow> &window : qAsConst(setAside)) {
        if (window)
            window->show();
    }
    // Again once a window of ours that had the focus is back on the screen.
    focusBefore.giveBack();
}

void RegionGrabber::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    focusBefore.giveBack();
}

void RegionGrabber::init()
{
    qDebug() << Q_FUNC_INFO;
    cancelHotkey = new GlobalShortcut(this);
    connect(cancelHotkey, SIGNAL(activated()), this, SLOT(escapePressed()));
    cancelByWindow = !cancelHotkey->setShortcut(QKeySequence(Qt::Key_Escape));

    acceptHotkey = new GlobalShortcut(this);
    connect(acceptHotkey, SIGNAL(activated()), this, SLOT(returnPressed()));
    acceptByWindow = !acceptHotkey->setShortcut(QKeySequence(Qt::Key_Return));

    // The keypad's Enter is the other key that says "Enter" on a keyboard.
    keypadAcceptHotkey = new GlobalShortcut(this);
    connect(keypadAcceptHotkey, SIGNAL(activated()), this, SLOT(returnPressed()));
    keypadAcceptByWindow = !keypadAcceptHotkey->setShortcut(QKeySequence(Qt::Key_Enter));

    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        // Nothing to photograph and nothing to cover: end the capture the way
        // Escape would, so the owner learns of it and deletes the grabber.
        qDebug() << "no primary screen";
        cancel_region();
        return;
    }
    // From here on the photograph stands for this screen as it is now; if
    // its size or place changes (xrandr, a monitor unplugged), the photograph
    // no longer shows what is there, and the capture ends as a cancel.
    photographedScreen = screen;
    connect(screen, SIGNAL(geometryChanged(QRect)), this, SLOT(screenChanged()));
    connect(screen, SIGNAL(destroyed()), this, SLOT(screenChanged()));
    sinceAsked.start();
    photographer->photograph(screen);
}

void RegionGrabber::showPhotograph(const QPixmap &photograph)
{
    if (ended)
        return;
    waitingForUser = false;
    screenShot = photograph;
    surface.photographIs(photograph.size());
    // The photograph is of the whole screen in device pixels; the overlay
    // covers the same area in the toolkit's logical pixels, where the screen
    // lies among the monitors.
    const QSize logical = (QSizeF(photograph.size()) / photograph.devicePixelRatioF()).toSize();
    const QPoint origin = photographedScreen ? photographedScreen->geometry().topLeft() : QPoint(0, 0);
    setGeometry(QRect(origin, logical));
    setCursor(selection.cursor());
    placeWindows();
    focusBefore.remember();
    surface.show();
}

void RegionGrabber::setClickTakesWindow(bool takes)
{
    selection.setClickTakesWindow(takes);
}

void RegionGrabber::windowsRead(const QVector<QRect> &frames)
{
    deskWindows = frames;
    if (!screenShot.isNull())
        placeWindows();
}

void RegionGrabber::placeWindows()
{
    const OverlayScene before = scene();
    QVector<QRect> onOverlay;
    for (const QRect &frame : qAsConst(deskWindows))
        onOverlay.append(frame.translated(-geometry().topLeft()));
    selection.setWindows(onOverlay);
    // Print, then Space, without touching the mouse: the window under the
    // pointer where it rests.
    if (!selection.pointerKnown())
        selection.pointerRestsAt(mapFromGlobal(QCursor::pos()));
    showChanges(before);
}

void RegionGrabber::photographFailed(const QString &reason)
{
    if (ended)
        return;
    qDebug() << "no photograph:" << reason;
    emit captureFailed(reason);
    cancel_region();
}

// The desktop may keep its question up for as long as the user leaves it,
// and until the photograph comes there is no overlay to press Escape on: the
// capture key, pressed again, is the way out (see giveUpWaiting()).
void RegionGrabber::photographWaiting(const QString &what)
{
    if (ended || QCoreApplication::closingDown())
        return;
    waitingForUser = true;
    emit captureWaiting(what);
}

void RegionGrabber::giveUpWaiting()
{
    if (ended || !waitingForUser)
        return;
    qDebug() << "the capture gives up waiting for the desktop";
    waitingForUser = false;
    photographer->abandon();
    cancel_region();
}

void RegionGrabber::screenChanged()
{
    // The application's end takes its screens away too: a capture still open
    // then (a logout while the overlay is up) has nobody left to answer, and
    // no pixmap may be made any more.
    if (ended || QCoreApplication::closingDown())
        return;
    qDebug() << "the screen changed during the capture";
    cancel_region();
}

void RegionGrabber::disconnectHotkeys()
{
    cancelByWindow = false;
    acceptByWindow = false;
    keypadAcceptByWindow = false;
    if (keypadAcceptHotkey)
        disconnect(keypadAcceptHotkey, SIGNAL(activated()), this, SLOT(returnPressed()));
    if (cancelHotkey)
        disconnect(cancelHotkey, SIGNAL(activated()), this, SLOT(escapePressed()));
    if (acceptHotkey)
        disconnect(acceptHotkey, SIGNAL(activated()), this, SLOT(returnPressed()));
}

void RegionGrabber::escapePressed()
{
    if (!ended && selection.typing())
        applyKey(Qt::Key_Escape, Qt::NoModifier, QString());
    else
        cancel_region();
}

void RegionGrabber::returnPressed()
{
    if (!ended && selection.typing())
        applyKey(Qt::Key_Return, Qt::NoModifier, QString());
    else
        finish_region();
}

void RegionGrabber::cancel_region()
{
    qDebug() << Q_FUNC_INFO;
    // A double-click delivers and leaves both keys connected: Escape after it
    // must not answer a second time with a cancel.
    if (ended)
        return;
    ended = true;
    emit regionUpdated(selection.region());
    emit regionGrabbed(QPixmap());
    disconnectHotkeys();
}

void RegionGrabber::finish_region()
{
    qDebug() << Q_FUNC_INFO;
    // Return without a region delivers nothing and keeps both keys live, so
    // Escape can still end the capture.
    if (ended || !selection.hasRegion())
        return;
    disconnectHotkeys();
    deliverRegion();
}

void RegionGrabber::deliverRegion()
{
    if (ended || !selection.hasRegion())
        return;
    delivered = true;
    ended = true;
    emit regionUpdated(selection.region());
    emit regionGrabbed(deliveredImage());
}

void RegionGrabber::handOver(HandOver how)
{
    // As Return: without a region nothing happens and the capture stays open.
    if (ended || !selection.hasRegion())
        return;
    disconnectHotkeys();
    delivered = true;
    ended = true;
    emit regionUpdated(selection.region());
    const QImage image = deliveredImage().toImage();
    if (how == HandOver::Copy)
        emit copyRequested(image);
    else
        emit saveRequested(image);
    emit regionGrabbed(QPixmap());
}

QPixmap RegionGrabber::deliveredImage() const
{
    const QVector<Mark> marks = selection.marks();
    if (marks.isEmpty())
        return regionOf(screenShot, deviceRegion());
    return QPixmap::fromImage(Marks::burnIn(screenShot.toImage(), deviceRegion(), marks));
}

QRect RegionGrabber::deviceRegion() const
{
    return SelectionGeometry::devicePixels(selection.region(), screenShot.devicePixelRatioF()) & screenShot.rect();
}

OverlayScene RegionGrabber::scene() const
{
    OverlayScene now;
    now.photograph = screenShot;
    now.size = size();
    now.region = selection.region();
    now.window = selection.outlinedWindow();
    now.marks = selection.marks();
    if (const std::optional<Mark> typed = selection.typedText()) {
        now.caret = Marks::caret(*typed);
        now.caretColor = typed->color;
    }
    now.help = selection.helpVisible();
    now.grips = selection.gripsShown();
    now.palette = QToolTip::palette();
    now.font = QToolTip::font();
    // Not while the region itself is dragged: it would jump about with it.
    if (selection.hasRegion() && !(selection.buttonHeld() && selection.tool() == SelectionController::Tool::Select)) {
        now.toolbar = overlayPainter.toolbarBox(now);
        now.toolbarState = selection.toolbarState();
    }
    return now;
}

void RegionGrabber::handle(const PointerEvent &event)
{
    // The overlay answers once; after that the user's input changes nothing
    // it has handed out or shows.
    if (ended)
        return;
    // The help box moves with the tooltip font, which can change at any time.
    selection.setHelpBox(overlayPainter.helpBox(size(), QToolTip::font()));
    const OverlayScene before = scene();
    selection.setToolbar(before.toolbar);
    selection.apply(event);
    showChanges(before);
}

void RegionGrabber::showChanges(const OverlayScene &before)
{
    if (cursor().shape() != selection.cursor())
        setCursor(selection.cursor());
    const QRegion changed = overlayPainter.changedArea(before, scene());
    if (!changed.isEmpty())
        update(changed);
}

void RegionGrabber::mousePressEvent(QMouseEvent *e)
{
    handle({PointerEvent::Press, pointerPixel(e), e->button()});
}

void RegionGrabber::mouseMoveEvent(QMouseEvent *e)
{
    handle({PointerEvent::Move, pointerPixel(e), Qt::NoButton});
}

void RegionGrabber::mouseReleaseEvent(QMouseEvent *e)
{
    handle({PointerEvent::Release, pointerPixel(e), e->button()});
}

void RegionGrabber::keyPressEvent(QKeyEvent *e)
{
    // The hotkeys take these keys without modifiers only; so do their stand-ins.
    // The keypad's Enter always comes with the keypad's flag.
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && e->key() == Qt::Key_Escape && cancelByWindow)
        escapePressed();
    else if (plain && e->key() == Qt::Key_Return && acceptByWindow)
        returnPressed();
    else if (plain && e->key() == Qt::Key_Enter && keypadAcceptByWindow)
        returnPressed();
    else if (e->modifiers() == Qt::ControlModifier && e->key() == Qt::Key_C)
        handOver(HandOver::Copy);
    else if (e->modifiers() == Qt::ControlModifier && e->key() == Qt::Key_S)
        handOver(HandOver::Save);
    else if (ended || !applyKey(e->key(), e->modifiers(), e->text()))
        QWidget::keyPressEvent(e);
}

bool RegionGrabber::applyKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    const OverlayScene before = scene();
    if (!selection.applyKey(key, modifiers, text))
        return false;
    showChanges(before);
    return true;
}

void RegionGrabber::mouseDoubleClickEvent(QMouseEvent *e)
{
    // With a tool on, the second click of a double-click is that tool's
    // press; on the toolbar it is a second click of its button.
    if (selection.tool() != SelectionController::Tool::Select || selection.toolbar().contains(pointerPixel(e)))
        handle({PointerEvent::Press, pointerPixel(e), e->button()});
    else
        deliverRegion();
}

void RegionGrabber::resizeEvent(QResizeEvent *)
{
    selection.fitTo(size());
    selection.setHelpBox(overlayPainter.helpBox(size(), QToolTip::font()));
}

void RegionGrabber::paintEvent(QPaintEvent *e)
{
    if (delivered)
        return;
    const OverlayScene now = scene();
    surface.paint(e->region(), now, redirected(nullptr), [this, &now](QPainter &painter) {
        // A first frame is painted in layers; the backdrop's composed copy,
        // which every later frame draws from, is made right after it.
        if (overlayPainter.paint(painter, now) && !copyScheduled) {
            copyScheduled = true;
            QTimer::singleShot(0, this, [this] {
                copyScheduled = false;
                if (!ended)
                    overlayPainter.makeCopy(scene());
            });
        }
    });
    noteFirstFrame();
}

void RegionGrabber::noteFirstFrame()
{
    if (framePaintedOnce || !sinceAsked.isValid())
        return;
    framePaintedOnce = true;
    qDebug() << "first frame painted" << sinceAsked.elapsed() << "ms after the photograph was asked for";
}
