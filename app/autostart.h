#ifndef KESTRELPIX_APP_AUTOSTART_H
#define KESTRELPIX_APP_AUTOSTART_H

#include <QString>

// Whether the program starts when the user logs in: an XDG autostart entry in
// the user's configuration folder, or the user's Run key on Windows.
class Autostart
{
public:
    // The autostart entry's file, or the registry value, for messages.
    static QString location();

    // Makes `program` start at the next login. False, with a reason in
    // `error`, when that could not be stored.
    static bool enable(const QString &program, QString *error);

    // Stops the program from starting at login; true when it already did not.
    static bool disable(QString *error);
};

#endif
