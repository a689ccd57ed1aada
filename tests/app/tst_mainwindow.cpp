#include "app/mainwindow.h"
#include "support/desktop.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void trayMenuReadsOptionsHistoryQuit();
    void historyStartsEmptyWhateverIsStored();
    void trayIconShowsOurArtwork();
    void quitEndsTheLoopWithItsResult();
};

static QSystemTrayIcon *trayIconOf(MainWindow &window)
{
    return window.findChild<QSystemTrayIcon *>();
}

void tst_MainWindow::trayMenuReadsOptionsHistoryQuit()
{
    Desktop::ScratchHome home;
    MainWindow window;
    QVERIFY(!window.isVisible());
    QSystemTrayIcon *icon = trayIconOf(window);
    QVERIFY(icon);
    QVERIFY(icon->isVisible());
    QVERIFY(icon->toolTip().isEmpty());
    QMenu *menu = icon->contextMenu();
    QVERIFY(menu);

    const QList<QAction *> entries = menu->actions();
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries[0]->text(), QString("&Options"));
    QCOMPARE(entries[1]->text(), QString("History"));
    QVERIFY(entries[1]->menu());
    QVERIFY(entries[2]->isSeparator());
    QCOMPARE(entries[3]->text(), QString("&Quit"));
}

void tst_MainWindow::historyStartsEmptyWhateverIsStored()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nhistory=http://a/1, http://a/2\n");
    MainWindow window;
    QMenu *history = trayIconOf(window)->contextMenu()->actions().at(1)->menu();
    QVERIFY(history->actions().isEmpty());
}

void tst_MainWindow::trayIconShowsOurArtwork()
{
    Desktop::ScratchHome home;
    MainWindow window;
    const QIcon icon = trayIconOf(window)->icon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(16, 16)});
    QImage ico(":/images/favicon.ico");
    QCOMPARE(ico.size(), QSize(16, 16));
}

void tst_MainWindow::quitEndsTheLoopWithItsResult()
{
    Desktop::ScratchHome home;
    MainWindow window;
    QAction *quit = trayIconOf(window)->contextMenu()->actions().at(3);
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); }); // only if quit did nothing
    QCOMPARE(QCoreApplication::exec(), 0);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
