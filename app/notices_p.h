#ifndef KESTRELPIX_APP_NOTICES_P_H
#define KESTRELPIX_APP_NOTICES_P_H

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// How notices reach the screen on this desktop, one half per platform
// (notices_dbus.cpp, notices_generic.cpp).
class BalloonRoute : public QObject
{
    Q_OBJECT
public:
    enum Kind {
        Unknown,    // not asked yet, or the answer is on its way
        Daemon,     // the desktop's notification daemon, through notify()
        TrayBalloon, // the toolkit's own balloons on the tray icon
        None,       // nothing shows a balloon: see missing()
    };

    explicit BalloonRoute(QObject *parent);

    Kind kind() const { return reached; }
    // Why balloons are not shown, for the debug log.
    QString missing() const { return why; }
    // The daemon renders markup, so that a text is shown literally only escaped.
    bool markup() const { return rendersMarkup; }
    // The daemon offers a notice's actions to the user.
    bool actions() const { return offersActions; }

    // Through the daemon: `actions` are the labels offered, the first one
    // also what a click on the notice does; `invoked` gets the index of the
    // one the user chose. A warning stays until the user dismisses it.
    void notify(const QString &title, const QString &text, bool warning, const QStringList &actions,
                std::function<void(int action)> invoked);

    // Takes every notice this program still has on the daemon's screen off it.
    void withdrawAll();

signals:
    // The answer is there, first or anew.
    void changed();

private slots:
    void actionInvoked(uint id, const QString &key);
    void closed(uint id, uint reason);

private:
    void settle(Kind kind, const QString &missing = QString(), bool markup = false, bool actions = false);
    void ask();

    Kind reached = Unknown;
    QString why;
    bool rendersMarkup = false;
    bool offersActions = false;
    int asking = 0;
    // Known once: the toolkit picks its kind of tray once per process.
    int trayIsItem = -1;
    // The notices on screen that offer actions, by the daemon's id.
    QHash<uint, std::function<void(int)>> onScreen;
    // Every notice on screen, by the daemon's id, with actions or without.
    QSet<uint> shown;
};

#endif
