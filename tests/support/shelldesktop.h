#ifndef KESTRELPIX_TESTS_SHELLDESKTOP_H
#define KESTRELPIX_TESTS_SHELLDESKTOP_H

// Helpers for tests that run inside `scripts/desktop-session --gnome` or
// `--kde`: a desktop whose compositor is also its key binder. Keys and the
// pointer go through the desktop's own input service (its socket,
// $KESTRELPIX_DESKTOP_INPUT), the clipboard is read by wl-paste, balloons as
// everywhere with Desktop::notifications().

#include "desktop.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

namespace ShellDesktop {

// "gnome" or "kde" inside such a desktop, else empty.
QString kind();

// Types one key (an X keysym name: "Print", "Return", "Escape") with the
// modifiers (shift, ctrl, alt, logo) held around it. Returns once the
// compositor has taken the events.
bool typeKey(const QString &key, const QStringList &modifiers = {});

// Press at `from`, move there in even steps, release at `to`; positions in
// the layout's logical pixels.
bool drag(const QPoint &from, const QPoint &to, int steps = 8);

// The clipboard's text as an independent client (wl-paste) reads it; null
// when empty. Bounded: wl-paste waits for ever on some compositors when
// nothing is selected.
QString clipboardText();

// The screen as the desktop's Screenshot portal photographs it (what a person
// sees); null on failure. The portal's file is removed again.
QImage screenPicture();

// Stops the shell, and so the compositor, or lets it go on: a desktop that
// answers no client for a while, as a busy one does.
bool holdShell(bool held);

// The PNG files under the desktop's own home and runtime folders: where
// portals leave their pictures.
QStringList desktopPictures();

} // namespace ShellDesktop

#endif
