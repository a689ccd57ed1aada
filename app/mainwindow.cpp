#include "app/mainwindow.h"

#include "app/bundledicon.h"
#include "app/capturekeyadvice.h"
#include "app/capturecountdown.h"
#include "app/clipboardwriter.h"
#include "app/freedmemory.h"
#include "app/localshots.h"
#include "app/notices.h"
#include "app/options.h"
#include "app/pendingshots.h"
#include "app/proxybox.h"
#include "app/steadymenu.h"
#include "app/trayprogress.h"
#include "app/unsentmenu.h"
#include "app/uploadnotice.h"
#include "capture/regiongrabber.h"
#include "hotkey/globalshortcut.h"
#include "settings/config.h"
#include "settings/configwatcher.h"
#include "settings/passwordstore.h"
#include "upload/fileuploader.h"
#include "upload/unsentshots.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QDebug>
#include <QDesktopServices>
#include <QUrl>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

// Where a capture and its shot stand, in words that stay the same whatever
// the code is called (the tests read them), beside the debug log's lines
// that name the functions.
namespace {
Q_LOGGING_CATEGORY(lcCapture, "kestrelpix.capture")
}

static void initResources()
{
    // The images are compiled into the core library, which a static link
    // would otherwise drop as unreferenced.
    Q_INIT_RESOURCE(resources);
}

// The installed icon theme's sizes and drawing, so that a scaled panel gets
// a sharp icon; the same sizes compiled in for a program that is not
// installed (or a theme that lacks them), read only when the tray asks.
static QIcon trayIconImage()
{
    return QIcon::fromTheme(QStringLiteral("kestrelpix"),
                            BundledIcon::fromFiles(QStringLiteral(":/icons/%1x%1/kestrelpix.png"),
                                                   {16, 22, 24, 32, 48, 64, 128, 256}));
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , lastRegion()
{
    initResources();

    // Asked before anything can write the file.
    const bool firstStart = !QFileInfo::exists(configFilePath());
    settings = openConfig();
    normaliseServer(settings);

    captureAction = new QAction(tr("Take screenshot"), this);
    connect(captureAction, SIGNAL(triggered()), this, SLOT(toggleVisible()));

    optionsAction = new QAction(tr("&Options"), this);
    connect(optionsAction, SIGNAL(triggered()), this, SLOT(showOptions()));
    quitAction = new QAction(tr("&Quit"), this);
    connect(quitAction, SIGNAL(triggered()), qApp, SLOT(quit()));

    historyMenu = new QMenu(QStringLiteral("History"));

    trayMenu = new QMenu(this);
    trayMenu->addAction(captureAction);
    trayMenu->addAction(optionsAction);
    trayMenu->addMenu(historyMenu);
    unsent = new UnsentMenu(this);
    unsent->addTo(trayMenu);
    trayMenu->addSeparator();
    trayMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayMenu);
    clipboard = new ClipboardWriter(this);

    notices = new Notices(trayIcon, this);
    connect(PasswordStoreNotifier::instance(), &PasswordStoreNotifier::storeUnavailable, this, [this] {
        notices->warn(tr("Password not stored"),
                      tr("No credential store answered. The password is kept until kestrelpix quits "
                         "and is not written to disk."));
    });
    connect(PasswordStoreNotifier::instance(), &PasswordStoreNotifier::storeAsking, this, [this] {
        const Notice notice = storeAskingNotice(passwordStoreIsWallet());
        notices->inform(notice.title, notice.text);
    });
    connect(ConfigWriteNotifier::instance(), &ConfigWriteNotifier::writeFailed, this,
            [this](const QString &file, const QString &reason) {
                notices->warn(tr("Settings not saved"),
                              tr("%1 could not be written: %2. Links, options and the site address "
                                 "changed in this run are lost when kestrelpix quits.")
                                  .arg(file, reason));
            });
    localShots = new LocalShots(clipboard, notices, this);
    pending = new PendingShots(settings, this);
    connect(pending, &PendingShots::uploaded, this, &MainWindow::FileUploaded);
    connect(pending, &PendingShots::failed, this, &MainWindow::uploadFailed);
    // Every ended capture and upload hands the memory of its pictures back.
    freedMemory = new FreedMemory(this);
    connect(pending, &PendingShots::uploaded, freedMemory, &FreedMemory::releaseSoon);
    connect(pending, &PendingShots::failed, freedMemory, &FreedMemory::releaseSoon);
    showUploadProgress();
    // Quit from the menu, a logout and a termination signal all end here.
    connect(qApp, &QCoreApplication::aboutToQuit, pending, [pending = pending] { pending->keepInFlight(); });
    setUpUnsent();

    const bool captureKeyHeld = registerCaptureKey();
    if (firstStart)
        greetFirstStart(captureKeyHeld);
    tellOfOtherScreens();

    showHistory(Config::history(settings));
    // A hand edit of the file (the site address, the history) counts from the
    // next capture on, without a restart.
    auto *watcher = new ConfigWatcher(settings, this);
    connect(watcher, &ConfigWatcher::changed, this, [this] { showHistory(Config::history(settings)); });

    trayIcon->setIcon(trayIconImage());
    trayIcon->setVisible(true);

    hide();
}

