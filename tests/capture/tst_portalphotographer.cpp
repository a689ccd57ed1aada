// The portal photographer against a portal that takes the call and never
// answers, as one stuck behind an unseen dialog does: the capture must end in
// a failure with a reason, not wait for ever. (The portal that answers, and
// the desktop without one, are the Wayland end-to-end tests.)
#include "capture/screenphotographer_p.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

namespace {

const char kMutePortal[] = R"(
import signal, sys, dbus
dbus.SessionBus().request_name("org.freedesktop.portal.Desktop")
print("ready", flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    signal.pause()
)";

} // namespace

class tst_PortalPhotographer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void aPortalThatNeverAnswersEndsInFailure();
    void aSecondRequestWhileBusyIsRefused();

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

QTEST_MAIN(tst_PortalPhotographer)
#include "tst_portalphotographer.moc"
