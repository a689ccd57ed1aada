// The photographers of a Wayland session on sway, each against the
// compositor's own picture of an output (grim -o): one output, then a layout
// of an output at scale 1 beside one at scale 2. Every output shows a pattern
// whose pixels all differ, so a misplaced, magnified or shifted photograph shows.
#include "capture/screenphotographer_p.h"
#include "support/knownpicture.h"
#include "support/messagelog.h"
#include "support/screenpicture.h"
#include "support/waylanddesktop.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

using namespace WaylandDesktop;

namespace {

using Picture = KnownPicture;

using Maker = std::function<ScreenPhotographer *()>;

// The share of pixels in which two pictures of the same size differ; 1 when
// their sizes differ.
double differingShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column)
            differing += (p[column] & 0xffffff) != (q[column] & 0xffffff);
    }
    return double(differing) / (qint64(x.width()) * x.height());
}

} // namespace

Q_DECLARE_METATYPE(Maker)

class tst_ScreenPhotographerWayland : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void oneOutput_data();
    void oneOutput();
    void mixedScales_data();
    void mixedScales();

private:
    void photographers(bool mixed);
};

void tst_ScreenPhotographerWayland::initTestCase()
{
    QVERIFY2(isWayland(), "runs in scripts/desktop-session --wayland");
    QVERIFY(hasScreenshotPortal());
}

// Each way of photographing, and the share of the pixels of an output at a
// lower scale than the highest that may differ from the output's own.
void tst_ScreenPhotographerWayland::photographers(bool mixed)
{
    QTest::addColumn<Maker>("make");
    QTest::addColumn<bool>("viaPortal");
    QTest::addColumn<double>("lowerScaleSlack");
    // The portal's one picture of the whole layout is drawn at the highest
    // scale: the compositor magnified the other outputs for it, smoothly, and
    // their photographs are that picture brought back to their own pixels.
    // Only where the pattern jumps (every 256th row and column) are the
    // magnified pixels blends.
    QTest::newRow("portal") << Maker([] { return new PortalPhotographer(nullptr); }) << true << (mixed ? 0.01 : 0.0);
    // The compositor's own copy of each output, exact at every scale.
    QTest::newRow("screen copy") << Maker([] { return new ScreencopyPhotographer(nullptr); }) << false << 0.0;
}

void tst_ScreenPhotographerWayland::oneOutput_data()
{
    photographers(false);
}

void tst_ScreenPhotographerWayland::oneOutput()
{
    QFETCH(Maker, make);
    QFETCH(bool, viaPortal);
    MessageLog log;
    QScreen *screen = screenOf(primaryOutput);
    QVERIFY(screen);
    const QImage pattern = ScreenPicture::pattern(QSize(1920, 1080));
    Picture picture(pattern);
    QVERIFY(showFullScreenAndWait(picture, pattern));

    std::unique_ptr<ScreenPhotographer> photographer(make());
    QSignalSpy photographed(photographer.get(), &ScreenPhotographer::photographed);
    QSignalSpy failed(photographer.get(), &ScreenPhotographer::failed);
    photographer->prepare(screen);
    photographer->photograph(screen);
    QTRY_VERIFY_WITH_TIMEOUT(!photographed.isEmpty() || !failed.isEmpty(), 20000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const QPixmap photograph = photographed.first().first().value<QPixmap>();
    QCOMPARE(photograph.devicePixelRatio(), 1.0);
    QCOMPARE(differingShare(photograph.toImage(), outputPicture(primaryOutput)), 0.0);
    QCOMPARE(differingShare(photograph.toImage(), pattern), 0.0);

    // A second photograph of the same photographer, with nothing prepared.
    photographer->photograph(screen);
    QTRY_VERIFY_WITH_TIMEOUT(photographed.size() == 2 || !failed.isEmpty(), 20000);
    QVERIFY(failed.isEmpty());
    QCOMPARE(differingShare(photographed.last().first().value<QPixmap>().toImage(), pattern), 0.0);
    QCOMPARE(!log.debugLines.filter("screenshot portal").isEmpty(), viaPortal);
}

void tst_ScreenPhotographerWayland::mixedScales_data()
{
    photographers(true);
}

void tst_ScreenPhotographerWayland::mixedScales()
{
    QFETCH(Maker, make);
    QFETCH(bool, viaPortal);
    QFETCH(double, lowerScaleSlack);
    MessageLog log;
    // 1920x1080 at scale 1 beside 2560x1440 at scale 2: a layout of 3200x1080.
    const QString second = QStringLiteral("HEADLESS-2");
    if (!screenOf(second)) {
        QCOMPARE(addOutput(QRect(1920, 0, 2560, 1440)), second);
        QVERIFY(setOutputScale(second, 2));
    }
    QTRY_VERIFY(screenOf(second));
    QTRY_COMPARE(screenOf(second)->devicePixelRatio(), 2.0);
    QScreen *primary = screenOf(primaryOutput);
    QScreen *scaled = screenOf(second);
    const QImage primaryPattern = ScreenPicture::pattern(QSize(1920, 1080));
    const QImage scaledPattern = ScreenPicture::pattern(QSize(2560, 1440)).mirrored(true, false);
    Picture primaryPicture(primaryPattern);
    Picture scaledPicture(scaledPattern);
    QVERIFY(showFullScreenAndWait(primaryPicture, primaryPattern));
    QVERIFY(showFullScreenAndWait(scaledPicture, scaledPattern, second));

    std::unique_ptr<ScreenPhotographer> photographer(make());
    QSignalSpy photographed(photographer.get(), &ScreenPhotographer::photographedScreens);
    QSignalSpy failed(photographer.get(), &ScreenPhotographer::failed);
    photographer->prepare(primary);
    photographer->photographScreens({scaled, primary});
    QTRY_VERIFY_WITH_TIMEOUT(!photographed.isEmpty() || !failed.isEmpty(), 20000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const auto photographs = photographed.first().first().value<QVector<QPixmap>>();
    QCOMPARE(photographs.size(), 2);
    QCOMPARE(photographs.at(0).devicePixelRatio(), 2.0);
    QCOMPARE(photographs.at(1).devicePixelRatio(), 1.0);
    QCOMPARE(differingShare(photographs.at(0).toImage(), outputPicture(second)), 0.0);
    QCOMPARE(differingShare(photographs.at(0).toImage(), scaledPattern), 0.0);
    const double differing = differingShare(photographs.at(1).toImage(), outputPicture(primaryOutput));
    QVERIFY2(differing <= lowerScaleSlack, qPrintable(QStringLiteral("%1x%2, %3 of the pixels differ")
        .arg(photographs.at(1).width()).arg(photographs.at(1).height()).arg(differing)));
    QCOMPARE(!log.debugLines.filter("screenshot portal").isEmpty(), viaPortal);
}

QTEST_MAIN(tst_ScreenPhotographerWayland)
#include "tst_screenphotographer_wayland.moc"
