// The real kestrelpix program, driven through the desktop as a tray host and a
// person would drive it.
#include "app/commandline.h"
#include "hotkey/globalshortcut.h"
#include "support/desktop.h"
#include "support/realprogram.h"

#include <QKeySequence>

#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

// Gives the ids of the visible windows owned by `pid`, as decimal strings. xdotool prints one id
// per line, so "123\n456\n" becomes {"123", "456"}; when nothing matches the output is empty and
// SkipEmptyParts turns it into an empty list instead of a list holding one empty string. Every
// call starts a new xdotool process, so two calls in a row can see different windows.
QStringList visibleWindowsOf(qint64 pid)
{
    const auto result = Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
    return QString::fromUtf8(result.out).split('\n', Qt::SkipEmptyParts);
}

// The capture overlay of process `pid` comes up, and Escape takes it away.
void escapeTheOverlay(qint64 pid)
{
    // Exactly one visible window is required, so this only fits a process with no other window
    // showing. Waiting before the key matters: xdotool types to whatever has the focus, and an
    // Escape sent too early would miss the overlay.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsOf(pid).size(), 1, 5000);
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(pid).isEmpty(), 5000);
}

// Ends a program through its own menu and expects status 0. The checks return from this function
// only, not from the test that called it, so it suits the end of a test or of one program's part
// in it.
void quit(QProcess &program)
{
    QVERIFY(RealProgram::trayClick(program.processId(), "_Quit"));
    // An exit code means something only once the process has ended, so the wait has to come before
    // the comparison.
    RealProgram::waitForEnd(program);
    QCOMPARE(program.exitCode(), 0);
}

} // namespace

// QtTest runs the private slots one at a time in the order declared here, and a slot ending in
// `_data` supplies the rows for the slot of the same name. The tests share no fields, but they do
// share the desktop: tray, clipboard, keyboard and notifications. That is why each one ends the
// programs it started and compares tray items and notifications with a count taken beforehand.
class tst_Program : public QObject
{
    Q_OBJECT
private slots:
    void showsItsTrayMenuAndQuitsFromIt();
    void normalisesTheServerAtStart();
    void closingOptionsLeavesItInTheTray_data();
    void closingOptionsLeavesItInTheTray();
    void answersItsCommandLineWithoutADisplay_data();
    void answersItsCommandLineWithoutADisplay();
    void captureCommandWithNoToolRunningSaysSo();
    void captureCommandOpensACaptureOfTheRunningTool();
    void secondStartSaysSoAndLeavesTheFirstRunning();
    void captureCommandIsServedWhileOptionsAreOpen();
    void delayedCaptureCountsDownAndTheKeyStopsIt();
    void endsCleanlyWhileACaptureIsOpen();
    void withoutADisplaySaysSoAndExits_data();
    void withoutADisplaySaysSoAndExits();
    void takeScreenshotEntryOpensTheOverlay();
    void historyIsListedFromTheStart();
    void printHeldByAnotherProgramIsTold_data();
    void printHeldByAnotherProgramIsTold();
};

void tst_Program::showsItsTrayMenuAndQuitsFromIt()
{
    // Declared before the QProcess here and in the other tests, so it is destroyed after it. When
    // a check fails and the test returns early, the QProcess destructor kills the program and
    // waits for it while the scratch home still exists.
    Desktop::ScratchHome home;
    // Other programs may own tray items too, so the test looks for a change from this number: with
    // 2 items before, it waits for 3 and, after quitting, for 2 again.
    const int itemsBefore = RealProgram::trayItems().size();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());

    QTRY_COMPARE_WITH_TIMEOUT(RealProgram::trayItems().size(), itemsBefore + 1, 10000);
    // dbusmenu shows the mnemonic marker as an underscore.
    QTRY_COMPARE_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()), (QStringList{"Take screenshot", "_Options", "History", "-", "_Quit"}), 5000);

    // Spelled out instead of calling quit(), because this test also checks the result of the wait,
    // the kind of exit and the tray item's disappearance.
    QVERIFY(RealProgram::trayClick(program.processId(), "_Quit"));
    QVERIFY(RealProgram::waitForEnd(program));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(RealProgram::trayItems().size(), itemsBefore, 5000);
}

