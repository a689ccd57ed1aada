/*
 * Writes PNG bytes into a folder, made if missing, under the first free numbered name, and returns
 * the native path, or an empty string with the reason in *error, which must not be null.
 */
#include "app/savedpictures.h"

#include "upload/unsentshots.h"

#include <QDir>
#include <QFile>
#include <QObject>

namespace SavedPictures {

QString save(const QString &folder, const QByteArray &png, const QDateTime &when, QString *error)
{
    if (folder.isEmpty()) {
        *error = QObject::tr("the system names no pictures folder");
        return QString();
    }
    if (!QDir().mkpath(folder)) {
        *error = QObject::tr("the folder %1 could not be made").arg(QDir::toNativeSeparators(folder));
        return QString();
    }
    const QDir dir(folder);
    // Tries 1 to 999; a failed open moves on only when the name exists, and any other failure ends
    // the save.
    for (int n = 1; n < 1000; ++n) {
        QFile file(dir.filePath(UnsentShots::fileName(when, n, QStringLiteral("png"))));
        // NewOnly: a name already taken is passed over, never replaced.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists())
                continue;
            *error = file.errorString();
            return QString();
        }
        // Written bytes may still sit in the buffer, so the flush and the resulting size count
        // too.
        const bool whole = file.write(png) == png.size() && file.flush() && file.size() == png.size();
        file.close();
        if (!whole) {
            *error = file.errorString();
            file.remove();
            return QString();
        }
        return QDir::toNativeSeparators(file.fileName());
    }
    *error = QObject::tr("no free file name");
    return QString();
}

} // namespace SavedPictures
