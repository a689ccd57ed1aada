// The real program on a desktop whose tray is the old embedded kind (the
// system-tray selection on the X display) and that has no notification
// daemon: the tray draws the balloons itself, and they must be shown, and a
// click on one must do what the notice offers.
#include "support/desktop.h"
#include "support/screenpicture.h"
#include "support/standinsite.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QUrl>
#include <QX11Info>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <memory>

namespace {

xcb_atom_t atom(const char *name)
{
    xcb_connection_t *c = QX11Info::connection();
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return found;
}

// A tray of the embedded kind, as old panels are: it owns the screen's
// system-tray selection, and docks the icons that ask by taking their
// windows in and showing them.
class EmbeddedTray : public QAbstractNativeEventFilter
{
public:
    EmbeddedTray()
    {
        xcb_connection_t *c = QX11Info::connection();
        const xcb_window_t root = QX11Info::appRootWindow();
        window = xcb_generate_id(c);
        const uint32_t values[] = {0x202020, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 1600, 0, 320, 32, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, window);
        opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
        // Clients that look for a tray later learn of it from this.
        xcb_client_message_event_t manager = {};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = root;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = window;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&manager));
        xcb_flush(c);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~EmbeddedTray() override
    {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        xcb_destroy_window(QX11Info::connection(), window);
        xcb_flush(QX11Info::connection());
    }

    bool nativeEventFilter(const QByteArray &type, void *message, long *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        auto *request = reinterpret_cast<xcb_client_message_event_t *>(event);
        // SYSTEM_TRAY_REQUEST_DOCK is opcode 0; the icon's window is the third word.
        if (request->window != window || request->type != opcode || request->data.data32[1] != 0)
            return false;
        const xcb_window_t icon = request->data.data32[2];
        xcb_connection_t *c = QX11Info::connection();
        xcb_reparent_window(c, icon, window, int16_t(4 + 28 * docked.size()), 2);
        const uint32_t size[] = {24, 24};
        xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_map_window(c, icon);
        xcb_flush(c);
        docked.insert(icon);
        return true;
    }

    QSet<xcb_window_t> docked;

private:
    xcb_window_t window = 0;
    xcb_atom_t opcode = XCB_ATOM_NONE;
};

QStringList visibleWindowsOf(qint64 pid)
{
    return QString::fromUtf8(Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).out)
        .split('\n', Qt::SkipEmptyParts);
}

} // namespace

class tst_TrayBalloons : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void balloonsShowAndAClickDoesTheirAction();

private:
    StandInSite site;
    QProcess bus;
    QString busAddress;
    std::unique_ptr<ScreenPicture::Window> picture;
};

void tst_TrayBalloons::initTestCase()
{
    QVERIFY(site.start());
    // A bus of its own, without the desktop's StatusNotifier tray and
    // notification daemon, and one that starts no services.
    bus.start("dbus-daemon", {"--nofork", "--print-address=1",
                              "--config-file=" KESTRELPIX_SOURCE_DIR "/scripts/desktop/bus-without-services.conf"});
    QVERIFY(bus.waitForStarted());
    QTRY_VERIFY(bus.canReadLine());
    busAddress = QString::fromUtf8(bus.readLine()).trimmed();
    QVERIFY(!busAddress.isEmpty());
    const QImage pattern = ScreenPicture::pattern(QGuiApplication::primaryScreen()->size());
    picture.reset(new ScreenPicture::Window(pattern));
    QVERIFY(ScreenPicture::showAndWait(*picture, pattern));
}

void tst_TrayBalloons::cleanupTestCase()
{
    bus.terminate();
    bus.waitForFinished();
}

