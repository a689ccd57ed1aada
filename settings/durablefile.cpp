/*
 * Builds a file write from a chain of POSIX calls relative to an open folder, where a failed step
 * fails the whole write. openOwnFolder supplies the folder descriptor, create runs the chain, and
 * createNew and replace build on create: one tries name after name, the other renames a finished
 * temporary over the target. The cause of a failure travels in errno until reason turns it into
 * text.
 */
#include "settings/durablefile.h"

#include <QFile>
#include <QObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DurableFile {

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take fewer bytes than offered: if 4 of 10 go out, data moves on by 4 and the
        // loop runs again with 6 left.
        data += written;
        left -= written;
    }
    return true;
}

// The file's bytes written, synced, and measured on the disk. errno tells
// why when false.
bool fill(int fd, const QByteArray &bytes)
{
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        return false;
    struct stat written;
    if (::fstat(fd, &written) != 0)
        return false;
    if (written.st_size != bytes.size()) {
        // A wrong size sets no errno of its own, so one is supplied for create to report.
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace

QString reason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

int openOwnFolder(const QString &path, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        *error = (code == ELOOP || code == ENOTDIR)
            ? QObject::tr("%1 is not a real folder").arg(path)
            : QObject::tr("the folder %1 could not be opened: %2").arg(path, reason(code));
        return -1;
    }
    struct stat folder;
    // The open descriptor is examined, not the path, so the folder checked is the one later used
    // even if the path is renamed meanwhile.
    if (::fstat(fd, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid()) {
        ::close(fd);
        *error = QObject::tr("the folder %1 belongs to someone else").arg(path);
        return -1;
    }
    return fd;
}

bool create(int dirFd, const QString &name, const QByteArray &bytes, unsigned mode, QString *error)
{
    const QByteArray encoded = QFile::encodeName(name);
    const int fd = ::openat(dirFd, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode_t(mode));
    if (fd < 0) {
        *error = reason(errno);
        return false;
    }
    // The mode is asked for, not left to the umask's goodwill.
    bool ok = ::fchmod(fd, mode_t(mode)) == 0 && fill(fd, bytes);
    // Kept before close and unlinkat can overwrite errno; it counts only when ok is false.
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::fsync(dirFd) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        // Nothing half-written is left to be taken for a whole file.
        ::unlinkat(dirFd, encoded.constData(), 0);
        *error = reason(code);
    }
    return ok;
}

QString createNew(int dirFd, const std::function<QString(int)> &nameFor, const QByteArray &bytes, unsigned mode,
                  QString *error, int tries)
{
    for (int n = 1; n <= tries; ++n) {
        const QString name = nameFor(n);
        if (create(dirFd, name, bytes, mode, error))
            return name;
        // Only a taken name leads to the next number; another failure, such as a full disk, ends
        // the search with create's error.
        if (errno != EEXIST)
            return QString();
    }
    *error = QObject::tr("no free file name");
    return QString();
}

bool replace(int dirFd, const QString &name, const QByteArray &bytes, unsigned mode, QString *error)
{
    // In the same folder, so the rename stays within one filesystem; "a.txt" goes through
    // ".a.txt.new".
    const QString temporary = QLatin1Char('.') + name + QStringLiteral(".new");
    // A leftover of an earlier attempt that was cut short.
    ::unlinkat(dirFd, QFile::encodeName(temporary).constData(), 0);
    if (!create(dirFd, temporary, bytes, mode, error))
        return false;
    if (::renameat(dirFd, QFile::encodeName(temporary).constData(), dirFd, QFile::encodeName(name).constData()) != 0
        || ::fsync(dirFd) != 0) {
        *error = reason(errno);
        ::unlinkat(dirFd, QFile::encodeName(temporary).constData(), 0);
        return false;
    }
    return true;
}

} // namespace DurableFile
