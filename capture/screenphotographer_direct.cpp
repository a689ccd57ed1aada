/*
 * Runs one request at a time through a direct way supplied by a subclass, with the portal
 * photographer as the second choice. A request records its screens and goes to askDirectly(); a
 * false return, or later a wrong number of images, passes the same screens to the portal. Either
 * way the caller gets this object's own signals.
 */
#include "capture/screenphotographer_p.h"

#include <QScreen>

DirectPhotographer::DirectPhotographer(QObject *parent)
    : ScreenPhotographer(parent)
    , portal(new PortalPhotographer(this))
{
    connect(portal, &ScreenPhotographer::photographed, this, [this](const QPixmap &photograph) {
        // Both flags fall before the signal goes out, so a slot that asks for the next photograph
        // at once is not refused as busy.
        busy = portalAsked = false;
        emit photographed(photograph);
    });
    connect(portal, &ScreenPhotographer::photographedScreens, this, [this](const QVector<QPixmap> &photographs) {
        busy = portalAsked = false;
        emit photographedScreens(photographs);
    });
    connect(portal, &ScreenPhotographer::failed, this, [this](const QString &reason) {
        busy = portalAsked = false;
        emit failed(reason);
    });
    connect(portal, &ScreenPhotographer::waiting, this, &ScreenPhotographer::waiting);
}

void DirectPhotographer::photograph(QScreen *screen)
{
    ask({screen}, false);
}

void DirectPhotographer::photographScreens(const QList<QScreen *> &targets)
{
    if (targets.isEmpty()) {
        emit failed(tr("There is no screen to photograph."));
        return;
    }
    ask(targets, true);
}

void DirectPhotographer::ask(const QList<QScreen *> &targets, bool several)
{
    if (busy) {
        emit failed(tr("A photograph is already being taken."));
        return;
    }
    busy = true;
    portalAsked = false;
    screens.clear();
    QStringList names;
    for (QScreen *target : targets) {
        screens.append(target);
        names.append(target->name());
    }
    severalScreens = several;
    if (!askDirectly(names))
        askPortal();
}

void DirectPhotographer::deliver(QVector<QImage> images)
{
    // KWin's way hands over an empty list when any one screen fails: two screens asked and no
    // images sends both to the portal.
    if (images.size() != screens.size()) {
        askPortal();
        return;
    }
    QVector<QPixmap> photographs;
    for (int i = 0; i < images.size(); ++i) {
        // The QPointer turns null when its screen is removed while the answer is on its way.
        if (!screens.at(i)) {
            busy = false;
            emit failed(tr("The screen to photograph is gone."));
            return;
        }
        // The pixels are this side's alone: they become the photograph without a copy.
        QPixmap photograph = QPixmap::fromImage(std::move(images[i]));
        photograph.setDevicePixelRatio(screens.at(i)->devicePixelRatio());
        photographs.append(photograph);
    }
    busy = false;
    if (severalScreens)
        emit photographedScreens(photographs);
    else
        emit photographed(photographs.first());
}

void DirectPhotographer::askPortal()
{
    QList<QScreen *> targets;
    for (const QPointer<QScreen> &screen : qAsConst(screens)) {
        if (!screen) {
            busy = false;
            emit failed(tr("The screen to photograph is gone."));
            return;
        }
        targets.append(screen);
    }
    // Set before the call, because the portal can fail within it, and the failed handler must find
    // the flag to clear.
    portalAsked = true;
    if (severalScreens)
        portal->photographScreens(targets);
    else
        portal->photograph(targets.first());
}

void DirectPhotographer::abandon()
{
    ScreenPhotographer::abandon();
    if (portalAsked)
        portal->abandon();
    // With busy down, answerWanted() is false, and KWin's late answer is dropped.
    busy = false;
    portalAsked = false;
}
