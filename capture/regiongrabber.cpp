#include "capture/regiongrabber.h"

#include "capture/framepresenter.h"
#include "capture/memorypages.h"
#include "capture/selectiongeometry.h"
#include "capture/screenphotographer.h"
#include "hotkey/globalshortcut.h"

#include <QApplication>
#include <QBackingStore>
#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QtMath>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QTextOption>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

using namespace SelectionGeometry;

namespace {

// Over everything outside the region.
const QColor kDimColor(0, 0, 0, 160);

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
    , currentRegion(startRegion)
    , photographer(photographer)
    , presenter(FramePresenter::create())
{
    if (this->photographer)
        this->photographer->setParent(this);
    else
        this->photographer = ScreenPhotographer::create(this);
    connect(this->photographer, SIGNAL(photographed(QPixmap)), this, SLOT(showPhotograph(QPixmap)));
    connect(this->photographer, SIGNAL(failed(QString)), this, SLOT(photographFailed(QString)));

    for (QRect *grip : {&gripTopLeft, &gripTopRight, &gripBottomLeft, &gripBottomRight, &gripLeft, &gripTop,
                        &gripRight, &gripBottom}) {
        *grip = QRect(0, 0, gripSize, gripSize);
        gripList.append(grip);
    }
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
    resize(screen->geometry().size());
    const QSize devicePixels = screen->geometry().size() * screen->devicePixelRatio();
    // The window and its frame or backing store first: making them waits for
    // the display server, and the photographer's preparation may keep that
    // server busy for a while.
    create();
    presenting = presenter && presenter->prepare(this, devicePixels);
    if (!presenting)
        presenter.reset();
    qDebug() << "frames through" << (presenting ? "the presenter" : "the toolkit's backing store");
    // Painted straight into the presenter's frame: the toolkit's backing
    // store is then never filled, and never made.
    setAttribute(Qt::WA_PaintOnScreen, presenting);
    QBackingStore *store = presenting ? nullptr : backingStore();
    if (store) {
        store->resize(size());
        store->beginPaint(QRegion());
    }
    photographer->prepare(screen);
    const QPaintDevice *device = presenting ? &presenter->frame() : store ? store->paintDevice() : nullptr;
    if (device && device->devType() == QInternal::Image) {
        const auto *image = static_cast<const QImage *>(device);
        // The presenter maps its frame itself, off this thread.
        if (!presenting)
            mapPages(*image);
        backdrop.prepare(devicePixels, image->format());
        // The fonts and glyphs of the texts, into a strip of the same kind
        // (the frame is still being mapped).
        const QFont font = QToolTip::font();
        const int lines = QFontMetrics(font).lineSpacing() * 6;
        QImage strip(QSize(width(), lines) * screen->devicePixelRatio(), image->format());
        strip.setDevicePixelRatio(screen->devicePixelRatio());
        strip.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
        strip.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
        QPainter painter(&strip);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, width(), lines).adjusted(2, 2, -2, -2), Qt::TextWordWrap,
                         helpText() + QStringLiteral(" 0123456789x"));
    }
    if (store)
        store->endPaint();
}

QPaintEngine *RegionGrabber::paintEngine() const
{
    return presenting ? nullptr : QWidget::paintEngine();
}

RegionGrabber::~RegionGrabber()
{
    for (const QPointer<QWindow> &window : qAsConst(setAside)) {
        if (window)
            window->show();
    }
}

QString RegionGrabber::helpText()
{
    return tr("Select a region using the mouse. To take the snapshot, press the Enter "
              "key or double click. Press Esc to quit.");
}

QPoint RegionGrabber::clampPoint(const QPoint &p, const QRect &r)
{
    return SelectionGeometry::clampPoint(p, r);
}

