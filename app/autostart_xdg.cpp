#include "app/autostart.h"
#include "app/autostartentry.h"
#include "settings/durablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <unistd.h>

namespace {

// A file name whose bytes are not UTF-8 reaches the program with U+FFFD in
// their place, and that is the path an entry would then name.
bool isUtf8Path(const QString &program)
{
    if (program.contains(QChar::ReplacementCharacter))
        return false;
    const QByteArray bytes = QFile::encodeName(program);
    QTextCodec::ConverterState state;
    const QString decoded = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && decoded == program;
}

QString entryPath()
{
    return autostartFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath())
            + QStringLiteral("/kestrelpix.desktop");
}

} // namespace

QString Autostart::location()
{
    return entryPath();
}

bool Autostart::enable(const QString &program, QString *error)
{
    // The entry is the installed application entry itself, so that both say
    // the same; only its Exec line names this very program file.
    Q_INIT_RESOURCE(autostart);
    QFile installed(QStringLiteral(":/packaging/kestrelpix.desktop"));
    installed.open(QIODevice::ReadOnly);
    const QByteArray entry = autostartEntry(installed.readAll(), program);
    if (entry.isEmpty()) {
        *error = QStringLiteral("the program's path %1 cannot be written into an autostart entry").arg(program);
        return false;
    }
    // Desktop entries are UTF-8: a path whose bytes are not would be written
    // as another path, one that launchers never find.
    if (!isUtf8Path(program)) {
        *error = QStringLiteral("the program's path %1 is not valid UTF-8, which an autostart entry needs; "
                                "move the program to a folder whose name is")
                     .arg(program);
        return false;
    }
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).path())) {
        *error = QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).path());
        return false;
    }
    // Written aside and checked on the disk before it replaces a good entry:
    // a full disk leaves the old one, and is told.
    QString reason;
    const int folder = DurableFile::openOwnFolder(QFileInfo(path).path(), &reason);
    const bool written =
        folder >= 0 && DurableFile::replace(folder, QFileInfo(path).fileName(), entry, 0644, &reason);
    if (folder >= 0)
        ::close(folder);
    if (!written) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

bool Autostart::disable(QString *error)
{
    QFile file(entryPath());
    if (!file.exists() || file.remove())
        return true;
    *error = QStringLiteral("cannot remove %1: %2").arg(file.fileName(), file.errorString());
    return false;
}
