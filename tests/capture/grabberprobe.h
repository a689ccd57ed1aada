#ifndef KESTRELPIX_TESTS_GRABBERPROBE_H
#define KESTRELPIX_TESTS_GRABBERPROBE_H

// Test access to a RegionGrabber: its state, and a recorder of what it emits.

#include "capture/regiongrabber.h"

#include <QPixmap>
#include <QRect>
#include <QStringList>
#include <QVector>

// A grabber whose state the tests can read.
class ProbedGrabber : public RegionGrabber
{
    Q_OBJECT
public:
    using RegionGrabber::RegionGrabber;
    using RegionGrabber::buttonHeld;
    using RegionGrabber::currentRegion;
    using RegionGrabber::delivered;
    using RegionGrabber::helpBox;
    using RegionGrabber::helpVisible;
    using RegionGrabber::screenShot;
};

// A grabber painting a given photograph instead of the screen. It must be
// used without running the event loop, or its 200 ms start would take the
// real screen after all.
class PhotographGrabber : public ProbedGrabber
{
public:
    PhotographGrabber(const QPixmap &photograph, const QRect &startRegion)
        : ProbedGrabber(startRegion)
    {
        screenShot = photograph;
        resize(photograph.size());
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
    }
    QStringList log;
    QVector<QRect> regions;
    QVector<QPixmap> pixmaps;
public slots:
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
