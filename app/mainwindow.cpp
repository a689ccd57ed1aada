#include "app/mainwindow.h"

#include "app/clipboardwriter.h"
#include "capture/regiongrabber.h"
#include "hotkey/globalshortcut.h"
#include "settings/config.h"
#include "settings/options.h"
#include "settings/passwordstore.h"
#include "upload/fileuploader.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QDebug>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

// Every balloon of the shell: the information icon, ten seconds.
static void showNotice(QSystemTrayIcon *trayIcon, const QString &title, const QString &text)
{
    trayIcon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
}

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
    clipboard = new ClipboardWriter(this);

    connect(PasswordStoreNotifier::instance(), &PasswordStoreNotifier::storeUnavailable, this, [this] {
        showNotice(trayIcon, tr("Password not stored"),
                   tr("No credential store answered. The password is kept until kestrelpix quits "
                      "and is not written to disk."));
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
    // One capture at a time: a second overlay would fight the first for the
    // mouse and for Escape and Return.
    if (grabber)
        return;
    grabber = new RegionGrabber(lastRegion);
    connect(grabber, SIGNAL(regionGrabbed(QPixmap)), this, SLOT(slotRegionGrabbed(QPixmap)));
    connect(grabber, SIGNAL(regionUpdated(QRect)), this, SLOT(slotRegionUpdated(QRect)));
    connect(grabber, &RegionGrabber::captureFailed, this, [this](const QString &reason) {
        showNotice(trayIcon, tr("Screen capture is not available"), reason);
    });
}

void MainWindow::slotRegionGrabbed(const QPixmap &pixmap)
{
    qDebug() << Q_FUNC_INFO;
    // A grabber that has answered stays alive until its deferred deletion, and
    // after a double-click its Return and Escape are still live: a second answer
    // from it must neither upload again nor close the capture opened since.
    if (sender() && sender() != grabber)
        return;
    // The grabber is still inside the code that emitted this signal. It is
    // taken off the screen now, though: until the deferred deletion the
    // overlay would otherwise stand frozen over the desktop.
    if (grabber) {
        grabber->hide();
        grabber->deleteLater();
        grabber = nullptr;
    }
    if (pixmap.isNull())
        return;

    auto *uploader = new FileUploader(nullptr);
    uploader->settings = settings;
    uploader->trayIcon = trayIcon;
    connect(uploader, SIGNAL(FileUploaded(QString)), this, SLOT(FileUploaded(QString)));
    connect(uploader, &FileUploader::uploadError, this, [this](const QString &error) {
        showNotice(trayIcon, tr("Screenshot not uploaded"), error);
    });
    connect(uploader, &FileUploader::finished, uploader, &QObject::deleteLater);
    // Encoding takes a moment on a large region; started from the event loop,
    // it runs after the overlay's removal has reached the screen.
    QTimer::singleShot(0, uploader, [uploader, pixmap] { uploader->startUpload(pixmap); });
}

void MainWindow::slotRegionUpdated(const QRect &rect)
{
    if (sender() && sender() != grabber)
        return;
    lastRegion = rect;
}

void MainWindow::FileUploaded(const QString &link)
{
    clipboard->setText(link);
    showNotice(trayIcon, tr("Screenshot uploaded"), link);

    QStringList history = settings->value(QStringLiteral("history")).toStringList();
    history.append(link);
    // The cap is read afresh before every removal, as Options may change it at any time.
    while (!history.isEmpty() && history.size() > settings->value(QStringLiteral("history_size"), 20).toInt())
        history.removeFirst();
    settings->setValue(QStringLiteral("history"), history);

    QList<QAction *> entries;
    for (const QString &entry : qAsConst(history)) {
        auto *action = new QAction(entry, nullptr);
        connect(action, SIGNAL(triggered()), this, SLOT(copyLink()));
        entries.append(action);
    }
    const QList<QAction *> old = historyMenu->actions();
    historyMenu->clear();
    historyMenu->addActions(entries);
    // The old entries have no owner; clear() only took them out of the menu.
    for (QAction *action : old)
        action->deleteLater();
}

void MainWindow::showOptions()
{
    std::unique_ptr<Options> dialog(new Options(nullptr));
    dialog->siteLabel->setText(siteLinkMarkup(settings->value(QStringLiteral("server")).toString()));
    dialog->login->setText(settings->value(QStringLiteral("login")).toString());
    dialog->password->setText(loadPassword(settings));
    dialog->format->setCurrentIndex(settings->value(QStringLiteral("format")).toInt());
    dialog->historySize->setValue(settings->value(QStringLiteral("history_size"), 20).toInt());
    dialog->settings = settings;
    dialog->exec();
}

void MainWindow::copyLink()
{
    qDebug() << Q_FUNC_INFO;
    if (auto *action = qobject_cast<QAction *>(sender()))
        clipboard->setText(action->text());
}
