#ifndef KESTRELPIX_CAPTURE_SCREENPHOTOGRAPHER_P_H
#define KESTRELPIX_CAPTURE_SCREENPHOTOGRAPHER_P_H

// The ways of photographing the screen; create() picks one of them.

#include "capture/portalscreenshot.h"
#include "capture/screenphotographer.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QVariantMap>

#include <memory>

class OrgFreedesktopPortalRequestInterface;
class QDBusPendingCallWatcher;
class QTimer;
class SharedSegment;

// Asks the toolkit's own screen grab: the platform's plain path (on X11 a
// GetImage of the root window).
class ToolkitPhotographer : public ScreenPhotographer
{
    Q_OBJECT
public:
    explicit ToolkitPhotographer(QObject *parent);
    void photograph(QScreen *screen) override;
};

// On X11: the X server copies the screen straight into memory shared with
// this process (MIT-SHM), instead of sending it down the socket into a reply
// that is then copied twice more. The segment is made ready by prepare(),
// which the overlay calls during the 200 ms it waits anyway, so that a
// photograph costs one copy in the server and one pass here. A server without
// the extension, or a screen format other than 32-bit true colour, is served
// by the toolkit's path.
class SharedMemoryPhotographer : public ScreenPhotographer
{
    Q_OBJECT
public:
    explicit SharedMemoryPhotographer(QObject *parent);
    ~SharedMemoryPhotographer() override;
    void photograph(QScreen *screen) override;
    void prepare(QScreen *screen) override;

    // Whether the X server offers shared memory to this process; the toolkit's
    // path answers otherwise.
    static bool serverShares();

private:
    ToolkitPhotographer *fallback;
    std::shared_ptr<SharedSegment> segment;
};

// Asks the desktop's Screenshot portal (org.freedesktop.portal.Screenshot on
// the session bus) for a picture without asking the user, and hands out the
// screens' parts of it: on Wayland nothing else may read the screen on every
// desktop. One picture serves every screen of a request.
class PortalPhotographer : public ScreenPhotographer
{
    Q_OBJECT
public:
    explicit PortalPhotographer(QObject *parent);
    ~PortalPhotographer() override;
    void photograph(QScreen *screen) override;
    void photographScreens(const QList<QScreen *> &screens) override;
    // Maps the memory the picture will be decoded into, on a worker thread:
    // a fresh full-screen buffer's page faults are otherwise on the way from
    // the portal's answer to the photograph, and take longer than the decode
    // where the system has no huge pages to give.
    void prepare(QScreen *screen) override;
    void abandon() override;

private slots:
    void callAnswered(QDBusPendingCallWatcher *call);
    void waitNoticeDue();
    void responded(uint response, const QVariantMap &results);
    void timedOut();
    void decoded();

private:
    void ask(const QList<QScreen *> &targets, bool several);
    void listenAt(const QString &path);
    void deliver(const QString &localFile);
    void fail(const QString &reason);
    void stop();
    // Asks the desktop's permission store what it holds about screenshots;
    // the answer goes to `then`, if this request is still the current one.
    void lookUpPermission(void (PortalPhotographer::*then)(PortalScreenshot::Permission));
    void permissionKnown(PortalScreenshot::Permission permission);
    void refusalKnown(PortalScreenshot::Permission permission);

    bool busy = false;
    // Counts requests, so that a late answer to an older one is told apart.
    quint64 requestNumber = 0;
    bool mayBeAsking = false;
    QString failureReason;
    QList<QPointer<QScreen>> screens;
    // Whether the answer is photographedScreens() rather than photographed().
    bool severalScreens = false;
    QString listeningAt;
    OrgFreedesktopPortalRequestInterface *request = nullptr;
    QTimer *deadline = nullptr;
    QTimer *waitNotice = nullptr;
    QElapsedTimer asked;
    // The wall clock when asked: the portal's file must be newer than this.
    qint64 askedAtMs = 0;
    // The portal's file, read, decoded and cut into the screens' photographs
    // on a worker thread.
    struct Decoded
    {
        bool read = false;
        QVector<QImage> photographs; // none when the picture does not fit the screens
    };
    QFutureWatcher<Decoded> decoding;
    // The memory prepare() maps; given back when no picture takes it.
    struct Prepared;
    QFuture<std::shared_ptr<Prepared>> prepared;
};

// A way that asks the compositor itself for every screen of a request, with
// the desktop's portal behind it: where the direct way is refused or fails,
// the portal answers the same request. The direct half only starts its
// question and hands back the images; the bookkeeping of one request at a
// time, the screens that went meanwhile and the portal's answers are here.
class DirectPhotographer : public ScreenPhotographer
{
    Q_OBJECT
public:
    void photograph(QScreen *screen) override;
    void photographScreens(const QList<QScreen *> &screens) override;
    void abandon() override;

protected:
    explicit DirectPhotographer(QObject *parent);

    // Starts the direct question for the screens of these names; false sends
    // the request to the portal at once.
    virtual bool askDirectly(const QStringList &screenNames) = 0;
    // Whether an answer of the direct way is still wanted.
    bool answerWanted() const { return busy && !portalAsked; }
    int screensAsked() const { return screens.size(); }
    // The direct way's answer: one image per screen asked, in order.
    void deliver(QVector<QImage> images);
    void askPortal();

    PortalPhotographer *portal;

private:
    void ask(const QList<QScreen *> &targets, bool several);

    bool busy = false;
    bool portalAsked = false;
    QList<QPointer<QScreen>> screens;
    bool severalScreens = false;
};

class ScreencopyService;

// On a wlroots compositor: each output copied by the compositor into memory
// shared with this process (capture/screencopy_wayland.h), every output of a
// request at once, on a thread of the connection's own. The buffers are made
// by prepare(), during the overlay's wait. The desktop's portal answers where
// the compositor offers no copy, and for a request whose copy fails.
class ScreencopyPhotographer : public DirectPhotographer
{
    Q_OBJECT
public:
    explicit ScreencopyPhotographer(QObject *parent);
    ~ScreencopyPhotographer() override;
    void prepare(QScreen *screen) override;

private:
    bool askDirectly(const QStringList &outputs) override;
    void answered(quint64 number, QVector<QImage> images, const QString &error);

    QPointer<ScreencopyService> service;
    quint64 requestNumber = 0;
};

// On KDE Plasma: KWin's own screenshot of each screen, its pixels through a
// pipe (org.kde.KWin.ScreenShot2), every screen of a request at once, off the
// GUI thread. KWin grants it only to an installed program (the package's
// .desktop file names it); once it refuses, the desktop's portal answers for
// the rest of the run. A request KWin cannot serve goes to the portal too.
class KWinPhotographer : public DirectPhotographer
{
    Q_OBJECT
public:
    explicit KWinPhotographer(QObject *parent);
    ~KWinPhotographer() override;

private:
    bool askDirectly(const QStringList &screenNames) override;
    void captured();

    // One photograph per screen asked, or none when KWin did not give them.
    QFutureWatcher<QVector<QImage>> capturing;
};

#endif
