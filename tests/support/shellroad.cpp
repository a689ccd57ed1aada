#include "shellroad.h"

#include "shelldesktop.h"

#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QWindow>
#include <QtTest>

void ShellRoadTest::setUpScreen(bool waitUntilSeen)
{
    setUpSite();
    showPattern(QSize(1920, 1080), [this, waitUntilSeen](ScreenPicture::Window &window, const QImage &) {
        window.showFullScreen();
        if (!QTest::qWaitFor([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000))
            return false;
        return !waitUntilSeen || QTest::qWaitFor([this] { return showsPattern(); }, 20000);
    });
}

void ShellRoadTest::setUpHome(const QString &plainPassword)
{
    EndToEndTest::setUpHome(plainPassword);
    framesSeen = 0;
    answersSeen = 0;
}

void ShellRoadTest::startProgram(const QProcessEnvironment &environment)
{
    EndToEndTest::startProgram(environment);
}

QString ShellRoadTest::clipboardText() const
{
    return ShellDesktop::clipboardText();
}

bool ShellRoadTest::showsPattern() const
{
    return ShellDesktop::screenPicture().convertToFormat(QImage::Format_RGB32) == pattern;
}

bool ShellRoadTest::openOverlay()
{
    if (!ShellDesktop::typeKey("Print"))
        return false;
    // Print starts a process of its own that hands the capture to the
    // running program, which then asks the portal for the photograph: on a
    // loaded two-core machine that chain takes many seconds. The deadlines
    // only bound a failure.
    const bool painted = QTest::qWaitFor([this] { return logCount("first frame painted") > framesSeen; }, 60000);
    framesSeen = logCount("first frame painted");
    // The compositor maps the window a moment after its first frame; a press
    // before that goes to the window under it, which it then raises over the
    // overlay.
    return painted && QTest::qWaitFor([this] { return showsSomethingElse(); }, 30000);
}

bool ShellRoadTest::showsSomethingElse() const
{
    // A look that failed (GNOME Shell takes one screenshot at a time per
    // asker) says nothing about the screen.
    const QImage seen = ShellDesktop::screenPicture();
    return !seen.isNull() && seen.convertToFormat(QImage::Format_RGB32) != pattern;
}

bool ShellRoadTest::captureEnded()
{
    const bool ended = QTest::qWaitFor([this] { return logCount("capture ended") > answersSeen; }, 30000);
    answersSeen = logCount("capture ended");
    return ended;
}

QString ShellRoadTest::waitForLink(const QString &before)
{
    // The program's clipboard writer got the keyboard focus these compositors
    // want of a client that sets the selection. Only then is the clipboard
    // read: on mutter wl-paste takes the focus with a window of its own, and
    // asked meanwhile it would take it from the writer.
    if (!QTest::qWaitFor([this] { return programLog().contains("clipboard set from a window with the keyboard focus"); }, 20000))
        return QString();
    QString link;
    // Read by another client.
    const bool copied = QTest::qWaitFor([&] {
        link = ShellDesktop::clipboardText();
        return link != before && link.startsWith(site.url());
    }, 20000);
    return copied ? link : QString();
}

void ShellRoadTest::verifyUploaded(const QString &link, const QImage &expected, int balloons,
                                   const QStringList &picturesBefore)
{
    const auto shown = Desktop::waitForNotifications(balloons);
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

void ShellRoadTest::escapeTwiceSendsNothing()
{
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
        QCOMPARE(logCount("capture ended, nothing to upload"), capture);
    }
    QTest::qWait(500);
    QCOMPARE(site.received().size(), requests);
    QCOMPARE(ShellDesktop::clipboardText(), before);
    QCOMPARE(ShellDesktop::desktopPictures(), picturesBefore);
}
