#include "app/mainwindow.h"
#include "support/desktop.h"
#include "support/realprogram.h"
#include "support/screenpicture.h"
#include "support/standinsite.h"

#include "capture/regiongrabber.h"
#include "hotkey/globalshortcut.h"

#include "app/options.h"
#include "settings/passwordstore.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QDir>
#include <QtTest>

class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void trayMenuReadsOptionsHistoryQuit();
    void historyListsTheStoredLinksAtStart();
    void trayIconShowsOurArtwork();
    void quitEndsTheLoopWithItsResult();
    void uploadedLinkReachesClipboardBalloonAndHistory_data();
    void uploadedLinkReachesClipboardBalloonAndHistory();
    void balloonTextIsShownAsWritten();
    void historyEntryCopiesItsLink_data();
    void historyEntryCopiesItsLink();
    void optionsFillFromFileAndKeyring_data();
    void optionsFillFromFileAndKeyring();
    void lateAnswerOfADeliveredGrabberIsIgnored_data();
    void lateAnswerOfADeliveredGrabberIsIgnored();
    void captureWhileAModalWindowIsOpen_data();
    void captureWhileAModalWindowIsOpen();
    void proxyAskingForCredentialsGetsOneBoxAtATime();
};

static QMenu *historyMenuOf(MainWindow &window)
{
    return window.findChild<QSystemTrayIcon *>()->contextMenu()->actions().at(2)->menu();
}

static QStringList entryTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

static QSystemTrayIcon *trayIconOf(MainWindow &window)
{
    return window.findChild<QSystemTrayIcon *>();
}

// The History entries as the desktop's tray shows them, read over the tray
// protocol from this process's own tray item. The protocol marks the
// shortcut letter with '_' before it and spells a literal '_' as "__"; a
// tray shows the text without the marks.
static QStringList shownHistory()
{
    const QStringList menu = RealProgram::trayMenu(QCoreApplication::applicationPid());
    QStringList entries;
    for (int i = menu.indexOf("History") + 1; i > 0 && i < menu.size() && menu.at(i).startsWith("  "); ++i) {
        const QString label = menu.at(i).mid(2);
        QString shown;
        for (int c = 0; c < label.size(); ++c) {
            if (label.at(c) == '_' && c + 1 < label.size())
                ++c;
            shown += label.at(c);
        }
        entries.append(shown);
    }
    return entries;
}

void tst_MainWindow::trayMenuReadsOptionsHistoryQuit()
{
    Desktop::ScratchHome home;
    const QString unsent = qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent";
    QVERIFY(QDir().mkpath(unsent));
    MainWindow window;
    QVERIFY(!window.isVisible());
    QSystemTrayIcon *icon = trayIconOf(window);
    QVERIFY(icon);
    QVERIFY(icon->isVisible());
    QVERIFY(icon->toolTip().isEmpty());
    QMenu *menu = icon->contextMenu();
    QVERIFY(menu);

    // What the tray shows: a hidden entry (Unsent, with no shot kept) is not there.
    QList<QAction *> entries;
    for (QAction *action : menu->actions()) {
        if (action->isVisible())
            entries.append(action);
    }
    QCOMPARE(entries.size(), 5);
    QCOMPARE(entries[0]->text(), QString("Take screenshot"));
    QCOMPARE(entries[1]->text(), QString("&Options"));
    QCOMPARE(entries[2]->text(), QString("History"));
    QVERIFY(entries[2]->menu());
    QVERIFY(entries[3]->isSeparator());
    QCOMPARE(entries[4]->text(), QString("&Quit"));

    // A shot kept: Unsent comes right after History.
    QImage shot(8, 8, QImage::Format_RGB32);
    shot.fill(Qt::red);
    QVERIFY(shot.save(unsent + "/2026-01-02_03-04-05.png"));
    QTRY_VERIFY(menu->actions().at(3)->isVisible());
    QCOMPARE(menu->actions().at(3)->text(), QString("Unsent"));
}

void tst_MainWindow::historyListsTheStoredLinksAtStart()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nhistory=http://a/1, http://a/2\n");
    MainWindow window;
    QMenu *history = trayIconOf(window)->contextMenu()->actions().at(2)->menu();
    QStringList texts;
    for (const QAction *action : history->actions())
        texts << action->text();
    QCOMPARE(texts, (QStringList{"http://a/1", "http://a/2"}));
}

