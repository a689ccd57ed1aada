// The photographers of the shells' own compositors. On a real kwin_wayland:
// KWin's own screenshot of the screen where KWin grants it to this program
// (the desktop writes the .desktop entry that names it, as the package does
// for the installed program), and the desktop's portal where KWin refuses. On
// a real GNOME Shell, whose mutter offers no screen copy: the portal. The
// screen shows a pattern whose pixels all differ, checked pixel for pixel.
#include "capture/screenphotographer_p.h"
#include "support/knownpicture.h"
#include "support/messagelog.h"
#include "support/screenpicture.h"
#include "support/shelldesktop.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

namespace {

using Picture = KnownPicture;

bool granted()
{
    return !qEnvironmentVariableIsEmpty("KESTRELPIX_SCREENSHOT2_PROGRAMS");
}

} // namespace

class tst_ScreenPhotographerShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void kwinPhotographsTheScreen();
    void refusedTheProgramTakesThePortal();
    void mutterTakesThePortal();

private:
    // Photographs the primary screen twice, once alone and once as a request
    // for several screens, and checks both against the pattern; `prepared`:
    // each after a prepare(), as a capture's overlay asks during its wait.
    void photographTwice(ScreenPhotographer &photographer, bool prepared = false);
    QImage pattern;
    std::unique_ptr<Picture> picture;
};

void tst_ScreenPhotographerShell::initTestCase()
{
    QVERIFY(!ShellDesktop::kind().isEmpty());
    QScreen *screen = QGuiApplication::primaryScreen();
    pattern = ScreenPicture::pattern(screen->size() * screen->devicePixelRatio());
    picture.reset(new Picture(pattern));
    picture->showFullScreen();
    QTRY_VERIFY_WITH_TIMEOUT(ShellDesktop::screenPicture().convertToFormat(QImage::Format_RGB32) == pattern, 20000);
}

void tst_ScreenPhotographerShell::photographTwice(ScreenPhotographer &photographer, bool prepared)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QSignalSpy photographed(&photographer, &ScreenPhotographer::photographed);
    QSignalSpy photographedScreens(&photographer, &ScreenPhotographer::photographedScreens);
    QSignalSpy failed(&photographer, &ScreenPhotographer::failed);
    if (prepared)
        photographer.prepare(screen);
    photographer.photograph(screen);
    QTRY_VERIFY_WITH_TIMEOUT(!photographed.isEmpty() || !failed.isEmpty(), 20000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const QPixmap photograph = photographed.first().first().value<QPixmap>();
    QCOMPARE(photograph.devicePixelRatio(), screen->devicePixelRatio());
    QVERIFY(photograph.toImage().convertToFormat(QImage::Format_RGB32) == pattern);

    if (prepared)
        photographer.prepare(screen);
    photographer.photographScreens({screen});
    QTRY_VERIFY_WITH_TIMEOUT(!photographedScreens.isEmpty() || !failed.isEmpty(), 20000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const auto photographs = photographedScreens.first().first().value<QVector<QPixmap>>();
    QCOMPARE(photographs.size(), 1);
    QVERIFY(photographs.first().toImage().convertToFormat(QImage::Format_RGB32) == pattern);
}

void tst_ScreenPhotographerShell::kwinPhotographsTheScreen()
{
    if (ShellDesktop::kind() != QLatin1String("kde") || !granted())
        QSKIP("runs where the desktop grants KWin's screenshots to this program (KESTRELPIX_SCREENSHOT2_PROGRAMS)");
    const QStringList picturesBefore = ShellDesktop::desktopPictures();
    MessageLog log;
    KWinPhotographer photographer(nullptr);
    photographTwice(photographer);
    log.stop();
    // KWin's pixels, not the portal's picture: no file was written for them.
    QCOMPARE(log.debugLines.filter("screenshot portal"), QStringList());
    QCOMPARE(ShellDesktop::desktopPictures(), picturesBefore);
}

void tst_ScreenPhotographerShell::refusedTheProgramTakesThePortal()
{
    if (ShellDesktop::kind() != QLatin1String("kde") || granted())
        QSKIP("runs on KDE where no .desktop entry names this program");
    MessageLog log;
    {
        KWinPhotographer photographer(nullptr);
        photographTwice(photographer);
    }
    // Another photographer of the same run asks KWin no more.
    KWinPhotographer second(nullptr);
    photographTwice(second);
    log.stop();
    QCOMPARE(log.debugLines.filter("NoAuthorized").size(), 1);
    QCOMPARE(log.debugLines.filter("screenshot portal answered").size(), 4);
    // The portal's files are gone again.
    QCOMPARE(ShellDesktop::desktopPictures(), QStringList());
}

void tst_ScreenPhotographerShell::mutterTakesThePortal()
{
    if (ShellDesktop::kind() != QLatin1String("gnome"))
        QSKIP("runs on GNOME");
    MessageLog log;
    // The photographer the session chooses at its start.
    std::unique_ptr<ScreenPhotographer> photographer(ScreenPhotographer::create());
    photographTwice(*photographer);
    // Now that the session knows there is no screen copy, the portal's
    // picture is decoded into memory mapped ahead, during the wait.
    std::unique_ptr<ScreenPhotographer> prepared(ScreenPhotographer::create());
    photographTwice(*prepared, true);
    log.stop();
    QCOMPARE(log.debugLines.filter("offers no zwlr_screencopy_manager_v1").size(), 1);
    QCOMPARE(log.debugLines.filter("screenshot portal answered").size(), 4);
    QCOMPARE(ShellDesktop::desktopPictures(), QStringList());
}

QTEST_MAIN(tst_ScreenPhotographerShell)
#include "tst_screenphotographer_shell.moc"
