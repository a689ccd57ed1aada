/*
 * Makes pictures for the tests and reports when the screen really shows one. pattern() and noise()
 * depend on the size alone, so a test can make the same pixels again to compare; desktop() draws
 * text too, and so also depends on the fonts. A Window paints its picture unscaled, and
 * showAndWait() waits for it to be exposed before comparing grabs of the primary screen.
 */
#include "screenpicture.h"
#include "desktop.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QTest>

namespace ScreenPicture {

QImage pattern(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    // Red and green hold the low 8 bits of x and y, blue the next 4 bits of each. Pixel (300, 500)
    // gets red 44, green 244 and blue (1 << 4) | 1 = 17. From 4096 on, the high bits no longer fit
    // into blue.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, ((x >> 8) << 4) | (y >> 8)));
    return image;
}

QImage noise(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    // The fixed seed makes the sequence start over on every call.
    QRandomGenerator random(4711);
    for (int y = 0; y < size.height(); ++y) {
        // Rows are written directly as 32-bit pixels; the top byte is set to 0xff, as Format_RGB32
        // expects.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

namespace {

void drawWindow(QPainter &p, const QRect &r, const QString &title, const QColor &accent)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawRoundedRect(r.translated(6, 8), 8, 8);
    p.setBrush(QColor(250, 250, 248));
    p.drawRoundedRect(r, 8, 8);
    p.setBrush(accent);
    p.drawRoundedRect(QRect(r.left(), r.top(), r.width(), 34), 8, 8);
    // Squares off the lower corners of the title bar, which the rounded rectangle above has cut,
    // so that it meets the body in a straight line.
    p.drawRect(QRect(r.left(), r.top() + 20, r.width(), 14));
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(r.left() + 14, r.top(), r.width() - 28, 34), Qt::AlignVCenter, title);
    // Bars stand in for lines of text, 26 pixels apart: a window 520 high gets (520 - 70) / 26 =
    // 17. Their widths run from 70 to 99 percent of the room; bar 1 of a window 760 wide takes 77
    // percent of 700, which is 539.
    for (int i = 0; i < (r.height() - 70) / 26; ++i) {
        const int width = (r.width() - 60) * (70 + (i * 37) % 30) / 100;
        p.setBrush(QColor(220, 224, 232));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRect(r.left() + 24, r.top() + 56 + i * 26, width, 12), 4, 4);
    }
}

} // namespace

QImage desktop(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(38, 84, 124));
    sky.setColorAt(0.55, QColor(94, 140, 160));
    sky.setColorAt(1, QColor(232, 170, 110));
    p.fillRect(image.rect(), sky);
    // The places are fixed and reach to 1760 across and 1000 down, so a smaller picture cuts
    // windows off. Later windows cover earlier ones.
    drawWindow(p, QRect(120, 110, 760, 520), "Notes", QColor(70, 110, 180));
    drawWindow(p, QRect(980, 240, 780, 600), "Photos", QColor(180, 90, 70));
    drawWindow(p, QRect(420, 700, 640, 300), "Terminal", QColor(60, 60, 70));
    return image;
}

// On Wayland a window that bypasses the window manager gets no surface of its
// own to show; there the caller shows it full screen.
Window::Window(const QImage &image)
    : QWidget(nullptr, QGuiApplication::platformName() == QLatin1String("wayland")
                  ? Qt::FramelessWindowHint : Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    , image(image)
{
    // The picture fills the whole widget, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(QRect(QPoint(0, 0), image.size()));
}

void Window::paintEvent(QPaintEvent *)
{
    QPainter(this).drawImage(0, 0, image);
}

// The picture must have the size of the grabbed primary screen and be in Format_RGB32, since
// QImage's comparison also takes in size and format. The timeout holds for each of the two waits,
// so a call can take about twice as long.
bool showAndWait(Window &window, const QImage &image, int timeoutMs)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, timeoutMs))
        return false;
    QScreen *screen = QGuiApplication::primaryScreen();
    return QTest::qWaitFor([&] {
        // Balloons of earlier tests sit on top of every window until they time out.
        Desktop::dismissNotifications();
        return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) == image;
    }, timeoutMs);
}

} // namespace ScreenPicture
