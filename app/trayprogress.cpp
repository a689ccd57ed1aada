#include "app/trayprogress.h"

#include "app/steadymenu.h"
#include "app/trayprogressicon.h"
#include "app/uploadnotice.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

TrayProgress::TrayProgress(QSystemTrayIcon *tray, QMenu *menu, QAction *after, UploadProgress *progress,
                           QObject *parent)
    : QObject(parent)
    , tray(tray)
    , menu(menu)
    , after(after)
    , cancelAction(new QAction(this))
    , progress(progress)
{
    pending.setSingleShot(true);
    connect(&pending, &QTimer::timeout, this, &TrayProgress::show);
    connect(progress, &UploadProgress::changed, this, &TrayProgress::progressChanged);
    // From the event loop: the cancel takes this entry out of the menu, which
    // must not happen while the menu is still handling the click on it.
    connect(cancelAction, &QAction::triggered, this, &TrayProgress::cancelClicked, Qt::QueuedConnection);
}

// The entry may still stand in an open menu after the last upload ended:
// then there is nothing left for it to stop.
void TrayProgress::cancelClicked()
{
    if (showing)
        emit cancelRequested();
}

void TrayProgress::placeCancelEntry()
{
    const QList<QAction *> entries = menu->actions();
    const bool inMenu = entries.contains(cancelAction);
    if (showing && !inMenu)
        menu->insertAction(entries.value(entries.indexOf(after) + 1), cancelAction);
    else if (!showing && inMenu)
        menu->removeAction(cancelAction);
}

void TrayProgress::progressChanged()
{
    // The first upload and the end of the last show at once; what lies
    // between at most every minIntervalMs, the latest state winning.
    const bool startOrEnd = !showing || progress->summary().uploads == 0;
    if (startOrEnd || !sinceShown.isValid() || sinceShown.elapsed() >= minIntervalMs) {
        pending.stop();
        show();
    } else if (!pending.isActive()) {
        pending.start(int(minIntervalMs - sinceShown.elapsed()));
    }
}

void TrayProgress::show()
{
    sinceShown.start();
    const UploadProgress::Summary summary = progress->summary();
    if (summary.uploads == 0) {
        if (!showing)
            return;
        showing = false;
        // Greyed where it stands while the menu is open, gone once it closes.
        cancelAction->setEnabled(false);
        SteadyMenu::of(menu)->whenClosed(this, [this] { placeCancelEntry(); });
        tray->setIcon(idleIcon);
        tray->setToolTip(idleToolTip);
        return;
    }
    if (!showing) {
        showing = true;
        idleIcon = tray->icon();
        idleToolTip = tray->toolTip();
        shownPercent = -1;
        cancelAction->setEnabled(true);
        SteadyMenu::of(menu)->whenClosed(this, [this] { placeCancelEntry(); });
    }
    cancelAction->setText(cancelUploadsText(summary.uploads));
    tray->setToolTip(progressToolTip(summary));
    // The ring moves by whole percents: a picture that looks the same is not sent again.
    const int percent = int(summary.fraction() * 100);
    if (percent != shownPercent) {
        shownPercent = percent;
        tray->setIcon(TrayProgressIcon::withProgress(idleIcon, summary.fraction()));
    }
}
