#ifndef KESTRELPIX_CAPTURE_REGIONGRABBER_H
#define KESTRELPIX_CAPTURE_REGIONGRABBER_H

#include "capture/overlaybackdrop.h"

#include <QElapsedTimer>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class FramePresenter;
class GlobalShortcut;
class ScreenPhotographer;
class QColor;
class QPainter;
class QScreen;
class QWindow;

// The full-screen overlay on which the user picks the part of the primary
// screen to publish. It photographs the screen 200 ms after it is made, shows
// the photograph and lets the user draw, move and resize a rectangle. Return
// or a double-click hands out that part of the photograph, Escape a null
// pixmap; both keys are system-wide shortcuts that live as long as the
// grabber. One grabber serves one capture; its owner deletes it with
// deleteLater() once regionGrabbed has been emitted.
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
class RegionGrabber : public QWidget
{
    Q_OBJECT

public:
    // The photographer, when given, becomes the grabber's child; without one
    // the grabber makes the kind this session uses.
    explicit RegionGrabber(const QRect &startRegion, ScreenPhotographer *photographer = nullptr);
    ~RegionGrabber() override;

signals:
    // The chosen part of the photograph, or a null pixmap when cancelled.
    void regionGrabbed(const QPixmap &pixmap);
    // The region current at delivery or cancel, emitted just before regionGrabbed.
    void regionUpdated(const QRect &region);
    // No photograph could be taken; emitted with the reason just before the
    // capture ends as a cancel.
    void captureFailed(const QString &reason);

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
    QPaintEngine *paintEngine() const override;

private slots:
    void showPhotograph(const QPixmap &photograph);
    void photographFailed(const QString &reason);
    void screenChanged();
    void prepare();

private:
    // The tests read the state through it; nothing writes it from outside.
    friend class GrabberProbe;

    static QPoint clampPoint(const QPoint &p, const QRect &r);
    void placeGrips();
    void paintOverlay(QPainter &painter);
    void noteFirstFrame();
    void drawFramedBox(QPainter *painter, const QRect &r, const QColor &frameColor,
                       const QColor &fillColor = QColor());
    QRegion gripRegion(bool interior) const;
    void deliverRegion();
    void disconnectHotkeys();
    // currentRegion in the photograph's device pixels.
    QRect deviceRegion() const;
    // The size label of `region`: what it says and where it goes.
    QString sizeLabelOf(const QRect &region) const;
    // Everything drawn for `region` besides the dimming: its frame, grips and label.
    QRegion decorationsOf(const QRect &region) const;
    // Schedules a repaint of what a mouse event can have changed, given the
    // region and the help box before it: a drag repaints thin strips, not the
    // screen, which matters where every repaint travels to the display server.
    void repaintChanges(const QRect &regionBefore, bool helpBefore);
    static QString helpText();

    GlobalShortcut *cancelHotkey = nullptr;
    GlobalShortcut *acceptHotkey = nullptr;
    QRect currentRegion;
    bool buttonHeld = false;
    bool drawingNew = false;
    int gripSize = 10;
    QRect *activeGrip = nullptr;
    QPoint pressPoint;
    QRect pressRegion;
    bool helpVisible = true;
    bool delivered = false;
    // Cancelled or delivered: the capture has answered and takes nothing more.
    bool ended = false;
    QRect gripTopLeft;
    QRect gripTopRight;
    QRect gripBottomLeft;
    QRect gripBottomRight;
    QRect gripLeft;
    QRect gripTop;
    QRect gripRight;
    QRect gripBottom;
    QRect helpBox;
    QVector<QRect *> gripList;
    QPixmap screenShot;
    // Holds the dimmed copy of screenShot that keeps a repaint to one write per pixel.
    OverlayBackdrop backdrop;
    bool copyScheduled = false;
    // From asking for the photograph to the first frame, for measurements.
    QElapsedTimer sinceAsked;
    bool framePaintedOnce = false;

    ScreenPhotographer *photographer = nullptr;
    // Where frames go to the screen, when not through the toolkit's backing store.
    std::unique_ptr<FramePresenter> presenter;
    bool presenting = false;
    // Everything a frame's pixels depend on. The display server asks for
    // parts of the window again (after mapping it, after another window
    // uncovers it); painted in the same state, those parts are in the frame
    // already and only need to be put again.
    struct FrameState
    {
        QRect region;
        bool help = false;
        bool held = false;
        qint64 photograph = 0;
        QSize size;
        qint64 palette = 0;
        QFont font;
        bool operator!=(const FrameState &o) const
        {
            return region != o.region || help != o.help || held != o.held || photograph != o.photograph
                   || size != o.size || palette != o.palette || font != o.font;
        }
    };
    FrameState frameState;
    QRegion framePainted; // in the frame's pixels, in frameState
    QPointer<QScreen> photographedScreen;
    QVector<QPointer<QWindow>> setAside;
    // Escape and Return as the overlay's own keys, where they could not be
    // had system-wide; live until the capture ends, as the hotkeys would be.
    bool cancelByWindow = false;
    bool acceptByWindow = false;

    // What the help text was last measured for, and the measured extent.
    struct HelpMeasure
    {
        QSize size;
        QFont font;
        QString text;
        bool operator!=(const HelpMeasure &o) const { return size != o.size || font != o.font || text != o.text; }
    };
    HelpMeasure helpMeasuredFor;
    QRect helpMeasured;
};

#endif