MainWindow::~MainWindow()
{
    // The History entries carry no parent and the submenu is not a child;
    // the store writes any pending change when it goes.
    qDeleteAll(historyMenu->actions());
    delete historyMenu;
    closeConfig(settings);
}

// The ring on the icon, the tooltip and "Cancel upload" while uploads run.
void MainWindow::showUploadProgress()
{
    auto *progress = new TrayProgress(trayIcon, trayMenu, captureAction, pending->progress(), this);
    connect(progress, &TrayProgress::cancelRequested, pending, &PendingShots::cancelAll);
}

// The shots whose upload failed: listed under Unsent, sent again from there,
// and told at start when some wait.
void MainWindow::setUpUnsent()
{
    connect(unsent, &UnsentMenu::sendAgain, pending, &PendingShots::resend);
    // The first shot kept makes the folder, which could not be watched before.
    connect(pending, &PendingShots::failed, unsent, &UnsentMenu::refresh);
    connect(pending, &PendingShots::keptShotUnreadable, notices, [notices = notices](const QString &path, const QString &error) {
        notices->warn(tr("Screenshot not uploaded"),
                      tr("The kept screenshot %1 could not be read: %2").arg(QDir::toNativeSeparators(path), error));
    });
    const int keptAtExit = PendingShots::keptAtLastExit().size();
    const Notice waiting = waitingShotsNotice(unsent->shots().size(), keptAtExit,
                                              QDir::toNativeSeparators(UnsentShots::folder()));
    if (waiting.title.isEmpty())
        return;
    // From the event loop, once the tray icon is up to carry the balloon.
    QTimer::singleShot(0, notices, [notices = notices, waiting] {
        notices->warn(waiting.title, waiting.text, {openUnsentFolderAction()});
    });
}

// A newcomer sees no window: the balloon says where the tool went, what
// starts it, and where the site is set, before a whole capture finds out.
void MainWindow::greetFirstStart(bool captureKeyHeld)
{
    // Where another program holds the key, its own balloon says what to do;
    // this one must not promise the key meanwhile.
    const QString starts = captureKeyHeld ? tr("Press Print Screen to capture a region of the screen.")
                                          : tr("Take screenshot in its menu captures a region of the screen.");
    const QString text = starts + QLatin1Char(' ') + tr("Set the site address and your account under Options first.");
    QTimer::singleShot(0, notices, [this, text] {
        notices->inform(tr("kestrelpix is in the tray"), text, {openOptionsAction()});
    });
}

NoticeAction MainWindow::openOptionsAction()
{
    // From the event loop: the dialog runs a loop of its own, which must not
    // start inside the handler of the desktop's click.
    return {tr("Open Options"), [this] { QTimer::singleShot(0, this, &MainWindow::showOptions); }};
}

NoticeAction MainWindow::openUnsentFolderAction()
{
    return {tr("Open folder"), [] { UnsentMenu::showFolder(); }};
}

// Only what the site gave as a web address reaches the browser.
void MainWindow::openLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        QDesktopServices::openUrl(url);
}

