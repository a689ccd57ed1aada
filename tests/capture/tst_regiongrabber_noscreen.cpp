// A grabber in a process whose display has no screen at all (a framebuffer
// platform without a framebuffer): it must end the capture as a cancel.
#include "grabberprobe.h"

#include <QtTest>

class tst_RegionGrabberNoScreen : public QObject
{
    Q_OBJECT
private slots:
    void endsAsACancelWithoutTouchingAScreen();
};

void tst_RegionGrabberNoScreen::endsAsACancelWithoutTouchingAScreen()
{
    QVERIFY2(!QGuiApplication::primaryScreen(), "this test needs a platform without screens");
    const QRect start(10, 20, 30, 40);
    RegionGrabber grabber(start);
    Recorder recorder(&grabber);
    QTRY_COMPARE(recorder.log, QStringList({"updated", "grabbed"}));
    QCOMPARE(recorder.regions.first(), start);
    QVERIFY(recorder.pixmaps.first().isNull());
    QVERIFY(GrabberProbe::photograph(grabber).isNull());
    QVERIFY(!grabber.isVisible());
    QVERIFY(!GrabberProbe::delivered(grabber));
}

QTEST_MAIN(tst_RegionGrabberNoScreen)
#include "tst_regiongrabber_noscreen.moc"