void RegionGrabber::init()
{
    qDebug() << Q_FUNC_INFO;
    cancelHotkey = new GlobalShortcut(this);
    connect(cancelHotkey, SIGNAL(activated()), this, SLOT(cancel_region()));
    cancelByWindow = !cancelHotkey->setShortcut(QKeySequence(Qt::Key_Escape));

    acceptHotkey = new GlobalShortcut(this);
    connect(acceptHotkey, SIGNAL(activated()), this, SLOT(finish_region()));
    acceptByWindow = !acceptHotkey->setShortcut(QKeySequence(Qt::Key_Return));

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
    screenShot = photograph;
    // A presenter whose frame is not the photograph's size, or which turned
    // out unusable, leaves the frames to the toolkit.
    if (presenting && (presenter->frame().size() != photograph.size() || !presenter->ready())) {
        presenting = false;
        setAttribute(Qt::WA_PaintOnScreen, false);
        presenter.reset();
    }
    // The photograph is of the whole screen in device pixels; the overlay
    // covers the same area in the toolkit's logical pixels, where the screen
    // lies among the monitors.
    const QSize logical = (QSizeF(photograph.size()) / photograph.devicePixelRatioF()).toSize();
    const QPoint origin = photographedScreen ? photographedScreen->geometry().topLeft() : QPoint(0, 0);
    setGeometry(QRect(origin, logical));
    setCursor(Qt::CrossCursor);
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (x11) {
        show();
    } else {
        // A Wayland client cannot place its windows: it asks for the primary
        // output, full-screen, and is given the keyboard focus there.
        winId();
        windowHandle()->setScreen(QGuiApplication::primaryScreen());
        // Not showFullScreen(): its request for activation is one Wayland
        // refuses, with a warning.
        setWindowState(windowState() | Qt::WindowFullScreen);
        show();
    }
    if (cancelByWindow || acceptByWindow) {
        setFocusPolicy(Qt::StrongFocus);
        // On Wayland the compositor gives the new full-screen window the focus itself.
        if (x11)
            activateWindow();
        setFocus(Qt::OtherFocusReason);
    }
    // Wayland has no pointer grabs for ordinary windows; a full-screen one
    // has the pointer anyway.
    if (x11)
        grabMouse();
}

void RegionGrabber::photographFailed(const QString &reason)
{
    if (ended)
        return;
    qDebug() << "no photograph:" << reason;
    emit captureFailed(reason);
    cancel_region();
}

void RegionGrabber::screenChanged()
{
    if (ended)
        return;
    qDebug() << "the screen changed during the capture";
    cancel_region();
}

void RegionGrabber::disconnectHotkeys()
{
    cancelByWindow = false;
    acceptByWindow = false;
    if (cancelHotkey)
        disconnect(cancelHotkey, SIGNAL(activated()), this, SLOT(cancel_region()));
    if (acceptHotkey)
        disconnect(acceptHotkey, SIGNAL(activated()), this, SLOT(finish_region()));
}

void RegionGrabber::cancel_region()
{
    qDebug() << Q_FUNC_INFO;
    ended = true;
    emit regionUpdated(currentRegion);
    emit regionGrabbed(QPixmap());
    disconnectHotkeys();
}

void RegionGrabber::finish_region()
{
    qDebug() << Q_FUNC_INFO;
    // Return without a region delivers nothing and keeps both keys live, so
    // Escape can still end the capture.
    if (currentRegion.isNull() || !currentRegion.isValid())
        return;
    disconnectHotkeys();
    deliverRegion();
}

void RegionGrabber::deliverRegion()
{
    if (currentRegion.isNull() || !currentRegion.isValid())
        return;
    delivered = true;
    ended = true;
    emit regionUpdated(currentRegion);
    emit regionGrabbed(regionOf(screenShot, deviceRegion()));
}

QString RegionGrabber::sizeLabelOf(const QRect &region) const
{
    const QRect delivers = devicePixels(region, screenShot.devicePixelRatioF()) & screenShot.rect();
    return QString("%1x%2").arg(delivers.width()).arg(delivers.height());
}

QRegion RegionGrabber::decorationsOf(const QRect &region) const
{
    if (region.isNull())
        return QRegion();
    // A pixel more all round than what is drawn: a margin against rounding,
    // never less than the drawing.
    QRegion all = QRegion(region.adjusted(-1, -1, 1, 1)) - QRegion(region.adjusted(2, 2, -2, -2));
    for (const QRect &grip : gripRects(region, gripSize))
        all += grip.adjusted(-1, -1, 1, 1);
    const QRect measured = QFontMetrics(QToolTip::font(), const_cast<RegionGrabber *>(this))
                               .boundingRect(rect(), Qt::AlignLeft, sizeLabelOf(region));
    all += placeLabel(region, measured, size(), gripSize).box.adjusted(-2, -2, 2, 2);
    return all;
}

void RegionGrabber::repaintChanges(const QRect &regionBefore, bool helpBefore)
{
    // Without a region nothing is dimmed, with one everything outside it is.
    if (regionBefore.isNull() != currentRegion.isNull()) {
        update();
        return;
    }
    // Between two regions the dimming changes where exactly one of them lies.
    QRegion changed = QRegion(regionBefore).xored(QRegion(currentRegion));
    // Frame, grips and label of both (grips also come and go with the button).
    changed += decorationsOf(regionBefore);
    changed += decorationsOf(currentRegion);
    if (helpBefore != helpVisible)
        changed += helpBox.adjusted(-1, -1, 1, 1);
    if (!changed.isEmpty())
        update(changed);
}

QRect RegionGrabber::deviceRegion() const
{
    return devicePixels(currentRegion, screenShot.devicePixelRatioF()) & screenShot.rect();
}

