// What a new user meets, with the real program against the stand-in site:
// the first start's balloon, a tray menu that holds still while it is open,
// photographs without the program's own balloons, and a cancel that is told
// as news. Keys and pointer from xdotool, the menu through the tray
// protocol, balloons from the notification daemon, pictures from the X server.
#include "capture/overlaypainter.h"
#include "capture/overlaytoolbar.h"
#include "hotkey/globalshortcut.h"
#include "support/desktop.h"
#include "support/realprogram.h"
#include "support/screenpicture.h"
#include "support/standinsite.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QPainter>
#include <QSettings>
#include <QToolTip>
#include <QtTest>

#include <memory>

namespace {

QString visibleWindowOf(qint64 pid, const QString &name = QString())
{
    QStringList args{"search", "--onlyvisible", "--pid", QString::number(pid)};
    if (!name.isEmpty())
        args << "--name" << name;
    return QString::fromUtf8(Desktop::run("xdotool", args).out).split('\n', Qt::SkipEmptyParts).value(0);
}

QString unsentFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent";
}

QStringList unsentFiles()
{
    return QDir(unsentFolder()).entryList(QDir::Files);
}

// The tray host's side of a menu: told that it opens before it is drawn,
// and that it closed.
bool trayMenuOpens(qint64 pid, bool open)
{
    return Desktop::run("/usr/bin/python3", {RealProgram::trayTool(), open ? "open" : "close", QString::number(pid)})
               .exitCode
        == 0;
}

QStringList greyedEntries(qint64 pid)
{
    return QString::fromUtf8(Desktop::run("/usr/bin/python3", {RealProgram::trayTool(), "disabled", QString::number(pid)}).out)
        .split('\n', Qt::SkipEmptyParts);
}

QImage screenNow()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class tst_NewUser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstStartSaysWhereAndOpensOptionsAtTheAddress();
    void firstStartWithPrintHeldElsewherePromisesNoKey();
    void openMenuHoldsStillWhileAnUploadEnds();
    void unsentEntryWhoseFileWentDoesNothing();
    void noBalloonOfOursInThePhotograph();
    void cancelledUploadGoesAwayLikeASuccess();
    void toolbarButtonsByRealClicks();
    void aWindowOpenedDuringTheWaitIsInThePhotograph();

private:
    void openOverlayWith(const QRect &region);
    void clickButton(int item);
    QRect toolbar;
    void startProgram();
    // Opens the overlay and drags `area`; then Return unless `deliver` is false.
    QRect capture(const QRect &area, bool deliver = true);
    QString waitForLinkOnClipboard(const QString &before);
    void writeAccount();

    StandInSite site;
    QImage pattern;
    std::unique_ptr<ScreenPicture::Window> picture;
    std::unique_ptr<Desktop::ScratchHome> home;
    std::unique_ptr<RealProgram> program;
    qint64 pid = 0;
};

void tst_NewUser::initTestCase()
{
    QVERIFY(site.start());
    pattern = ScreenPicture::pattern(QGuiApplication::primaryScreen()->size());
    picture.reset(new ScreenPicture::Window(pattern));
    QVERIFY(ScreenPicture::showAndWait(*picture, pattern));
}

void tst_NewUser::init()
{
    QVERIFY(site.configure({{"login", "ok"}, {"upload", "ok"}, {"max_mb", 0}, {"rate_mbit", 0}}));
    Desktop::clearStoredPassword();
    Desktop::dismissNotifications();
    home.reset(new Desktop::ScratchHome);
}

void tst_NewUser::cleanup()
{
    if (program && program->isRunning())
        QVERIFY(program->quit());
    program.reset();
    home.reset();
    QVERIFY(ScreenPicture::showAndWait(*picture, pattern));
}

void tst_NewUser::writeAccount()
{
    QSettings settings(home->configPath(), QSettings::IniFormat);
    settings.setValue("server", site.loginUrl());
    settings.setValue("login", "alice");
    settings.setValue("password", "secret");
}

void tst_NewUser::startProgram()
{
    program.reset(new RealProgram);
    QVERIFY(program->start(home->path() + "/kestrelpix.log"));
    pid = program->pid();
}