void tst_MainWindow::trayIconShowsOurArtwork()
{
    Desktop::ScratchHome home;
    MainWindow window;
    const QIcon icon = trayIconOf(window)->icon();
    QVERIFY(!icon.isNull());
    // Every size of the icon theme, so that a scaled panel gets a sharp one.
    const QList<QSize> sizes{QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32),
                             QSize(48, 48), QSize(64, 64), QSize(128, 128), QSize(256, 256)};
    QCOMPARE(icon.availableSizes(), sizes);
    // Each size is the packaged picture of that size, pixel for pixel.
    for (const QSize &size : sizes) {
        const QImage packaged(QString(KESTRELPIX_SOURCE_DIR "/packaging/icons/hicolor/%1x%1/apps/kestrelpix.png")
                                  .arg(size.width()));
        QCOMPARE(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 packaged.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    QImage ico(":/images/favicon.ico");
    QCOMPARE(ico.size(), QSize(16, 16));
}

void tst_MainWindow::quitEndsTheLoopWithItsResult()
{
    Desktop::ScratchHome home;
    MainWindow window;
    QAction *quit = trayIconOf(window)->contextMenu()->actions().last();
    QTimer::singleShot(0, quit, &QAction::trigger);
    // Only if quit did nothing; tied to the window, so that it cannot fire
    // into a later test and end whatever loop runs then.
    QTimer::singleShot(5000, &window, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

void tst_MainWindow::uploadedLinkReachesClipboardBalloonAndHistory_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("expected");
    const QString link = "http://img.example/new.png";
    QTest::newRow("first link") << QByteArray("[General]\n") << QStringList{link};
    QTest::newRow("earlier runs' links stay, new one last")
        << QByteArray("[General]\nhistory=http://a/1, http://a/2\n") << QStringList{"http://a/1", "http://a/2", link};
    QTest::newRow("size 3 with five stored keeps the three newest")
        << QByteArray("[General]\nhistory_size=3\nhistory=http://a/1, http://a/2, http://a/3, http://a/4, http://a/5\n")
        << QStringList{"http://a/4", "http://a/5", link};
    QTest::newRow("size 0 empties") << QByteArray("[General]\nhistory_size=0\nhistory=http://a/1\n") << QStringList();
    QTest::newRow("negative size empties") << QByteArray("[General]\nhistory_size=-4\nhistory=http://a/1\n") << QStringList();
    QTest::newRow("size that is no number empties")
        << QByteArray("[General]\nhistory_size=many\nhistory=http://a/1\n") << QStringList();
    QTest::newRow("same link twice stays twice")
        << QByteArray("[General]\nhistory=http://img.example/new.png\n") << QStringList{link, link};
}

void tst_MainWindow::uploadedLinkReachesClipboardBalloonAndHistory()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    const QString link = "http://img.example/new.png";
    Desktop::ScratchHome home;
    home.writeConfig(ini);
    MainWindow window;
    const int balloons = Desktop::notifications().size();

    window.FileUploaded(link);

    QCOMPARE(Desktop::clipboardText(), link);
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
    QCOMPARE(shown.last().body, link);
    QCOMPARE(entryTexts(historyMenuOf(window)), expected);
    QSettings reread(home.configPath(), QSettings::IniFormat);
    // The store writes back from the event loop; the window's store is still open.
    QTRY_COMPARE(QSettings(home.configPath(), QSettings::IniFormat).value("history").toStringList(), expected);
}

// A daemon that renders markup gets the text escaped, so that it shows the
// text and not what markup in it would draw. Whether it renders markup is
// asked of the daemon here on its own.
void tst_MainWindow::balloonTextIsShownAsWritten()
{
    const auto caps = Desktop::run("gdbus", {"call", "--session", "--dest", "org.freedesktop.Notifications",
                                              "--object-path", "/org/freedesktop/Notifications", "--method",
                                              "org.freedesktop.Notifications.GetCapabilities"});
    QCOMPARE(caps.exitCode, 0);
    const bool markup = caps.out.contains("'body-markup'");
    const QString text = "http://img.example/a?b=1&c=<b>2</b>";
    Desktop::ScratchHome home;
    MainWindow window;
    const int balloons = Desktop::notifications().size();
    window.FileUploaded(text);
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().body,
             markup ? QString("http://img.example/a?b=1&amp;c=&lt;b&gt;2&lt;/b&gt;") : text);
    QCOMPARE(Desktop::clipboardText(), text);
}

