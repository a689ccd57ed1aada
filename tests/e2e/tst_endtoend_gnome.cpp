// The real kestrelpix program on the GNOME test desktop, driven only as a
// person drives it there: Print typed on the keyboard runs the desktop's own
// binding (kestrelpix --capture), the desktop's portal takes the photograph,
// the region is dragged with the pointer, Return and Escape are typed; the
// clipboard is read by wl-paste, balloons are the shell's own (logged from
// the bus), the site is the stand-in.
#include "support/desktop.h"
#include "support/realprogram.h"
#include "support/screenpicture.h"
#include "support/shelldesktop.h"
#include "support/standinsite.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QWindow>
#include <QtTest>

#include <memory>

class tst_EndToEndGnome : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void printGivesALink();
    void escapeSendsNothing();
    void aBusyDesktopStillGetsTheLink();
    void theFirstCaptureWaitsForThePermission();
    void aRefusalSaysHowToBeAskedAgain();

private:
    void startProgram();
    QString programLog() const;
    int logCount(const QString &line) const { return programLog().count(line); }
    // Print, then the overlay's first frame, as the program's log tells it.
    bool openOverlay();
    // The capture has answered, as the program's log tells it.
    bool captureEnded();
    bool screenshotAllowedAlready() const;
    bool showsPattern() const;
    // The screen could be photographed, and it is not the pattern.
    bool showsSomethingElse() const;

    StandInSite site;
    QImage pattern;
    std::unique_ptr<ScreenPicture::Window> picture;
    std::unique_ptr<Desktop::ScratchHome> home;
    std::unique_ptr<RealProgram> program;
    int framesSeen = 0;
    int answersSeen = 0;
};

void tst_EndToEndGnome::initTestCase()
{
    QVERIFY2(ShellDesktop::kind() == "gnome", "runs in scripts/desktop-session --gnome");
    QVERIFY(site.start());
    pattern = ScreenPicture::pattern(QSize(1920, 1080)).convertToFormat(QImage::Format_RGB32);
    picture.reset(new ScreenPicture::Window(pattern));
    picture->showFullScreen();
    QTRY_VERIFY_WITH_TIMEOUT(picture->windowHandle() && picture->windowHandle()->isExposed(), 10000);
    // What a person sees is the pattern, and only it: a change of the screen
    // then means another window came over it. (Where the desktop still has to
    // ask, a look of the test's own would be the question's first asker.)
    if (screenshotAllowedAlready())
        QVERIFY(QTest::qWaitFor([this] { return showsPattern(); }, 20000));
}

void tst_EndToEndGnome::init()
{
    QVERIFY(site.setLoginMode("ok"));
    QVERIFY(site.setUploadMode("ok"));
    home.reset(new Desktop::ScratchHome);
    QSettings settings(home->configPath(), QSettings::IniFormat);
    settings.setValue("server", site.loginUrl());
    settings.setValue("login", "alice");
    settings.setValue("password", "secret");
    framesSeen = 0;
    answersSeen = 0;
}

void tst_EndToEndGnome::cleanup()
{
    if (program && program->isRunning())
        QVERIFY(program->quit());
    if (QTest::currentTestFailed())
        qWarning().noquote() << programLog();
    program.reset();
    home.reset();
}

void tst_EndToEndGnome::startProgram()
{
    program.reset(new RealProgram);
    QVERIFY(program->start(home->path() + "/kestrelpix.log", RealProgram::sessionEnvironment()));
}