QRect tst_NewUser::capture(const QRect &area, bool deliver)
{
    const QPoint corner(5, 5);
    const QPoint from = area.topLeft();
    const QPoint to = area.bottomRight();
    const QPoint outside(from.x() > 20 ? from.x() - 10 : to.x() + 10, from.y() > 20 ? from.y() - 10 : to.y() + 10);
    const QImage bare = screenNow();
    Desktop::xdotool({"mousemove", "1500", "1000"});
    Desktop::xdotool({"key", "Print"});
    // The help box drawn in the corner: the overlay is up.
    if (!QTest::qWaitFor([&] { return screenNow().pixel(corner) != bare.pixel(corner); }, 5000))
        return QRect();
    // A right click clears the region offered from the last capture: a
    // capture of the same area would otherwise press on that region's
    // top-left grip and resize it instead of drawing. With none, nothing is
    // dimmed; a region is being drawn once the rest of the screen darkens.
    Desktop::xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())});
    Desktop::xdotool({"click", "3"});
    if (!QTest::qWaitFor([&] { return screenNow().pixel(outside) == bare.pixel(outside); }, 5000))
        return QRect();
    Desktop::xdotool({"mousedown", "1"});
    Desktop::xdotool({"mousemove", QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2)});
    if (!QTest::qWaitFor([&] { return screenNow().pixel(outside) != bare.pixel(outside); }, 5000))
        return QRect();
    Desktop::xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())});
    Desktop::xdotool({"mouseup", "1"});
    // A Return in the same instant could overtake the last pointer move.
    QTest::qWait(150);
    if (deliver)
        Desktop::xdotool({"key", "Return"});
    return area;
}

QString tst_NewUser::waitForLinkOnClipboard(const QString &before)
{
    QString text;
    const bool arrived = QTest::qWaitFor([&] {
        text = Desktop::clipboardText();
        return text != before && text.startsWith(site.url());
    }, 30000);
    return arrived ? text : QString();
}

// No configuration file yet: one balloon tells where the tool is, what
// starts a capture and where the site is set; its action opens Options with
// the cursor in the empty address. From the second start on, no greeting.
void tst_NewUser::firstStartSaysWhereAndOpensOptionsAtTheAddress()
{
    QVERIFY(!QFile::exists(home->configPath()));
    int balloons = Desktop::notifications().size();
    startProgram();
    auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("kestrelpix is in the tray"));
    QVERIFY2(shown.last().body.contains("Print Screen") && shown.last().body.contains("Options"),
             qPrintable(shown.last().body));
    // It is news: it goes away by itself.
    QVERIFY2(shown.last().timeout != "0", qPrintable(shown.last().timeout));

    QCOMPARE(Desktop::run("dunstctl", {"action", "0"}).exitCode, 0);
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visibleWindowOf(pid, "^Options$")).isEmpty(), 10000);
    QVERIFY(Desktop::xdotool({"windowfocus", "--sync", window}));
    // Typed straight away, without a click: the cursor is in the address.
    QVERIFY(Desktop::xdotool({"type", "--delay", "20", site.loginUrl()}));
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid, "^Options$").isEmpty(), 10000);
    QTRY_COMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("server").toString(), site.loginUrl());
    QVERIFY(program->quit());

    // The second start greets no more: the first balloon it shows is the upload's.
    {
        QSettings settings(home->configPath(), QSettings::IniFormat);
        settings.setValue("login", "alice");
        settings.setValue("password", "secret");
    }
    balloons = Desktop::notifications().size();
    startProgram();
    const QString before = Desktop::clipboardText();
    capture(QRect(300, 300, 80, 60));
    QVERIFY(!waitForLinkOnClipboard(before).isEmpty());
    shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
}

// Another program holds Print Screen: its own balloon says so, and the
// greeting names the tray menu's entry instead of the key.
void tst_NewUser::firstStartWithPrintHeldElsewherePromisesNoKey()
{
    GlobalShortcut holder;
    QVERIFY(holder.setShortcut(QKeySequence(Qt::Key_SysReq)));
    const int balloons = Desktop::notifications().size();
    startProgram();
    QList<Desktop::Notification> shown;
    QTRY_VERIFY_WITH_TIMEOUT((shown = Desktop::notifications()).size() >= balloons + 2, 10000);
    QStringList summaries;
    for (const Desktop::Notification &notice : shown.mid(balloons))
        summaries << notice.summary;
    summaries.sort();
    QCOMPARE(summaries, (QStringList{"Print Screen is taken", "kestrelpix is in the tray"}));
    for (const Desktop::Notification &notice : shown.mid(balloons)) {
        if (notice.summary != "kestrelpix is in the tray")
            continue;
        QVERIFY2(!notice.body.contains("Print Screen") && notice.body.contains("Take screenshot"),
                 qPrintable(notice.body));
    }
}