void tst_Program::normalisesTheServerAtStart()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nserver=uploads.example\n");
    QProcess program;
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(home.readConfig().contains("http://uploads.example"), 10000);
    // Sends SIGTERM on Unix. Only the end itself is checked here; the status after such a signal
    // is the subject of endsCleanlyWhileACaptureIsOpen().
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

void tst_Program::closingOptionsLeavesItInTheTray_data()
{
    // Each row holds xdotool arguments, except the single word "close", which the test recognises
    // and turns into a close request to the window.
    QTest::addColumn<QStringList>("close");
    QTest::newRow("Escape") << QStringList{"key", "Escape"};
    QTest::newRow("close button") << QStringList{"close"};
}

void tst_Program::closingOptionsLeavesItInTheTray()
{
    QFETCH(QStringList, close);
    Desktop::ScratchHome home;
    QProcess program;
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    const QString pid = QString::number(program.processId());
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()).contains("_Options"), 10000);

    QVERIFY(RealProgram::trayClick(program.processId(), "_Options"));
    QString window;
    // The assignment sits inside the condition, so each poll searches again and `window` keeps the
    // newest output. The anchors in ^Options$ keep out windows that merely contain the word. The
    // output may list several ids, hence the split that follows.
    QTRY_VERIFY_WITH_TIMEOUT(!(window = QString::fromUtf8(Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", pid, "--name", "^Options$"}).out).trimmed()).isEmpty(), 10000);
    window = window.split('\n').first();
    // Escape is sent to the focused window, not to a window id, so the dialog needs the focus
    // first; --sync makes xdotool wait until the focus has moved.
    Desktop::xdotool({"windowfocus", "--sync", window});
    if (close == QStringList{"close"})
        QVERIFY(Desktop::askToClose(window.toUInt()));
    else
        QVERIFY(Desktop::xdotool(close));
    // xdotool search exits with a non-zero status when no window matches, which here means the
    // dialog is gone.
    QTRY_VERIFY_WITH_TIMEOUT(Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", pid, "--name", "^Options$"}).exitCode != 0, 10000);

    // Still in the tray, still answering its menu.
    QTest::qWait(300);
    // The 300 ms before this give a program that quits with its last window time to do so. qWait
    // also runs the event loop, through which QProcess learns of an exit; without it state() could
    // still report Running for an ended process.
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(RealProgram::trayMenu(program.processId()), (QStringList{"Take screenshot", "_Options", "History", "-", "_Quit"}));
    quit(program);
}

void tst_Program::answersItsCommandLineWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // Written out in full, while the help and version texts come from CommandLine itself. A change
    // to the usage line therefore has to be repeated here, but a change to the other two texts
    // does not.
    const QString usage = QStringLiteral("usage: kestrelpix [--help | --version | --capture [--delay SECONDS] | --autostart on|off]\n");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << CommandLine::helpText() << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << CommandLine::versionText() << QString();
    QTest::newRow("unknown option") << QStringList{"--shoot"} << 2 << QString() << usage;
    // Qt's application object would normally take -platform for itself, and the offscreen plugin
    // needs no display. The row expects the program to refuse it like any other unknown argument,
    // with status 2.
    QTest::newRow("a toolkit option") << QStringList{"-platform", "offscreen"} << 2 << QString() << usage;
    QTest::newRow("a word") << QStringList{"now"} << 2 << QString() << usage;
}

void tst_Program::answersItsCommandLineWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The session bus address goes as well as the display variables, so the answers cannot depend
    // on a desktop or on reaching a running tool. Removing a name that is not set does nothing.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(name);
    program.setProcessEnvironment(environment);
    program.start(KESTRELPIX_PROGRAM, arguments);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // Each stream must match in full, so text on the wrong stream fails too. The rows' QString()
    // matches a silent stream because Qt treats null and empty strings as equal.
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()), out);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
    QCOMPARE(program.exitCode(), exitCode);
}

void tst_Program::captureCommandWithNoToolRunningSaysSo()
{
    // Starts no tool first, so it relies on none running in this session, which is one reason the
    // other tests must end theirs. Status 1 here differs from the 2 given for bad arguments.
    const auto result = Desktop::run(KESTRELPIX_PROGRAM, {"--capture"});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray("kestrelpix is not running\n"));
}

