#include "capture/regiongrabber.h"

#include "capture/deskimage.h"
#include "capture/overlaywindow.h"
#include "capture/loupe.h"
#include "capture/screenphotographer.h"
#include "capture/selectiongeometry.h"
#include "capture/windowlist.h"
#include "hotkey/globalshortcut.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QFontMetrics>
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

RegionGrabber::RegionGrabber(const QRect &startRegion, ScreenPhotographer *photographer, Screens screens,
                             int waitMs)
    : QWidget(nullptr, Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint
                           | Qt::WindowStaysOnTopHint)
    , selection(startRegion)
    , overlayPainter(this)
    , surface(this)
    , photographer(photographer)
    , coverage(screens)
{
    if (this->photographer)
        this->photographer->setParent(this);
    else
        this->photographer = ScreenPhotographer::create(this);
    connect(this->photographer, SIGNAL(photographed(QPixmap)), this, SLOT(showPhotograph(QPixmap)));
    connect(this->photographer, &ScreenPhotographer::photographedScreens, this, &RegionGrabber::showPhotographs);
    connect(this->photographer, SIGNAL(failed(QString)), this, SLOT(photographFailed(QString)));
    connect(this->photographer, SIGNAL(waiting(QString)), this, SLOT(photographWaiting(QString)));
    windowList = WindowList::create(this);
    connect(windowList, &WindowList::windowsRead, this, &RegionGrabber::windowsRead);
    connect(&settle, &PictureSettle::settled, this, [this] { emit pictureSettled(deliveredImage().toImage()); });
    connect(&settle, &PictureSettle::changed, this, &RegionGrabber::pictureChanged);

    // Every repaint covers the whole overlay with the photograph, so the
    // toolkit's own background fill would only be a wasted pass over all pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    selection.setDragDistance(QApplication::startDragDistance());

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

    // Time for whatever opened the capture (a menu, a key's echo) to leave the
    // screen. Queued first, so that even without a wait prepare() comes before init().
    QTimer::singleShot(0, this, SLOT(prepare()));
    QTimer::singleShot(waitMs, this, SLOT(init()));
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
    // The other screens' overlays too, across screens.
    if (coverage == EveryScreen && QGuiApplication::screens().size() > 1) {
        planDesk(screen);
        for (const auto &window : others)
            window->prepare();
    }
}

void RegionGrabber::planDesk(QScreen *primary)
{
    QList<QScreen *> asked{primary};
    for (QScreen *each : QGuiApplication::screens()) {
        if (each != primary)
            asked.append(each);
    }
    QRect desk;
    for (QScreen *each : asked)
        desk |= each->geometry();
    QVector<QPointer<QScreen>> planned;
    for (QScreen *each : asked)
        planned.append(each);
    if (planned == coveredScreens && desk.topLeft() == deskOrigin && desk.size() == deskSize)
        return;
    others.clear();
    coveredScreens = planned;
    screenAreas.clear();
    for (QScreen *each : asked)
        screenAreas.append(each->geometry().translated(-desk.topLeft()));
    deskSize = desk.size();
    deskOrigin = desk.topLeft();
    ownOffset = screenAreas.first().topLeft();
    OverlayWindow::Session session;
    session.scene = [this](const OverlayWindow &window) { return sceneOf(window); };
    session.pointer = [this](QMouseEvent *e, const QPoint &desk) { pointerAt(e, desk); };
    session.key = [this](QKeyEvent *e) { keyPressEvent(e); };
    for (int i = 1; i < coveredScreens.size(); ++i)
        others.push_back(std::make_unique<OverlayWindow>(coveredScreens[i], screenAreas[i].topLeft(), session));
}

QPaintEngine *RegionGrabber::paintEngine() const
{
    return surface.presenting() ? nullptr : QWidget::paintEngine();
}

RegionGrabber::~RegionGrabber()
{
    others.clear();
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
    const QList<QScreen *> all = QGuiApplication::screens();
    if (coverage == PrimaryScreen || all.size() < 2) {
        // What the wait made for a desk that is no longer there goes.
        others.clear();
        coveredScreens.clear();
        photographer->photograph(screen);
        return;
    }
    // The whole desk: the primary first, the others in the toolkit's order.
    planDesk(screen);
    QList<QScreen *> asked;
    for (const QPointer<QScreen> &each : qAsConst(coveredScreens)) {
        asked.append(each);
        if (each == screen)
            continue;
        connect(each, SIGNAL(geometryChanged(QRect)), this, SLOT(screenChanged()));
        connect(each, SIGNAL(destroyed()), this, SLOT(screenChanged()));
    }
    connect(qApp, &QGuiApplication::screenAdded, this, &RegionGrabber::screenChanged);
    photographer->photographScreens(asked);
}