void tst_MainWindow::historyEntryCopiesItsLink_data()
{
    QTest::addColumn<int>("pick");
    QTest::newRow("oldest") << 0;
    QTest::newRow("with an ampersand") << 1;
    QTest::newRow("newest") << 2;
}

void tst_MainWindow::historyEntryCopiesItsLink()
{
    QFETCH(int, pick);
    const QStringList links{"http://img.example/1.png", "http://img.example/view?a=1&b=2", "http://img.example/3.png"};
    Desktop::ScratchHome home;
    MainWindow window;
    for (const QString &link : links)
        window.FileUploaded(link);
    QMenu *history = historyMenuOf(window);
    // What the user reads is what is copied: no '&' taken for a shortcut mark.
    QTRY_COMPARE_WITH_TIMEOUT(shownHistory(), links, 10000);
    QApplication::clipboard()->setText("something else");
    history->actions().at(pick)->trigger();
    QCOMPARE(Desktop::clipboardText(), links[pick]);
}

void tst_MainWindow::optionsFillFromFileAndKeyring_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("keyringPassword"); // empty: none stored
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("historySize");

    QTest::newRow("no file") << QByteArray() << QString() << "<a href=\"\"></a>" << "" << "" << "PNG" << 20;
    QTest::newRow("everything stored")
        << QByteArray("[General]\nserver=https://up.example/login\nlogin=me\nformat=1\nhistory_size=7\n")
        << "from-keyring" << "<a href=\"https://up.example/login\">up.example</a>" << "me" << "from-keyring" << "JPEG" << 7;
    QTest::newRow("plain password in the file")
        << QByteArray("[General]\npassword=from-file\nhistory_size=40\n")
        << QString() << "<a href=\"\"></a>" << "" << "from-file" << "PNG" << 25;
}

void tst_MainWindow::optionsFillFromFileAndKeyring()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, keyringPassword);
    Desktop::ScratchHome home;
    Desktop::clearStoredPassword();
    forgetKnownPassword();
    if (!keyringPassword.isEmpty()) {
        QSettings scratch(home.path() + "/scratch.conf", QSettings::IniFormat);
        savePassword(&scratch, keyringPassword);
    }
    if (!ini.isEmpty())
        home.writeConfig(ini);
    MainWindow window;

    bool seen = false;
    QString site, login, password, format;
    int historySize = -1;
    // The dialog is only there once exec() has shown it. The values are taken
    // there and checked afterwards, so that a failed check cannot leave the
    // dialog open.
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<Options *>(QApplication::activeModalWidget());
        // The dialog opens at once; the password arrives when the store has
        // answered, which clears the field's "reading" placeholder.
        if (!dialog || !dialog->password->placeholderText().isEmpty())
            return;
        poll.stop();
        seen = true;
        site = dialog->siteLabel->text();
        login = dialog->login->text();
        password = dialog->password->text();
        format = dialog->format->currentText();
        historySize = dialog->historySize->value();
        dialog->reject();
    });
    poll.start();
    window.showOptions();
    QVERIFY(seen);
    QTEST(site, "site");
    QTEST(login, "login");
    QTEST(password, "password");
    QTEST(format, "format");
    QTEST(historySize, "historySize");
}

static QList<RegionGrabber *> openGrabbers()
{
    QList<RegionGrabber *> grabbers;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *grabber = qobject_cast<RegionGrabber *>(widget))
            grabbers << grabber;
    }
    return grabbers;
}

static void press(RegionGrabber *grabber, Qt::Key key)
{
    // What a press of the system-wide key does, before the event loop gets a
    // chance to run the grabber's deferred deletion.
    if (!grabber)
        return;
    for (GlobalShortcut *hotkey : grabber->findChildren<GlobalShortcut *>()) {
        if (hotkey->shortcut() == QKeySequence(key))
            QMetaObject::invokeMethod(hotkey, "activated");
    }
}

void tst_MainWindow::lateAnswerOfADeliveredGrabberIsIgnored_data()
{
    QTest::addColumn<bool>("printFirst");
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << false << int(Qt::Key_Return);
    QTest::newRow("Print Screen, then Escape") << true << int(Qt::Key_Escape);
}

