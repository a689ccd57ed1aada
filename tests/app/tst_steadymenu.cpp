// Changes to a menu's entries wait while it is open, in the order they
// came, each owner's latest only, and are made once it has closed.
#include "app/steadymenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QtTest>

#include <memory>

class tst_SteadyMenu : public QObject
{
    Q_OBJECT
private slots:
    void changesWaitWhileOpen();
    void anOwnerGoneTakesItsChangeAlong();
    void aHostThatNeverSaidClosedGetsThemAtTheNextOpening();
};

void tst_SteadyMenu::changesWaitWhileOpen()
{
    QMenu menu;
    SteadyMenu *steady = SteadyMenu::of(&menu);
    // Owners who ask separately for the same menu get the same object, and so share one queue of
    // changes.
    QCOMPARE(SteadyMenu::of(&menu), steady);
    QObject first, second;
    QStringList made;
    steady->whenClosed(&first, [&] { made << "closed at once"; });
    QCOMPARE(made, QStringList{"closed at once"});

    // The menu is never popped up: emitting its signals by hand is enough to mark it open or
    // closed.
    emit menu.aboutToShow();
    QVERIFY(steady->isOpen());
    steady->whenClosed(&first, [&] { made << "first, older"; });
    steady->whenClosed(&second, [&] { made << "second"; });
    // Replaces the older change of first but keeps its place in the queue, which is why it is
    // expected ahead of second.
    steady->whenClosed(&first, [&] { made << "first, latest"; });
    QCOMPARE(made.size(), 1);

    // The spy has to exist before the menu hides, or settled could be missed.
    QSignalSpy settled(steady, &SteadyMenu::settled);
    emit menu.aboutToHide();
    // Not inside the close: the click that closed the menu is still handled.
    QCOMPARE(made.size(), 1);
    QVERIFY(settled.wait());
    QCOMPARE(made, (QStringList{"closed at once", "first, latest", "second"}));
    QVERIFY(!steady->isOpen());
}

void tst_SteadyMenu::anOwnerGoneTakesItsChangeAlong()
{
    QMenu menu;
    SteadyMenu *steady = SteadyMenu::of(&menu);
    auto owner = std::make_unique<QObject>();
    QObject stays;
    QStringList made;
    emit menu.aboutToShow();
    steady->whenClosed(owner.get(), [&] { made << "gone"; });
    steady->whenClosed(&stays, [&] { made << "stays"; });
    // The owner dies while its change is still held; were the change run all the same, "gone"
    // would be in the list.
    owner.reset();
    QSignalSpy settled(steady, &SteadyMenu::settled);
    emit menu.aboutToHide();
    QVERIFY(settled.wait());
    QCOMPARE(made, QStringList{"stays"});
}

void tst_SteadyMenu::aHostThatNeverSaidClosedGetsThemAtTheNextOpening()
{
    QMenu menu;
    SteadyMenu *steady = SteadyMenu::of(&menu);
    QObject owner;
    QStringList made;
    emit menu.aboutToShow();
    steady->whenClosed(&owner, [&] { made << "held"; });
    // A second opening with no close between. The held change is made during this emission, with
    // no event loop needed, and the menu counts as open afterwards.
    emit menu.aboutToShow();
    QCOMPARE(made, QStringList{"held"});
    QVERIFY(steady->isOpen());
}

QTEST_MAIN(tst_SteadyMenu)
#include "tst_steadymenu.moc"