void RegionGrabber::showPhotograph(const QPixmap &photograph)
{
    // Across screens each screen's photograph comes this way too, before
    // they all come together.
    if (ended || !coveredScreens.isEmpty())
        return;
    present(photograph);
}

void RegionGrabber::present(const QPixmap &photograph)
{
    waitingForUser = false;
    screenShot = photograph;
    surface.photographIs(photograph.size());
    // The photograph is of the whole screen in device pixels; the overlay
    // covers the same area in the toolkit's logical pixels, where the screen
    // lies among the monitors.
    const QSize logical = (QSizeF(photograph.size()) / photograph.devicePixelRatioF()).toSize();
    const QPoint origin = photographedScreen ? photographedScreen->geometry().topLeft() : QPoint(0, 0);
    setGeometry(QRect(origin, logical));
    fitSelection();
    setCursor(selection.cursor());
    placeWindows();
    focusBefore.remember();
    surface.show();
    noteForSettle();
}

void RegionGrabber::showPhotographs(const QVector<QPixmap> &taken)
{
    if (ended)
        return;
    if (taken.size() != coveredScreens.size()) {
        photographFailed(tr("The screens could not be photographed."));
        return;
    }
    for (const QPointer<QScreen> &screen : qAsConst(coveredScreens)) {
        if (!screen) {
            screenChanged();
            return;
        }
    }
    photographs = taken;
    for (size_t i = 0; i < others.size(); ++i)
        others[i]->showOverScreen(photographs[int(i) + 1]);
    // The grabber's own window last: it takes the pointer and the keys.
    present(photographs.first());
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
    const QVector<OverlayScene> before = scenes();
    // Into the selection's coordinates: the overlay's, or across screens the desk's.
    const QPoint origin = acrossScreens() ? deskOrigin : geometry().topLeft();
    QVector<QRect> placed;
    for (const QRect &frame : qAsConst(deskWindows))
        placed.append(frame.translated(-origin));
    selection.setWindows(placed);
    // Print, then Space, without touching the mouse: the window under the
    // pointer where it rests.
    if (!selection.pointerKnown())
        selection.pointerRestsAt(QCursor::pos() - origin);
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
    settle.stop();
    emit regionUpdated(selection.region());
    emit regionGrabbed(QPixmap());
    disconnectHotkeys();
}

bool RegionGrabber::screensAsPhotographed()
{
    for (int i = 0; i < coveredScreens.size(); ++i) {
        if (!coveredScreens[i] || coveredScreens[i]->geometry() != screenAreas[i].translated(deskOrigin)) {
            screenChanged();
            return false;
        }
    }
    return true;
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
    if (ended || !selection.hasRegion() || !screensAsPhotographed())
        return;
    delivered = true;
    ended = true;
    settle.stop();
    emit regionUpdated(selection.region());
    emit regionGrabbed(deliveredImage());
}

void RegionGrabber::handOver(HandOver how)
{
    // As Return: without a region nothing happens and the capture stays open.
    if (ended || !selection.hasRegion() || !screensAsPhotographed())
        return;
    disconnectHotkeys();
    delivered = true;
    ended = true;
    settle.stop();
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
    if (acrossScreens()) {
        QVector<DeskImage::Screen> desk;
        for (int i = 0; i < photographs.size(); ++i)
            desk.append({screenAreas[i], photographs[i].toImage()});
        const QRect region = selection.region();
        const int holding = DeskImage::screenHolding(desk, region);
        if (holding >= 0) {
            // One screen's own pixels, as a capture of that screen alone would give them.
            const QPoint origin = screenAreas[holding].topLeft();
            const QPixmap &shot = photographs[holding];
            const QRect device = SelectionGeometry::devicePixels(region.translated(-origin), shot.devicePixelRatioF())
                                 & shot.rect();
            if (marks.isEmpty())
                return regionOf(shot, device);
            QVector<Mark> there;
            for (const Mark &mark : marks)
                there.append(Marks::moved(mark, -origin));
            return QPixmap::fromImage(Marks::burnIn(desk[holding].photograph, device, there));
        }
        const QImage composed = DeskImage::compose(desk, region);
        if (marks.isEmpty())
            return QPixmap::fromImage(composed);
        QVector<Mark> there;
        for (const Mark &mark : marks)
            there.append(Marks::moved(mark, -region.topLeft()));
        return QPixmap::fromImage(Marks::burnIn(composed, composed.rect(), there));
    }
    if (marks.isEmpty())
        return regionOf(screenShot, deviceRegion());
    return QPixmap::fromImage(Marks::burnIn(screenShot.toImage(), deviceRegion(), marks));
}

