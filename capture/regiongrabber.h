#ifndef KESTRELPIX_CAPTURE_REGIONGRABBER_H
#define KESTRELPIX_CAPTURE_REGIONGRABBER_H

#include "capture/focusreturn.h"
#include "capture/overlaypainter.h"
#include "capture/overlaysurface.h"
#include "capture/picturesettle.h"
#include "capture/selectioncontroller.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>
#include <vector>

class GlobalShortcut;
class OverlayWindow;
class ScreenPhotographer;
class WindowList;
class QScreen;
class QWindow;

// The full-screen overlay on which the user picks the part of the primary
// screen to publish. It photographs the screen `waitMs` after it is made, shows
// the photograph and lets the user draw, move and resize a rectangle, with the
// pointer or the arrow keys. Return (or the keypad's Enter) or a double-click
// hands out that part of the photograph, Escape a null pixmap; these keys are
// system-wide shortcuts that live as long as the grabber. Ctrl+C and Ctrl+S,
// the overlay's own keys, hand the same picture over for the clipboard or a
// file instead, and end the capture as Escape does. One grabber serves one
// capture; its owner deletes it with deleteLater() once regionGrabbed has been
// emitted.
//
// The overlay lies over the primary screen wherever that screen is among the
// monitors, in the toolkit's logical pixels; the photograph is shown at its
// true size, one photographed pixel per device pixel. The region is kept in
// logical pixels (it is what regionUpdated reports); what is delivered, and
// what the size label counts, are the device pixels under it. A change of the
// screen's geometry during the capture ends it as a cancel. The application's
// own modal windows (a dialog, a message box) are taken off the screen for the
// capture, so that they neither appear in the photograph nor block the overlay,
// and are put back when the grabber goes.
//
// Asked to, a capture covers every screen instead: the grabber's own window
// lies over the primary screen and holds the input, one OverlayWindow more
// lies over each other screen, and the region, the marks and everything the
// pointer does are in desk coordinates, the toolkit's logical pixels with the
// top-left of the screens' bounding box at (0, 0). A region on one screen
// delivers that screen's device pixels under it; one across screens is put
// together at the largest scale among those it touches, black where no
// screen is (DeskImage). A screen added, removed or changed ends it as a cancel.
//
// The grabber is the capture session: its timer, keys, photographs, screens and
// answer. What the pointer does to the region is the SelectionController's,
// what the overlay shows the OverlayPainter's, and how frames reach the screen
// the OverlaySurface's. It answers exactly once: after Return, a double-click,
// Escape or a failure nothing more is emitted, whatever arrives.
class RegionGrabber : public QWidget
{
    Q_OBJECT

public:
    // The photographer, when given, becomes the grabber's child; without one
    // the grabber makes the kind this session uses.
    enum Screens { PrimaryScreen, EveryScreen };
    explicit RegionGrabber(const QRect &startRegion, ScreenPhotographer *photographer = nullptr,
                           Screens screens = PrimaryScreen, int waitMs = 200);
    ~RegionGrabber() override;

    // A click without motion outside the region takes the window under the
    // pointer (off by default: such a click clears the region).
    void setClickTakesWindow(bool takes);

