#ifndef KESTRELPIX_SETTINGS_CONFIGWATCHER_H
#define KESTRELPIX_SETTINGS_CONFIGWATCHER_H

#include <QFileSystemWatcher>
#include <QObject>

class QSettings;

// Makes changes made to the configuration file by hand count at once: the
// store keeps what it read in memory and would otherwise read the file again
// only when the program itself writes to it.
class ConfigWatcher : public QObject
{
    Q_OBJECT
public:
    // `settings` is not owned and must outlive the watcher.
    ConfigWatcher(QSettings *settings, QObject *parent);

signals:
    // The store has read the file again.
    void changed();

private:
    void watch();
    void reread();

    QSettings *settings;
    QFileSystemWatcher watcher;
};

#endif
