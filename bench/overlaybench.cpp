// How much a repaint of the selection overlay costs, compared with the least
// any repaint of a full-screen photograph can cost: drawing it once.
//
// For each screen size, in one run and on one target image, it times
//   bare     a widget that only draws the photograph,
//   overlay  the region grabber at rest: a region in the middle, help box,
//            size label, grips,
//   drag     the region grabber while its region is dragged: before each
//            repaint the pointer moves 8 pixels on, through the grabber's own
//            mouse handling, so the dimming has to follow the region,
//   layered  the two bottom layers painted literally (photograph, then the
//            dimming fill over everything outside the region), for comparison,
//   mark     the region grabber while an arrow is drawn: its tail at the
//            region's top-left corner, its head moved on 8 pixels before each
//            repaint, which covers only what the overlay asks to repaint,
// all through QWidget::render, which runs each widget's own paintEvent, and
// prints the ratios to bare. Each figure is the median of many repaints,
// taken in turns so that a busy machine slows all of them alike; the ratio of
// the fastest repaints, least disturbed by other processes, follows.
#include "capture/overlaybackdrop.h"
#include "capture/regiongrabber.h"
#include "capture/grabberprobe.h"
#include "support/fixturephotographer.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QColor dimColor(0, 0, 0, 160);

// The region grabber showing `photo`, after its own start: photographed and
// shown at the photograph's size.
class BenchOverlay : public RegionGrabber
{
public:
    BenchOverlay(const QPixmap &photo, const QRect &region)
        : RegionGrabber(region, new FixturePhotographer(photo))
    {
        QEventLoop loop;
        while (!isVisible())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        // Asked for full screen, as on Wayland, the overlay would be fitted to
        // this platform's small screen once events run, and then paint a part
        // of the photograph only.
        QCoreApplication::processEvents();
        setWindowState(Qt::WindowNoState);
        setGeometry(QRect(QPoint(0, 0), photo.size()));
        QCoreApplication::processEvents();
    }
};

class PhotoWidget : public QWidget
{
public:
    PhotoWidget(const QPixmap &photo, const QRect &region, bool layered)
        : photo(photo), region(region), layered(layered)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(photo.size());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (layered)
            OverlayBackdrop::paintLayered(painter, photo, rect(), region, dimColor);
        else
            painter.drawPixmap(0, 0, photo);
    }

private:
    QPixmap photo;
    QRect region;
    bool layered;
};

// Something like a desktop: smooth gradients with fine detail, no alpha.
QPixmap makePhoto(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 255) / size.width(), (y * 255) / size.height(), (x ^ y) & 255);
    }
    return QPixmap::fromImage(std::move(image));
}

double medianMs(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2] / 1e6;
}

qint64 areaOf(const QRegion &region)
{
    qint64 area = 0;
    for (const QRect &r : region)
        area += qint64(r.width()) * r.height();
    return area;
}

