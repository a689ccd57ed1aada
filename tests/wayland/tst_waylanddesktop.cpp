// The Wayland test desktop itself: what the Wayland tests rely on must hold
// on it, or their failures would say nothing about the program.

#include "support/desktop.h"
#include "support/screenpicture.h"
#include "support/waylanddesktop.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include "request_interface.h"

using namespace WaylandDesktop;

namespace {

// One input event cut down to the values the tests compare. Mouse events leave key at 0 and key
// presses carry a null position and no buttons, so one list keeps both kinds in order of arrival.
struct Seen
{
    QEvent::Type type;
    QPointF position;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    int key;
};

// A window that writes down every pointer and key event it is given.
class Recorder : public QWidget
{
public:
    // Without tracking, a widget gets move events only while a button is held, and the first move,
    // made with no button down, would never be recorded.
    Recorder() { setMouseTracking(true); }
    QList<Seen> seen;

    // Searches the whole history, not just the newest event, so extra moves in between do no harm.
    // Nothing clears the list, so each expectation must differ from the earlier ones in type,
    // position or buttons. For a move, button is NoButton and buttons tells what is held; for a
    // release, buttons no longer includes the released one.
    bool saw(QEvent::Type type, const QPointF &position, Qt::MouseButton button, Qt::MouseButtons buttons) const
    {
        for (const Seen &event : seen) {
            if (event.type == type && event.position == position && event.button == button && event.buttons == buttons)
                return true;
        }
        return false;
    }
    bool sawKey(int key) const
    {
        for (const Seen &event : seen) {
            if (event.type == QEvent::KeyPress && event.key == key)
                return true;
        }
        return false;
    }

protected:
    void mouseMoveEvent(QMouseEvent *e) override { record(e); }
    void mousePressEvent(QMouseEvent *e) override { record(e); }
    void mouseReleaseEvent(QMouseEvent *e) override { record(e); }
    void keyPressEvent(QKeyEvent *e) override { seen.append({e->type(), QPointF(), Qt::NoButton, Qt::NoButton, e->key()}); }

private:
    // The window's position keeps fractions of a logical pixel (a widget's own is whole).
    void record(QMouseEvent *e) { seen.append({e->type(), e->windowPos(), e->button(), e->buttons(), 0}); }
};

// Handed as the filter to waitForWindow() and waitForNoWindow(), so that windows of other
// processes on the desktop do not count.
bool ours(const Window &window)
{
    return window.pid == QCoreApplication::applicationPid();
}

const char portalService[] = "org.freedesktop.portal.Desktop";
const char portalPath[] = "/org/freedesktop/portal/desktop";
const char screenshotInterface[] = "org.freedesktop.portal.Screenshot";

} // namespace

// QTest runs the private slots in the order they are declared here, so moving a declaration
// changes what state of the desktop a test meets.
class WaylandDesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void screenshotPortal();
    void clipboardSetAfterHidingIsRead();
    void printRunsTheCaptureCommand();
    void balloonsAreLogged();
    // Last: an added output stays until the desktop ends.
    void pointerAndKeysReachAWindow_data();
    void pointerAndKeysReachAWindow();
};

void WaylandDesktopTest::initTestCase()
{
    QVERIFY2(isWayland(), "run inside scripts/desktop-session --wayland");
    // Checked apart from the session type, because Qt can also run through its X11 platform inside
    // a Wayland session.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    QVERIFY2(pointer().isReady(), "the virtual pointer did not start");
}

// QTest calls this after every test function and every data row, failed ones included, so the
// scale or position set by one row does not reach the next.
void WaylandDesktopTest::cleanup()
{
    QVERIFY(resetPrimaryOutput());
}

// A null rectangle stands for no second output. The row that adds one must stay last, since the
// rows before it expect exactly one output.
void WaylandDesktopTest::pointerAndKeysReachAWindow_data()
{
    QTest::addColumn<QRect>("secondOutput");
    QTest::addColumn<double>("scale");
    QTest::newRow("one output") << QRect() << 1.0;
    QTest::newRow("scale 2") << QRect() << 2.0;
    QTest::newRow("second output on the left") << QRect(0, 0, 1280, 720) << 1.0;
}