void RegionGrabber::mousePressEvent(QMouseEvent *e)
{
    const QRect regionBefore = currentRegion;
    const bool helpBefore = helpVisible;
    const QPoint p = pointerPixel(e);
    helpVisible = !helpBox.contains(p);
    if (e->button() == Qt::LeftButton) {
        buttonHeld = true;
        // While the mouse is grabbed a press can come from beyond the overlay.
        pressPoint = clampPoint(p, rect());
        pressRegion = currentRegion;
        if (currentRegion.contains(p)) {
            setCursor(Qt::ClosedHandCursor);
        } else {
            drawingNew = true;
            currentRegion = QRect();
        }
    } else if (e->button() == Qt::RightButton) {
        // The right button ends a drag too: moving on with the left one still
        // down must not bring the region back from the press.
        buttonHeld = false;
        drawingNew = false;
        currentRegion = QRect();
        setCursor(Qt::CrossCursor);
    }
    repaintChanges(regionBefore, helpBefore);
}

void RegionGrabber::mouseMoveEvent(QMouseEvent *e)
{
    const QRect regionBefore = currentRegion;
    const bool helpBefore = helpVisible;
    const QPoint p = pointerPixel(e);
    helpVisible = !helpBox.contains(p);

    if (buttonHeld && drawingNew) {
        currentRegion = drawnRegion(pressPoint, p, rect());
    } else if (buttonHeld && !activeGrip) {
        if (const std::optional<QRect> moved = movedRegion(pressRegion, p - pressPoint, size()))
            currentRegion = *moved;
    } else if (buttonHeld) {
        const Grip grip = Grip(gripList.indexOf(activeGrip));
        currentRegion = resizedRegion(pressRegion, grip, p - pressPoint, rect());
    } else if (!currentRegion.isNull()) {
        activeGrip = nullptr;
        for (int i = 0; i < gripList.size(); ++i) {
            if (gripList[i]->contains(p)) {
                activeGrip = gripList[i];
                setCursor(gripCursor(Grip(i)));
                break;
            }
        }
        if (!activeGrip)
            setCursor(currentRegion.contains(p) ? Qt::OpenHandCursor : Qt::CrossCursor);
    }
    if (currentRegion != regionBefore || helpVisible != helpBefore)
        repaintChanges(regionBefore, helpBefore);
}

void RegionGrabber::mouseReleaseEvent(QMouseEvent *e)
{
    buttonHeld = false;
    drawingNew = false;
    if (!activeGrip && currentRegion.contains(pointerPixel(e)))
        setCursor(Qt::OpenHandCursor);
    // The grips of a small region come back.
    repaintChanges(currentRegion, helpVisible);
}

void RegionGrabber::keyPressEvent(QKeyEvent *e)
{
    // The hotkeys take these keys without modifiers only; so do their stand-ins.
    const bool plain = e->modifiers() == Qt::NoModifier;
    if (plain && e->key() == Qt::Key_Escape && cancelByWindow)
        cancel_region();
    else if (plain && e->key() == Qt::Key_Return && acceptByWindow)
        finish_region();
    else
        QWidget::keyPressEvent(e);
}

void RegionGrabber::mouseDoubleClickEvent(QMouseEvent *)
{
    deliverRegion();
}

void RegionGrabber::resizeEvent(QResizeEvent *)
{
    if (currentRegion.isNull())
        return;
    currentRegion = fittedRegion(currentRegion, rect());
}

void RegionGrabber::placeGrips()
{
    const std::array<QRect, GripCount> placed = gripRects(currentRegion, gripSize);
    for (int i = 0; i < GripCount; ++i)
        *gripList[i] = placed[i];
}

QRegion RegionGrabber::gripRegion(bool interior) const
{
    QRegion region;
    for (const QRect *grip : gripList) {
        const QRect inside = grip->adjusted(1, 1, -1, -1);
        region += interior ? QRegion(inside) : QRegion(*grip) - QRegion(inside);
    }
    return region;
}

void RegionGrabber::drawFramedBox(QPainter *painter, const QRect &r, const QColor &frameColor,
                                  const QColor &fillColor)
{
    const QRegion frame = QRegion(r) - QRegion(r.adjusted(1, 1, -1, -1));
    painter->save();
    painter->setClipRegion(frame);
    painter->setPen(Qt::NoPen);
    painter->setBrush(frameColor);
    painter->drawRect(r);
    if (fillColor.isValid()) {
        painter->setClipping(false);
        painter->setBrush(fillColor);
        painter->drawRect(r.adjusted(1, 1, -1, -1));
    }
    painter->restore();
}