// While the tray host shows the menu, an upload ends: "Cancel upload" stays
// where it was (greyed, and doing nothing now), the new link is not slipped
// into History. Once the menu has closed, it is the idle menu with the link.
void tst_NewUser::openMenuHoldsStillWhileAnUploadEnds()
{
    writeAccount();
    // The site reads 250 KB a second: the capture below takes a few seconds.
    QVERIFY(site.configure({{"rate_mbit", 2}}));
    const QImage noise = ScreenPicture::noise(pattern.size());
    ScreenPicture::Window noisy(noise);
    QVERIFY(ScreenPicture::showAndWait(noisy, noise));
    startProgram();
    const QStringList idle = RealProgram::trayMenu(pid);
    const QStringList kept = unsentFiles();
    const QString before = Desktop::clipboardText();

    capture(QRect(100, 100, 900, 700));
    QStringList open;
    QTRY_VERIFY_WITH_TIMEOUT((open = RealProgram::trayMenu(pid)).contains("Cancel upload"), 15000);
    QVERIFY(trayMenuOpens(pid, true));
    open = RealProgram::trayMenu(pid);
    QVERIFY2(open.contains("Cancel upload"), qPrintable(open.join('|')));
    QVERIFY(greyedEntries(pid).isEmpty());
    const int balloons = Desktop::notifications().size();

    const QString link = waitForLinkOnClipboard(before);
    QVERIFY(!link.isEmpty());
    auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
    QCOMPARE(RealProgram::trayMenu(pid), open);
    QTRY_COMPARE(greyedEntries(pid), QStringList{"Cancel upload"});
    // A click on it now stops nothing and keeps nothing.
    QVERIFY(RealProgram::trayClick(pid, "Cancel upload"));
    QCOMPARE(RealProgram::trayMenu(pid), open);

    QVERIFY(trayMenuOpens(pid, false));
    QStringList closed;
    QTRY_VERIFY((closed = RealProgram::trayMenu(pid)).contains("  " + link));
    QVERIFY(!closed.contains("Cancel upload"));
    closed.removeAll("  " + link);
    QCOMPARE(closed, idle);
    QVERIFY(greyedEntries(pid).isEmpty());
    QCOMPARE(unsentFiles(), kept);
    QCOMPARE(Desktop::notifications().size(), balloons + 1);
}

// A kept shot removed by hand while the menu is open: its entry stays until
// the menu closes, and a click on it sends nothing and tells nothing.
void tst_NewUser::unsentEntryWhoseFileWentDoesNothing()
{
    writeAccount();
    QVERIFY(site.setUploadMode("not-ok"));
    startProgram();
    int balloons = Desktop::notifications().size();
    capture(QRect(300, 300, 80, 60));
    QVERIFY(Desktop::waitForNotifications(balloons).size() > balloons);
    QTRY_COMPARE(unsentFiles().size(), 1);
    QStringList menu;
    QTRY_VERIFY_WITH_TIMEOUT((menu = RealProgram::trayMenu(pid)).contains("Unsent"), 10000);
    const QString entry = menu.value(menu.indexOf("Unsent") + 1).trimmed();
    QVERIFY(!entry.isEmpty());
    QVERIFY(site.setUploadMode("ok"));

    QVERIFY(trayMenuOpens(pid, true));
    QVERIFY(QFile::remove(unsentFolder() + "/" + unsentFiles().value(0)));
    // The program has seen the folder change: the entry stays all the same.
    QTest::qWait(500);
    QCOMPARE(RealProgram::trayMenu(pid), menu);
    const int uploads = site.received("upload").size();
    const int logins = site.received("login").size();
    balloons = Desktop::notifications().size();
    QVERIFY(RealProgram::trayClick(pid, entry));
    QVERIFY(RealProgram::trayClick(pid, "Send all again"));

    QVERIFY(trayMenuOpens(pid, false));
    QTRY_VERIFY_WITH_TIMEOUT(!RealProgram::trayMenu(pid).contains("Unsent"), 10000);
    // Had either click sent anything, the login would be on its way by now.
    QVERIFY(program->quit());
    QCOMPARE(site.received("login").size(), logins);
    QCOMPARE(site.received("upload").size(), uploads);
    QCOMPARE(Desktop::notifications().size(), balloons);
}