bool MainWindow::registerCaptureKey()
{
    auto *captureHotkey = new GlobalShortcut(this);
    connect(captureHotkey, SIGNAL(activated()), this, SLOT(toggleVisible()));
    if (captureHotkey->setShortcut(QKeySequence(Qt::Key_SysReq)))
        return true;
    // Desktops hold Print for their own screenshot tools; without a word the
    // key would simply seem dead.
    const QString advice = CaptureKeyAdvice::text(QGuiApplication::platformName(),
                                                  qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    // Where the desktop binds the key to `kestrelpix --capture` itself there
    // is nothing to say, and Print Screen still captures.
    if (advice.isEmpty())
        return true;
    // From the event loop, once the tray icon is up to carry the balloon.
    QTimer::singleShot(0, notices, [notices = notices, advice] { notices->warn(CaptureKeyAdvice::title(), advice); });
    return false;
}

// Said once: the setting's answer, written then, is what keeps it from
// being said again.
void MainWindow::tellOfOtherScreens()
{
    const int screens = QGuiApplication::screens().size();
    if (screens < 2 || Config::captureScreensChosen(settings))
        return;
    Config::setCaptureScreens(settings, Config::CaptureScreens::Primary);
    const QString text = tr("This desk has %1 screens, and a capture covers the primary one only. To capture "
                            "every screen, choose \"Capture: Every screen\" in Options.")
                             .arg(screens);
    QTimer::singleShot(0, notices, [this, text] {
        notices->inform(tr("Only the primary screen is captured"), text, {openOptionsAction()});
    });
}

void MainWindow::toggleVisible()
{
    qDebug() << Q_FUNC_INFO;
    startCapture(-1);
}

void MainWindow::startCapture(int waitMs)
{
    qCDebug(lcCapture) << "capture requested" << waitMs;
    // The key again during a counted wait takes the capture back; the tray
    // icon going back to its own picture says so, no balloon is needed.
    if (countdown) {
        qCDebug(lcCapture) << "the capture key stops the wait before the photograph";
        delete countdown;
        countdown = nullptr;
        return;
    }
    // One capture at a time: a second overlay would fight the first for the
    // mouse and for Escape and Return. While the first waits for the user to
    // answer the desktop, the key gives that capture up instead.
    if (grabber) {
        grabber->giveUpWaiting();
        return;
    }
    // An upload held by the credential store's prompt is given up the same
    // way, as its notice says; it is kept, and no capture opens.
    if (passwordStoreAsking()) {
        qDebug() << "the capture key gives up waiting for the credential store";
        stopWaitingForPasswordStore();
        return;
    }
    const int wait = waitMs >= 0 ? qMin(waitMs, Config::maxCaptureDelayMs) : Config::captureDelayMs(settings);
    // The overlay's own wait (for the menu or the key's echo to leave the
    // screen) is the end of a long one, so the countdown's icon is gone
    // from the tray by the time of the photograph.
    if (wait >= 1000) {
        countdown = new CaptureCountdown(trayIcon, wait - Config::defaultCaptureDelayMs, this);
        connect(countdown, &CaptureCountdown::elapsed, this, [this] {
            countdown->deleteLater();
            countdown = nullptr;
            openOverlay(Config::defaultCaptureDelayMs);
        });
        return;
    }
    openOverlay(wait);
}

void MainWindow::openOverlay(int waitMs)
{
    // Balloons about earlier shots are no part of this one: taken off the
    // screen before the photograph, also those that came during a long wait.
    // A failed shot stays under Unsent.
    notices->withdraw();
    // A region of the desk means nothing on the primary screen alone, nor
    // the other way round.
    const bool everyScreen = Config::captureScreens(settings) == Config::CaptureScreens::All;
    if (everyScreen != lastRegionOfDesk)
        lastRegion = QRect();
    lastRegionOfDesk = everyScreen;
    grabber = new RegionGrabber(lastRegion, nullptr,
                                everyScreen ? RegionGrabber::EveryScreen : RegionGrabber::PrimaryScreen, waitMs);
    grabber->setClickTakesWindow(Config::clickTakesWindow(settings));
    connect(grabber, &QObject::destroyed, freedMemory, &FreedMemory::releaseSoon);
    // The store is asked while the user picks the region, so that Return
    // finds the password known. Not at start: its client (the keyring's
    // libraries and their threads, some 3.5 MB) would then sit in a tray
    // that may never capture; the Options dialog fills the field when it
    // answers, as it always could.
    prefetchPassword();
    connect(grabber, SIGNAL(regionGrabbed(QPixmap)), this, SLOT(slotRegionGrabbed(QPixmap)));
    connect(grabber, SIGNAL(regionUpdated(QRect)), this, SLOT(slotRegionUpdated(QRect)));
    connect(grabber, &RegionGrabber::captureFailed, this, [this](const QString &reason) {
        notices->warn(tr("Screen capture is not available"), reason);
    });
    connect(grabber, &RegionGrabber::captureWaiting, this, [this](const QString &what) {
        notices->inform(tr("Waiting for the desktop"), what);
    });
    // The picture is encoded while the user looks at it, so that Return
    // finds its bytes made; only while this capture is open.
    connect(grabber, &RegionGrabber::pictureSettled, pending, &PendingShots::encodeAhead);
    connect(grabber, &RegionGrabber::pictureChanged, pending, &PendingShots::dropAhead);
    connectLocalShots(grabber);
}

// Copy and save hand the picture over just before the capture ends as a
// cancel, which takes the overlay away; the same guard as for an upload keeps
// a grabber that has answered from handing out another.
void MainWindow::connectLocalShots(RegionGrabber *capture)
{
    connect(capture, &RegionGrabber::copyRequested, this, [this, capture](const QImage &image) {
        if (capture != grabber)
            return;
        const auto copy = [shots = localShots, image](const QByteArray &png) { shots->copy(image, png); };
        if (!pending->takePngAhead(localShots, copy))
            localShots->copy(image);
    });
    connect(capture, &RegionGrabber::saveRequested, this, [this, capture](const QImage &image) {
        if (capture != grabber)
            return;
        const auto save = [shots = localShots, image](const QByteArray &png) { shots->save(image, png); };
        if (!pending->takePngAhead(localShots, save))
            localShots->save(image);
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
    qCDebug(lcCapture) << (pixmap.isNull() ? "capture ended, nothing to upload" : "capture ended, shot handed to the upload");
    // The grabber is still inside the code that emitted this signal. It is
    // taken off the screen now, though: until the deferred deletion the
    // overlay would otherwise stand frozen over the desktop.
    if (grabber) {
        grabber->hide();
        grabber->deleteLater();
        grabber = nullptr;
    }
    if (pixmap.isNull()) {
        // Cancelled, failed, or copied or saved: nothing encoded ahead is wanted any more.
        pending->dropAhead();
        return;
    }

    pending->upload(pixmap);
}

// No shot is lost: whatever stopped the upload, the image is kept on disk
// and the notice says where, or that it could not be and why.
void MainWindow::uploadFailed(const UploadFailure &reason, const QString &detail, const QString &keptAs,
                              const QString &keepError)
{
    const Notice notice = noticeFor(reason, detail);
    QList<NoticeAction> actions;
    if (notice.offersOptions)
        actions.append(openOptionsAction());
    if (!keptAs.isEmpty())
        actions.append(openUnsentFolderAction());
    const QString text = notice.text + QLatin1Char('\n') + keptLine(keptAs, keepError);
    // A cancel is the user's own act, told as news: it goes away by itself.
    // The shot is still kept under Unsent.
    if (reason.reason == UploadFailure::Cancelled)
        notices->inform(notice.title, text, actions);
    else
        notices->warn(notice.title, text, actions);
    if (reason.site == SiteProtocol::Failure::ProxyAuthentication)
        showProxyBox();
}

void MainWindow::slotRegionUpdated(const QRect &rect)
{
    if (sender() && sender() != grabber)
        return;
    lastRegion = rect;
}

void MainWindow::FileUploaded(const QString &link)
{
    qCDebug(lcCapture) << "shot uploaded, link received";
    clipboard->setText(link);
    // The balloon asks the desktop's bus a few questions first; in an event
    // of its own, the link and the history are not kept waiting for that.
    QTimer::singleShot(0, notices, [notices = notices, link] {
        notices->inform(tr("Screenshot uploaded"), link, {{tr("Open link"), [link] { openLink(link); }}});
    });

    QStringList history = Config::history(settings);
    history.append(link);
    // The cap is read afresh before every removal, as Options may change it at any time.
    while (!history.isEmpty() && history.size() > Config::historySize(settings))
        history.removeFirst();
    Config::setHistory(settings, history);
    showHistory(history);
}

// Newest last, as the links were stored. Not under the pointer of an open menu.
void MainWindow::showHistory(const QStringList &history)
{
    SteadyMenu::of(trayMenu)->whenClosed(historyMenu, [this, history] { fillHistory(history); });
}

void MainWindow::fillHistory(const QStringList &history)
{
    QList<QAction *> entries;
    for (const QString &entry : qAsConst(history)) {
        // A menu reads '&' as the mark of a shortcut letter: "a=1&b=2" would
        // show as "a=1b=2" with "b" underlined. The link itself rides along
        // untouched, for copying.
        auto *action = new QAction(QString(entry).replace(QLatin1Char('&'), QLatin1String("&&")), nullptr);
        action->setData(entry);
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
    dialog->setServer(Config::server(settings));
    dialog->login->setText(Config::login(settings));
    // Filled at once when the store has answered in this run, else when it
    // does: the dialog opens without waiting either way.
    Options *shown = dialog.get();
    readPassword(settings, shown, [shown](const PasswordRead &read) { shown->setPassword(read); });
    dialog->format->setCurrentIndex(Config::format(settings));
    dialog->historySize->setValue(Config::historySize(settings));
    dialog->setCaptureDelayMs(Config::captureDelayMs(settings));
    dialog->clickTakesWindow->setChecked(Config::clickTakesWindow(settings));
    dialog->captureScreens->setCurrentIndex(Config::captureScreens(settings) == Config::CaptureScreens::All ? 1 : 0);
    dialog->settings = settings;
    dialog->focusFirstEmpty();
    dialog->exec();
}

void MainWindow::copyLink()
{
    qDebug() << Q_FUNC_INFO;
    if (auto *action = qobject_cast<QAction *>(sender()))
        clipboard->setText(action->data().toString());
}
