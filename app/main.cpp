#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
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
