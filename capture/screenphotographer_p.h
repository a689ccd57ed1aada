#ifndef KESTRELPIX_CAPTURE_SCREENPHOTOGRAPHER_P_H
#define KESTRELPIX_CAPTURE_SCREENPHOTOGRAPHER_P_H

// The ways of photographing the screen; create() picks one of them.

#include "capture/screenphotographer.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QVariantMap>

class OrgFreedesktopPortalRequestInterface;
class QDBusPendingCallWatcher;
class QTimer;

// Asks the toolkit's own screen grab: the platform's plain path (on X11 a
// GetImage of the root window).
class ToolkitPhotographer : public ScreenPhotographer
{
    Q_OBJECT
public:
    explicit ToolkitPhotographer(QObject *parent);
    void photograph(QScreen *screen) override;
};

// Asks the desktop's Screenshot portal (org.freedesktop.portal.Screenshot on
// the session bus) for a picture without asking the user, and hands out the
// primary screen's part of it: on Wayland nothing else may read the screen.
class PortalPhotographer : public ScreenPhotographer
{
    Q_OBJECT
public:
    explicit PortalPhotographer(QObject *parent);
    ~PortalPhotographer() override;
    void photograph(QScreen *screen) override;

private slots:
    void callAnswered(QDBusPendingCallWatcher *call);
    void responded(uint response, const QVariantMap &results);
    void timedOut();

private:
    void listenAt(const QString &path);
    void deliver(const QString &localFile);
    void fail(const QString &reason);
    void stop();

    bool busy = false;
    QPointer<QScreen> screen;
    QString listeningAt;
    OrgFreedesktopPortalRequestInterface *request = nullptr;
    QTimer *deadline = nullptr;
    QElapsedTimer asked;
};

#endif
