// The tray's picture of uploads on their way: the ring painted on every size
// of the icon, the sum over several uploads, and the shell's tray icon and
// menu while uploads come and go.
#include "app/trayprogress.h"
#include "app/trayprogressicon.h"
#include "app/uploadprogress.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

using Stage = FileUploader::Stage;

// Magenta has no green, the ring's done colour a lot: each pixel of the
// ring tells which of the two lies on it.
const QColor base(255, 0, 255);

QIcon flatIcon(const QList<int> &sizes)
{
    QIcon icon;
    for (const int size : sizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(base);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The pixel on the middle of the ring at `degrees` clockwise from twelve o'clock.
QRgb ringPixel(const QImage &image, double degrees)
{
    const double side = image.width();
    const double width = qMax(2.0, std::round(side / 8.0));
    const double radius = (side - width) / 2;
    const double angle = degrees * M_PI / 180;
    const double x = side / 2 + radius * std::sin(angle);
    const double y = side / 2 - radius * std::cos(angle);
    return image.pixel(int(x), int(y));
}

} // namespace

class tst_TrayProgress : public QObject
{
    Q_OBJECT
private slots:
    void ringOnEverySize_data();
    void ringOnEverySize();
    void summaryAddsUpTheUploads();
    void cancelEntryOnlyWhileUploadsRun();
    void iconAndToolTipComeBackAfterTheLastUpload();
    void quickChangesAreGatheredUp();
};

void tst_TrayProgress::ringOnEverySize_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("doneQuarters"); // quarters of the ring, clockwise from the top, drawn as done
    const QList<int> themed{16, 22, 24, 32, 48, 64, 128, 256};
    QTest::newRow("nothing sent") << themed << 0.0 << 0;
    QTest::newRow("a quarter") << themed << 0.25 << 1;
    QTest::newRow("half") << themed << 0.5 << 2;
    QTest::newRow("three quarters") << themed << 0.75 << 3;
    QTest::newRow("all sent") << themed << 1.0 << 4;
    QTest::newRow("below nothing") << themed << -0.5 << 0;
    QTest::newRow("beyond all") << themed << 1.7 << 4;
    QTest::newRow("not a number") << themed << std::numeric_limits<double>::quiet_NaN() << 0;
    QTest::newRow("one small size") << QList<int>{16} << 0.5 << 2;
}

void tst_TrayProgress::ringOnEverySize()
{
    QFETCH(QList<int>, sizes);
    QFETCH(double, fraction);
    QFETCH(int, doneQuarters);
    const QIcon icon = TrayProgressIcon::withProgress(flatIcon(sizes), fraction);
    QList<QSize> expectedSizes;
    for (const int size : sizes)
        expectedSizes << QSize(size, size);
    QCOMPARE(icon.availableSizes(), expectedSizes);
    for (const int size : sizes) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(size, size));
        // The picture itself stays inside the ring.
        QCOMPARE(QColor(image.pixel(size / 2, size / 2)), base);
        // Each quarter sampled at its middle, 45 degrees from any end of the arc.
        for (int quarter = 0; quarter < 4; ++quarter) {
            const QRgb pixel = ringPixel(image, 45 + 90 * quarter);
            const bool done = quarter < doneQuarters;
            QVERIFY2(done ? qGreen(pixel) > 150 : qGreen(pixel) < 60,
                     qPrintable(QString("size %1, quarter %2: %3").arg(size).arg(quarter).arg(QColor(pixel).name())));
            // Not done is the track: the picture darkened, still there.
            if (!done)
                QVERIFY2(qRed(pixel) > 40 && qRed(pixel) < 200, qPrintable(QColor(pixel).name()));
        }
    }
}

void tst_TrayProgress::summaryAddsUpTheUploads()
{
    UploadProgress progress(nullptr);
    QSignalSpy changed(&progress, &UploadProgress::changed);
    int a = 0, b = 0, c = 0;
    progress.update(&a, Stage::Encoding);
    progress.update(&b, Stage::LoggingIn);
    progress.update(&c, Stage::Sending, 300, 1000);
    UploadProgress::Summary summary = progress.summary();
    QCOMPARE(summary.uploads, 3);
    QCOMPARE(summary.encoding, 1);
    QCOMPARE(summary.sent, qint64(300));
    QCOMPARE(summary.total, qint64(1000));

    // A second sender adds its bytes; the first one's newer figures replace its older.
    progress.update(&a, Stage::Sending, 0, 3000);
    progress.update(&c, Stage::Sending, 1000, 1000);
    summary = progress.summary();
    QCOMPARE(summary.encoding, 0);
    // Every byte sent is not yet an upload done: short of its answer, short of full.
    QCOMPARE(summary.sent, qint64(999));
    QCOMPARE(summary.total, qint64(4000));
    QCOMPARE(summary.fraction(), 999.0 / 4000);

    progress.remove(&c);
    progress.remove(&c); // gone already: no change to tell
    progress.remove(&a);
    progress.remove(&b);
    QCOMPARE(progress.summary().uploads, 0);
    QCOMPARE(progress.summary().fraction(), 0.0);
    QCOMPARE(changed.count(), 8);
}

