/*
 * Stores encoded screenshots as files in one per-user folder, and lists and deletes them there.
 * The folder itself is the only record: keep() and list() both rescan it through shotsIn(), so
 * nothing is cached between calls. Functions taking an error pointer write to it only on failure,
 * without a null check.
 */
#include "upload/unsentshots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>

#include <algorithm>

namespace UnsentShots {

namespace {

QVector<Entry> shotsIn(const QDir &dir)
{
    QVector<Entry> entries;
    for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::NoSymLinks)) {
        // Files with other names are skipped, so they are neither listed nor pruned. Milliseconds
        // are scaled to nanoseconds: 5 ms becomes 5000000.
        if (isShotName(file.fileName()))
            entries.append({file.fileName(), file.lastModified().toMSecsSinceEpoch() * 1000000});
    }
    return entries;
}

} // namespace

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/kestrelpix/unsent");
}

QString keep(const QByteArray &encoded, const QString &extension, const QDateTime &when, QString *error)
{
    if (encoded.isEmpty()) {
        *error = QObject::tr("there was no image to keep");
        return QString();
    }
    const QString dir = folder();
    if (!QDir().mkpath(dir)) {
        *error = QObject::tr("the folder %1 could not be made").arg(QDir::toNativeSeparators(dir));
        return QString();
    }
    QDir folderDir(dir);
    QString name;
    // Tries numbers 1 to 999 and stops once a file has been written.
    for (int n = 1; n < 1000 && name.isEmpty(); ++n) {
        QFile file(folderDir.filePath(fileName(when, n, extension)));
        // NewOnly: a name already taken is passed over, never replaced.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // An existing file means the name is taken, so the next number is tried; any other
            // open failure ends the attempt.
            if (file.exists())
                continue;
            *error = file.errorString();
            return QString();
        }
        // Flushing first empties Qt's write buffer, so the size check sees what reached the file.
        const bool whole = file.write(encoded) == encoded.size() && file.flush() && file.size() == encoded.size();
        file.close();
        if (!whole) {
            *error = file.errorString();
            file.remove();
            return QString();
        }
        name = QFileInfo(file).fileName();
    }
    if (name.isEmpty()) {
        *error = QObject::tr("no free file name");
        return QString();
    }
    // The new shot is left out of the candidates so that pruning cannot delete it, whatever its
    // timestamp; cap - 1 leaves room for it.
    QVector<Entry> others = shotsIn(folderDir);
    others.erase(std::remove_if(others.begin(), others.end(), [&name](const Entry &e) { return e.name == name; }),
                 others.end());
    for (const QString &old : surplus(others, cap - 1))
        folderDir.remove(old);
    return folderDir.filePath(name);
}

QStringList list()
{
    const QDir dir(folder());
    QStringList paths;
    for (const QString &name : surplus(shotsIn(dir), 0))
        paths.append(dir.filePath(name));
    return paths;
}

bool remove(const QString &path, QString *error)
{
    const QFileInfo info(path);
    // The parent must be the folder itself, so a path in a subfolder is refused.
    if (QDir::cleanPath(info.path()) != QDir::cleanPath(folder()) || !isShotName(info.fileName())) {
        *error = QObject::tr("%1 is not a kept screenshot").arg(QDir::toNativeSeparators(path));
        return false;
    }
    QFile file(path);
    if (file.remove())
        return true;
    *error = file.errorString();
    return false;
}

} // namespace UnsentShots
