#include "app/mainwindow.h"

#include "hotkey/globalshortcut.h"
#include "settings/config.h"
#include "settings/passwordstore.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>

static void initResources()
{
    // The images are compiled into the core library, which a static link
    // would otherwise drop as unreferenced.
    Q_INIT_RESOURCE(resources);
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , lastRegion()
{
    initResources();

    settings = openConfig();
    normaliseServer(settings);

    optionsAction = new QAction(tr("&Options"), this);
    connect(optionsAction, SIGNAL(triggered()), this, SLOT(showOptions()));
    quitAction = new QAction(tr("&Quit"), this);
    connect(quitAction, SIGNAL(triggered()), qApp, SLOT(quit()));

    historyMenu = new QMenu(QStringLiteral("History"));

    trayMenu = new QMenu(this);
    trayMenu->addAction(optionsAction);
    trayMenu->addMenu(historyMenu);
    trayMenu->addSeparator();
    trayMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayMenu);

    connect(PasswordStoreNotifier::instance(), &PasswordStoreNotifier::storeUnavailable, this, [this] {
        trayIcon->showMessage(tr("Password not stored"),
                              tr("No credential store answered. The password is kept until kestrelpix quits "
                                 "and is not written to disk."),
                              QSystemTrayIcon::Information, 10000);
    });

    auto *captureHotkey = new GlobalShortcut(this);
    connect(captureHotkey, SIGNAL(activated()), this, SLOT(toggleVisible()));
    captureHotkey->setShortcut(QKeySequence(Qt::Key_SysReq));

    trayIcon->setIcon(QIcon(QStringLiteral(":/images/favicon.png")));
    trayIcon->setVisible(true);

    hide();
}

MainWindow::~MainWindow()
{
    // The History entries carry no parent and the submenu is not a child;
    // the store writes any pending change when it goes.
    qDeleteAll(historyMenu->actions());
    delete historyMenu;
    delete settings;
}

void MainWindow::toggleVisible()
{
    qDebug() << Q_FUNC_INFO;
}

void MainWindow::slotRegionGrabbed(const QPixmap &pixmap)
{
    qDebug() << Q_FUNC_INFO;
    Q_UNUSED(pixmap);
}

void MainWindow::slotRegionUpdated(const QRect &rect)
{
    lastRegion = rect;
}

void MainWindow::FileUploaded(const QString &link)
{
    Q_UNUSED(link);
}

void MainWindow::showOptions()
{
}

void MainWindow::copyLink()
{
    qDebug() << Q_FUNC_INFO;
}
