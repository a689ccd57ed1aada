#include "upload/unsentshots.h"

#include "settings/durablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace UnsentShots {

namespace {

// The folder, made when missing. Screenshots can show anything on the
// screen: for the user's eyes only. A folder that is a link, or someone
// else's, is refused rather than followed or changed.
int openFolder(QString *error)
{
    const QString path = folder();
    const QString parent = QFileInfo(path).path();
    if (!QDir().mkpath(parent)
        || (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)) {
        *error = QObject::tr("the folder %1 could not be made").arg(QDir::toNativeSeparators(path));
        return -1;
    }
    const int fd = DurableFile::openOwnFolder(path, error);
    if (fd < 0)
        return -1;
    struct stat folderStat;
    if (::fstat(fd, &folderStat) == 0 && (folderStat.st_mode & 077) != 0)
        ::fchmod(fd, 0700);
    return fd;
}

// The shots in the folder: regular files of this program's names. Links and
// anything else are foreign, however they are named.
QVector<Entry> shotsIn(int dirFd)
{
    QVector<Entry> entries;
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return entries;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return entries;
    }
    ::rewinddir(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isShotName(name))
            continue;
        struct stat file;
        if (::fstatat(dirFd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode))
            continue;
        entries.append({name, qint64(file.st_mtim.tv_sec) * 1000000000 + file.st_mtim.tv_nsec});
    }
    ::closedir(dir);
    return entries;
}

} // namespace

QString folder()
{
    return dataFolder(qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath()) + QStringLiteral("/kestrelpix/unsent");
}

QString keep(const QByteArray &encoded, const QString &extension, const QDateTime &when, QString *error)
{
    if (encoded.isEmpty()) {
        *error = QObject::tr("there was no image to keep");
        return QString();
    }
    const int dirFd = openFolder(error);
    if (dirFd < 0)
        return QString();
    // A name already taken, by a shot or by anything planted there, is
    // passed over: the new file never replaces or follows what exists.
    const QString name = DurableFile::createNew(
        dirFd, [&when, &extension](int n) { return fileName(when, n, extension); }, encoded, 0600, error);
    if (name.isEmpty()) {
        ::close(dirFd);
        return QString();
    }
    // Only now that the new shot is whole: an older one goes to make room.
    QVector<Entry> others = shotsIn(dirFd);
    others.erase(std::remove_if(others.begin(), others.end(), [&name](const Entry &e) { return e.name == name; }),
                 others.end());
    for (const QString &old : surplus(others, cap - 1))
        ::unlinkat(dirFd, QFile::encodeName(old).constData(), 0);
    ::close(dirFd);
    return folder() + QLatin1Char('/') + name;
}

QStringList list()
{
    QString error;
    const int dirFd = DurableFile::openOwnFolder(folder(), &error);
    if (dirFd < 0)
        return {};
    const QVector<Entry> entries = shotsIn(dirFd);
    ::close(dirFd);
    // Every shot is surplus to a cap of none, in the order they were written.
    QStringList paths;
    for (const QString &name : surplus(entries, 0))
        paths.append(folder() + QLatin1Char('/') + name);
    return paths;
}

bool remove(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (QDir::cleanPath(info.path()) != QDir::cleanPath(folder()) || !isShotName(info.fileName())) {
        *error = QObject::tr("%1 is not a kept screenshot").arg(QDir::toNativeSeparators(path));
        return false;
    }
    const int dirFd = DurableFile::openOwnFolder(folder(), error);
    if (dirFd < 0)
        return false;
    const bool removed = ::unlinkat(dirFd, QFile::encodeName(info.fileName()).constData(), 0) == 0;
    if (!removed)
        *error = DurableFile::reason(errno);
    ::close(dirFd);
    return removed;
}

} // namespace UnsentShots
