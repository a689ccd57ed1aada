#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Nothing here draws with OpenGL, yet on X11 the toolkit would load the
    // GL driver at start (with Mesa that is LLVM): some 50 MiB of a tray
    // tool's resident memory. A user's own choice still wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    // A tray tool has no window whose closing should end it: closing the
    // Options dialog or a message box must leave the program in the tray.
    app.setQuitOnLastWindowClosed(false);

    int result = 0;
    {
        MainWindow window(nullptr);
        window.show();
        window.hide();
        result = app.exec();
    }
    return result;
}
