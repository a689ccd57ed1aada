#ifndef KESTRELPIX_TESTS_FIXTUREPHOTOGRAPHER_H
#define KESTRELPIX_TESTS_FIXTUREPHOTOGRAPHER_H

// A photographer that answers every request with one given picture, in place
// of the screen: the overlay then shows pixels the test knows, whatever the
// display holds. With a null picture it answers with a failure instead.

#include "capture/screenphotographer.h"

#include <QPixmap>

class FixturePhotographer : public ScreenPhotographer
{
public:
    explicit FixturePhotographer(const QPixmap &picture)
        : ScreenPhotographer(nullptr)
        , picture(picture)
    {
    }

    void photograph(QScreen *) override
    {
        if (picture.isNull())
            emit failed(QStringLiteral("no picture"));
        else
            emit photographed(picture);
    }

private:
    QPixmap picture;
};

#endif
