#include "app/graphicalsession.h"

#include <QFileInfo>
#include <QString>

#include <xcb/xcb.h>

namespace {

bool waylandSocketExists()
{
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return false;
    const QString path = QFileInfo(name).isAbsolute()
            ? name
            : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + name;
    return QFileInfo(path).exists();
}

bool x11DisplayAnswers()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // A DISPLAY left over from an ended session, or one forwarded over ssh
    // without a server behind it, is as good as none.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool answers = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return answers;
}

} // namespace

namespace GraphicalSession {

bool available()
{
    // A platform named by the user (offscreen, vnc, ...) is theirs to judge.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
    return waylandSocketExists() || x11DisplayAnswers();
}

} // namespace GraphicalSession