void tst_MainWindow::lateAnswerOfADeliveredGrabberIsIgnored()
{
    // A double-click leaves the grabber's Return and Escape connected until it
    // is gone; a press that comes before that must not upload the region a
    // second time, nor close the capture that Print Screen opened meanwhile.
    QFETCH(bool, printFirst);
    QFETCH(int, key);
    StandInSite site;
    QVERIFY(site.start());
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nserver=" + site.loginUrl().toUtf8() + "\n");
    MainWindow window;
    window.slotRegionUpdated(QRect(100, 100, 60, 40));

    window.toggleVisible();
    QCOMPARE(openGrabbers().size(), 1);
    QPointer<RegionGrabber> first = openGrabbers().first();
    QTRY_VERIFY(first->isVisible());

    // All in one turn of the event loop, as input that the toolkit reads in
    // one batch comes.
    QPointer<RegionGrabber> second;
    bool done = false;
    QTimer::singleShot(0, [&] {
        QTest::mouseDClick(first, Qt::LeftButton, Qt::NoModifier, QPoint(120, 120));
        if (printFirst) {
            window.toggleVisible();
            for (RegionGrabber *grabber : openGrabbers()) {
                if (grabber != first)
                    second = grabber;
            }
        }
        press(first, Qt::Key(key));
        done = true;
    });
    QTRY_VERIFY(done);
    QCOMPARE(bool(second), printFirst);

    QVERIFY(site.waitForRequests("upload", 1));
    QTRY_VERIFY(!first);
    QTest::qWait(500);
    QCOMPARE(site.received("login").size(), 1);
    QCOMPARE(site.received("upload").size(), 1);
    if (printFirst) {
        QVERIFY(second);
        QTRY_VERIFY(second->isVisible());
        press(second, Qt::Key_Escape);
        QTRY_VERIFY(!second);
    }
}

void tst_MainWindow::captureWhileAModalWindowIsOpen_data()
{
    QTest::addColumn<bool>("proxy");
    QTest::newRow("Options") << false;
    QTest::newRow("proxy message box") << true;
}

// Options is application-modal and runs its own loop; the proxy's message box
// is not modal and runs none. A capture made meanwhile must work as always: the
// overlay takes the mouse, the photograph shows what lies under the modal
// window, and the window comes back afterwards, its loop still running. A
// capture that meets the proxy again does not stack a second box on the first.
void tst_MainWindow::captureWhileAModalWindowIsOpen()
{
    QFETCH(bool, proxy);
    StandInSite site;
    QVERIFY(site.start());
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nserver=" + (proxy ? QString("http://upload.invalid/login") : site.loginUrl()).toUtf8()
                     + "\n");
    struct ProxyReset
    {
        ~ProxyReset() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    } proxyReset;
    if (proxy) {
        QVERIFY(site.setLoginMode("proxy-407"));
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(site.port())));
    }

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QImage pattern = ScreenPicture::pattern(screen.size());
    ScreenPicture::Window picture(pattern);
    QVERIFY(ScreenPicture::showAndWait(picture, pattern));
    QVERIFY(Desktop::xdotool({"mousemove", "960", "1000"}));
    MainWindow window;

    // All of it runs inside the modal window's loop; the results are checked
    // once that loop has ended.
    bool ran = false, cameBack = false, closed = false;
    int boxes = -1;
    QRect region;
    QPixmap delivered;
    QTimer poll;
    poll.setInterval(20);
    const auto proxyBox = [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && qobject_cast<QMessageBox *>(widget))
                return widget;
        }
        return static_cast<QWidget *>(nullptr);
    };
    bool boxModal = true;
    connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = proxy ? proxyBox() : QApplication::activeModalWidget();
        if (ran || !modal || !modal->windowHandle() || !modal->windowHandle()->isExposed())
            return;
        ran = true;
        poll.stop();
        boxModal = modal->isModal();
        const auto close = [&] {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                box->button(QMessageBox::Ok)->click();
            else if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            closed = true;
        };
        region = modal->frameGeometry().adjusted(-20, -20, 20, 20) & screen;

        window.toggleVisible();
        QList<RegionGrabber *> grabbers = openGrabbers();
        if (grabbers.size() != 1)
            return close();
        connect(grabbers.first(), &RegionGrabber::regionGrabbed, this, [&](const QPixmap &p) { delivered = p; });
        if (!QTest::qWaitFor([&] { return grabbers.first()->isVisible(); }, 5000))
            return close();
        const auto at = [](const QPoint &p) { return QStringList{"mousemove", QString::number(p.x()), QString::number(p.y())}; };
        Desktop::xdotool(at(region.topLeft()) + QStringList{"mousedown", "1"});
        Desktop::xdotool(at(region.center()));
        Desktop::xdotool(at(region.bottomRight()) + QStringList{"mouseup", "1"});
        Desktop::xdotool({"key", "Return"});
        if (!QTest::qWaitFor([&] { return !delivered.isNull(); }, 10000))
            return close();

        if (proxy) {
            // The capture's own login meets the proxy too.
            site.waitForRequests("login", 2);
            QTest::qWait(500);
            boxes = 0;
            for (QWidget *w : QApplication::topLevelWidgets())
                boxes += qobject_cast<QMessageBox *>(w) && w->isVisible();
        } else {
            site.waitForRequests("upload", 1);
        }
        cameBack = QTest::qWaitFor([&] { return modal->isVisible() && modal->windowHandle()->isExposed(); }, 5000);
        close();
    });
    poll.start();
    if (proxy) {
        QPixmap first(40, 30);
        first.fill(Qt::red);
        window.slotRegionGrabbed(first);
        QTRY_VERIFY_WITH_TIMEOUT(closed, 60000);
    } else {
        window.showOptions();
    }

    QVERIFY(ran);
    QVERIFY(cameBack);
    QVERIFY(!region.isEmpty());
    QVERIFY(!delivered.isNull());
    if (proxy) {
        // A window like any other: it is in the photograph, and nothing waited on it.
        QVERIFY(!boxModal);
        QCOMPARE(boxes, 1);
        QCOMPARE(site.received("upload").size(), 0);
    } else {
        // Exactly what lay under the modal window: the picture, without it.
        QVERIFY(delivered.toImage().convertToFormat(QImage::Format_RGB32) == pattern.copy(region));
        QCOMPARE(site.received("upload").size(), 1);
    }
}

