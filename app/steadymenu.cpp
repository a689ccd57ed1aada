#include "app/steadymenu.h"

#include <QMenu>
#include <QTimer>

SteadyMenu *SteadyMenu::of(QMenu *menu)
{
    auto *steady = menu->findChild<SteadyMenu *>(QString(), Qt::FindDirectChildrenOnly);
    return steady ? steady : new SteadyMenu(menu);
}

SteadyMenu::SteadyMenu(QMenu *menu)
    : QObject(menu)
{
    // A tray of the embedded kind pops the menu up itself; a StatusNotifier
    // host asks for it over the bus, and the toolkit turns its questions
    // ("about to show", the "closed" event) into the same two signals.
    connect(menu, &QMenu::aboutToShow, this, &SteadyMenu::opened);
    connect(menu, &QMenu::aboutToHide, this, &SteadyMenu::closed);
}

void SteadyMenu::whenClosed(QObject *owner, std::function<void()> change)
{
    if (!open) {
        held.remove(owner);
        change();
        return;
    }
    if (!held.contains(owner))
        order.append(owner);
    held.insert(owner, std::move(change));
}

void SteadyMenu::opened()
{
    // Asked before every showing, and the entries are read after it: a
    // host that never says the menu closed still shows what changed
    // meanwhile the next time.
    runHeld();
    open = true;
}

void SteadyMenu::closed()
{
    if (!open)
        return;
    open = false;
    // From the event loop: the click that closed the menu is still being
    // handled, and its entry must not go before it has been triggered.
    QTimer::singleShot(0, this, [this] {
        if (!open)
            runHeld();
    });
}

void SteadyMenu::runHeld()
{
    const QList<QPointer<QObject>> owners = order;
    QHash<QObject *, std::function<void()>> changes;
    changes.swap(held);
    order.clear();
    for (const QPointer<QObject> &owner : owners) {
        // An owner gone meanwhile takes its entries along.
        if (owner && changes.contains(owner.data()))
            changes.value(owner.data())();
    }
    if (!owners.isEmpty())
        emit settled();
}
