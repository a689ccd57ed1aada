#ifndef KESTRELPIX_APP_AUTOSTARTENTRY_H
#define KESTRELPIX_APP_AUTOSTARTENTRY_H

// The texts that make the program start at login, as plain functions so that
// they can be checked without touching the user's session.

#include <QByteArray>
#include <QString>

// The folder of the user's XDG autostart entries: $XDG_CONFIG_HOME/autostart,
// or ~/.config/autostart when that variable is unset, empty or not absolute
// (the XDG base directory rules ignore a relative one).
QString autostartFolder(const QString &xdgConfigHome, const QString &home);

// `program` as one argument of a desktop entry's Exec key, quoted and escaped
// so that launchers run exactly that file whatever characters its path holds.
// Null when the path holds control characters, which an entry cannot carry,
// or a percent sign, which launchers do not find again.
QString desktopExecArgument(const QString &program);

// `text` as a desktop entry string value: backslashes doubled, a leading
// space kept from being trimmed away.
QString desktopStringValue(const QString &text);

// `desktopEntry` (the installed application entry) with its Exec line
// replaced by `program` and a TryExec line naming the same file; empty when
// the path cannot be written (see above).
QByteArray autostartEntry(const QByteArray &desktopEntry, const QString &program);

// The data of the program's value under the Windows Run key: the path in
// native separators, quoted because it may hold spaces.
QString windowsRunCommand(const QString &program);

#endif
