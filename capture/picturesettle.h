#ifndef KESTRELPIX_CAPTURE_PICTURESETTLE_H
#define KESTRELPIX_CAPTURE_PICTURESETTLE_H

#include "capture/marks.h"

#include <QObject>
#include <QRect>
#include <QTimer>
#include <QVector>

// Tells when the picture a capture would hand out has stopped changing: the
// region and the marks the same for a short while, and no button held. Whoever
// listens may prepare that picture (encode it) while the user looks at it; a
// change after that is told at once, so that what was prepared is dropped.
//
// The capture notes its state after every input; it stops the settle when it
// answers, after which nothing is emitted.
class PictureSettle : public QObject
{
    Q_OBJECT
public:
    // What a user takes for "looking at it": long enough to pass over the
    // pauses of a drag, short against the time before Return.
    static constexpr int defaultQuietMs = 150;

    explicit PictureSettle(QObject *parent = nullptr);

    void setQuietMs(int ms) { timer.setInterval(ms); }

    // The capture's state after an input or a change of its own. An empty
    // region never settles: there is nothing to hand out.
    void note(const QRect &region, const QVector<Mark> &marks, bool buttonHeld);
    // The capture has answered (or gone): nothing settles any more.
    void stop();

signals:
    // The state noted last has held for the quiet time; the capture's
    // picture is to be read now.
    void settled();
    // The state changed after settled(): the picture told then is stale.
    void changed();

private:
    QTimer timer;
    QRect region;
    QVector<Mark> marks;
    bool noted = false;
    bool told = false;
    bool stopped = false;
};

#endif