static QList<QMessageBox *> visibleBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

// Besides the failure's notice, the proxy's demand gets a window that nothing
// waits on. Uploads failing while it is open add no second one; once it is
// closed, the next failure opens it again.
void tst_MainWindow::proxyAskingForCredentialsGetsOneBoxAtATime()
{
    StandInSite site;
    QVERIFY(site.start());
    QVERIFY(site.setLoginMode("proxy-407"));
    struct ProxyReset
    {
        ~ProxyReset() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    } proxyReset;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(site.port())));
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nserver=http://upload.invalid/login\n");
    MainWindow window;
    QPixmap shot(40, 30);
    shot.fill(Qt::red);
    const QString title = "Proxy auth required";
    const QString text = "Proxy requires authentication. Please fill auth cridentials.";

    const auto failOnce = [&] {
        const int balloons = Desktop::notifications().size();
        window.slotRegionGrabbed(shot);
        const auto shown = Desktop::waitForNotifications(balloons);
        QCOMPARE(shown.size(), balloons + 1);
        QCOMPARE(shown.last().summary, title);
        QVERIFY2(shown.last().body.startsWith(text + "\nThe screenshot was kept as "), qPrintable(shown.last().body));
    };
    failOnce();
    if (QTest::currentTestFailed())
        return;
    QList<QMessageBox *> boxes = visibleBoxes();
    QCOMPARE(boxes.size(), 1);
    QPointer<QMessageBox> box = boxes.first();
    QCOMPARE(box->windowTitle(), title);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->buttons().size(), 1);
    QVERIFY(box->button(QMessageBox::Ok));
    QVERIFY(!box->defaultButton());
    QVERIFY(!box->isModal());
    QCOMPARE(box->windowModality(), Qt::NonModal);

    failOnce();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(visibleBoxes(), QList<QMessageBox *>{box.data()});

    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!box);
    QVERIFY(visibleBoxes().isEmpty());
    failOnce();
    if (QTest::currentTestFailed())
        return;
    boxes = visibleBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->text(), text);
    boxes.first()->button(QMessageBox::Ok)->click();
    QCOMPARE(site.received("upload").size(), 0);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
