// The portal photographer against a portal that takes the call and never
// answers, as one stuck behind an unseen dialog does: the capture must end in
// a failure with a reason, not wait for ever. The stand-in keeps to the real
// portal's one rule about stored answers (a stored refusal is answered at
// once, as a failure), and the desktop's real permission store holds them.
// (The portal that answers, and the desktop without one, are the Wayland
// end-to-end tests.)
#include "capture/screenphotographer_p.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

namespace {

const char kMutePortal[] = R"(
import signal, sys, dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()

class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass

class Portal(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}",
                         out_signature="o", sender_keyword="sender")
    def Screenshot(self, parent, options, sender):
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), options["handle_token"])
        store = dbus.Interface(bus.get_object("org.freedesktop.impl.portal.PermissionStore",
                                              "/org/freedesktop/impl/portal/PermissionStore"),
                               "org.freedesktop.impl.portal.PermissionStore")
        try:
            refused = list(store.Lookup("screenshot", "screenshot")[0].get("", [])) == ["no"]
        except dbus.DBusException:
            refused = False
        if refused:
            request = Request(bus, path)
            GLib.timeout_add(50, lambda: request.Response(dbus.UInt32(2), {}) and False)
        return dbus.ObjectPath(path)

bus.request_name("org.freedesktop.portal.Desktop")
portal = Portal(bus, "/org/freedesktop/portal/desktop")
print("ready", flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
GLib.MainLoop().run()
)";

// The desktop's stored answer about screenshots for programs outside a
// sandbox; an empty `answer` removes it.
bool storeAnswer(const QString &answer)
{
    QDBusInterface store("org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
                         "org.freedesktop.impl.portal.PermissionStore");
    const QDBusMessage reply = answer.isEmpty()
        ? store.call("DeletePermission", "screenshot", "screenshot", "")
        : store.call("SetPermission", "screenshot", true, "screenshot", "", QStringList{answer});
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() != "org.freedesktop.portal.Error.NotFound") {
        qWarning() << reply.errorName() << reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace

class tst_PortalPhotographer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void aPortalThatNeverAnswersEndsInFailure();
    void aSecondRequestWhileBusyIsRefused();
    void whileTheDesktopMayBeAskingTheCaptureWaits();
    void aKeptRefusalSaysHowToBeAskedAgain();

private:
    QProcess mutePortal;
};

void tst_PortalPhotographer::initTestCase()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QVERIFY(bus);
    QVERIFY2(!bus->isServiceRegistered("org.freedesktop.portal.Desktop"), "this desktop runs a portal already");
    mutePortal.start("/usr/bin/python3", {"-c", kMutePortal});
    QVERIFY(mutePortal.waitForReadyRead(10000));
    QCOMPARE(mutePortal.readLine().trimmed(), QByteArray("ready"));
    // Allowed before: the portal has no dialog to show, and answers at once or never.
    QVERIFY(storeAnswer("yes"));
}

void tst_PortalPhotographer::cleanupTestCase()
{
    mutePortal.terminate();
    mutePortal.waitForFinished(5000);
}

void tst_PortalPhotographer::aPortalThatNeverAnswersEndsInFailure()
{
    PortalPhotographer photographer(nullptr);
    QSignalSpy photographed(&photographer, &ScreenPhotographer::photographed);
    QSignalSpy failed(&photographer, &ScreenPhotographer::failed);
    for (int attempt = 0; attempt < 2; ++attempt) {
        photographer.photograph(QGuiApplication::primaryScreen());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), attempt + 1, 15000);
        QCOMPARE(failed.last().first().toString(), QString("The desktop's screenshot portal did not answer."));
    }
    // Exactly one answer each time, and never a photograph.
    QTest::qWait(200);
    QCOMPARE(failed.size(), 2);
    QCOMPARE(photographed.size(), 0);
}

void tst_PortalPhotographer::aSecondRequestWhileBusyIsRefused()
{
    PortalPhotographer photographer(nullptr);
    QSignalSpy failed(&photographer, &ScreenPhotographer::failed);
    photographer.photograph(QGuiApplication::primaryScreen());
    QCOMPARE(failed.size(), 0);
    photographer.photograph(QGuiApplication::primaryScreen());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.last().first().toString(), QString("A screenshot is already being taken."));
    // The first request still ends on its own.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 15000);
    QCOMPARE(failed.last().first().toString(), QString("The desktop's screenshot portal did not answer."));
}

void tst_PortalPhotographer::whileTheDesktopMayBeAskingTheCaptureWaits()
{
    // Nothing stored, on a desktop whose portal asks: it would show its dialog now.
    QVERIFY(storeAnswer(QString()));
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    const auto restore = qScopeGuard([desktop] { qputenv("XDG_CURRENT_DESKTOP", desktop); });
    PortalPhotographer photographer(nullptr);
    QSignalSpy photographed(&photographer, &ScreenPhotographer::photographed);
    QSignalSpy failed(&photographer, &ScreenPhotographer::failed);
    QSignalSpy waiting(&photographer, &ScreenPhotographer::waiting);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QElapsedTimer asked;
        asked.start();
        photographer.photograph(QGuiApplication::primaryScreen());
        QTRY_COMPARE_WITH_TIMEOUT(waiting.size(), attempt, 5000);
        QVERIFY(waiting.last().first().toString().contains("The desktop asks whether screenshots may be taken"));
        if (attempt == 1) {
            // Past the deadline of a desktop that does not ask, still waiting.
            QTest::qWait(qMax<qint64>(0, 6000 - asked.elapsed()));
            QCOMPARE(failed.size(), 0);
        }
        // Given up: no answer comes for it, and the next request is served.
        photographer.abandon();
    }
    QTest::qWait(200);
    QCOMPARE(waiting.size(), 2);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(photographed.size(), 0);
    QVERIFY(storeAnswer("yes"));
}

void tst_PortalPhotographer::aKeptRefusalSaysHowToBeAskedAgain()
{
    QVERIFY(storeAnswer("no"));
    PortalPhotographer photographer(nullptr);
    QSignalSpy failed(&photographer, &ScreenPhotographer::failed);
    QSignalSpy waiting(&photographer, &ScreenPhotographer::waiting);
    photographer.photograph(QGuiApplication::primaryScreen());
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
    const QString reason = failed.last().first().toString();
    QVERIFY2(reason.startsWith("The desktop refuses screenshots, as it was told when it asked."), qPrintable(reason));
    QVERIFY(reason.contains("PermissionStore.DeletePermission screenshot screenshot \"\""));
    QCOMPARE(waiting.size(), 0);
    QVERIFY(storeAnswer("yes"));
}

QTEST_MAIN(tst_PortalPhotographer)
#include "tst_portalphotographer.moc"