// A failure's balloon stays on the screen until dismissed; the next capture
// takes it off before the photograph, so the upload holds the screen as the
// windows draw it. The failed shot stays kept and listed.
void tst_NewUser::noBalloonOfOursInThePhotograph()
{
    writeAccount();
    QVERIFY(site.setUploadMode("not-ok"));
    startProgram();
    const int balloons = Desktop::notifications().size();
    capture(QRect(300, 300, 80, 60));
    QVERIFY(Desktop::waitForNotifications(balloons).size() > balloons);
    QTRY_COMPARE(unsentFiles().size(), 1);
    const QStringList kept = unsentFiles();
    // The balloon is on the X server's screen, in its corner.
    const QRect corner(pattern.width() - 500, 0, 500, 300);
    QTRY_VERIFY_WITH_TIMEOUT(screenNow().copy(corner) != pattern.copy(corner), 5000);
    QVERIFY(site.setUploadMode("ok"));

    const QString before = Desktop::clipboardText();
    capture(corner);
    const QString link = waitForLinkOnClipboard(before);
    QVERIFY(!link.isEmpty());
    QCOMPARE(site.storedImage(link), pattern.copy(corner));
    QCOMPARE(unsentFiles(), kept);
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(pid).contains("Unsent"), 10000);
}

// "Upload cancelled" is the user's own act: the daemon is asked to keep it
// as long as the link's balloon, not until dismissed as a failure's.
void tst_NewUser::cancelledUploadGoesAwayLikeASuccess()
{
    writeAccount();
    int balloons = Desktop::notifications().size();
    startProgram();
    QString before = Desktop::clipboardText();
    capture(QRect(300, 300, 80, 60));
    QVERIFY(!waitForLinkOnClipboard(before).isEmpty());
    auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
    const QString success = shown.last().timeout;

    QVERIFY(site.configure({{"rate_mbit", 2}}));
    const QImage noise = ScreenPicture::noise(pattern.size());
    ScreenPicture::Window noisy(noise);
    QVERIFY(ScreenPicture::showAndWait(noisy, noise));
    balloons = Desktop::notifications().size();
    capture(QRect(100, 100, 900, 700));
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(pid).contains("Cancel upload"), 15000);
    QVERIFY(RealProgram::trayClick(pid, "Cancel upload"));
    shown = Desktop::waitForNotifications(balloons, 20000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Upload cancelled"));
    QCOMPARE(shown.last().timeout, success);
    QVERIFY(success != "0");

    // A failure's, for contrast, stays.
    QVERIFY(site.configure({{"rate_mbit", 0}, {"upload", "not-ok"}}));
    balloons = Desktop::notifications().size();
    capture(QRect(300, 300, 80, 60));
    shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().timeout, QString("0"));
}

void tst_NewUser::openOverlayWith(const QRect &region)
{
    QCOMPARE(capture(region, false), region);
    // Where the overlay puts its bar for this region, on this screen, in
    // this desktop's tooltip font: the program's own placement.
    OverlayScene scene;
    scene.photograph = QPixmap(pattern.size());
    scene.size = pattern.size();
    scene.region = region;
    scene.font = QToolTip::font();
    scene.palette = QToolTip::palette();
    OverlayPainter painter(picture.get());
    toolbar = painter.toolbarBox(scene);
    QVERIFY(!toolbar.isNull());
    // The bar is drawn once the release has been handled.
    const QColor frame = QToolTip::palette().color(QPalette::Active, QPalette::Text);
    QTRY_VERIFY_WITH_TIMEOUT(screenNow().pixel(toolbar.topLeft()) == frame.rgb()
                                 && screenNow().pixel(toolbar.bottomRight()) == frame.rgb(),
                             5000);
}