    // Ends the capture as a cancel if its photograph is still waiting for the
    // user to answer the desktop (captureWaiting); does nothing otherwise.
    void giveUpWaiting();

signals:
    // The chosen part of the photograph, or a null pixmap when cancelled.
    void regionGrabbed(const QPixmap &pixmap);
    // The region current at delivery or cancel, emitted just before regionGrabbed.
    void regionUpdated(const QRect &region);
    // No photograph could be taken; emitted with the reason just before the
    // capture ends as a cancel.
    void captureFailed(const QString &reason);
    // The photograph waits for the user to answer the desktop; what it waits
    // for, in words for the user. The capture goes on when the answer comes.
    void captureWaiting(const QString &what);
    // Ctrl+C and Ctrl+S: the picture that Return would hand out, to be put on
    // the clipboard or saved instead of uploaded. Emitted after regionUpdated
    // and just before the capture ends as a cancel (a null regionGrabbed), so
    // that whoever uploads what regionGrabbed gives uploads nothing.
    void copyRequested(const QImage &image);
    void saveRequested(const QImage &image);
    // The picture Return would hand out now, once the region and the marks
    // have not changed for a moment and no button is held; pictureChanged()
    // follows the first change after it. Neither comes after the answer.
    void pictureSettled(const QImage &image);
    void pictureChanged();

protected slots:
    void init();
    void cancel_region();
    void finish_region();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    bool event(QEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    QPaintEngine *paintEngine() const override;

private slots:
    void showPhotograph(const QPixmap &photograph);
    void showPhotographs(const QVector<QPixmap> &photographs);
    void photographFailed(const QString &reason);
    void photographWaiting(const QString &what);
    void screenChanged();
    void prepare();
    void windowsRead(const QVector<QRect> &frames);
    // Escape and Return (or Enter) end a text being typed, and only that,
    // before they end the capture.
    void escapePressed();
    void returnPressed();

private:
    // The tests read the state through it; nothing writes it from outside.
    friend class GrabberProbe;

    // Feeds a pointer event at a desk point to the selection and repaints
    // what it changed.
    void handle(const PointerEvent &event);
    // A pointer event from any of the overlays, at a desk point.
    void pointerAt(QMouseEvent *e, const QPoint &desk);
    void doubleClickAt(const QPoint &desk, Qt::MouseButton button);
    // The desk pixel under the pointer of an event on the grabber's own window.
    QPoint deskPixel(const QMouseEvent *e) const;
    // Feeds a key to the selection and repaints what it changed; false when
    // the key means nothing to the selection.
    bool applyKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    // Sets the pointer's shape and repaints what changed since `before`, the
    // scenes of every overlay.
    void showChanges(const QVector<OverlayScene> &before);
    // Tells the settle what the picture to hand out is made of now.
    void noteForSettle();
    // The overlay as it is to be shown now: the grabber's own window's scene.
    OverlayScene scene() const;
    // The scene in desk coordinates, and as the window at `offset` shows it.
    OverlayScene deskScene() const;
    OverlayScene sceneOf(const OverlayWindow &window) const;
    QVector<OverlayScene> scenes() const;
    bool acrossScreens() const { return !photographs.isEmpty(); }
    // Across screens: where each screen lies on the desk, and an overlay
    // made for every screen but the primary; nothing when the screens are
    // as planned already.
    void planDesk(QScreen *primary);
    // The screen of the desk point, -1 for none.
    int screenAt(const QPoint &desk) const;
    void noteFirstFrame();
    // The desktop's windows, once read, on the overlay where it now lies.
    void placeWindows();
    // Shows the photograph of the grabber's own screen.
    void present(const QPixmap &photograph);
    // The region cut to the overlay, or to the desk across screens.
    void fitSelection();
    void deliverRegion();
    void runCommand(int command);
    void showLoupe(bool shown, const QPoint &at);
    enum class HandOver { Copy, Save };
    void handOver(HandOver how);
    void disconnectHotkeys();
    // Across screens: whether every screen is still where and as large as
    // when it was photographed; if not, the capture ends as a cancel. Not
    // every change of a scaled screen comes with its signal.
    bool screensAsPhotographed();
    // What the capture hands out: the region of the photograph with the
    // marks burnt in. Everything that leaves the overlay is this image.
    QPixmap deliveredImage() const;
    // The region in the photograph's device pixels.
    QRect deviceRegion() const;
    // Across screens: the size deliveredImage() has.
    QSize deliveredSize() const;

    GlobalShortcut *cancelHotkey = nullptr;
    GlobalShortcut *acceptHotkey = nullptr;
    GlobalShortcut *keypadAcceptHotkey = nullptr;
    SelectionController selection;
    OverlayPainter overlayPainter;
    OverlaySurface surface;
    PictureSettle settle;
    FocusReturn focusBefore;
    bool delivered = false;
    // Cancelled or delivered: the capture has answered and takes nothing more.
    bool ended = false;
    // The photograph waits for the user's answer to the desktop's question.
    bool waitingForUser = false;
    QPixmap screenShot;
    bool copyScheduled = false;
    // From asking for the photograph to the first frame, for measurements.
    QElapsedTimer sinceAsked;
    bool framePaintedOnce = false;
    // Shift held: the magnifier follows the pointer, at this logical pixel.
    bool loupeShown = false;
    QPoint loupeAt;

    ScreenPhotographer *photographer = nullptr;
    WindowList *windowList = nullptr;
    // The desktop's windows as read for this capture, in desk coordinates.
    QVector<QRect> deskWindows;
    QPointer<QScreen> photographedScreen;
    Screens coverage = PrimaryScreen;
    // Across screens: the screens, the primary first, where each lies on the
    // desk, and their photographs; the windows over all but the primary.
    QVector<QPointer<QScreen>> coveredScreens;
    QVector<QRect> screenAreas;
    QVector<QPixmap> photographs;
    QSize deskSize;
    std::vector<std::unique_ptr<OverlayWindow>> others;
    // Where the grabber's own window lies on the desk, and the desk among
    // the toolkit's global coordinates.
    QPoint ownOffset;
    QPoint deskOrigin;
    // The screen the pointer was last on: it shows the help box.
    int pointerScreen = 0;
    QVector<QPointer<QWindow>> setAside;
    // Escape and Return as the overlay's own keys, where they could not be
    // had system-wide; live until the capture ends, as the hotkeys would be.
    bool cancelByWindow = false;
    bool acceptByWindow = false;
    bool keypadAcceptByWindow = false;
};

#endif
