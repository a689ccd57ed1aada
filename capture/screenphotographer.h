#ifndef KESTRELPIX_CAPTURE_SCREENPHOTOGRAPHER_H
#define KESTRELPIX_CAPTURE_SCREENPHOTOGRAPHER_H

#include <QObject>
#include <QPixmap>
#include <QList>
#include <QString>
#include <QVector>

class QScreen;

// Takes the photograph that a capture's overlay shows. The answer comes
// asynchronously because on some desktops another process takes it (on
// Wayland the desktop's Screenshot portal); on X11 it may come at once, but
// always through the signals, never as a return value.
//
// Which way this session photographs is decided once, on the first create(),
// from the platform the application runs on; the overlay never asks.
class ScreenPhotographer : public QObject
{
    Q_OBJECT
public:
    // A photographer of the kind this session needs.
    static ScreenPhotographer *create(QObject *parent = nullptr);
    ~ScreenPhotographer() override;

    // Photographs the whole of `screen`. Answers exactly once, with
    // photographed() or failed(); a second request before the answer is the
    // caller's fault and is refused with failed().
    virtual void photograph(QScreen *screen) = 0;

    // Photographs every screen of `screens` for one capture across them.
    // Answers exactly once, with photographedScreens() (one photograph per
    // screen, in the order asked, each as photographed() would give it) or
    // failed(). The default asks photograph() for one screen after the other;
    // a way that sees the whole desk at once does better by overriding it.
    virtual void photographScreens(const QList<QScreen *> &screens);

    // Makes ready, in idle time before photograph(), what a photograph of
    // `screen` needs. Optional: photograph() works without it.
    virtual void prepare(QScreen *screen);

    // Gives up the photograph on its way, if any (one that is waiting() for
    // the user, above all): no answer comes for it any more.
    virtual void abandon();

signals:
    // The screen in device pixels, its devicePixelRatio set to the screen's.
    void photographed(const QPixmap &photograph);
    // The answer to photographScreens(): photographs[i] is of screens[i].
    void photographedScreens(const QVector<QPixmap> &photographs);
    // Why there is no photograph, in words for the user.
    void failed(const QString &reason);
    // The photograph waits for the user to answer the desktop (a permission
    // dialog); what it waits for, in words for the user. The answer still
    // comes, or none after abandon().
    void waiting(const QString &what);

protected:
    explicit ScreenPhotographer(QObject *parent);

private:
    void photographNextScreen();
    void screenPhotographed(const QPixmap &photograph);
    void screenFailed(const QString &reason);

    // photographScreens() done one screen at a time: what is left, and what
    // has come so far.
    QList<QScreen *> screensLeft;
    QVector<QPixmap> screensTaken;
    bool photographingScreens = false;
};

#endif
