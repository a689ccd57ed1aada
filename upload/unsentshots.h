#ifndef KESTRELPIX_UPLOAD_UNSENTSHOTS_H
#define KESTRELPIX_UPLOAD_UNSENTSHOTS_H

#include <QDateTime>
#include <QString>
#include <QStringList>

class QPixmap;

// Captures whose upload failed, kept as PNG files so that no shot is lost:
// $XDG_DATA_HOME/kestrelpix/unsent/ on Linux, the local application data
// folder on Windows. The folder holds at most `cap` files, the oldest go first.
namespace UnsentShots {

constexpr int cap = 50;

QString folder();

// "2024-01-02_03-04-05.png"; a second shot in the same second gets "-2", "-3"...
QString fileName(const QDateTime &when, int sameSecond = 1);

// Of the folder's file names, those to remove so that `cap` remain with the
// new one added: the oldest by name, which is by time.
QStringList surplus(QStringList names, int cap);

// Saves the shot and trims the folder. Returns the saved file's path, or an
// empty string with the reason in `error`.
QString keep(const QPixmap &shot, const QDateTime &when, QString *error);

} // namespace UnsentShots

#endif
