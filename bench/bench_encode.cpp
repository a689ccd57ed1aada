// The PNG writer against Qt's writer at its default settings, on the
// screenshots the tests use: encode time and file size as ratios, and what
// the user waits for on an uplink (encode, then the file on the wire). "time"
// is the wall clock's ratio, "cpu" the processor time's (both threads of a
// large picture), which a machine busy with other work disturbs less; "one
// thread" is the same writer without its second thread.
//   make bench-encode                 the figures of docs/speed.md
//   make bench-encode ARGS=--tune     the same set under other filter thresholds
//                                     and levels
//   make bench-encode ARGS="--only WORD"
//                                     only the pictures whose names hold WORD
//   make bench-encode ARGS="--save DIR"
//                                     writes the pictures to DIR as PNG files, to look at
//   make bench-encode ARGS="--pictures DIR"
//                                     every picture in DIR at 1920x1080 besides,
//                                     to cross-check on pictures it was not tuned on
#include "support/screenshots.h"
#include "upload/pngwriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 5;

struct Measure
{
    double ms = 0;
    double cpuMs = 0;
    qint64 bytes = 0;
};

// The process's processor time: on a machine shared with other work, what
// an encode costs without the time it waited for a core.
double cpuMs()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The medians of kRuns, after one run that warms caches and kept buffers.
Measure measure(const std::function<QByteArray()> &encode)
{
    Measure m;
    m.bytes = encode().size();
    std::vector<double> times, cpuTimes;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuMs();
        const QByteArray bytes = encode();
        cpuTimes.push_back(cpuMs() - cpuStart);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    m.ms = times[times.size() / 2];
    m.cpuMs = cpuTimes[cpuTimes.size() / 2];
    return m;
}

// Seconds from the encode's start until the last byte has left at `mbits`.
double withTransfer(const Measure &m, double mbits)
{
    return m.ms / 1000.0 + double(m.bytes) * 8.0 / (mbits * 1e6);
}

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2) : QStringLiteral("?");
}

struct Picture
{
    QString name;
    QImage image;
};

std::vector<Picture> pictures()
{
    std::vector<Picture> list;
    const QSize sizes[] = {QSize(1920, 1080), QSize(3840, 2160)};
    for (const QSize &size : sizes) {
        for (Screenshots::Kind kind : Screenshots::all())
            list.push_back({QStringLiteral("%1 %2p").arg(Screenshots::name(kind)).arg(size.height()),
                            Screenshots::render(kind, size.width(), size.height())});
    }
    // Regions a user picks more often than a whole screen: a part of a
    // window, text on one background (few enough colours for a palette).
    const QRect part(200, 300, 640, 400);
    for (Screenshots::Kind kind : {Screenshots::Kind::LightTerminal, Screenshots::Kind::Document,
                                   Screenshots::Kind::Spreadsheet, Screenshots::Kind::DarkEditor})
        list.push_back({QStringLiteral("%1, 640x400").arg(Screenshots::name(kind)),
                        Screenshots::render(kind, 1920, 1080).copy(part)});
    return list;
}

// Every picture in `folder`, filling 1920x1080 the way a wallpaper or a
// picture viewer at full screen would.
void addPictures(std::vector<Picture> &list, const QString &folder)
{
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png")},
                                            QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QImage image(dir.filePath(file));
        if (image.isNull())
            continue;
        const QSize screen(1920, 1080);
        const QImage filled = image.scaled(screen, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QRect middle(QPoint((filled.width() - screen.width()) / 2, (filled.height() - screen.height()) / 2), screen);
        list.push_back({QFileInfo(file).completeBaseName().left(22),
                        filled.copy(middle).convertToFormat(QImage::Format_RGB32)});
    }
}

void compare(const std::vector<Picture> &list)
{
    std::printf("%-26s %9s %9s %6s %6s %9s %9s %6s | %-13s | %-13s | %-21s | %s\n", "picture", "Qt ms", "ours ms", "time",
                "cpu", "Qt KB", "ours KB", "size", "20 Mbit/s s", "100 Mbit/s s", "one thread: time, cpu",
                "no palette: size");
    PngWriter::Settings oneThread;
    oneThread.bands = 1;
    PngWriter::Settings noPalette;
    noPalette.palette = false;
    for (const Picture &picture : list) {
        const Measure qt = measure([&] { return Screenshots::writtenByQt(picture.image); });
        const Measure ours = measure([&] { return PngWriter::write(picture.image); });
        const Measure alone = measure([&] { return PngWriter::write(picture.image, oneThread); });
        const qint64 rgb = PngWriter::write(picture.image, noPalette).size();
        std::printf("%-26s %9.1f %9.1f %5.2fx %5.2fx %9lld %9lld %5.3fx | %5.2f -> %5.2f | %5.2f -> %5.2f | %5.2fx %5.2fx         | %5.3fx\n",
                    qPrintable(picture.name), qt.ms, ours.ms, ours.ms / qt.ms, ours.cpuMs / qt.cpuMs, qt.bytes / 1024,
                    ours.bytes / 1024,
                    double(ours.bytes) / double(qt.bytes), withTransfer(qt, 20), withTransfer(ours, 20),
                    withTransfer(qt, 100), withTransfer(ours, 100), alone.ms / qt.ms, alone.cpuMs / qt.cpuMs,
                    double(rgb) / double(qt.bytes));
        std::fflush(stdout);
    }
}

