#include "app/autostart.h"
#include "app/commandline.h"
#include "app/exitsignals.h"
#include "app/freedmemory.h"
#include "app/graphicalsession.h"
#include "app/mainwindow.h"
#include "app/toolinstance.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

namespace {

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int runTool(int argc, char *argv[])
{
    // Nothing here draws with OpenGL, yet on X11 the toolkit would load the
    // GL driver at start (with Mesa that is LLVM): some 50 MiB of a tray
    // tool's resident memory. A user's own choice still wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // Qt 5 picks X11 even inside a Wayland session, and under XWayland the
    // tool neither sees keys pressed in other programs nor can photograph the
    // screen. X11 stays the fallback when the Wayland plugin is missing; a
    // user's own QT_QPA_PLATFORM wins.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    // The same for the GL driver on Wayland, which the toolkit loads for its
    // EGL buffer sharing (half the idle memory). Naming no integration that
    // exists leaves it out; the toolkit logs the ones it has, once.
    if (!qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"))
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
    FreedMemory::tuneHeap();
    QApplication app(argc, argv);
    // A tray tool has no window whose closing should end it: closing the
    // Options dialog or a message box must leave the program in the tray.
    app.setQuitOnLastWindowClosed(false);

    // Before the tray icon: a second start must not show one, even briefly.
    ToolInstance instance;
    if (instance.claim() == ToolInstance::Claim::AlreadyRunning) {
        print(stdout, QStringLiteral("kestrelpix is already running\n"));
        return 0;
    }

    // A termination signal quits the way the menu does: the shots still on
    // their way are kept before the end.
    ExitSignals exitSignals;
    QObject::connect(&exitSignals, &ExitSignals::received, &app, &QCoreApplication::quit);

    int result = 0;
    {
        MainWindow window(nullptr);
        QObject::connect(&instance, &ToolInstance::captureRequested, &window, &MainWindow::toggleVisible);
        window.show();
        window.hide();
        result = app.exec();
    }
    return result;
}

// Asks the running tool for a capture; needs a bus, not a display.
int requestCapture(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString reason;
    switch (ToolInstance::requestCapture(&reason)) {
    case ToolInstance::Answer::Started:
        return 0;
    case ToolInstance::Answer::NotRunning:
        print(stderr, QStringLiteral("kestrelpix is not running\n"));
        return 1;
    case ToolInstance::Answer::Failed:
        break;
    }
    print(stderr, QStringLiteral("kestrelpix could not be asked to capture: %1\n").arg(reason));
    return 1;
}

// Writes or removes the entry that starts the tool at login; needs no display.
int setAutostart(bool on, int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    if (on ? Autostart::enable(QCoreApplication::applicationFilePath(), &error) : Autostart::disable(&error)) {
        print(stdout, on ? QStringLiteral("kestrelpix starts at login: %1\n").arg(Autostart::location())
                         : QStringLiteral("kestrelpix no longer starts at login\n"));
        return 0;
    }
    print(stderr, QStringLiteral("kestrelpix: %1\n").arg(error));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Read before any window system is touched: --help, --version and a
    // request to the running tool need no display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine::Request request = CommandLine::parse(arguments);
    if (!request.understood) {
        print(stderr, CommandLine::usageLine());
        return 2;
    }
    switch (request.command) {
    case CommandLine::Command::ShowHelp:
        print(stdout, CommandLine::helpText());
        return 0;
    case CommandLine::Command::ShowVersion:
        print(stdout, CommandLine::versionText());
        return 0;
    case CommandLine::Command::Capture: {
        int toolArgc = 1;
        return requestCapture(toolArgc, argv);
    }
    case CommandLine::Command::Autostart: {
        int toolArgc = 1;
        return setAutostart(request.value == QLatin1String("on"), toolArgc, argv);
    }
    case CommandLine::Command::RunTool:
        break;
    }
    if (!GraphicalSession::available()) {
        print(stderr, QStringLiteral("kestrelpix needs a graphical session: no X11 or Wayland display found\n"));
        return 1;
    }
    // The tool takes no arguments of its own beyond the options above, and
    // none reach the toolkit.
    int toolArgc = 1;
    return runTool(toolArgc, argv);
}