QString tst_EndToEndGnome::programLog() const
{
    QFile log(home->path() + "/kestrelpix.log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

bool tst_EndToEndGnome::showsPattern() const
{
    return ShellDesktop::screenPicture().convertToFormat(QImage::Format_RGB32) == pattern;
}

bool tst_EndToEndGnome::showsSomethingElse() const
{
    // A look that failed (the shell takes one screenshot at a time per
    // asker) says nothing about the screen.
    const QImage seen = ShellDesktop::screenPicture();
    return !seen.isNull() && seen.convertToFormat(QImage::Format_RGB32) != pattern;
}

bool tst_EndToEndGnome::openOverlay()
{
    if (!ShellDesktop::typeKey("Print"))
        return false;
    const bool painted = QTest::qWaitFor([this] { return logCount("first frame painted") > framesSeen; }, 20000);
    framesSeen = logCount("first frame painted");
    // Painted is not yet shown: mutter maps the window a moment later, and a
    // press before that goes to the window under it, which it then raises
    // over the overlay. A person acts on what the screen shows.
    return painted && QTest::qWaitFor([this] { return showsSomethingElse(); }, 10000);
}

bool tst_EndToEndGnome::captureEnded()
{
    const bool ended = QTest::qWaitFor([this] { return logCount("slotRegionGrabbed") > answersSeen; }, 10000);
    answersSeen = logCount("slotRegionGrabbed");
    return ended;
}

bool tst_EndToEndGnome::screenshotAllowedAlready() const
{
    return qEnvironmentVariable("KESTRELPIX_DESKTOP_SCREENSHOT") == "on";
}

void tst_EndToEndGnome::printGivesALink()
{
    if (!screenshotAllowedAlready())
        QSKIP("the desktop asks for the screenshot permission first");
    startProgram();
    const QStringList picturesBefore = ShellDesktop::desktopPictures();
    const QRect region(QPoint(300, 400), QPoint(700, 650));
    const QImage expected = pattern.copy(region).convertToFormat(QImage::Format_RGB32);
    const int balloons = Desktop::notifications().size();
    const QString before = ShellDesktop::clipboardText();

    QVERIFY2(openOverlay(), "no overlay came up");
    // The drag is what gives the overlay the focus on mutter, as a click does
    // for any window; Return then reaches it.
    QVERIFY(ShellDesktop::drag(region.topLeft(), region.bottomRight()));
    QVERIFY(ShellDesktop::typeKey("Return"));

    QVERIFY(captureEnded());
    const auto shown = Desktop::waitForNotifications(balloons);
    // The program's clipboard writer got the keyboard focus it needs. Only
    // then is the clipboard read: on mutter, wl-paste takes the focus with a
    // window of its own, and asked meanwhile it would take it from the writer.
    QTRY_VERIFY_WITH_TIMEOUT(programLog().contains("clipboard set from a window with the keyboard focus"), 10000);
    QString link;
    // Read by another client.
    const bool copied = QTest::qWaitFor([&] {
        link = ShellDesktop::clipboardText();
        return link != before && link.startsWith(site.url());
    }, 10000);
    QVERIFY2(copied, qPrintable(link));
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
    QCOMPARE(shown.last().body, link);
    QString label = link;
    label.replace('_', "__");
    QTRY_COMPARE(RealProgram::trayMenu(program->pid()),
                 (QStringList{"Take screenshot", "_Options", "History", "  " + label, "-", "_Quit"}));
    QTRY_COMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("history").toStringList(), QStringList{link});
    QCOMPARE(site.received("upload").last().value("problems").toArray(), QJsonArray());
    QCOMPARE(site.storedImage(link), expected);
    // The portal's own file of the photograph is gone again.
    QCOMPARE(ShellDesktop::desktopPictures(), picturesBefore);
}

void tst_EndToEndGnome::escapeSendsNothing()
{
    if (!screenshotAllowedAlready())
        QSKIP("the desktop asks for the screenshot permission first");
    startProgram();
    const QStringList picturesBefore = ShellDesktop::desktopPictures();
    const int requests = site.received().size();
    const QString before = ShellDesktop::clipboardText();
    for (int capture = 1; capture <= 2; ++capture) {
        // The tool runs on: the next Print opens the next capture, which Escape ends too.
        QVERIFY2(openOverlay(), "no overlay came up");
        QVERIFY(ShellDesktop::drag({1000, 500}, {1300, 720}));
        QVERIFY(ShellDesktop::typeKey("Escape"));
        QVERIFY(captureEnded());
        QCOMPARE(logCount("cancel_region"), capture);
    }
    QTest::qWait(500);
    QCOMPARE(site.received().size(), requests);
    QCOMPARE(ShellDesktop::clipboardText(), before);
    QCOMPARE(ShellDesktop::desktopPictures(), picturesBefore);
}

// The link goes to the clipboard through a window that mutter must map and
// focus first; a shell that takes its time over that (busy with the balloon
// on a loaded machine) is still waited for.
void tst_EndToEndGnome::aBusyDesktopStillGetsTheLink()
{
    if (!screenshotAllowedAlready())
        QSKIP("the desktop asks for the screenshot permission first");
    // The answer comes slowly, so that the shell can be stopped before it is read.
    QVERIFY(site.configure({{"upload", "drip"}, {"drip_seconds", 0.02}}));
    startProgram();
    const int uploads = site.received("upload").size();
    QVERIFY2(openOverlay(), "no overlay came up");
    QVERIFY(ShellDesktop::drag({200, 150}, {520, 380}));
    QVERIFY(ShellDesktop::typeKey("Return"));
    QVERIFY(captureEnded());
    QVERIFY(site.waitForRequests("upload", uploads + 1));

    QVERIFY(ShellDesktop::holdShell(true));
    const bool uploaded = QTest::qWaitFor([this] { return programLog().contains("chunkUploaded"); }, 20000);
    // The program asks for its window while the desktop answers nothing, for
    // longer than a desktop at rest takes to map and focus it.
    if (uploaded)
        QTest::qWait(2000);
    QVERIFY(ShellDesktop::holdShell(false));
    QVERIFY(uploaded);

    QTRY_VERIFY_WITH_TIMEOUT(programLog().contains("clipboard set from a window with the keyboard focus"), 20000);
    QCOMPARE(logCount("no keyboard focus came"), 0);
    QString link;
    QVERIFY2(QTest::qWaitFor([&] {
        link = ShellDesktop::clipboardText();
        return link.startsWith(site.url());
    }, 10000), qPrintable(link));
    QCOMPARE(site.storedImage(link), pattern.copy(QRect(QPoint(200, 150), QPoint(520, 380))).convertToFormat(QImage::Format_RGB32));
}

void tst_EndToEndGnome::theFirstCaptureWaitsForThePermission()
{
    if (screenshotAllowedAlready())
        QSKIP("runs on a desktop that asks for the screenshot permission (desktop-session --screenshot-dialog)");
    startProgram();
    const int balloons = Desktop::notifications().size();
    QVERIFY(ShellDesktop::typeKey("Print"));
    // The desktop's dialog is up; the capture says what it waits for, and
    // does not fail when a desktop that does not ask would have answered.
    const auto shown = Desktop::waitForNotifications(balloons, 20000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Waiting for the desktop"));
    QVERIFY(shown.last().body.startsWith("The desktop asks whether screenshots may be taken."));
    // Past the deadline of a desktop at rest, no failure has been told.
    QCOMPARE(Desktop::waitForNotifications(balloons + 1, 6000).size(), balloons + 1);
    QCOMPARE(logCount("no photograph"), 0);
    // Print again gives up: nothing is sent, no failure is told, and the
    // tool runs on.
    QVERIFY(ShellDesktop::typeKey("Print"));
    QTRY_VERIFY_WITH_TIMEOUT(programLog().contains("the capture gives up waiting for the desktop"), 10000);
    QVERIFY(captureEnded());
    QCOMPARE(logCount("cancel_region"), 1);
    QCOMPARE(Desktop::notifications().size(), balloons + 1);
    QCOMPARE(site.received().size(), 0);
    QVERIFY(program->isRunning());
}

void tst_EndToEndGnome::aRefusalSaysHowToBeAskedAgain()
{
    if (screenshotAllowedAlready())
        QSKIP("runs on a desktop that asks for the screenshot permission (desktop-session --screenshot-dialog)");
    startProgram();
    const int balloons = Desktop::notifications().size();
    QVERIFY(ShellDesktop::typeKey("Print"));
    QCOMPARE(Desktop::waitForNotifications(balloons, 20000).size(), balloons + 1);
    // The user says no: Escape in the desktop's dialog, which has the focus
    // once it is on the screen (until then the key goes elsewhere, harmlessly).
    QList<Desktop::Notification> shown;
    QVERIFY(QTest::qWaitFor([&] {
        ShellDesktop::typeKey("Escape");
        shown = Desktop::waitForNotifications(balloons + 1, 2000);
        return shown.size() > balloons + 1;
    }, 30000));
    QCOMPARE(shown.size(), balloons + 2);
    QCOMPARE(shown.last().summary, QString("Screen capture is not available"));
    QVERIFY2(shown.last().body.startsWith("The desktop refuses screenshots, as it was told when it asked."),
             qPrintable(shown.last().body));
    // The command as given (a daemon that renders markup gets its quotes escaped).
    QVERIFY(shown.last().body.contains("PermissionStore.DeletePermission screenshot screenshot "));
    QVERIFY(captureEnded());
    // Kept: the next capture is refused at once, without a dialog or a wait.
    QVERIFY(ShellDesktop::typeKey("Print"));
    shown = Desktop::waitForNotifications(balloons + 2, 20000);
    QCOMPARE(shown.size(), balloons + 3);
    QCOMPARE(shown.last().summary, QString("Screen capture is not available"));
    QVERIFY(shown.last().body.startsWith("The desktop refuses screenshots"));
    QCOMPARE(site.received().size(), 0);
    QVERIFY(program->isRunning());
}

QTEST_MAIN(tst_EndToEndGnome)
#include "tst_endtoend_gnome.moc"
