#ifndef KESTRELPIX_APP_CAPTUREKEYADVICE_H
#define KESTRELPIX_APP_CAPTUREKEYADVICE_H

#include <QString>

// What to tell the user when Print Screen could not be taken at start:
// another program holds it, and how to reach a capture all the same. The
// advice names the desktop's own keyboard settings where they are known
// (`desktops` is XDG_CURRENT_DESKTOP, a colon-separated list).
// Empty where no program can take the key at all (Wayland): there the
// desktop's key binding is the only way, and saying so at every start would
// be noise.
namespace CaptureKeyAdvice {

QString title();
QString text(const QString &platformName, const QString &desktops);

} // namespace CaptureKeyAdvice

#endif
