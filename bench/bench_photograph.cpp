// What the photograph adds to a capture beyond its fixed 200 ms wait, on the
// Wayland desktop it runs in (scripts/desktop-session --wayland, --kde or
// --gnome; scripts/measure runs it in each): from the request, made after a
// prepare() and the 200 ms the overlay waits, to the photograph in the
// program's hands. Median of the rounds, the slowest round as a multiple of
// it, and the goal. The screen shows a made-up desktop, which compresses as a
// real one does (the portal's time is mostly its PNG).
//
// usage: bench_photograph [ROUNDS]
#include "capture/screenphotographer_p.h"
#include "capture/pngreader.h"
#include "support/knownpicture.h"
#include "support/screenpicture.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using Picture = KnownPicture;

// The portal's own time of each answer, from its debug line.
QVector<double> portalTimes;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const QRegularExpression answered(QStringLiteral("screenshot portal answered in (\\d+) ms"));
    const QRegularExpressionMatch match = answered.match(message);
    if (match.hasMatch()) {
        portalTimes.append(match.captured(1).toDouble());
        return;
    }
    if (type != QtDebugMsg)
        previousHandler(type, context, message);
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

using Maker = std::function<ScreenPhotographer *()>;

// `rounds` photographs of every screen; each one's time, or none on a failure.
// `prepared`: each after a prepare(), as the overlay asks during its wait.
QVector<double> measure(const Maker &make, int rounds, bool prepared = true)
{
    QVector<double> times;
    portalTimes.clear();
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int round = 0; round < rounds; ++round) {
        std::unique_ptr<ScreenPhotographer> photographer(make());
        if (prepared)
            photographer->prepare(QGuiApplication::primaryScreen());
        QTest::qWait(200);
        // Waited for in an event loop of its own, as the program's own loop
        // waits: QTest::qWaitFor sleeps 10 ms between its looks, which would
        // add up to that to each answer, twice over.
        QEventLoop loop;
        QElapsedTimer clock;
        double took = -1;
        QString failure = QStringLiteral("no answer in 30 s");
        QObject::connect(photographer.get(), &ScreenPhotographer::photographedScreens, &loop, [&] {
            took = clock.nsecsElapsed() / 1e6;
            loop.quit();
        });
        QObject::connect(photographer.get(), &ScreenPhotographer::failed, &loop, [&](const QString &reason) {
            failure = reason;
            loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        clock.start();
        photographer->photographScreens(screens);
        if (took < 0)
            loop.exec();
        if (took < 0) {
            std::printf("  failed: %s\n", qPrintable(failure));
            return {};
        }
        times.append(took);
        QTest::qWait(100);
    }
    return times;
}

void report(const char *what, const QVector<double> &times, const QString &goal)
{
    if (times.isEmpty())
        return;
    const double middle = median(times);
    const double slowest = *std::max_element(times.begin(), times.end());
    std::printf("  %-34s +%5.0f ms  (slowest %.2fx the median)%s%s\n", what, middle, slowest / middle,
                goal.isEmpty() ? "" : "  goal: ", qPrintable(goal));
    if (!portalTimes.isEmpty())
        std::printf("  %-34s  %5.0f ms  of it the portal's own answer; beyond it +%.0f ms\n", "", median(portalTimes),
                    middle - median(portalTimes));
}

bool swaymsg(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("swaymsg"), args) == 0;
}

QString sizeOf(const QScreen *screen)
{
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    return QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    previousHandler = qInstallMessageHandler(collect);
    const QString kind = qEnvironmentVariable("KESTRELPIX_DESKTOP_KIND");
    const Maker session = [] { return ScreenPhotographer::create(); };
    const Maker portal = [] { return new PortalPhotographer(nullptr); };

    auto showDesktop = [](QScreen *screen) {
        auto *picture = new Picture(ScreenPicture::desktop(screen->size() * screen->devicePixelRatio()));
        picture->setGeometry(screen->geometry());
        picture->winId();
        picture->windowHandle()->setScreen(screen);
        picture->showFullScreen();
        QTest::qWait(1000);
        return picture;
    };

    std::printf("== photograph beyond the 200 ms wait on %s, %d rounds, medians\n", qPrintable(kind), rounds);
    if (kind == QLatin1String("wayland")) {
        struct Layout
        {
            const char *name;
            QString goal;
            std::function<bool()> make;
        };
        const QList<Layout> layouts = {
            {"1920x1080", QStringLiteral("+30 ms"), [] { return true; }},
            {"3840x2160", QStringLiteral("+50 ms"),
             [] { return swaymsg({QStringLiteral("output HEADLESS-1 mode 3840x2160")}); }},
            {"1920x1080 and 2560x1440 at scale 2", QStringLiteral("+60 ms"), [] {
                 return swaymsg({QStringLiteral("output HEADLESS-1 mode 1920x1080")})
                     && swaymsg({QStringLiteral("create_output")})
                     && swaymsg({QStringLiteral("output HEADLESS-2 mode 2560x1440 position 1920 0 scale 2")});
             }},
        };
        for (const Layout &layout : layouts) {
            if (!layout.make())
                return 1;
            QTest::qWait(1500);
            QList<QWidget *> pictures;
            for (QScreen *screen : QGuiApplication::screens())
                pictures.append(showDesktop(screen));
            std::printf("%s\n", layout.name);
            report("screen copy", measure(session, rounds), layout.goal);
            report("the Screenshot portal (before)", measure(portal, rounds), QString());
            qDeleteAll(pictures);
        }
    } else if (kind == QLatin1String("kde") || kind == QLatin1String("gnome")) {
        QWidget *picture = showDesktop(QGuiApplication::primaryScreen());
        const QString size = sizeOf(QGuiApplication::primaryScreen());
        std::printf("%s\n", qPrintable(size));
        const bool large = size == QLatin1String("3840x2160");
        if (kind == QLatin1String("kde")) {
            report("KWin's ScreenShot2", measure(session, rounds), large ? QStringLiteral("+110 ms") : QStringLiteral("+40 ms"));
            report("the Screenshot portal (before)", measure(portal, rounds), QString());
        } else {
            report("the Screenshot portal, own PNG reader", measure(session, rounds),
                   large ? QStringLiteral("the portal's own + 40 ms") : QStringLiteral("the portal's own + 15 ms"));
            // The same without prepare(): the picture's memory mapped after the answer.
            report("the same, nothing mapped ahead", measure(session, rounds, false), QString());
            // The reader alone against Qt's, on a file of this size.
            const QSize pixels = QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio();
            const QByteArray file = Screenshots::writtenByQt(Screenshots::render(Screenshots::Kind::Mix, pixels.width(), pixels.height()));
            QVector<double> ours, qts;
            for (int round = 0; round < rounds; ++round) {
                QElapsedTimer clock;
                clock.start();
                const QImage read = PngReader::read(file);
                ours.append(clock.nsecsElapsed() / 1e6);
                clock.restart();
                const QImage qt = QImage::fromData(file, "PNG");
                qts.append(clock.nsecsElapsed() / 1e6);
                if (read != qt)
                    std::printf("  the readers differ\n");
            }
            std::printf("  PNG reader %.1f ms, Qt's %.1f ms: %.2fx\n", median(ours), median(qts), median(qts) / median(ours));
        }
        delete picture;
    } else {
        std::printf("runs in scripts/desktop-session --wayland, --kde or --gnome\n");
        return 2;
    }
    return 0;
}