void tst_TrayBalloons::balloonsShowAndAClickDoesTheirAction()
{
    EmbeddedTray tray;
    Desktop::ScratchHome home;
    {
        QSettings settings(home.configPath(), QSettings::IniFormat);
        settings.setValue("server", site.loginUrl());
        settings.setValue("login", "alice");
        settings.setValue("password", "secret");
    }
    const QString openedLog = home.path() + "/opened.log";
    const QString opener = Desktop::standInOpener(home.path() + "/bin", openedLog);
    QVERIFY(!opener.isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    environment.insert("PATH", home.path() + "/bin:" + environment.value("PATH"));
    environment.insert("BROWSER", opener);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setStandardErrorFile(home.path() + "/kestrelpix.log");
    program.start(QStringLiteral(KESTRELPIX_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();
    // Docked means constructed: the capture key is held by then.
    QTRY_VERIFY_WITH_TIMEOUT(!tray.docked.isEmpty(), 10000);
    const auto opened = [&openedLog] {
        QFile log(openedLog);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    };
    const auto capture = [pid] {
        const QStringList before = visibleWindowsOf(pid);
        QString overlay;
        const auto overlayUp = [&] {
            for (const QString &window : visibleWindowsOf(pid)) {
                if (!before.contains(window))
                    overlay = window;
            }
            return !overlay.isEmpty();
        };
        if (!Desktop::xdotool({"key", "Print"}) || !QTest::qWaitFor(overlayUp, 5000))
            return false;
        for (const QStringList &step : {QStringList{"mousemove", "200", "200"}, {"mousedown", "1"},
                                        {"mousemove", "260", "240"}, {"mousemove", "300", "260"}, {"mouseup", "1"}})
            Desktop::xdotool(step);
        // As a hand does: Return comes after the last move has been taken.
        QTest::qWait(150);
        return Desktop::xdotool({"key", "Return"})
            && QTest::qWaitFor([&] { return !visibleWindowsOf(pid).contains(overlay); }, 5000);
    };
    // The balloon: the one window of the program that the tray does not hold.
    const auto balloon = [&tray, pid] {
        QString found;
        (void)QTest::qWaitFor([&] {
            for (const QString &window : visibleWindowsOf(pid)) {
                if (!tray.docked.contains(window.toUInt()))
                    found = window;
            }
            return !found.isEmpty();
        }, 15000);
        return found;
    };
    // In its middle: the balloon's shape leaves out the corners and the
    // band of its pointer. Just shown, it may still be moving to its place
    // beside the icon: clicked until it takes the click and closes.
    const auto click = [pid](const QString &window) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QRegularExpressionMatch size = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(
                QString::fromUtf8(Desktop::run("xdotool", {"getwindowgeometry", window}).out));
            if (!size.hasMatch())
                return false;
            const QString x = QString::number(size.captured(1).toInt() / 2);
            const QString y = QString::number(size.captured(2).toInt() / 2);
            if (!Desktop::xdotool({"mousemove", "--sync", "--window", window, x, y}) || !Desktop::xdotool({"click", "1"}))
                return false;
            if (QTest::qWaitFor([&] { return !visibleWindowsOf(pid).contains(window); }, 1000))
                return true;
        }
        return false;
    };

    const QString before = Desktop::clipboardText();
    QVERIFY(capture());
    QString link;
    QTRY_VERIFY_WITH_TIMEOUT((link = Desktop::clipboardText()) != before && link.startsWith(site.url()), 15000);
    QString shown = balloon();
    QVERIFY2(!shown.isEmpty(), "the upload's balloon was not shown");
    QVERIFY(click(shown));
    QTRY_COMPARE(opened(), QStringList{link});

    // A failure's balloon is shown too, and stays until clicked; the click
    // opens the folder where the shot was kept.
    QVERIFY(site.setUploadMode("not-ok"));
    QVERIFY(capture());
    shown = balloon();
    QVERIFY2(!shown.isEmpty(), "the failure's balloon was not shown");
    QVERIFY(click(shown));
    QTRY_COMPARE(opened().size(), 2);
    QCOMPARE(QUrl(opened().last()).toLocalFile(), qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent");
    QFile log(home.path() + "/kestrelpix.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(!log.readAll().contains("balloons are not shown"));

    ::kill(pid_t(pid), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
}

QTEST_MAIN(tst_TrayBalloons)
#include "tst_trayballoons.moc"