void tst_Program::captureCommandOpensACaptureOfTheRunningTool()
{
    Desktop::ScratchHome home;
    QProcess program;
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()).contains("_Quit"), 10000);
    // Nothing may be showing beforehand; otherwise the window counted later might not be the
    // overlay.
    QVERIFY(visibleWindowsOf(program.processId()).isEmpty());

    // This is a second, short-lived process. The overlay is then looked for under the first
    // program's pid, which shows that the running tool opened it and not the command.
    const auto result = Desktop::run(KESTRELPIX_PROGRAM, {"--capture"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    // The overlay, and it is a capture like any other: Escape ends it.
    escapeTheOverlay(program.processId());
    // A failed check inside escapeTheOverlay() returns only from that helper. Without this test
    // the function would carry on after the failure.
    if (QTest::currentTestFailed())
        return;

    // And again: the request is not a one-off.
    QCOMPARE(Desktop::run(KESTRELPIX_PROGRAM, {"--capture"}).exitCode, 0);
    escapeTheOverlay(program.processId());
    if (QTest::currentTestFailed())
        return;
    quit(program);
}

// A wait of seconds shows on the tray icon the tray host gets, with no
// overlay yet; Print Screen during it takes the capture back, and the icon is
// the tool's own again. A wait of none opens the overlay straight away.
void tst_Program::delayedCaptureCountsDownAndTheKeyStopsIt()
{
    Desktop::ScratchHome home;
    QProcess program;
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(pid).contains("_Quit"), 10000);
    const RealProgram::TrayIcon idle = RealProgram::trayIcon(pid);
    // If the icon had not arrived yet, its later arrival would also differ from `idle` and pass
    // for the countdown.
    QVERIFY(!idle.pictures.isEmpty());

    // Started before the command, so the time the command takes counts towards the wait. If 1200
    // ms have passed when the icon is back, the later qWait lasts 2300 ms; if 4000 ms have passed,
    // qMax turns the negative remainder into 0.
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    QCOMPARE(Desktop::run(KESTRELPIX_PROGRAM, {"--capture", "--delay", "3"}).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayIcon(pid) != idle, 5000);
    QVERIFY(visibleWindowsOf(pid).isEmpty());
    QVERIFY(Desktop::xdotool({"key", "Print"}));
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayIcon(pid) == idle, 5000);
    // Past the end of the wait that was stopped: no overlay came.
    QTest::qWait(int(qMax<qint64>(0, 3500 - sinceRequest.elapsed())));
    QVERIFY(visibleWindowsOf(pid).isEmpty());
    QCOMPARE(RealProgram::trayIcon(pid), idle);

    QCOMPARE(Desktop::run(KESTRELPIX_PROGRAM, {"--capture", "--delay", "0"}).exitCode, 0);
    escapeTheOverlay(pid);
    if (QTest::currentTestFailed())
        return;
    // A bad wait is refused before the tool is asked.
    const auto refused = Desktop::run(KESTRELPIX_PROGRAM, {"--capture", "--delay", "11"});
    // 11 seconds is out of range and gives the usage status 2, not the 1 that stands for no
    // running tool.
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(visibleWindowsOf(pid).isEmpty());
    quit(program);
}

