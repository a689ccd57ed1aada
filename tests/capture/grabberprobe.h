#ifndef KESTRELPIX_TESTS_GRABBERPROBE_H
#define KESTRELPIX_TESTS_GRABBERPROBE_H

// Test access to a RegionGrabber: its state, read only, and a recorder of
// what it emits.

#include "capture/regiongrabber.h"
#include "support/fixturephotographer.h"

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QStringList>
#include <QTest>
#include <QVector>

class GrabberProbe
{
public:
    static QRect region(const RegionGrabber &g) { return g.selection.region(); }
    static int settleQuietMs() { return PictureSettle::defaultQuietMs; }
    static bool buttonHeld(const RegionGrabber &g) { return g.selection.buttonHeld(); }
    static bool delivered(const RegionGrabber &g) { return g.delivered; }
    static QRect helpBox(const RegionGrabber &g) { return g.selection.helpBox(); }
    static bool helpVisible(const RegionGrabber &g) { return g.selection.helpVisible(); }
    static QPixmap photograph(const RegionGrabber &g) { return g.screenShot; }
    // The desktop's windows as read for the capture, in desk coordinates.
    static QVector<QRect> windows(const RegionGrabber &g) { return g.deskWindows; }
    static SelectionController::Tool tool(const RegionGrabber &g) { return g.selection.tool(); }
    static QVector<Mark> marks(const RegionGrabber &g) { return g.selection.marks(); }
    static bool typing(const RegionGrabber &g) { return g.selection.typing(); }
    // Null while it is not shown.
    static QRect toolbar(const RegionGrabber &g) { return g.scene().toolbar; }
    static OverlayToolbar::State toolbarState(const RegionGrabber &g) { return g.selection.toolbarState(); }
    // What the overlay shows now, and what it asks to repaint since `before`.
    static OverlayScene scene(const RegionGrabber &g) { return g.scene(); }
    static QRegion changedSince(const RegionGrabber &g, const OverlayScene &before)
    {
        return g.overlayPainter.changedArea(before, g.scene());
    }
};

// Waits for a grabber's own 200 ms start: photographed, shown, holding the mouse.
inline bool opened(RegionGrabber &grabber)
{
    return QTest::qWaitFor([&] { return grabber.isVisible(); }, 5000) && QTest::qWaitForWindowExposed(&grabber);
}

// A grabber that shows a given photograph instead of the screen, already open
// when constructed (check isVisible()).
class PhotographGrabber : public RegionGrabber
{
public:
    PhotographGrabber(const QPixmap &photograph, const QRect &startRegion)
        : RegionGrabber(startRegion, new FixturePhotographer(photograph))
    {
        opened(*this);
    }
};

// Everything a grabber emits, in order, connected by the signatures the shell uses.
class Recorder : public QObject
{
    Q_OBJECT
public:
    explicit Recorder(RegionGrabber *grabber)
    {
        connect(grabber, SIGNAL(regionUpdated(QRect)), this, SLOT(updated(QRect)));
        connect(grabber, SIGNAL(regionGrabbed(QPixmap)), this, SLOT(grabbed(QPixmap)));
        connect(grabber, SIGNAL(copyRequested(QImage)), this, SLOT(copied(QImage)));
        connect(grabber, SIGNAL(saveRequested(QImage)), this, SLOT(saved(QImage)));
    }
    QStringList log;
    QVector<QRect> regions;
    QVector<QPixmap> pixmaps;
    // Handed over by Ctrl+C and Ctrl+S.
    QVector<QImage> images;
public slots:
    void copied(const QImage &image)
    {
        log << "copy";
        images << image;
    }
    void saved(const QImage &image)
    {
        log << "save";
        images << image;
    }
    void updated(const QRect &region)
    {
        log << "updated";
        regions << region;
    }
    void grabbed(const QPixmap &pixmap)
    {
        log << "grabbed";
        pixmaps << pixmap;
    }
};

#endif
