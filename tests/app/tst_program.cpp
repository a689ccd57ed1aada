// The real kestrelpix program, driven through the desktop as a tray host and a
// person would drive it.
#include "app/commandline.h"
#include "support/desktop.h"
#include "support/realprogram.h"

#include <QProcess>
#include <QSettings>
#include <QtTest>

namespace {

QStringList visibleWindowsOf(qint64 pid)
{
    const auto result = Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
    return QString::fromUtf8(result.out).split('\n', Qt::SkipEmptyParts);
}

void quit(QProcess &program)
{
    QVERIFY(RealProgram::trayClick(program.processId(), "_Quit"));
    RealProgram::waitForEnd(program);
    QCOMPARE(program.exitCode(), 0);
}

} // namespace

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
};

void tst_Program::showsItsTrayMenuAndQuitsFromIt()
{
    Desktop::ScratchHome home;
    const int itemsBefore = RealProgram::trayItems().size();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());

    QTRY_COMPARE_WITH_TIMEOUT(RealProgram::trayItems().size(), itemsBefore + 1, 10000);
    // dbusmenu shows the mnemonic marker as an underscore.
    QTRY_COMPARE_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()), (QStringList{"_Options", "History", "-", "_Quit"}), 5000);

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
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

void tst_Program::closingOptionsLeavesItInTheTray_data()
{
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
    QTRY_VERIFY_WITH_TIMEOUT(!(window = QString::fromUtf8(Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", pid, "--name", "^Options$"}).out).trimmed()).isEmpty(), 10000);
    window = window.split('\n').first();
    Desktop::xdotool({"windowfocus", "--sync", window});
    if (close == QStringList{"close"})
        QVERIFY(Desktop::askToClose(window.toUInt()));
    else
        QVERIFY(Desktop::xdotool(close));
    QTRY_VERIFY_WITH_TIMEOUT(Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", pid, "--name", "^Options$"}).exitCode != 0, 10000);

    // Still in the tray, still answering its menu.
    QTest::qWait(300);
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(RealProgram::trayMenu(program.processId()), (QStringList{"_Options", "History", "-", "_Quit"}));
    quit(program);
}

void tst_Program::answersItsCommandLineWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString usage = QStringLiteral("usage: kestrelpix [--help | --version | --capture | --autostart on|off]\n");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << CommandLine::helpText() << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << CommandLine::versionText() << QString();
    QTest::newRow("unknown option") << QStringList{"--shoot"} << 2 << QString() << usage;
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
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(name);
    program.setProcessEnvironment(environment);
    program.start(KESTRELPIX_PROGRAM, arguments);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()), out);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
    QCOMPARE(program.exitCode(), exitCode);
}

void tst_Program::captureCommandWithNoToolRunningSaysSo()
{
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
    QVERIFY(visibleWindowsOf(program.processId()).isEmpty());

    const auto result = Desktop::run(KESTRELPIX_PROGRAM, {"--capture"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
    // The overlay, and it is a capture like any other: Escape ends it.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsOf(program.processId()).size(), 1, 5000);
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(program.processId()).isEmpty(), 5000);

    // And again: the request is not a one-off.
    QCOMPARE(Desktop::run(KESTRELPIX_PROGRAM, {"--capture"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsOf(program.processId()).size(), 1, 5000);
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(program.processId()).isEmpty(), 5000);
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

    const auto second = Desktop::run(KESTRELPIX_PROGRAM, QStringList());
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.out, QByteArray("kestrelpix is already running\n"));
    QCOMPARE(RealProgram::trayItems().size(), itemsBefore + 1);
    QCOMPARE(first.state(), QProcess::Running);
    // The first one still serves its menu and the capture command.
    QCOMPARE(RealProgram::trayMenu(first.processId()), (QStringList{"_Options", "History", "-", "_Quit"}));
    QCOMPARE(Desktop::run(KESTRELPIX_PROGRAM, {"--capture"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsOf(first.processId()).size(), 1, 5000);
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(first.processId()).isEmpty(), 5000);
    quit(first);

    // Once it has gone, a start is the running tool again.
    QProcess third;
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
    const QString options = visibleWindowsOf(program.processId()).value(0);

    // The dialog runs a loop of its own; the request is answered and served
    // there. The dialog steps aside while the overlay is up and comes back.
    const auto result = Desktop::run(KESTRELPIX_PROGRAM, {"--capture"});
    QCOMPARE(result.exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(program.processId()).size() == 1
                                 && visibleWindowsOf(program.processId()).value(0) != options,
                             5000);
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsOf(program.processId()), QStringList{options}, 5000);
    QVERIFY(Desktop::askToClose(options.toUInt()));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(program.processId()).isEmpty(), 5000);
    quit(program);
}

QTEST_MAIN(tst_Program)
#include "tst_program.moc"