void tst_Program::secondStartSaysSoAndLeavesTheFirstRunning()
{
    Desktop::ScratchHome home;
    const int itemsBefore = RealProgram::trayItems().size();
    QProcess first;
    first.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(first.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(RealProgram::trayItems().size(), itemsBefore + 1, 10000);

    // Returns when the second process has ended, so its output is complete. It reports on standard
    // output with status 0: finding the tool already running does not count as an error.
    const auto second = Desktop::run(KESTRELPIX_PROGRAM, QStringList());
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.out, QByteArray("kestrelpix is already running\n"));
    QCOMPARE(RealProgram::trayItems().size(), itemsBefore + 1);
    QCOMPARE(first.state(), QProcess::Running);
    // The first one still serves its menu and the capture command.
    QCOMPARE(RealProgram::trayMenu(first.processId()), (QStringList{"Take screenshot", "_Options", "History", "-", "_Quit"}));
    QCOMPARE(Desktop::run(KESTRELPIX_PROGRAM, {"--capture"}).exitCode, 0);
    escapeTheOverlay(first.processId());
    if (QTest::currentTestFailed())
        return;
    quit(first);

    // Once it has gone, a start is the running tool again.
    QProcess third;
    // Shows that the first program gave up whatever marks the tool as running; otherwise this
    // start would only report it and exit, adding no tray item.
    third.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(third.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(RealProgram::trayItems().size(), itemsBefore + 1, 10000);
    QCOMPARE(third.state(), QProcess::Running);
    quit(third);
}

void tst_Program::captureCommandIsServedWhileOptionsAreOpen()
{
    Desktop::ScratchHome home;
    QProcess program;
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    const QString pid = QString::number(program.processId());
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()).contains("_Options"), 10000);
    QVERIFY(RealProgram::trayClick(program.processId(), "_Options"));
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsOf(program.processId()).size(), 1, 10000);
    // Remembers the dialog's id, to tell it from the overlay and to recognise the same window when
    // it returns. value(0) yields an empty string on an empty list, where indexing would be
    // invalid.
    const QString options = visibleWindowsOf(program.processId()).value(0);

    // The dialog runs a loop of its own; the request is answered and served
    // there. The dialog steps aside while the overlay is up and comes back.
    const auto result = Desktop::run(KESTRELPIX_PROGRAM, {"--capture"});
    QCOMPARE(result.exitCode, 0);
    // Both halves are needed: the count alone is already true with only the dialog showing, and
    // the id alone could match while both windows are up.
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(program.processId()).size() == 1
                                 && visibleWindowsOf(program.processId()).value(0) != options,
                             5000);
    // escapeTheOverlay() does not fit here, since it waits for no windows at all, while this
    // Escape should bring the dialog back.
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsOf(program.processId()), QStringList{options}, 5000);
    QVERIFY(Desktop::askToClose(options.toUInt()));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(program.processId()).isEmpty(), 5000);
    quit(program);
}

void tst_Program::withoutADisplaySaysSoAndExits_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::newRow("nothing set") << QString() << QString();
    // Left over from an ended session, or forwarded over ssh with no server behind it.
    QTest::newRow("X11 display gone") << ":97" << QString();
    QTest::newRow("Wayland socket gone") << QString() << "wayland-97";
    QTest::newRow("both gone") << ":97" << "wayland-97";
}

// Not the toolkit's abort about reinstalling: one line, and an exit status a
// script or a login manager can tell apart from a crash.
void tst_Program::withoutADisplaySaysSoAndExits()
{
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    Desktop::ScratchHome home;
    // QT_QPA_PLATFORM is removed so that an inherited choice of platform cannot take the place of
    // the search for a display. A row's empty value leaves its variable unset, which is not the
    // same as setting it to an empty string.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    if (!display.isEmpty())
        environment.insert("DISPLAY", display);
    if (!waylandDisplay.isEmpty())
        environment.insert("WAYLAND_DISPLAY", waylandDisplay);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForFinished(10000));
    // Qt's own reaction to a missing display is to abort, which QProcess reports as CrashExit.
    // Checking this first also gives the exit code below its meaning.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
             QString("kestrelpix needs a graphical session: no X11 or Wayland display found\n"));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    QCOMPARE(program.exitCode(), 1);
}

void tst_Program::takeScreenshotEntryOpensTheOverlay()
{
    Desktop::ScratchHome home;
    QProcess program;
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    const QString pid = QString::number(program.processId());
    // value(0) gives an empty string while the menu has no entries yet, so the poll goes on
    // instead of reading past the end.
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()).value(0) == "Take screenshot", 10000);
    QVERIFY(visibleWindowsOf(program.processId()).isEmpty());

    // The second round shows that an overlay ended by Escape leaves the entry able to open
    // another.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(RealProgram::trayClick(program.processId(), "Take screenshot"));
        escapeTheOverlay(program.processId());
        if (QTest::currentTestFailed())
            return;
    }
    quit(program);
}

void tst_Program::historyIsListedFromTheStart()
{
    Desktop::ScratchHome home;
    // QSettings reads an unquoted comma-separated value as a list, so this line is three history
    // entries. The menu is expected to show them in the same order, each indented by two spaces,
    // between "History" and the separator.
    home.writeConfig("[General]\nhistory=https://i.example/1, https://i.example/2, https://i.example/3\n");
    QProcess program;
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    const QStringList expected{"Take screenshot", "_Options", "History", "  https://i.example/1",
                               "  https://i.example/2", "  https://i.example/3", "-", "_Quit"};
    QTRY_COMPARE_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()), expected, 10000);

    // The entries are live: one picked is on the clipboard.
    QVERIFY(RealProgram::trayClick(program.processId(), "https://i.example/2"));
    QTRY_COMPARE_WITH_TIMEOUT(Desktop::clipboardText(), QString("https://i.example/2"), 5000);

    // A history edited by hand while it runs is what the menu lists next.
    QFile file(home.configPath());
    // WriteOnly alone truncates the file, so the new text replaces the whole configuration. It
    // must be closed before the menu is read again, or the entry could still sit in QFile's
    // buffer.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nhistory=https://i.example/9\n");
    file.close();
    const QStringList edited{"Take screenshot", "_Options", "History", "  https://i.example/9", "-", "_Quit"};
    QTRY_COMPARE_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()), edited, 10000);
    quit(program);
}