struct Variant
{
    const char *name;
    PngWriter::Settings settings;
};

PngWriter::Settings tuned(int threshold, int photographRows, int level, int stretchPixels = 0)
{
    PngWriter::Settings settings;
    settings.unfilteredRepeatPercent = threshold;
    settings.photographRowPercent = photographRows;
    settings.level = level;
    settings.busyStretchPixels = stretchPixels;
    return settings;
}

// Other thresholds and levels over the same pictures, as ratios to Qt's
// writer: "R, str. N" keeps rows raw from R percent of repeats on, unless
// stretches of N pixels make 5 % of them; "every row" has no photograph rule
// either.
void tune(const std::vector<Picture> &list)
{
    const int never = 101;
    const int photo = PngWriter::kPhotographRowPercent;
    const Variant variants[] = {
        {"75, no stretch", tuned(75, photo, 0, 0)}, {"60, no stretch", tuned(60, photo, 0, 0)},
        {"75, str. 20", tuned(75, photo, 0, 20)},   {"70, str. 20", tuned(70, photo, 0, 20)},
        {"50, str. 20", tuned(50, photo, 0, 20)},   {"40, str. 20", tuned(40, photo, 0, 20)},
        {"60, str. 24", tuned(60, photo, 0, 24)},   {"60, str. 32", tuned(60, photo, 0, 32)},
        {"every row, L6", tuned(101, never, 6)},    {"60/20, L7", tuned(60, photo, 7, 20)},
        {"60/20, L9", tuned(60, photo, 9, 20)},
        {"chosen", PngWriter::Settings()},
    };
    std::vector<Measure> qt;
    for (const Picture &picture : list)
        qt.push_back(measure([&] { return Screenshots::writtenByQt(picture.image); }));
    std::printf("%-26s", "");
    for (const Variant &variant : variants)
        std::printf(" %14s", variant.name);
    std::printf("\n");
    for (size_t i = 0; i < list.size(); ++i) {
        std::printf("%-26s", qPrintable(list[i].name));
        for (const Variant &variant : variants) {
            const Measure m = measure([&] { return PngWriter::write(list[i].image, variant.settings); });
            std::printf("  %5.2fx %5.3fx", m.cpuMs / qt[i].cpuMs, double(m.bytes) / double(qt[i].bytes));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("(each cell: encode processor time, size; as ratios to Qt's writer)\n");
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const bool tuning = app.arguments().contains(QStringLiteral("--tune"));
    std::printf("load average at the start: %s; photograph from %s\n", qPrintable(load()),
                Screenshots::photographFile().isEmpty() ? "a rendered stand-in (ukui-wallpapers missing)"
                                                        : qPrintable(Screenshots::photographFile()));
    std::vector<Picture> list = pictures();
    // --only WORD: the pictures whose names hold it.
    const int onlyAt = app.arguments().indexOf(QStringLiteral("--only"));
    if (onlyAt > 0 && onlyAt + 1 < app.arguments().size()) {
        const QString word = app.arguments().at(onlyAt + 1);
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Picture &p) { return !p.name.contains(word); }),
                   list.end());
    }
    const int picturesAt = app.arguments().indexOf(QStringLiteral("--pictures"));
    if (picturesAt > 0 && picturesAt + 1 < app.arguments().size())
        addPictures(list, app.arguments().at(picturesAt + 1));
    const int saveAt = app.arguments().indexOf(QStringLiteral("--save"));
    if (saveAt > 0 && saveAt + 1 < app.arguments().size()) {
        for (const Picture &picture : list)
            picture.image.save(QDir(app.arguments().at(saveAt + 1)).filePath(QString(picture.name).replace(' ', '-') + ".png"));
        return 0;
    }
    if (tuning)
        tune(list);
    else
        compare(list);
    std::printf("load average at the end: %s\n", qPrintable(load()));
    return 0;
}
