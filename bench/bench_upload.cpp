// How long the user waits between Return and the upload request being on its
// way, measured against the one PNG encode that cannot be avoided.
//   make bench-upload
#include "support/desktop.h"
#include "support/standinsite.h"
#include "upload/fileuploader.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>

#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {

// A 4K desktop: windows with title bars, text, a gradient wallpaper, a photo-like noisy patch.
QPixmap screenLike(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient wallpaper(0, 0, w, h);
    wallpaper.setColorAt(0, QColor(30, 60, 90));
    wallpaper.setColorAt(1, QColor(90, 30, 60));
    p.fillRect(image.rect(), wallpaper);
    p.fillRect(0, 0, w, 32, QColor(235, 235, 235));
    for (int i = 0; i < 5; ++i) {
        const QRect window(100 + i * 500, 120 + i * 260, 1500, 1000);
        p.fillRect(window, QColor(250, 250, 250));
        p.fillRect(window.x(), window.y(), window.width(), 30, QColor(60, 120, 200));
        p.setPen(Qt::black);
        for (int y = window.y() + 50; y < window.bottom(); y += 16)
            p.drawText(window.x() + 10, y, QStringLiteral("%1: int main(int argc, char **argv) { return run(argc, argv); }").arg(y));
    }
    p.end();
    quint32 seed = 1;
    for (int y = 1500; y < 2100; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 2800; x < 3700; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int v = 100 + int((seed >> 24) & 0x3f);
            line[x] = qRgb(v, v / 2 + x % 64, 255 - v);
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    StandInSite site;
    if (!site.start()) {
        std::fprintf(stderr, "bench: the stand-in site did not start\n");
        return 1;
    }
    Desktop::ScratchHome home;
    QSettings settings(home.configPath(), QSettings::IniFormat);
    settings.setValue("server", site.loginUrl());
    settings.setValue("login", "bench");
    settings.setValue("format", 0);

    const QPixmap pixmap = screenLike(3840, 2160);

    QByteArray plain;
    auto plainEncode = [&]() -> qint64 {
        plain.clear();
        QBuffer buffer(&plain);
        buffer.open(QIODevice::WriteOnly);
        QElapsedTimer timer;
        timer.start();
        pixmap.save(&buffer, "PNG", -1);
        return timer.nsecsElapsed();
    };
    plainEncode(); // loads the image plugin

    // A fresh uploader per capture, as the tray shell makes one. The first one
    // also pays for the process's first use of the credential store and the network stack.
    auto capture = [&]() -> qint64 {
        FileUploader uploader(nullptr);
        uploader.settings = &settings;
        QElapsedTimer timer;
        qint64 postedNs = -1;
        // Connected after the uploader's own connection: runs once the request is posted.
        QObject::connect(&uploader, &FileUploader::readChunkS, [&] { postedNs = timer.nsecsElapsed(); });
        bool done = false;
        // A loop that sleeps while it waits: the encode runs on a worker
        // thread, and a polling loop here would take CPU time from it.
        QEventLoop loop;
        QObject::connect(&uploader, &FileUploader::FileUploaded, [&] {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        timer.start();
        uploader.startUpload(pixmap);
        if (!done)
            loop.exec();
        return done ? postedNs : -1;
    };
    // Rounds of one plain encode and one capture each, so that both see the
    // same load on a shared machine. On a virtual machine either figure alone
    // may vary by a third from round to round, so the ratio that counts is the
    // one of the medians over the later rounds, not the median of the ratios.
    const int rounds = 9;
    QVector<double> ratios;
    QVector<qint64> encodes, captures;
    double firstRatio = 0;
    for (int round = 0; round < rounds; ++round) {
        const qint64 encodeNs = plainEncode();
        const qint64 captureNs = capture();
        if (captureNs < 0) {
            std::fprintf(stderr, "bench: an upload did not complete\n");
            return 1;
        }
        const double ratio = double(captureNs) / double(encodeNs);
        std::printf("round %d: plain PNG encode %.1f ms, startUpload->posted %.1f ms, ratio %.3f\n", round + 1,
                    encodeNs / 1e6, captureNs / 1e6, ratio);
        if (round == 0) {
            firstRatio = ratio;
        } else {
            ratios << ratio;
            encodes << encodeNs;
            captures << captureNs;
        }
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(encodes.begin(), encodes.end());
    std::sort(captures.begin(), captures.end());
    const auto median = [](const QVector<qint64> &sorted) {
        const int n = sorted.size();
        return n % 2 ? double(sorted[n / 2]) : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    };
    std::printf("image             3840x2160, PNG %lld bytes\n", static_cast<long long>(plain.size()));
    std::printf("ratio             %.3f first capture of the run (first use of keyring and network); "
                "later captures: %.3f (median %.1f ms over median plain encode %.1f ms; per round %.3f to %.3f); "
                "goal <= 1.15, encoding twice is about 2\n",
                firstRatio, median(captures) / median(encodes), median(captures) / 1e6, median(encodes) / 1e6,
                ratios.first(), ratios.last());
    std::printf("peak memory       %lld kB (VmHWM)\n", static_cast<long long>(Desktop::peakResidentKiB(QCoreApplication::applicationPid())));
    return 0;
}