void tst_Program::printHeldByAnotherProgramIsTold_data()
{
    // `desktop` becomes XDG_CURRENT_DESKTOP for the program, and `where` is the phrase its message
    // must then contain. The variable can hold several names separated by colons, so
    // "ubuntu:GNOME" checks that GNOME is found in second place; XFCE stands for desktops that get
    // the general wording.
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("where");
    QTest::newRow("GNOME") << "ubuntu:GNOME" << "Custom Shortcuts";
    QTest::newRow("KDE Plasma") << "KDE" << "System Settings, Shortcuts";
    QTest::newRow("another desktop") << "XFCE" << "keyboard settings";
}

void tst_Program::printHeldByAnotherProgramIsTold()
{
    QFETCH(QString, desktop);
    QFETCH(QString, where);
    Desktop::ScratchHome home;
    // Not a first start, whose greeting would come as well.
    home.writeConfig("[General]\n");
    // This test process holds Print Screen, as a desktop's screenshot tool does.
    GlobalShortcut holder;
    // Must succeed before the program starts, or the program could take the key itself and have
    // nothing to report. `holder` lives until the end of the test, so the key stays taken
    // throughout.
    QVERIFY(holder.setShortcut(QKeySequence(Qt::Key_SysReq)));

    // Earlier notifications may still be listed, so a new one is recognised by the count growing.
    // With 2 before, at least 3 are needed, and the last is the one examined.
    const int balloons = Desktop::notifications().size();
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CURRENT_DESKTOP", desktop);
    program.setProcessEnvironment(environment);
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    const QList<Desktop::Notification> shown = Desktop::waitForNotifications(balloons);
    QVERIFY(shown.size() > balloons);
    const Desktop::Notification &told = shown.last();
    QCOMPARE(told.summary, QString("Print Screen is taken"));
    // Only the parts that matter to the reader are checked, so the sentence around them can
    // change: what is wrong, the command and menu entry to use instead, and where to change the
    // setting. QVERIFY2 prints the whole body on failure.
    QVERIFY2(told.body.contains("holds the Print Screen key"), qPrintable(told.body));
    QVERIFY2(told.body.contains("kestrelpix --capture"), qPrintable(told.body));
    QVERIFY2(told.body.contains("Take screenshot"), qPrintable(told.body));
    QVERIFY2(told.body.contains(where), qPrintable(told.body));

    // And the way round it works.
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()).contains("_Quit"), 10000);
    QCOMPARE(Desktop::run(KESTRELPIX_PROGRAM, {"--capture"}).exitCode, 0);
    escapeTheOverlay(program.processId());
    if (QTest::currentTestFailed())
        return;
    Desktop::dismissNotifications();
    quit(program);
}

// Expands to main(), which creates the application object and runs the slots. The class
// declaration above is all it needs, so a slot may be defined after it. The moc include at the end
// is required because a Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_Program)
// A logout (or any end asked of the tool) while the overlay is up: the screens
// go with the application, and the capture still open must not answer that.
void tst_Program::endsCleanlyWhileACaptureIsOpen()
{
    Desktop::ScratchHome home;
    QProcess program;
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()).contains("_Quit"), 10000);
    QCOMPARE(Desktop::run(KESTRELPIX_PROGRAM, {"--capture"}).exitCode, 0);
    // The signal must not go out until the overlay is up, or the test would only cover ending an
    // idle program.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsOf(program.processId()).size(), 1, 5000);
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(RealProgram::waitForEnd(program));
    // A process killed by SIGTERM's default action is reported as CrashExit, so NormalExit with
    // code 0 shows that the program handled the signal and shut down by itself.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

#include "tst_program.moc"
