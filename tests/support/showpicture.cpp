// Puts a known picture on the screen for scripts that drive the real program:
//   show_picture pattern|desktop|text-desktop|dark-editor
// prints "ready" once the screen shows it, and keeps it there until killed.
#include "screenpicture.h"
#include "screenshots.h"
#include "shelldesktop.h"
#include "waylanddesktop.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTextStream>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("desktop");
    const QSize size = QGuiApplication::primaryScreen()->size();
    const QImage image = kind == QLatin1String("pattern")        ? ScreenPicture::pattern(size)
        : kind == QLatin1String("text-desktop")                  ? Screenshots::render(Screenshots::Kind::TextDesktop, size.width(), size.height())
        : kind == QLatin1String("dark-editor")                   ? Screenshots::render(Screenshots::Kind::DarkEditor, size.width(), size.height())
                                                                 : ScreenPicture::desktop(size);
    ScreenPicture::Window window(image);
    // A Wayland client cannot place a window at (0, 0); there it goes full screen.
    bool shown = false;
    if (WaylandDesktop::isWayland()) {
        shown = WaylandDesktop::showFullScreenAndWait(window, image);
    } else if (!ShellDesktop::kind().isEmpty()) {
        window.showFullScreen();
        const QImage expected = image.convertToFormat(QImage::Format_RGB32);
        shown = QTest::qWaitFor([&] {
            return ShellDesktop::screenPicture().convertToFormat(QImage::Format_RGB32) == expected;
        }, 20000);
    } else {
        shown = ScreenPicture::showAndWait(window, image);
    }
    if (!shown)
        return 1;
    QTextStream(stdout) << "ready" << Qt::endl;
    return app.exec();
}
