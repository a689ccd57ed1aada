#ifndef KESTRELPIX_APP_NOTICES_H
#define KESTRELPIX_APP_NOTICES_H

#include <QList>
#include <QObject>
#include <QString>

class BalloonRoute;
class QSystemTrayIcon;

// Everything the shell tells the user goes through here: balloons on the
// tray icon (information icon, ten seconds). When no notification area or
// no notification daemon is there to show them, warnings come as a small
// window instead, so that no failure goes unseen; the debug log says once why.
// Nothing here blocks: the desktop is asked once, in the background, and
// again only when what answers on its bus changes.
class Notices : public QObject
{
    Q_OBJECT
public:
    static constexpr int balloonMs = 10000;

    Notices(QSystemTrayIcon *trayIcon, QObject *parent);
    ~Notices() override;

    // News that needs no answer (an upload's link): a balloon, or nothing.
    void inform(const QString &title, const QString &text);
    // Something went wrong: a balloon, or a window when balloons are not seen.
    void warn(const QString &title, const QString &text);

private:
    struct Waiting
    {
        QString title;
        QString text;
        bool warning = false;
    };
    void show(const Waiting &notice);
    void routeKnown();

    QSystemTrayIcon *trayIcon;
    BalloonRoute *route;
    // Notices given before the desktop first answered.
    QList<Waiting> waiting;
    QString toldWhy;
};

#endif
