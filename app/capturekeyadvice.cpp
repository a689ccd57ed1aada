/*
 * Builds the title and text shown when another program holds Print Screen. The text is a common
 * sentence about the tray menu, to which platforms other than Windows add where to bind a key,
 * chosen from the desktop list.
 */
#include "app/capturekeyadvice.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// The context is fixed, so translations of these texts must be filed under MainWindow.
QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

bool runsOn(const QString &desktops, const QString &name)
{
    // Whole names are compared: "ubuntu:GNOME" contains GNOME, "GNOME-Classic" alone does not.
    const QStringList names = desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &each : names) {
        if (each.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

namespace CaptureKeyAdvice {

QString title()
{
    return tr("Print Screen is taken");
}

QString text(const QString &platformName, const QString &desktops)
{
    if (platformName.startsWith(QLatin1String("wayland")))
        return QString();
    // Ends without a full stop because each branch below adds its own ending.
    const QString taken = tr("Another program holds the Print Screen key, so pressing it does not reach "
                             "kestrelpix. Use \"Take screenshot\" in the tray menu");
    if (platformName == QLatin1String("windows"))
        return taken + QLatin1Char('.');
    QString where;
    if (runsOn(desktops, QStringLiteral("GNOME")))
        where = tr("in Settings, Keyboard, View and Customise Shortcuts, Custom Shortcuts "
                   "(README: \"GNOME\")");
    else if (runsOn(desktops, QStringLiteral("KDE")))
        where = tr("in System Settings, Shortcuts, Add Command (README: \"KDE Plasma\")");
    else
        where = tr("in your desktop's keyboard settings (README: \"Set up your desktop\")");
    return taken + tr(", or bind the command kestrelpix --capture to a key %1.").arg(where);
}

} // namespace CaptureKeyAdvice
