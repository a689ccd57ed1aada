#ifndef KESTRELPIX_APP_SAVEDPICTURES_H
#define KESTRELPIX_APP_SAVEDPICTURES_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Captures the user saves instead of uploading: PNG files in a folder of the
// user's pictures, named by the time of the capture like the unsent shots.
namespace SavedPictures {

// "kestrelpix" in the user's pictures folder: $XDG_PICTURES_DIR as
// xdg-user-dirs sets it (~/Pictures without it), the Pictures known folder on
// Windows. Empty when the system names no pictures folder.
QString folder();

// Writes `png` to a new file in `folder`, making the folder (and the ones
// above it) when missing. A name already taken is never replaced: a second
// picture in the same second gets "-2", "-3"... Returns the new file's path
// once it is whole on the disk, or an empty string with the reason in
// `error`, and then nothing of it is left. Blocks on the disk: call it from a
// worker thread.
QString save(const QString &folder, const QByteArray &png, const QDateTime &when, QString *error);

} // namespace SavedPictures

#endif