void tst_NewUser::clickButton(int item)
{
    const QPoint at = OverlayToolbar::itemRect(toolbar, item).center();
    QVERIFY(Desktop::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
    QVERIFY(Desktop::xdotool({"click", "1"}));
}

// The bar's buttons with the pointer: undo and redo a mark, upload; cancel;
// copy. Each does what its key does.
void tst_NewUser::toolbarButtonsByRealClicks()
{
    writeAccount();
    startProgram();
    const QRect region(300, 300, 500, 400);
    openOverlayWith(region);
    // A redaction inside the region, with the tool's key.
    const QRect redacted(QPoint(400, 350), QPoint(520, 460));
    Desktop::xdotool({"key", "x"});
    Desktop::xdotool({"mousemove", QString::number(redacted.left()), QString::number(redacted.top())});
    Desktop::xdotool({"mousedown", "1"});
    Desktop::xdotool({"mousemove", "450", "400"});
    Desktop::xdotool({"mousemove", QString::number(redacted.right()), QString::number(redacted.bottom())});
    Desktop::xdotool({"mouseup", "1"});
    Desktop::xdotool({"key", "x"});
    const QPoint inside = redacted.center();
    QTRY_COMPARE(screenNow().pixel(inside), qRgb(0, 0, 0));
    clickButton(OverlayToolbar::Undo);
    QTRY_COMPARE(screenNow().pixel(inside), pattern.pixel(inside));
    clickButton(OverlayToolbar::Redo);
    QTRY_COMPARE(screenNow().pixel(inside), qRgb(0, 0, 0));
    QString before = Desktop::clipboardText();
    clickButton(OverlayToolbar::Upload);
    const QString link = waitForLinkOnClipboard(before);
    QVERIFY(!link.isEmpty());
    QImage expected = pattern.copy(region);
    QPainter(&expected).fillRect(redacted.translated(-region.topLeft()), Qt::black);
    QCOMPARE(site.storedImage(link), expected);

    const int uploads = site.received("upload").size();
    openOverlayWith(region);
    clickButton(OverlayToolbar::Cancel);
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid).isEmpty(), 5000);

    openOverlayWith(QRect(100, 100, 200, 150));
    clickButton(OverlayToolbar::Copy);
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid).isEmpty(), 5000);
    QImage copied;
    QTRY_VERIFY_WITH_TIMEOUT((copied = QImage::fromData(Desktop::clipboardData("image/png"))).size() == QSize(200, 150),
                             10000);
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), pattern.copy(100, 100, 200, 150));
    // Neither the cancel nor the copy sent anything.
    QVERIFY(program->quit());
    QCOMPARE(site.received("upload").size(), uploads);
}

// A wait of seconds set in Options: Print starts the countdown on the tray
// icon and no overlay yet; a window opened during the wait (as a menu would
// be) is in the photograph the overlay shows, judged from the X server's picture.
void tst_NewUser::aWindowOpenedDuringTheWaitIsInThePhotograph()
{
    writeAccount();
    {
        QSettings settings(home->configPath(), QSettings::IniFormat);
        settings.setValue("capture_delay_ms", 4000);
    }
    startProgram();
    const RealProgram::TrayIcon idle = RealProgram::trayIcon(pid);
    QImage marked = pattern;
    const QRect block(600, 400, 300, 200);
    QPainter(&marked).fillRect(block, QColor(20, 200, 90));
    ScreenPicture::Window opened(marked);

    Desktop::xdotool({"mousemove", "1500", "1000"});
    QVERIFY(Desktop::xdotool({"key", "Print"}));
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayIcon(pid) != idle, 5000);
    QVERIFY(visibleWindowOf(pid).isEmpty());
    QVERIFY(ScreenPicture::showAndWait(opened, marked));
    // The countdown still on: the window was on the screen before the photograph.
    if (RealProgram::trayIcon(pid) == idle)
        QSKIP("the window took longer than the wait to reach the screen");

    // The overlay's help box in the corner, over the photograph.
    const QPoint corner(5, 5);
    QVERIFY(QTest::qWaitFor([&] { return screenNow().pixel(corner) != marked.pixel(corner); }, 10000));
    QVERIFY(!visibleWindowOf(pid).isEmpty());
    // Nothing selected yet, so nothing dimmed: the block as the window showed it.
    QCOMPARE(screenNow().copy(block), marked.copy(block));
    QCOMPARE(RealProgram::trayIcon(pid), idle);
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid).isEmpty(), 5000);
}

QTEST_MAIN(tst_NewUser)
#include "tst_newuser.moc"
