#ifndef KESTRELPIX_APP_STEADYMENU_H
#define KESTRELPIX_APP_STEADYMENU_H

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

class QMenu;

// Keeps the tray menu still while the user has it open: an entry that
// appeared, vanished or moved under the pointer would take a click aimed at
// its neighbour. Whoever changes the menu's entries hands the change in
// here; it is made at once while the menu is closed, and otherwise when the
// menu closes, so that it shows the next time it opens. Changes that only
// alter an entry in place (its text, whether it is enabled) need no hold.
class SteadyMenu : public QObject
{
    Q_OBJECT
public:
    // The one holding `menu`, made on first use and living as long as it.
    static SteadyMenu *of(QMenu *menu);

    bool isOpen() const { return open; }

    // Runs `change` now while the menu is closed; while it is open, when it
    // closes. A later change from the same `owner` replaces one still held:
    // each owner's latest picture of its entries is the one that counts.
    void whenClosed(QObject *owner, std::function<void()> change);

signals:
    // The menu has closed and the changes held back are made.
    void settled();

private:
    explicit SteadyMenu(QMenu *menu);
    void opened();
    void closed();
    void runHeld();

    bool open = false;
    // By owner, in the order first held.
    QList<QPointer<QObject>> order;
    QHash<QObject *, std::function<void()>> held;
};

#endif
