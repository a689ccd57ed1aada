// Puts a made-up desktop on the screen and opens a real region grabber over
// it, for pictures of the overlay (scripts/snap-overlay drives it). Prints
// "ready" once the overlay is up and ends when the capture ends.
#include "capture/regiongrabber.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

namespace {

void drawWindow(QPainter &p, const QRect &r, const QString &title, const QColor &accent)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    // The shadow goes first, so that the window's body covers all but its right and lower edge.
    p.drawRoundedRect(r.translated(6, 8), 8, 8);
    p.setBrush(QColor(250, 250, 248));
    p.drawRoundedRect(r, 8, 8);
    p.setBrush(accent);
    p.drawRoundedRect(QRect(r.left(), r.top(), r.width(), 34), 8, 8);
    // Squares off the title bar's lower corners, which the rounded rectangle above leaves open.
    p.drawRect(QRect(r.left(), r.top() + 20, r.width(), 14));
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(r.left() + 14, r.top(), r.width() - 28, 34), Qt::AlignVCenter, title);
    f.setBold(false);
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(QColor(60, 60, 70));
    // One bar per 26 pixels, after 70 for title bar and margins: a height of 520 gives 450 / 26 =
    // 17 bars, one under 96 gives none.
    for (int i = 0; i < (r.height() - 70) / 26; ++i) {
        // Between 70 and 99 percent of the room, the same on each run: i = 1 gives 70 + 37 % 30 =
        // 77 percent.
        const int width = (r.width() - 60) * (70 + (i * 37) % 30) / 100;
        p.setBrush(QColor(220, 224, 232));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRect(r.left() + 24, r.top() + 56 + i * 26, width, 12), 4, 4);
    }
}

QImage makeDesktop(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(38, 84, 124));
    sky.setColorAt(0.55, QColor(94, 140, 160));
    sky.setColorAt(1, QColor(232, 170, 110));
    p.fillRect(image.rect(), sky);
    // Fixed places, reaching to x = 1760 and y = 1000: a smaller screen cuts them off. The last
    // window overlaps a corner of the second.
    drawWindow(p, QRect(120, 110, 760, 520), "Notes", QColor(70, 110, 180));
    drawWindow(p, QRect(980, 240, 780, 600), "Photos", QColor(180, 90, 70));
    drawWindow(p, QRect(420, 700, 640, 300), "Terminal", QColor(60, 60, 70));
    return image;
}

class Desktop : public QWidget
{
public:
    explicit Desktop(const QImage &image)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), image(image)
    {
        // The image fills the whole widget, so Qt need not clear the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(QRect(QPoint(0, 0), image.size()));
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, image); }

private:
    QImage image;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    Desktop desktop(makeDesktop(QGuiApplication::primaryScreen()->size()));
    desktop.show();

    RegionGrabber *grabber = nullptr;
    // Runs once the event loop does; the half second lets the desktop be painted before the
    // grabber opens over it.
    QTimer::singleShot(500, [&] {
        grabber = new RegionGrabber(QRect());
        QObject::connect(grabber, &RegionGrabber::regionGrabbed, [&] {
            // Deleted later because the grabber is still emitting this signal.
            grabber->deleteLater();
            QCoreApplication::quit();
        });
        // The grabber owns the timer, so polling cannot outlast the object it asks.
        QTimer *ready = new QTimer(grabber);
        QObject::connect(ready, &QTimer::timeout, [&, ready] {
            if (grabber->isVisible()) {
                ready->stop();
                // Qt::endl also flushes, so a script reading through a pipe gets the word at once.
                out << "ready" << Qt::endl;
            }
        });
        ready->start(50);
    });
    return app.exec();
}
