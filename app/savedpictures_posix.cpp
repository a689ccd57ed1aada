#include "app/savedpictures.h"

#include "settings/durablefile.h"
#include "upload/unsentshots.h"

#include <QDir>
#include <QFile>
#include <QObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SavedPictures {

namespace {

// mkdir -p, naming the folder that could not be made and why: "could not be
// made" alone leaves a user guessing between a full disk, a file in the way
// and a folder they may not write to.
bool makeFolders(const QString &path, QString *error)
{
    const QString clean = QDir::cleanPath(path);
    int from = 1;
    for (;;) {
        const int slash = clean.indexOf(QLatin1Char('/'), from);
        const QString step = slash < 0 ? clean : clean.left(slash);
        if (::mkdir(QFile::encodeName(step).constData(), 0755) != 0 && errno != EEXIST) {
            // The notice names the folder meant; a folder above it is named here.
            *error = slash < 0 ? DurableFile::reason(errno)
                               : QObject::tr("the folder %1 could not be made: %2").arg(step, DurableFile::reason(errno));
            return false;
        }
        if (slash < 0)
            return true;
        from = slash + 1;
    }
}

} // namespace

QString save(const QString &folder, const QByteArray &png, const QDateTime &when, QString *error)
{
    if (folder.isEmpty()) {
        *error = QObject::tr("the system names no pictures folder");
        return QString();
    }
    if (!makeFolders(folder, error))
        return QString();
    // The pictures folder is the user's own to arrange: a link to another
    // disk is followed. The file itself is new, never a link, never replaced.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        *error = DurableFile::reason(errno);
        return QString();
    }
    // Screenshots can show anything on the screen: readable by the user only,
    // as the unsent ones are; sharing one is the user's choice.
    const QString name = DurableFile::createNew(
        dirFd, [&when](int n) { return UnsentShots::fileName(when, n, QStringLiteral("png")); }, png, 0600, error);
    ::close(dirFd);
    if (name.isEmpty())
        return QString();
    return QDir::cleanPath(folder) + QLatin1Char('/') + name;
}

} // namespace SavedPictures
