#ifndef KESTRELPIX_APP_UNSENTMENU_H
#define KESTRELPIX_APP_UNSENTMENU_H

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QIcon>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QAction;
class QFileSystemWatcher;
class QLocale;
class QMenu;
class QTimer;

// The tray's "Unsent" submenu: one entry per shot kept when its upload
// failed, newest first, then "Send all again" and "Open folder". It follows
// the folder, so a file removed by hand (or sent) leaves the menu, and the
// submenu hides when the folder holds none.
class UnsentMenu : public QObject
{
    Q_OBJECT
public:
    // Edge of an entry's thumbnail, in pixels.
    static constexpr int thumbnailEdge = 64;

    explicit UnsentMenu(QObject *parent);
    ~UnsentMenu() override;

    QMenu *menu() const { return submenu; }
    // Puts the submenu into the tray's `trayMenu`, whose openings then hold
    // its changes back (see SteadyMenu).
    void addTo(QMenu *trayMenu);
    // The kept shots as listed, newest first.
    QStringList shots() const { return listed; }

    // Reads the folder again: after a shot was kept the folder may be new,
    // and a folder that did not exist could not be watched.
    void refresh();

    // Opens the folder of kept shots in the desktop's file manager.
    static void showFolder();

    // An entry's text: when the shot was written, and its size.
    static QString entryLabel(const QDateTime &written, qint64 bytes, const QLocale &locale);

signals:
    // The user asked for the kept shot at `path` to be sent again.
    void sendAgain(const QString &path);

private:
    void rebuild();
    void thumbnailFor(QAction *entry, const QString &path, const QDateTime &written);

    QMenu *submenu;
    QMenu *tray = nullptr;
    QAction *sendAll;
    QAction *openFolderEntry;
    QFileSystemWatcher *watcher;
    // Changes come in bursts (a shot written, an old one trimmed): read once.
    QTimer *settle;
    QStringList listed;
    QList<QAction *> entries;
    // Decoded thumbnails by file name and time written: a file replaced
    // under the same name gets a new one.
    QHash<QString, QIcon> thumbnails;
    QSet<QString> decoding;
};

#endif
