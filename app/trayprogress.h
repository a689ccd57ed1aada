#ifndef KESTRELPIX_APP_TRAYPROGRESS_H
#define KESTRELPIX_APP_TRAYPROGRESS_H

#include "app/uploadprogress.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>

class QAction;
class QMenu;
class QSystemTrayIcon;

// Shows on the tray what the uploads on their way are doing: a ring on the
// icon, the tooltip, and a menu entry that stops them, present only while
// they run (an open menu keeps its entries until it closes). Icon and
// tooltip are the tray's own again when the last one ends.
class TrayProgress : public QObject
{
    Q_OBJECT
public:
    // Every change of icon or tooltip crosses the session bus, and the tray
    // host fetches the new pictures: a fast upload must not flood it.
    static constexpr int minIntervalMs = 250;

    // The cancel entry goes right after `after` in `menu`.
    TrayProgress(QSystemTrayIcon *tray, QMenu *menu, QAction *after, UploadProgress *progress, QObject *parent);

signals:
    void cancelRequested();

private:
    void progressChanged();
    void show();
    void cancelClicked();
    void placeCancelEntry();

    QSystemTrayIcon *tray;
    QMenu *menu;
    QAction *after;
    QAction *cancelAction;
    UploadProgress *progress;
    QTimer pending;
    QElapsedTimer sinceShown;
    bool showing = false;
    QIcon idleIcon;
    QString idleToolTip;
    int shownPercent = -1;
};

#endif
