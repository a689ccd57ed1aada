// The real kestrelpix program on the GNOME test desktop, driven only as a
// person drives it there: Print typed on the keyboard runs the desktop's own
// binding (kestrelpix --capture), the desktop's portal takes the photograph,
// the region is dragged with the pointer, Return and Escape are typed; the
// clipboard is read by wl-paste, balloons are the shell's own (logged from
// the bus), the site is the stand-in.
#include "support/shelldesktop.h"
#include "support/shellroad.h"

#include <QtTest>

class tst_EndToEndGnome : public ShellRoadTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { setUpHome("secret"); }
    void cleanup() { tearDownProgram(); }
    void printGivesALink();
    void escapeSendsNothing();
    void spaceTakesNoWindowHere();
    void aBusyDesktopStillGetsTheLink();
    void theFirstCaptureWaitsForThePermission();
    void aRefusalSaysHowToBeAskedAgain();

private:
    bool screenshotAllowedAlready() const;
};

void tst_EndToEndGnome::initTestCase()
{
    QVERIFY2(ShellDesktop::kind() == "gnome", "runs in scripts/desktop-session --gnome");
    // Where the desktop still has to ask, a look of the test's own would be
    // the question's first asker.
    setUpScreen(screenshotAllowedAlready());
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
    const int balloons = Desktop::notifications().size();
    const QString before = ShellDesktop::clipboardText();

    QVERIFY2(openOverlay(), "no overlay came up");
    // The drag is what gives the overlay the focus on mutter, as a click does
    // for any window; Return then reaches it.
    QVERIFY(ShellDesktop::drag(region.topLeft(), region.bottomRight()));
    QVERIFY(ShellDesktop::typeKey("Return"));

    const QString link = waitForLink(before);
    QVERIFY2(!link.isEmpty(), qPrintable(ShellDesktop::clipboardText()));
    QVERIFY(captureEnded());
    verifyUploaded(link, pattern.copy(region), balloons, picturesBefore);
}

void tst_EndToEndGnome::escapeSendsNothing()
{
    if (!screenshotAllowedAlready())
        QSKIP("the desktop asks for the screenshot permission first");
    escapeTwiceSendsNothing();
}

// The link goes to the clipboard through a window that mutter must map and
// focus first; a shell that takes its time over that (busy with the balloon
// on a loaded machine) is still waited for.
// GNOME tells no other program where its windows are: over a window, Space
// takes nothing (Return then has no region to send) and nothing is said.
void tst_EndToEndGnome::spaceTakesNoWindowHere()
{
    if (!screenshotAllowedAlready())
        QSKIP("the desktop asks for the screenshot permission first");
    startProgram();
    const int requests = site.received().size();
    const int balloons = Desktop::notifications().size();
    QVERIFY2(openOverlay(), "no overlay came up");
    // A click gives the overlay the focus on mutter; with no region it clears nothing.
    QVERIFY(ShellDesktop::drag({900, 500}, {900, 500}, 1));
    QVERIFY(ShellDesktop::typeKey("space"));
    QVERIFY(ShellDesktop::typeKey("Return"));
    QVERIFY(ShellDesktop::typeKey("Escape"));
    QVERIFY(captureEnded());
    // The keys come in order: had Space taken a window, Return would have
    // handed it on before Escape arrived.
    QCOMPARE(logCount("capture ended, nothing to upload"), 1);
    QCOMPARE(logCount("capture ended, shot handed to the upload"), 0);
    QTest::qWait(500);
    QCOMPARE(site.received().size(), requests);
    QCOMPARE(Desktop::notifications().size(), balloons);
}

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
    const bool uploaded = QTest::qWaitFor([this] { return logCount("shot uploaded, link received") > 0; }, 20000);
    // The program asks for its window while the desktop answers nothing, for
    // longer than a desktop at rest takes to map and focus it.
    if (uploaded)
        QTest::qWait(2000);
    QVERIFY(ShellDesktop::holdShell(false));
    QVERIFY(uploaded);

    const QString link = waitForLink(QString());
    QVERIFY2(!link.isEmpty(), qPrintable(ShellDesktop::clipboardText()));
    QCOMPARE(logCount("no keyboard focus came"), 0);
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
    QCOMPARE(logCount("capture ended, nothing to upload"), 1);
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
