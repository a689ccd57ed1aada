#ifndef KESTRELPIX_UPLOAD_UNSENTSHOTS_H
#define KESTRELPIX_UPLOAD_UNSENTSHOTS_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// Captures whose upload failed, kept as image files so that no shot is lost:
// $XDG_DATA_HOME/kestrelpix/unsent/ on Linux, the local application data
// folder on Windows. The folder holds at most `cap` shots; the ones written
// longest ago go first. Files of other names are never touched.
namespace UnsentShots {

constexpr int cap = 50;

// The data folder by the base-directory rules: $XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share (a relative value is ignored).
QString dataFolder(const QString &xdgDataHome, const QString &home);

QString folder();

// "2024-01-02_03-04-05.png"; a second shot in the same second gets "-2", "-3"...
// `extension` is the image type's, "png" or "jpg".
QString fileName(const QDateTime &when, int sameSecond = 1, const QString &extension = QStringLiteral("png"));

// Whether a file name is one this program gives a kept shot.
bool isShotName(const QString &name);

struct Entry
{
    QString name;
    // When the file was written, in nanoseconds since the epoch: unlike the
    // local time in the name it does not go back when the time zone changes.
    qint64 writtenNs = 0;
};

// Of the folder's entries, the names to remove so that `cap` of the shots
// remain: those written first. Entries that are not shots are never named.
QStringList surplus(QVector<Entry> entries, int cap);

// Writes the encoded image to a new file in the folder, and only once it is
// complete on the disk trims the folder to `cap`. Returns the new file's
// path, or an empty string with the reason in `error` (then nothing was
// removed). Blocks on the disk: call it from a worker thread.
QString keep(const QByteArray &encoded, const QString &extension, const QDateTime &when, QString *error);

// The kept shots, the one written first first, as full paths.
QStringList list();

// Removes one kept shot, named by the path list() gave.
bool remove(const QString &path, QString *error);

} // namespace UnsentShots

#endif