double bestMs(const std::vector<qint64> &ns)
{
    return *std::min_element(ns.begin(), ns.end()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    out << "overlay repaint cost against a bare draw of the same photograph (medians)\n";

    for (const QSize size : {QSize(3840, 2160), QSize(7680, 4320)}) {
        const QPixmap photo = makePhoto(size);
        const QRect region(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 2);
        // The format an X server of depth 24 gives a window's backing store.
        QImage target(size, QImage::Format_RGB32);
        target.fill(Qt::gray);

        PhotoWidget bare(photo, region, false);
        PhotoWidget layered(photo, region, true);
        BenchOverlay overlay(photo, region);
        BenchOverlay dragged(photo, region);
        BenchOverlay marked(photo, region);
        QWidget *const widgets[] = {&bare, &overlay, &dragged, &layered, &marked};
        constexpr int kinds = 5;
        // What the marked overlay asked to repaint after the last move.
        QRegion markChanged;
        auto paint = [&](QWidget *w) {
            QElapsedTimer timer;
            timer.start();
            w->render(&target, QPoint(), w == &marked ? markChanged : QRegion(), QWidget::RenderFlags());
            return timer.nsecsElapsed();
        };
        // The drag: pressed in the middle of the region, then to and fro along
        // a diagonal in 8-pixel steps.
        const QPoint grip = region.center();
        auto mouseOn = [&](QWidget &w, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons) {
            QMouseEvent e(type, pos, pos, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(&w, &e);
        };
        auto mouse = [&](QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons) {
            mouseOn(dragged, type, pos, buttons);
        };
        mouse(QEvent::MouseMove, grip, Qt::NoButton);
        mouse(QEvent::MouseButtonPress, grip, Qt::LeftButton);
        int step = 0;
        auto dragOn = [&] {
            const int k = step++ % 32;
            const int out = k < 16 ? k : 32 - k;
            mouse(QEvent::MouseMove, grip + QPoint(8 * out, 8 * out), Qt::LeftButton);
        };
        // The arrow tool on, pressed at the region's corner, the head then
        // to and fro along a diagonal from the region's centre.
        QKeyEvent arrowKey(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&marked, &arrowKey);
        mouseOn(marked, QEvent::MouseMove, region.topLeft(), Qt::NoButton);
        mouseOn(marked, QEvent::MouseButtonPress, region.topLeft(), Qt::LeftButton);
        int markStep = 0;
        auto markOn = [&] {
            const int k = markStep++ % 32;
            const int out = k < 16 ? k : 32 - k;
            const OverlayScene before = GrabberProbe::scene(marked);
            mouseOn(marked, QEvent::MouseMove, grip + QPoint(8 * out, 8 * out), Qt::LeftButton);
            markChanged = GrabberProbe::changedSince(marked, before);
        };

        for (QWidget *w : widgets)
            for (int i = 0; i < 3; ++i)
                paint(w);
        // The first overlay repaint leaves the composed copy for right after
        // it, as the event loop comes round: let it come round.
        QCoreApplication::processEvents();
        for (const QWidget *w : {&overlay, &dragged, &marked}) {
            if (w->size() != photo.size()) {
                out << "the overlay is " << w->width() << "x" << w->height() << ", not the photograph's size\n";
                return 1;
            }
        }

        const int rounds = size.width() > 4000 ? 41 : 101;
        std::vector<qint64> times[kinds];
        for (int i = 0; i < rounds; ++i) {
            for (int w = 0; w < kinds; ++w) {
                if (widgets[w] == &dragged)
                    dragOn();
                if (widgets[w] == &marked)
                    markOn();
                times[w].push_back(paint(widgets[w]));
            }
        }
        const double bareMs = medianMs(times[0]);
        const double overlayMs = medianMs(times[1]);
        const double dragMs = medianMs(times[2]);
        const double layeredMs = medianMs(times[3]);
        const double markMs = medianMs(times[4]);
        out << QString("%1x%2: bare %3 ms, overlay %4 ms, drag %5 ms, layered %6 ms;"
                       " frame/bare %7, drag/bare %8, layered/bare %9")
                   .arg(size.width()).arg(size.height())
                   .arg(bareMs, 0, 'f', 2).arg(overlayMs, 0, 'f', 2).arg(dragMs, 0, 'f', 2).arg(layeredMs, 0, 'f', 2)
                   .arg(overlayMs / bareMs, 0, 'f', 2).arg(dragMs / bareMs, 0, 'f', 2)
                   .arg(layeredMs / bareMs, 0, 'f', 2)
            << QString(" (fastest repaints: frame/bare %1, drag/bare %2)\n")
                   .arg(bestMs(times[1]) / bestMs(times[0]), 0, 'f', 2)
                   .arg(bestMs(times[2]) / bestMs(times[0]), 0, 'f', 2)
            << QString("  drag a mark: %1 ms a frame, frame/bare %2 (fastest: %3), repainting %4% of the screen\n")
                   .arg(markMs, 0, 'f', 2).arg(markMs / bareMs, 0, 'f', 2)
                   .arg(bestMs(times[4]) / bestMs(times[0]), 0, 'f', 2)
                   .arg(100.0 * areaOf(markChanged) / (size.width() * size.height()), 0, 'f', 1);
        out.flush();
    }
    return 0;
}