void RegionGrabber::paintEvent(QPaintEvent *e)
{
    if (delivered)
        return;
    // A grab of the widget is redirected by the toolkit, and goes there.
    QPoint redirection;
    const bool toFrame = presenting && !redirected(&redirection);
    if (!toFrame) {
        QPainter painter(this);
        paintOverlay(painter);
        painter.end();
        noteFirstFrame();
        return;
    }
    // What the toolkit's backing store would clip to, in the frame's pixels.
    QRegion frameArea;
    const qreal ratio = presenter->frame().devicePixelRatio();
    for (const QRect &each : e->region())
        frameArea |= QRectF(each.x() * ratio, each.y() * ratio, each.width() * ratio, each.height() * ratio)
                         .toAlignedRect();
    const FrameState now{currentRegion, helpVisible, buttonHeld, screenShot.cacheKey(), size(),
                         QToolTip::palette().cacheKey(), QToolTip::font()};
    if (now != frameState) {
        frameState = now;
        framePainted = QRegion();
    }
    const QRegion stale = frameArea - framePainted;
    if (!stale.isEmpty()) {
        presenter->frame().paintEngine()->setSystemClip(stale);
        QPainter painter(&presenter->frame());
        paintOverlay(painter);
        painter.end();
        presenter->frame().paintEngine()->setSystemClip(QRegion());
        framePainted |= stale;
    }
    presenter->present(frameArea);
    noteFirstFrame();
}

void RegionGrabber::noteFirstFrame()
{
    if (framePaintedOnce || !sinceAsked.isValid())
        return;
    framePaintedOnce = true;
    qDebug() << "first frame painted" << sinceAsked.elapsed() << "ms after the photograph was asked for";
}

void RegionGrabber::paintOverlay(QPainter &painter)
{
    // Every shape below is a fill through a clip region, never a stroke, so
    // each frame line is one pixel wide and sits on whole pixels.
    const QRect r = currentRegion;
    const QPalette palette = QToolTip::palette();
    const QFont font = QToolTip::font();
    QColor gripColor = palette.color(QPalette::Active, QPalette::Highlight);
    gripColor.setAlpha(160);
    const QColor boxTextColor = palette.color(QPalette::Active, QPalette::Text);
    const QColor boxFillColor = palette.color(QPalette::Active, QPalette::Base);

    if (r.isNull() || backdrop.holds(screenShot, kDimColor)) {
        backdrop.paint(painter, screenShot, rect(), r, kDimColor);
    } else {
        // The first frame of a photograph with a region: drawn in layers, as
        // the composed copy would take one more pass over the screen before
        // anything shows. The copy is made right after.
        OverlayBackdrop::paintLayered(painter, screenShot, rect(), r, kDimColor);
        if (!copyScheduled) {
            copyScheduled = true;
            QTimer::singleShot(0, this, [this] {
                copyScheduled = false;
                if (!delivered && !ended)
                    backdrop.makeCopy(screenShot, currentRegion, kDimColor);
            });
        }
    }
    painter.setFont(font);

    if (!r.isNull()) {
        painter.setClipRect(rect());
        drawFramedBox(&painter, r, gripColor);
    }

    if (helpVisible) {
        painter.setPen(boxTextColor);
        painter.setBrush(boxFillColor);
        const QString helpText = RegionGrabber::helpText();
        // Laying out the wrapped text is one of the dearer steps of a repaint,
        // and its extent only changes with the overlay's size, the font or the
        // text, so it is measured again only then.
        if (helpMeasuredFor != HelpMeasure{size(), font, helpText}) {
            helpMeasuredFor = HelpMeasure{size(), font, helpText};
            helpMeasured = painter.boundingRect(rect().adjusted(2, 2, -2, -2), Qt::TextWordWrap, helpText);
        }
        helpBox = helpMeasured.adjusted(-2, -2, 4, 2);
        drawFramedBox(&painter, helpBox, boxTextColor, boxFillColor);
        painter.drawText(QRectF(helpBox.adjusted(3, 3, -3, -3)), helpText, QTextOption());
    }

    if (r.isNull())
        return;

    // The size of the image that would be delivered, in device pixels.
    const QString sizeLabel = sizeLabelOf(r);
    const QRect measured = painter.boundingRect(rect(), Qt::AlignLeft, sizeLabel);
    const LabelPlacement label = placeLabel(r, measured, size(), gripSize);
    drawFramedBox(&painter, label.box, boxTextColor, boxFillColor);
    painter.setPen(boxTextColor);
    painter.drawText(QRectF(label.text), sizeLabel, QTextOption());

    if ((r.height() > 2 * gripSize && r.width() > 2 * gripSize) || !buttonHeld) {
        placeGrips();
        painter.setPen(Qt::NoPen);
        painter.setBrush(gripColor);
        painter.setClipRegion(gripRegion(false));
        painter.drawRect(rect());
        gripColor.setAlpha(60);
        painter.setBrush(gripColor);
        painter.setClipRegion(gripRegion(true));
        painter.drawRect(rect());
    }
}