struct Tray
{
    Tray()
    {
        capture = menu.addAction("Take screenshot");
        options = menu.addAction("&Options");
        menu.addSeparator();
        menu.addAction("&Quit");
        icon.setIcon(flatIcon({16, 22, 32}));
        icon.setContextMenu(&menu);
        shown.reset(new TrayProgress(&icon, &menu, capture, &progress, nullptr));
    }
    QStringList entries() const
    {
        QStringList texts;
        for (QAction *action : menu.actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    }

    QSystemTrayIcon icon;
    QMenu menu;
    QAction *capture;
    QAction *options;
    UploadProgress progress;
    std::unique_ptr<TrayProgress> shown;
};

void tst_TrayProgress::cancelEntryOnlyWhileUploadsRun()
{
    Tray tray;
    const QStringList idle{"Take screenshot", "&Options", "-", "&Quit"};
    QCOMPARE(tray.entries(), idle);
    QSignalSpy cancel(tray.shown.get(), &TrayProgress::cancelRequested);
    int a = 0, b = 0;
    tray.progress.update(&a, Stage::Encoding);
    QCOMPARE(tray.entries(), (QStringList{"Take screenshot", "Cancel upload", "&Options", "-", "&Quit"}));
    tray.progress.update(&b, Stage::Encoding);
    QTRY_COMPARE(tray.entries(), (QStringList{"Take screenshot", "Cancel uploads (2)", "&Options", "-", "&Quit"}));
    tray.menu.actions().at(1)->trigger();
    QTRY_COMPARE(cancel.count(), 1);
    tray.progress.remove(&a);
    tray.progress.remove(&b);
    QCOMPARE(tray.entries(), idle);
    // And back for the next upload, still in its place.
    tray.progress.update(&a, Stage::Sending, 10, 100);
    QCOMPARE(tray.entries(), (QStringList{"Take screenshot", "Cancel upload", "&Options", "-", "&Quit"}));
}

void tst_TrayProgress::iconAndToolTipComeBackAfterTheLastUpload()
{
    Tray tray;
    tray.icon.setToolTip("what the tray said before");
    const qint64 idleIcon = tray.icon.icon().cacheKey();
    int a = 0;
    tray.progress.update(&a, Stage::Encoding);
    QCOMPARE(tray.icon.toolTip(), QString::fromUtf8("Encoding\u2026"));
    QVERIFY(tray.icon.icon().cacheKey() != idleIcon);
    tray.progress.update(&a, Stage::Sending, 512 * 1024, 2 * 1024 * 1024);
    QTRY_COMPARE(tray.icon.toolTip(), QString("Uploading 0.5 of 2.0 MB (25%)"));
    // The ring shows the quarter sent, on every size the tray's icon has.
    const QIcon ringed = tray.icon.icon();
    QCOMPARE(ringed.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(22, 22), QSize(32, 32)}));
    const QImage image = ringed.pixmap(32, 32).toImage();
    QVERIFY(qGreen(ringPixel(image, 45)) > 150);
    QVERIFY(qGreen(ringPixel(image, 135)) < 60);

    tray.progress.remove(&a);
    QCOMPARE(tray.icon.icon().cacheKey(), idleIcon);
    QCOMPARE(tray.icon.toolTip(), QString("what the tray said before"));
}

// Many changes in a moment reach the tray as one, the latest; the first
// upload and the end of the last are shown at once.
void tst_TrayProgress::quickChangesAreGatheredUp()
{
    Tray tray;
    int a = 0;
    tray.progress.update(&a, Stage::Sending, 0, 100 * 1024 * 1024);
    const QString first = tray.icon.toolTip();
    QCOMPARE(first, QString("Uploading 0.0 of 100.0 MB (0%)"));
    QElapsedTimer burst;
    burst.start();
    for (int step = 1; step <= 100; ++step)
        tray.progress.update(&a, Stage::Sending, step * 1024 * 1024, 100 * 1024 * 1024);
    const QString right = tray.icon.toolTip();
    // Only meaningful when the burst was quicker than the interval, as it is
    // but on a machine that stalled in the middle of it.
    if (burst.elapsed() < TrayProgress::minIntervalMs)
        QCOMPARE(right, first);
    QTRY_COMPARE(tray.icon.toolTip(), QString("Uploading 100.0 of 100.0 MB (99%)"));
    tray.progress.update(&a, Stage::Sending, 50 * 1024 * 1024, 100 * 1024 * 1024);
    tray.progress.remove(&a);
    QCOMPARE(tray.icon.toolTip(), QString());
}

QTEST_MAIN(tst_TrayProgress)
#include "tst_trayprogress.moc"
