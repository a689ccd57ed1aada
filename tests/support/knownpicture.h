#ifndef KESTRELPIX_TESTS_KNOWNPICTURE_H
#define KESTRELPIX_TESTS_KNOWNPICTURE_H

#include <QImage>
#include <QPainter>
#include <QWidget>

// A window that shows a known picture, one image pixel per device pixel of
// the screen it is on, so that a photograph of it can be judged pixel for pixel.
class KnownPicture : public QWidget
{
public:
    explicit KnownPicture(const QImage &image)
        : image(image)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        image.setDevicePixelRatio(devicePixelRatioF());
        QPainter(this).drawImage(0, 0, image);
    }

private:
    QImage image;
};

#endif
