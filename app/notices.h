#ifndef KESTRELPIX_APP_NOTICES_H
#define KESTRELPIX_APP_NOTICES_H

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class BalloonRoute;
class QSystemTrayIcon;

// Something the user can do from a notice: open the link, the folder of
// kept shots, Options.
struct NoticeAction
{
    QString label;
    std::function<void()> run;
};

// Everything the shell tells the user goes through here: notices of the
// desktop's notification daemon, or balloons of the tray icon itself where
// the tray shows its own. News disappears after ten seconds, a warning stays
// until dismissed where the desktop allows. Where nothing shows balloons,
// warnings come as a small window instead, so that no failure goes unseen;
// the debug log says once why.
// A notice's first action is also what a click on it does.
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
    void inform(const QString &title, const QString &text, const QList<NoticeAction> &actions = {});
    // Something went wrong: a balloon, or a window when balloons are not seen.
    void warn(const QString &title, const QString &text, const QList<NoticeAction> &actions = {});

    // Takes this program's balloons off the screen, before a photograph of
    // it: they are news about earlier shots, not part of the next one.
    // Warnings that came as a window stay.
    void withdraw();

private:
    struct Waiting
    {
        QString title;
        QString text;
        bool warning = false;
        QList<NoticeAction> actions;
    };
    void show(const Waiting &notice);
    void showWindow(const Waiting &notice);
    void routeKnown();

    QSystemTrayIcon *trayIcon;
    BalloonRoute *route;
    // Notices given before the desktop first answered.
    QList<Waiting> waiting;
    QString toldWhy;
    // What a click on the tray's own balloon does: the toolkit shows one
    // balloon at a time, and says only that it was clicked.
    std::function<void()> balloonClick;
};

#endif
