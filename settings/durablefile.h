#ifndef KESTRELPIX_SETTINGS_DURABLEFILE_H
#define KESTRELPIX_SETTINGS_DURABLEFILE_H

// Files that are reported as written only once they are on the disk whole.
// A write that succeeds in the page cache can still fail at the end on a full
// disk; every step is checked, and the folder itself is synced so that the
// new name survives a power cut too. POSIX only.

#include <QByteArray>
#include <QString>

#include <functional>

namespace DurableFile {

// A folder opened for the operations below, never through a symbolic link and
// only when it is a real folder owned by this user. -1 with `error` set
// otherwise. The caller closes it.
int openOwnFolder(const QString &path, QString *error);

// Creates `name` in the folder `dirFd` (never following a link, never
// replacing anything), writes `bytes`, syncs file and folder and checks the
// size on disk. On failure nothing of it is left and `error` says why.
bool create(int dirFd, const QString &name, const QByteArray &bytes, unsigned mode, QString *error);

// Creates a new file as create() does under the first free name of
// `nameFor(1)`, `nameFor(2)`, ... (at most `tries`): a name already taken, by
// anything, is passed over and never replaced. Returns the name, or an empty
// string with `error` set.
QString createNew(int dirFd, const std::function<QString(int)> &nameFor, const QByteArray &bytes, unsigned mode,
                  QString *error, int tries = 999);

// Replaces `name` in `dirFd` with `bytes` through a temporary file renamed
// over it: the old contents stay in place until the new ones are complete.
bool replace(int dirFd, const QString &name, const QByteArray &bytes, unsigned mode, QString *error);

// The system's words for errno `code`.
QString reason(int code);

} // namespace DurableFile

#endif
