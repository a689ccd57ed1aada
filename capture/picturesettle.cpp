#include "capture/picturesettle.h"

PictureSettle::PictureSettle(QObject *parent)
    : QObject(parent)
{
    timer.setSingleShot(true);
    timer.setInterval(defaultQuietMs);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (stopped || region.isEmpty())
            return;
        told = true;
        emit settled();
    });
}

void PictureSettle::note(const QRect &newRegion, const QVector<Mark> &newMarks, bool buttonHeld)
{
    if (stopped)
        return;
    const bool same = noted && newRegion == region && newMarks == marks;
    if (!same) {
        noted = true;
        region = newRegion;
        marks = newMarks;
        timer.stop();
        if (told) {
            told = false;
            emit changed();
        }
    }
    // A held button is a drag about to begin (or a mark being drawn): the
    // quiet time starts again at its release. A press that changed nothing
    // (the first click of a double-click) leaves a told picture valid.
    if (buttonHeld)
        timer.stop();
    else if (!told && !timer.isActive())
        timer.start();
}

void PictureSettle::stop()
{
    stopped = true;
    timer.stop();
}
