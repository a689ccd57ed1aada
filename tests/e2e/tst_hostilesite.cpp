// The real program against a site whose answers never end their framing: a
// header line without end, one-byte chunks without end, at the login and at
// the upload. Each ends promptly as "far too long", the program reads no
// more of the flood than its bound, its memory stays where it was, and the
// tray answers all the while. Driven as a person drives it (xdotool, the
// tray protocol); outcomes read from the notification daemon, the site and /proc.
#include "support/desktop.h"
#include "support/realprogram.h"
#include "support/screenpicture.h"
#include "support/standinsite.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

bool overlayShown(qint64 pid)
{
    return !Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).out.trimmed().isEmpty();
}

} // namespace

class tst_HostileSite : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void anAnswerWithoutEndIsCutShort_data();
    void anAnswerWithoutEndIsCutShort();

private:
    void capture(const QRect &area);
    QList<qint64> flooded() const;

    StandInSite site;
    QImage pattern;
    std::unique_ptr<ScreenPicture::Window> picture;
    std::unique_ptr<Desktop::ScratchHome> home;
    std::unique_ptr<RealProgram> program;
    qint64 pid = 0;
};

void tst_HostileSite::initTestCase()
{
    QVERIFY(site.start());
    pattern = ScreenPicture::pattern(QGuiApplication::primaryScreen()->size());
    picture.reset(new ScreenPicture::Window(pattern));
    QVERIFY(ScreenPicture::showAndWait(*picture, pattern));
}

void tst_HostileSite::init()
{
    QVERIFY(site.configure({{"login", "ok"}, {"upload", "ok"}}));
    home.reset(new Desktop::ScratchHome);
    QSettings settings(home->configPath(), QSettings::IniFormat);
    settings.setValue("server", site.loginUrl());
    settings.setValue("login", "alice");
    settings.setValue("password", "secret");
}

void tst_HostileSite::cleanup()
{
    if (program && program->isRunning())
        QVERIFY(program->quit());
    program.reset();
    home.reset();
}

void tst_HostileSite::capture(const QRect &area)
{
    QVERIFY(Desktop::xdotool({"mousemove", "1500", "1000"}));
    QVERIFY(Desktop::xdotool({"key", "Print"}));
    QTRY_VERIFY_WITH_TIMEOUT(overlayShown(pid), 5000);
    Desktop::xdotool({"mousemove", QString::number(area.left()), QString::number(area.top())});
    Desktop::xdotool({"mousedown", "1"});
    Desktop::xdotool({"mousemove", QString::number(area.center().x()), QString::number(area.center().y())});
    Desktop::xdotool({"mousemove", QString::number(area.right()), QString::number(area.bottom())});
    Desktop::xdotool({"mouseup", "1"});
    // A hand takes longer than this from the button to Return.
    QTest::qWait(150);
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_VERIFY_WITH_TIMEOUT(!overlayShown(pid), 5000);
}

// What each flood had sent when the client hung up.
QList<qint64> tst_HostileSite::flooded() const
{
    QList<qint64> sent;
    for (const QJsonValue &each : QJsonDocument::fromJson(site.get("/_admin/flooded").second).array())
        sent << qint64(each.toDouble());
    return sent;
}

void tst_HostileSite::anAnswerWithoutEndIsCutShort_data()
{
    QTest::addColumn<QString>("exchange"); // "login" or "upload"
    QTest::addColumn<QString>("mode");
    QTest::newRow("login: a header line without end") << "login" << "endless-header-line";
    QTest::newRow("login: one-byte chunks without end") << "login" << "endless-chunks";
    QTest::newRow("upload: a header line without end") << "upload" << "endless-header-line";
    QTest::newRow("upload: one-byte chunks without end") << "upload" << "endless-chunks";
}

void tst_HostileSite::anAnswerWithoutEndIsCutShort()
{
    QFETCH(QString, exchange);
    QFETCH(QString, mode);
    program.reset(new RealProgram);
    QVERIFY(program->start(home->path() + "/kestrelpix.log"));
    pid = program->pid();

    // Ordinary captures first: whatever a capture and an upload take, the
    // program has taken it before the flood.
    int balloons = 0;
    QList<Desktop::Notification> shown;
    for (int i = 0; i < 2; ++i) {
        balloons = Desktop::notifications().size();
        capture({100, 100, 300, 300});
        shown = Desktop::waitForNotifications(balloons, 20000);
        QCOMPARE(shown.size(), balloons + 1);
        QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
    }
    const qint64 peakBefore = Desktop::peakResidentKiB(pid);

    QVERIFY(site.configure({{exchange, mode}}));
    const int floods = flooded().size();
    balloons = Desktop::notifications().size();
    QElapsedTimer took;
    took.start();
    capture({100, 100, 300, 300});
    shown = Desktop::waitForNotifications(balloons, 30000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot not uploaded"));
    QCOMPARE(shown.last().body.section('\n', 0, 0), QString("The site's answer was far too long"));
    qInfo("the notice came after %lld ms", took.elapsed());
    // The deadline of either exchange is far longer: this is the bound at work.
    QVERIFY2(took.elapsed() < 15000, "the end came by the deadline, not by the bound");

    // The client hung up after its bound; the system's buffers on both
    // sides hold a few MiB at most.
    QTRY_VERIFY_WITH_TIMEOUT(flooded().size() > floods, 10000);
    const qint64 sent = flooded().last();
    qInfo("the site had sent %lld KiB of its flood", sent / 1024);
    QVERIFY2(sent < 16 * 1024 * 1024, qPrintable(QString::number(sent)));

    const qint64 peakAfter = Desktop::peakResidentKiB(pid);
    qInfo("peak resident memory: %lld KiB before the flood, %lld KiB after", peakBefore, peakAfter);
#if defined(__SANITIZE_ADDRESS__)
    const qint64 boundKiB = 64 * 1024;
#else
    const qint64 boundKiB = 4 * 1024;
#endif
    QVERIFY2(peakBefore > 0 && peakAfter - peakBefore < boundKiB, qPrintable(QString::number(peakAfter - peakBefore)));

    // The tray still answers, and the next capture goes through.
    QCOMPARE(RealProgram::trayMenu(pid).value(0), QString("Take screenshot"));
    QVERIFY(site.configure({{exchange, "ok"}}));
    balloons = Desktop::notifications().size();
    capture({120, 120, 320, 320});
    shown = Desktop::waitForNotifications(balloons, 20000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
}

QTEST_MAIN(tst_HostileSite)
#include "tst_hostilesite.moc"