void WaylandDesktopTest::pointerAndKeysReachAWindow()
{
    QFETCH(QRect, secondOutput);
    QFETCH(double, scale);
    if (!secondOutput.isNull()) {
        QVERIFY(!addOutput(secondOutput).isEmpty());
        // QRect::right() is left plus width minus one, so for the 1280 wide output it gives 1279
        // and the primary output starts at 1280, touching the other without a gap or overlap.
        QVERIFY(setOutputPosition(primaryOutput, QPoint(secondOutput.right() + 1, 0)));
    }
    QVERIFY(setOutputScale(primaryOutput, scale));
    const QList<Output> layout = outputs();
    QCOMPARE(layout.size(), secondOutput.isNull() ? 1 : 2);
    // The order of the list is not relied on: with at most two outputs, the primary is the last
    // one if it is not the first.
    const QRect primary = layout.first().name == QLatin1String(primaryOutput) ? layout.first().rect : layout.last().rect;
    // The layout is in logical pixels: at scale 2 the primary must measure 960x540, and beside the
    // second output it must start at (1280, 0) with its full 1920x1080.
    QCOMPARE(primary, QRect(QPoint(secondOutput.isNull() ? 0 : secondOutput.width(), 0), QSize(1920, 1080) / scale));

    Recorder window;
    const Window shown = showFullScreen(window);
    QVERIFY2(shown.pid, "the window was not mapped full screen on the primary output");
    QCOMPARE(shown.rect, primary);
    // Key presses go to the active window, so typing has to wait for activation and not just for
    // the window to be mapped.
    QVERIFY(QTest::qWaitFor([&] { return window.isActiveWindow(); }));

    // The pointer is moved in desktop coordinates while the recorder sees window coordinates. With
    // the second output, (300, 200) in the window is sent as (1580, 200).
    const QPointF origin = shown.rect.topLeft();
    QVERIFY(pointer().moveUntil(origin + QPointF(300, 200), [&] {
        return window.saw(QEvent::MouseMove, QPointF(300, 200), Qt::NoButton, Qt::NoButton);
    }));
    QVERIFY(pointer().press(Qt::LeftButton));
    QTRY_VERIFY(window.saw(QEvent::MouseButtonPress, QPointF(300, 200), Qt::LeftButton, Qt::LeftButton));
    QVERIFY(pointer().move(origin + QPointF(700, 500)));
    // A move in the middle of a drag: no button caused it, but the left one must still be reported
    // as held.
    QTRY_VERIFY(window.saw(QEvent::MouseMove, QPointF(700, 500), Qt::NoButton, Qt::LeftButton));
    QVERIFY(pointer().release(Qt::LeftButton));
    QTRY_VERIFY(window.saw(QEvent::MouseButtonRelease, QPointF(700, 500), Qt::LeftButton, Qt::NoButton));
    // Half a logical pixel is one device pixel at scale 2.
    QVERIFY(pointer().move(origin + QPointF(123.5, 45.5)));
    // At scale 2 this point is device pixel (247, 91). A position rounded to whole logical pixels
    // would fail here.
    QTRY_VERIFY(window.saw(QEvent::MouseMove, QPointF(123.5, 45.5), Qt::NoButton, Qt::NoButton));
    QVERIFY(pointer().press(Qt::RightButton));
    QVERIFY(pointer().release(Qt::RightButton));
    QTRY_VERIFY(window.saw(QEvent::MouseButtonRelease, QPointF(123.5, 45.5), Qt::RightButton, Qt::NoButton));

    QVERIFY(typeKey(QStringLiteral("Return")));
    QTRY_VERIFY(window.sawKey(Qt::Key_Return));
    QVERIFY(typeKey(QStringLiteral("Escape")));
    QTRY_VERIFY(window.sawKey(Qt::Key_Escape));
}

// A tool that hides its window and then puts a link on the clipboard, as the
// program does after a capture: the compositor still takes it.
void WaylandDesktopTest::clipboardSetAfterHidingIsRead()
{
    Recorder window;
    window.resize(400, 300);
    window.show();
    QVERIFY(waitForWindow(ours).pid);
    QVERIFY(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
    // A Wayland client needs the serial of an input event to set the clipboard, so the window is
    // given a real key press, and its arrival is awaited, before it is hidden.
    QVERIFY(typeKey(QStringLiteral("space")));
    QTRY_VERIFY(window.sawKey(Qt::Key_Space));
    window.hide();
    QVERIFY(waitForNoWindow(ours));

    // The random part makes the text unique, so a clipboard left over from earlier cannot pass for
    // this one.
    const QString link = QStringLiteral("https://example.org/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QGuiApplication::clipboard()->setText(link);
    QTRY_COMPARE(clipboardText(), link);
}

// The desktop's Print binding runs `kestrelpix --capture`, which reaches the
// session bus although the compositor runs it in its own user namespace.
void WaylandDesktopTest::printRunsTheCaptureCommand()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString report = dir.filePath(QStringLiteral("report"));
    const QString program = dir.filePath(QStringLiteral("capture-command"));
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script reports its arguments and the exit status of dbus-send. It writes to a temporary
    // name and renames it, so the report is complete as soon as it exists and the wait below
    // cannot read half of it.
    script.write("#!/bin/sh\n"
                 "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                 "org.freedesktop.DBus.GetId >/dev/null\n"
                 "echo \"$* $?\" >\"$0.tmp\" && mv \"$0.tmp\" \"" + QFile::encodeName(report) + "\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(bindCaptureTo(program));

    QVERIFY(typeKey(QStringLiteral("Print")));
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(report); }, 10000));
    QFile answer(report);
    QVERIFY(answer.open(QIODevice::ReadOnly));
    // The 0 is the exit status of dbus-send: the session bus answered from inside the bound
    // command.
    QCOMPARE(answer.readAll(), QByteArray("--capture 0\n"));
    // The script vanishes with the temporary directory when this function returns, so the binding
    // must not go on pointing at it.
    QVERIFY(bindCaptureTo(QStringLiteral(KESTRELPIX_PROGRAM)));
}

