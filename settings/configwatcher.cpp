#include "settings/configwatcher.h"

#include "settings/config.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

ConfigWatcher::ConfigWatcher(QSettings *settings, QObject *parent)
    : QObject(parent)
    , settings(settings)
{
    // A store refused its file at start has nothing to read again.
    if (settings->fileName().isEmpty())
        return;
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &ConfigWatcher::reread);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, &ConfigWatcher::reread);
    watch();
}

// Editors save by writing a new file and renaming it over the old one, which
// ends a watch on the file itself; the folder's watch sees the rename, and the
// new file is watched from then on. While the folder does not exist yet, its
// parent is watched so that its creation is seen.
void ConfigWatcher::watch()
{
    const QFileInfo file(settings->fileName());
    const QString folder = file.absolutePath();
    QStringList wanted;
    if (file.exists())
        wanted << file.absoluteFilePath();
    wanted << (QFileInfo(folder).isDir() ? folder : QFileInfo(folder).absolutePath());

    QStringList stale = watcher.files() + watcher.directories();
    for (const QString &path : qAsConst(wanted))
        stale.removeAll(path);
    if (!stale.isEmpty())
        watcher.removePaths(stale);
    const QStringList watched = watcher.files() + watcher.directories();
    for (const QString &path : qAsConst(wanted)) {
        if (!watched.contains(path))
            watcher.addPath(path);
    }
}

void ConfigWatcher::reread()
{
    watch();
    // Something put in the file's place that is no regular file would block
    // the reading thread; what was read before stays in force.
    if (!Config::safeToOpen(settings->fileName())) {
        qDebug() << "configuration: not a regular file any more, not read";
        return;
    }
    // With no change of its own pending, sync() reads the whole file again.
    settings->sync();
    emit changed();
}