QSize RegionGrabber::deliveredSize() const
{
    const QRect region = selection.region();
    for (int i = 0; i < screenAreas.size(); ++i) {
        if (screenAreas[i].contains(region)) {
            const QPixmap &shot = photographs[i];
            return (SelectionGeometry::devicePixels(region.translated(-screenAreas[i].topLeft()), shot.devicePixelRatioF())
                    & shot.rect())
                .size();
        }
    }
    qreal scale = 1;
    for (int i = 0; i < screenAreas.size(); ++i) {
        if (screenAreas[i].intersects(region))
            scale = qMax(scale, photographs[i].devicePixelRatioF());
    }
    return SelectionGeometry::devicePixels(region.translated(-region.topLeft()), scale).size();
}

QRect RegionGrabber::deviceRegion() const
{
    return SelectionGeometry::devicePixels(selection.region(), screenShot.devicePixelRatioF()) & screenShot.rect();
}

OverlayScene RegionGrabber::scene() const
{
    if (!acrossScreens())
        return deskScene();
    OverlayScene now = deskScene();
    const QPoint back = -ownOffset;
    now.photograph = screenShot;
    now.size = size();
    now.region = now.region.translated(back);
    if (!now.window.isNull())
        now.window = now.window.translated(back);
    for (Mark &mark : now.marks)
        mark = Marks::moved(mark, back);
    now.caret = now.caret.translated(back);
    now.toolbar = now.toolbar.translated(back);
    now.help = now.help && pointerScreen == 0;
    now.label = screenAt(selection.region().topLeft()) <= 0;
    return now;
}

OverlayScene RegionGrabber::sceneOf(const OverlayWindow &window) const
{
    OverlayScene now = deskScene();
    const QPoint back = -window.deskOffset();
    now.photograph = window.photograph();
    now.size = window.size();
    now.region = now.region.translated(back);
    if (!now.window.isNull())
        now.window = now.window.translated(back);
    for (Mark &mark : now.marks)
        mark = Marks::moved(mark, back);
    now.caret = now.caret.translated(back);
    now.toolbar = now.toolbar.translated(back);
    int index = 0;
    for (size_t i = 0; i < others.size(); ++i) {
        if (others[i].get() == &window)
            index = int(i) + 1;
    }
    now.help = now.help && pointerScreen == index;
    // The loupe follows the pointer over the grabber's own window only.
    now.loupe = QRect();
    now.label = screenAt(selection.region().topLeft()) == index;
    return now;
}

OverlayScene RegionGrabber::deskScene() const
{
    OverlayScene now;
    now.photograph = screenShot;
    now.size = acrossScreens() ? deskSize : size();
    if (acrossScreens() && selection.hasRegion()) {
        const QSize delivers = deliveredSize();
        now.labelText = QString("%1x%2").arg(delivers.width()).arg(delivers.height());
    }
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
    if (loupeShown && rect().contains(loupeAt)) {
        const qreal ratio = screenShot.devicePixelRatioF();
        now.loupePixel = QPoint(qFloor(loupeAt.x() * ratio), qFloor(loupeAt.y() * ratio));
        now.loupe = Loupe::place(loupeAt, size(), QFontMetrics(now.font).height() + 4);
    }
    return now;
}

void RegionGrabber::handle(const PointerEvent &event)
{
    // The overlay answers once; after that the user's input changes nothing
    // it has handed out or shows.
    if (ended)
        return;
    const QVector<OverlayScene> before = scenes();
    if (acrossScreens()) {
        // The help box is on the screen under the pointer.
        const int under = screenAt(event.at);
        if (under >= 0)
            pointerScreen = under;
        const QRect area = screenAreas[pointerScreen];
        selection.setHelpBox(overlayPainter.helpBox(area.size(), QToolTip::font()).translated(area.topLeft()));
        selection.setToolbar(deskScene().toolbar);
    } else {
        // The help box moves with the tooltip font, which can change at any time.
        selection.setHelpBox(overlayPainter.helpBox(size(), QToolTip::font()));
        selection.setToolbar(before.first().toolbar);
    }
    selection.apply(event);
    showChanges(before);
    if (const std::optional<int> command = selection.takeCommand())
        runCommand(*command);
}

// A command button does what its key does.
void RegionGrabber::runCommand(int command)
{
    switch (command) {
    case OverlayToolbar::Copy:
        handOver(HandOver::Copy);
        break;
    case OverlayToolbar::Save:
        handOver(HandOver::Save);
        break;
    case OverlayToolbar::Upload:
        returnPressed();
        break;
    case OverlayToolbar::Cancel:
        escapePressed();
        break;
    }
}

bool RegionGrabber::event(QEvent *e)
{
    if (e->type() != QEvent::ToolTip)
        return QWidget::event(e);
    const auto *help = static_cast<QHelpEvent *>(e);
    const QRect bar = scene().toolbar;
    const std::optional<int> item = OverlayToolbar::itemAt(bar, help->pos());
    if (item && !ended)
        QToolTip::showText(help->globalPos(), OverlayToolbar::toolTip(*item), this, OverlayToolbar::itemRect(bar, *item));
    else
        QToolTip::hideText();
    return true;
}