// The notification daemon shows balloons on Wayland too, and logs each of them.
void WaylandDesktopTest::balloonsAreLogged()
{
    // The log may already hold entries, so the checks below count from here.
    const int before = Desktop::notifications().size();
    QDBusInterface notifications(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                                 QStringLiteral("org.freedesktop.Notifications"), QDBusConnection::sessionBus());
    // The argument types must match the signature of Notify: the replaced id is unsigned, hence
    // 0u, which asks for a new balloon, and the last value is the timeout in milliseconds.
    const QDBusReply<uint> id = notifications.call(QStringLiteral("Notify"), QStringLiteral("kestrelpix"), 0u, QString(),
        QStringLiteral("Screenshot uploaded"), QStringLiteral("https://example.org/a"), QStringList(), QVariantMap(), 5000);
    QVERIFY2(id.isValid(), qPrintable(id.error().message()));
    const QList<Desktop::Notification> all = Desktop::waitForNotifications(before);
    QCOMPARE(all.size(), before + 1);
    QCOMPARE(all.last().appName, QStringLiteral("kestrelpix"));
    QCOMPARE(all.last().summary, QStringLiteral("Screenshot uploaded"));
    QCOMPARE(all.last().body, QStringLiteral("https://example.org/a"));
}

// Non-interactive Screenshot call as the portal documents it: the reply names a
// request object whose Response signal carries the picture's URI. Without the
// Screenshot backend (scripts/desktop-session --no-screenshot-portal) the portal
// has no such interface.
void WaylandDesktopTest::screenshotPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface introspection(portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), bus);
    const QDBusReply<QString> xml = introspection.call(QStringLiteral("Introspect"));
    QVERIFY2(xml.isValid(), qPrintable(xml.error().message()));
    const bool offered = xml.value().contains(QStringLiteral("<interface name=\"%1\">").arg(screenshotInterface));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, screenshotInterface, QStringLiteral("Screenshot"));
    // The token becomes the last element of an object path, where D-Bus allows only letters,
    // digits and underscores; Id128 writes the UUID without dashes or braces.
    const QString token = QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128);
    call << QString() << QVariantMap {{QStringLiteral("interactive"), false}, {QStringLiteral("handle_token"), token}};

    if (!hasScreenshotPortal()) {
        QVERIFY(!offered);
        // The missing interface must show in a real call as well, as an error reply, and not only
        // in the introspection data.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        return;
    }
    QVERIFY(offered);

    const QImage pattern = ScreenPicture::pattern(QSize(1920, 1080));
    ScreenPicture::Window window(pattern);
    QVERIFY(showFullScreenAndWait(window, pattern));

    // Listening before the call: the answer may come before the call's reply is read.
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    // The request path is worked out in advance from the caller's unique bus name and the token: a
    // connection named :1.42 becomes 1_42 in it. The reply is later checked to name this same
    // path.
    OrgFreedesktopPortalRequestInterface request(portalService,
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token), bus);
    // Starts as something other than 0, the code for success.
    uint code = 99;
    QVariantMap results;
    bool answered = false;
    connect(&request, &OrgFreedesktopPortalRequestInterface::Response, this,
            [&](uint response, const QVariantMap &values) { code = response; results = values; answered = true; });

    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    QCOMPARE(reply.arguments().value(0).value<QDBusObjectPath>().path(), request.path());
    // The blocking call does not run the event loop, so the Response handler gets its turn while
    // this waits.
    QVERIFY(QTest::qWaitFor([&] { return answered; }, 10000));
    QCOMPARE(code, 0u);
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    QVERIFY2(uri.isLocalFile(), qPrintable(uri.toString()));
    QFile file(uri.toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    // Removed once read and before the picture is checked, so a mismatch does not leave the
    // screenshot on disk.
    file.remove();
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    // Both sides are brought to one format without alpha, so only the colours are compared. PNG is
    // lossless, which is why every pixel can be required to match.
    QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), pattern.convertToFormat(QImage::Format_RGB32));
}

// The test class has Q_OBJECT in a .cpp file, so the moc output has to be included here, after the
// class is complete.
QTEST_MAIN(WaylandDesktopTest)
#include "tst_waylanddesktop.moc"
