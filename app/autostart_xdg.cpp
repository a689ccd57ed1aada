#include "app/autostart.h"
#include "app/autostartentry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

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
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).path())) {
        *error = QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).path());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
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