void RegionGrabber::showChanges(const QVector<OverlayScene> &before)
{
    if (cursor().shape() != selection.cursor())
        setCursor(selection.cursor());
    const QRegion changed = overlayPainter.changedArea(before.first(), scene());
    if (!changed.isEmpty())
        update(changed);
    for (size_t i = 0; i < others.size(); ++i) {
        if (others[i]->cursor().shape() != selection.cursor())
            others[i]->setCursor(selection.cursor());
        others[i]->showChanges(before.value(int(i) + 1));
    }
    noteForSettle();
}

void RegionGrabber::noteForSettle()
{
    // Before the photograph there is no picture; after the answer none is wanted.
    if (ended || screenShot.isNull())
        return;
    // Across screens the desk's region names the picture as well as any.
    settle.note(acrossScreens() ? selection.region() : deviceRegion(), selection.marks(), selection.buttonHeld());
}

QVector<OverlayScene> RegionGrabber::scenes() const
{
    QVector<OverlayScene> all{scene()};
    for (const auto &window : others)
        all.append(sceneOf(*window));
    return all;
}

int RegionGrabber::screenAt(const QPoint &desk) const
{
    for (int i = 0; i < screenAreas.size(); ++i) {
        if (screenAreas[i].contains(desk))
            return i;
    }
    return -1;
}

void RegionGrabber::pointerAt(QMouseEvent *e, const QPoint &desk)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        handle({PointerEvent::Press, desk, e->button()});
        break;
    case QEvent::MouseButtonRelease:
        handle({PointerEvent::Release, desk, e->button()});
        break;
    case QEvent::MouseButtonDblClick:
        doubleClickAt(desk, e->button());
        break;
    default:
        handle({PointerEvent::Move, desk, Qt::NoButton});
        break;
    }
}

QPoint RegionGrabber::deskPixel(const QMouseEvent *e) const
{
    if (!acrossScreens())
        return pointerPixel(e);
    // Not from the local position: with the pointer held, a point on a
    // screen of another scale is reported in this window's scale. The
    // toolkit's global position is the screen's under the pointer.
    const QPointF global = e->screenPos();
    return QPoint(qFloor(global.x()), qFloor(global.y())) - deskOrigin;
}

void RegionGrabber::mousePressEvent(QMouseEvent *e)
{
    pointerAt(e, deskPixel(e));
}

void RegionGrabber::mouseMoveEvent(QMouseEvent *e)
{
    loupeShown = e->modifiers() & Qt::ShiftModifier;
    loupeAt = pointerPixel(e);
    pointerAt(e, deskPixel(e));
}

void RegionGrabber::showLoupe(bool shown, const QPoint &at)
{
    if (ended)
        return;
    const QVector<OverlayScene> before = scenes();
    loupeShown = shown;
    loupeAt = at;
    showChanges(before);
}

void RegionGrabber::keyReleaseEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Shift)
        showLoupe(false, loupeAt);
    QWidget::keyReleaseEvent(e);
}

void RegionGrabber::mouseReleaseEvent(QMouseEvent *e)
{
    pointerAt(e, deskPixel(e));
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
    else if (e->key() == Qt::Key_Shift)
        showLoupe(true, mapFromGlobal(QCursor::pos()));
    else if (ended || !applyKey(e->key(), e->modifiers(), e->text()))
        QWidget::keyPressEvent(e);
}

bool RegionGrabber::applyKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    const QVector<OverlayScene> before = scenes();
    if (!selection.applyKey(key, modifiers, text))
        return false;
    showChanges(before);
    return true;
}

void RegionGrabber::mouseDoubleClickEvent(QMouseEvent *e)
{
    pointerAt(e, deskPixel(e));
}

void RegionGrabber::doubleClickAt(const QPoint &desk, Qt::MouseButton button)
{
    // With a tool on, the second click of a double-click is that tool's
    // press; on the toolbar it is a second click of its button.
    if (selection.tool() != SelectionController::Tool::Select || selection.toolbar().contains(desk))
        handle({PointerEvent::Press, desk, button});
    else
        deliverRegion();
}

void RegionGrabber::resizeEvent(QResizeEvent *)
{
    // Across screens the region is the desk's, fitted once the desk is known.
    if (coverage == PrimaryScreen)
        fitSelection();
}

void RegionGrabber::fitSelection()
{
    if (acrossScreens()) {
        selection.fitTo(deskSize);
        const QRect area = screenAreas[pointerScreen];
        selection.setHelpBox(overlayPainter.helpBox(area.size(), QToolTip::font()).translated(area.topLeft()));
    } else {
        selection.fitTo(size());
        selection.setHelpBox(overlayPainter.helpBox(size(), QToolTip::font()));
    }
    noteForSettle();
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
