#ifndef KESTRELPIX_APP_CAPTURECOUNTDOWN_H
#define KESTRELPIX_APP_CAPTURECOUNTDOWN_H

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QTimer>

class QSystemTrayIcon;

// A long wait before a photograph, counted down on the tray icon in whole
// seconds. The icon the tray had is put back when the wait ends, either way,
// unless someone else has changed it since.
class CaptureCountdown : public QObject
{
    Q_OBJECT
public:
    CaptureCountdown(QSystemTrayIcon *tray, int waitMs, QObject *parent);
    ~CaptureCountdown() override;

signals:
    // The wait is over; not emitted once the countdown has been deleted.
    void elapsed();

private:
    void tick();
    void restoreIcon();

    QSystemTrayIcon *tray;
    int waitMs;
    QElapsedTimer clock;
    QTimer timer;
    QIcon idleIcon;
    qint64 shownKey = 0;
    int shownSeconds = -1;
};

#endif
