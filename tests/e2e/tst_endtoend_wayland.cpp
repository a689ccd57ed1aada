// The real kestrelpix program on the Wayland test desktop, driven only as a
// person drives it there: Print typed on the keyboard runs the desktop's key
// binding (kestrelpix --capture), the region is dragged with a pointer
// device, Return and Escape are typed; the clipboard is read by wl-paste,
// balloons come from the notification daemon, reference pictures from grim.
#include "support/desktop.h"
#include "support/endtoend.h"
#include "support/markedcapture.h"
#include "support/waylanddesktop.h"

#include <QDir>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <memory>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isOverlayOf(qint64 pid, const WaylandDesktop::Window &window)
{
    return window.pid == pid && window.visible && window.fullscreen;
}

// The tests' own Screenshot portal (tests/support/fakeportal.py), on the bus
// under the real one's name for as long as the object lives.
class FakePortal
{
public:
    ~FakePortal()
    {
        process.terminate();
        process.waitForFinished(5000);
        // The next one can only take the name once the bus has let it go.
        if (!QTest::qWaitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(portalName); }, 5000))
            qWarning("the fake portal's name is still taken");
    }
    bool start(const QStringList &args)
    {
        process.start("/usr/bin/python3", QStringList{KESTRELPIX_SOURCE_DIR "/tests/support/fakeportal.py"} + args);
        return process.waitForStarted() && QTest::qWaitFor([this] {
            out += process.readAllStandardOutput();
            return out.contains("ready\n") || process.state() == QProcess::NotRunning;
        }, 10000) && out.contains("ready\n");
    }
    // The paths its answers named, once it has told of at least `count`
    // (or of all it sent within 10 s). It tells of an answer after sending
    // it, so the program may react before the line is here: only whole
    // lines it wrote are read.
    QStringList answered(int count)
    {
        QStringList paths;
        (void)QTest::qWaitFor([&] {
            out += process.readAllStandardOutput();
            paths.clear();
            for (const QByteArray &line : out.split('\n').mid(0, out.count('\n')))
                if (line.startsWith("answered "))
                    paths << QFile::decodeName(line.mid(9));
            return paths.size() >= count || process.state() == QProcess::NotRunning;
        }, 10000);
        return paths;
    }

    static constexpr char portalName[] = "org.freedesktop.portal.Desktop";

private:
    QProcess process;
    QByteArray out;
};

// What a folder holds, entry by entry: a link's target, or a file's bytes.
QMap<QString, QByteArray> contentsOf(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator entries(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo info(path);
        QFile file(path);
        if (info.isSymLink())
            contents.insert(path, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isFile() && file.open(QIODevice::ReadOnly))
            contents.insert(path, file.readAll());
        else
            contents.insert(path, QByteArray());
    }
    return contents;
}

} // namespace

class tst_EndToEndWayland : public EndToEndTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void printGivesALinkEverywhere();
    void escapeSendsNothing();
    void withoutTheScreenshotPortalABalloonSaysSo();
    void theUsersPlatformChoiceWins();
    void keysMoveTheRegionAndTheKeypadEnterDelivers();
    void marksGoWhereTheKeySendsThem_data();
    void marksGoWhereTheKeySendsThem();
    void aPortalsAnswerRemovesOnlyItsOwnPicture_data();
    void aPortalsAnswerRemovesOnlyItsOwnPicture();

private:
    // With the pictures folder in the scratch home when `picturesFolder` is
    // named, by the user-dirs file as xdg-user-dirs writes it.
    void startProgram(const QString &picturesFolder = QString());
    WaylandDesktop::Window openOverlay();
    QString clipboardText() const override { return WaylandDesktop::clipboardText(); }
};

void tst_EndToEndWayland::initTestCase()
{
    QVERIFY2(WaylandDesktop::isWayland(), "runs in scripts/desktop-session --wayland");
    setUpSite();
    QVERIFY(WaylandDesktop::bindCaptureTo(KESTRELPIX_PROGRAM));
    QVERIFY(WaylandDesktop::pointer().isReady());
    showPattern(QSize(1920, 1080), [](ScreenPicture::Window &window, const QImage &image) {
        return WaylandDesktop::showFullScreenAndWait(window, image);
    });
}

void tst_EndToEndWayland::init()
{
    setUpHome("secret");
}

void tst_EndToEndWayland::cleanup()
{
    tearDownProgram();
}

void tst_EndToEndWayland::startProgram(const QString &picturesFolder)
{
    QProcessEnvironment environment = RealProgram::sessionEnvironment();
    if (!picturesFolder.isEmpty()) {
        QVERIFY(QDir().mkpath(home->path() + "/.config"));
        QFile dirs(home->path() + "/.config/user-dirs.dirs");
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_PICTURES_DIR=\"$HOME/" + picturesFolder.toUtf8() + "\"\n");
        dirs.close();
        environment.insert("XDG_CONFIG_HOME", home->path() + "/.config");
    }
    EndToEndTest::startProgram(environment);
}

// Print Screen, as the desktop's binding hands it to the program.
WaylandDesktop::Window tst_EndToEndWayland::openOverlay()
{
    const qint64 owner = pid;
    if (!WaylandDesktop::typeKey("Print"))
        return {};
    return WaylandDesktop::waitForWindow([owner](const WaylandDesktop::Window &w) { return isOverlayOf(owner, w); }, 10000);
}

void tst_EndToEndWayland::printGivesALinkEverywhere()
{
    if (!WaylandDesktop::hasScreenshotPortal())
        QSKIP("this desktop has no Screenshot portal");
    startProgram();
    const QRect region(QPoint(300, 400), QPoint(700, 650));
    const QImage expected = WaylandDesktop::picture(region).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(expected.size(), region.size());
    const int balloons = Desktop::notifications().size();
    const QString before = WaylandDesktop::clipboardText();

    const WaylandDesktop::Window overlay = openOverlay();
    QVERIFY2(overlay.pid == pid, "no full-screen overlay came up");
    QCOMPARE(overlay.rect, QRect(0, 0, 1920, 1080));
    QCOMPARE(overlay.output, QString(WaylandDesktop::primaryOutput));
    QVERIFY(overlay.focused);
    QVERIFY(WaylandDesktop::pointer().drag(region.topLeft(), region.bottomRight()));
    QVERIFY(WaylandDesktop::typeKey("Return"));

    const QString link = waitForLinkOnClipboard(before);
    QVERIFY2(link.startsWith(site.url()), qPrintable(link));
    // The overlay has gone, and nothing of the program stays on the screen.
    QVERIFY(WaylandDesktop::waitForNoWindow([this](const WaylandDesktop::Window &w) { return w.pid == pid && w.visible; }));
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
    QCOMPARE(shown.last().body, link);
    QTRY_COMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("history").toStringList(), QStringList{link});
    QCOMPARE(site.received("upload").last().value("problems").toArray(), QJsonArray());
    QCOMPARE(site.storedImage(link), expected);
}

void tst_EndToEndWayland::escapeSendsNothing()
{
    if (!WaylandDesktop::hasScreenshotPortal())
        QSKIP("this desktop has no Screenshot portal");
    startProgram();
    const int requests = site.received().size();
    const QString before = WaylandDesktop::clipboardText();
    QVERIFY(openOverlay().pid == pid);
    QVERIFY(WaylandDesktop::pointer().drag({1000, 200}, {1300, 420}));
    // Return with a modifier is not Return: the capture stays open.
    QVERIFY(WaylandDesktop::typeKey("Return", {"shift"}));
    QVERIFY(WaylandDesktop::typeKey("Escape"));
    QVERIFY(WaylandDesktop::waitForNoWindow([this](const WaylandDesktop::Window &w) { return w.pid == pid; }));
    QTest::qWait(500);
    QCOMPARE(site.received().size(), requests);
    QCOMPARE(WaylandDesktop::clipboardText(), before);

    // The tool runs on: the next Print opens the next capture, which Escape ends too.
    QVERIFY(openOverlay().pid == pid);
    QVERIFY(WaylandDesktop::typeKey("Escape"));
    QVERIFY(WaylandDesktop::waitForNoWindow([this](const WaylandDesktop::Window &w) { return w.pid == pid; }));
    QCOMPARE(site.received().size(), requests);
}

void tst_EndToEndWayland::withoutTheScreenshotPortalABalloonSaysSo()
{
    if (WaylandDesktop::hasScreenshotPortal())
        QSKIP("runs on a desktop without the Screenshot portal (scripts/desktop-session --no-screenshot-portal)");
    startProgram();
    const int balloons = Desktop::notifications().size();
    QVERIFY(WaylandDesktop::typeKey("Print"));
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screen capture is not available"));
    QCOMPARE(shown.last().body, QString("The desktop's portal offers no screenshots."));
    // Never a black overlay: no window of the program came up at all.
    for (const WaylandDesktop::Window &w : WaylandDesktop::windows())
        QVERIFY(w.pid != pid);
    // The tool runs on and answers the next request the same way.
    QVERIFY(program->isRunning());
    QVERIFY(WaylandDesktop::typeKey("Print"));
    QCOMPARE(Desktop::waitForNotifications(balloons + 1).size(), balloons + 2);
    QCOMPARE(site.received().size(), 0);
}

void tst_EndToEndWayland::theUsersPlatformChoiceWins()
{
    // This desktop has no X server: a user who asks for X11 gets X11, and so
    // the toolkit's own complaint that there is none, not a quiet Wayland start.
    QProcess chosen;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    chosen.setProcessEnvironment(environment);
    chosen.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(chosen.waitForFinished(15000));
    QVERIFY(chosen.exitStatus() != QProcess::NormalExit || chosen.exitCode() != 0);
    QVERIFY2(chosen.readAllStandardError().contains("xcb"), "not the X11 platform's failure");
}

// The overlay's own keys on Wayland, where nothing is grabbed system-wide:
// arrows move the region by one pixel (ten with Shift), the keypad's Enter
// delivers as Return does.
void tst_EndToEndWayland::keysMoveTheRegionAndTheKeypadEnterDelivers()
{
    if (!WaylandDesktop::hasScreenshotPortal())
        QSKIP("this desktop has no Screenshot portal");
    startProgram();
    const QRect dragged(QPoint(300, 400), QPoint(500, 520));
    const QRect moved = dragged.translated(-9, 1);
    const QImage expected = WaylandDesktop::picture(moved).convertToFormat(QImage::Format_RGB32);
    const QString before = WaylandDesktop::clipboardText();

    QVERIFY(openOverlay().pid == pid);
    QVERIFY(WaylandDesktop::pointer().drag(dragged.topLeft(), dragged.bottomRight()));
    QVERIFY(WaylandDesktop::typeKey("Right"));
    QVERIFY(WaylandDesktop::typeKey("Down"));
    QVERIFY(WaylandDesktop::typeKey("Left", {"shift"}));
    QVERIFY(WaylandDesktop::typeKey("KP_Enter"));

    const QString link = waitForLinkOnClipboard(before);
    QVERIFY2(link.startsWith(site.url()), qPrintable(link));
    QCOMPARE(site.storedImage(link), expected);
}

void tst_EndToEndWayland::marksGoWhereTheKeySendsThem_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("modifiers");
    QTest::newRow("Return uploads") << "Return" << QStringList();
    QTest::newRow("Ctrl+C copies") << "c" << QStringList{"ctrl"};
    QTest::newRow("Ctrl+S saves") << "s" << QStringList{"ctrl"};
}

// The picture with its marks burnt in, exactly, wherever it goes; copied or
// saved, nothing reaches the site, not even a login.
void tst_EndToEndWayland::marksGoWhereTheKeySendsThem()
{
    QFETCH(QString, key);
    QFETCH(QStringList, modifiers);
    if (!WaylandDesktop::hasScreenshotPortal())
        QSKIP("this desktop has no Screenshot portal");
    startProgram("Shots");
    const QImage screen = WaylandDesktop::outputPicture(WaylandDesktop::primaryOutput);
    const int requests = site.received().size();
    const int balloons = Desktop::notifications().size();
    const QString before = WaylandDesktop::clipboardText();

    QVERIFY(openOverlay().pid == pid);
    QVERIFY(WaylandDesktop::pointer().drag(MarkedCapture::region().topLeft(), MarkedCapture::region().bottomRight()));
    for (const MarkedCapture::Step &step : MarkedCapture::steps()) {
        QVERIFY(WaylandDesktop::typeKey(step.key));
        QVERIFY(WaylandDesktop::pointer().drag(step.from, step.to));
        QVERIFY(WaylandDesktop::typeKey(step.key));
    }
    QVERIFY(WaylandDesktop::typeKey(key, modifiers));
    QVERIFY(WaylandDesktop::waitForNoWindow([this](const WaylandDesktop::Window &w) { return isOverlayOf(pid, w); }));
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);

    if (key == "Return") {
        const QString link = waitForLinkOnClipboard(before);
        QVERIFY2(link.startsWith(site.url()), qPrintable(link));
        QCOMPARE(MarkedCapture::faultIn(site.storedImage(link), screen), QString());
        return;
    }
    if (key == "c") {
        QCOMPARE(shown.last().summary, QString("Screenshot copied"));
        QTRY_COMPARE(MarkedCapture::faultIn(MarkedCapture::fromPng(WaylandDesktop::clipboardData("image/png")), screen), QString());
    } else {
        QCOMPARE(shown.last().summary, QString("Screenshot saved"));
        QCOMPARE(MarkedCapture::faultIn(MarkedCapture::savedPicture(shown.last().body, home->path() + "/Shots/kestrelpix"), screen),
                 QString());
        QCOMPARE(WaylandDesktop::clipboardText(), before);
    }
    QCOMPARE(site.received().size(), requests);
}

void tst_EndToEndWayland::aPortalsAnswerRemovesOnlyItsOwnPicture_data()
{
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("isPicture");
    QTest::newRow("the picture the portal wrote for the request") << "by-product" << true;
    QTest::newRow("a file of the user's that is no picture") << "text" << false;
    QTest::newRow("a picture written before the request") << "older" << true;
    QTest::newRow("another user's picture") << "foreign" << true;
    QTest::newRow("a link to a picture of the user's") << "link" << true;
}

// The portal's answer names a file, which the program removes once read when
// it is the by-product of its own request. A portal that cannot be trusted
// may name any file at all: everything else stays where it is, as it was.
void tst_EndToEndWayland::aPortalsAnswerRemovesOnlyItsOwnPicture()
{
    if (!WaylandDesktop::hasNoPortal())
        QSKIP("runs on a desktop whose portal the test brings (scripts/desktop-session --wayland --no-portal)");
    QFETCH(QString, named);
    QFETCH(bool, isPicture);
    // Outside any folder a portal writes to.
    QTemporaryDir files;
    const QString picture = files.path() + "/picture.png";
    QVERIFY(pattern.save(picture, "PNG"));
    QStringList portalArgs;
    QString answer;
    if (named == "by-product") {
        QVERIFY(QDir().mkpath(files.path() + "/Pictures"));
        portalArgs = QStringList{"--copy", picture, "--into", files.path() + "/Pictures"};
    } else {
        if (named == "text") {
            answer = files.path() + "/notes.txt";
            QFile notes(answer);
            QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("mine, written just now") > 0);
        } else if (named == "older") {
            answer = picture;
            const struct timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(answer).constData(), anHourAgo, 0), 0);
        } else if (named == "foreign") {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            answer = picture;
            QCOMPARE(::chown(QFile::encodeName(answer).constData(), 65534, 65534), 0);
        } else if (named == "link") {
            answer = files.path() + "/link.png";
            QVERIFY(QFile::link(picture, answer));
        }
        portalArgs = QStringList{"--answer", answer};
    }
    const QMap<QString, QByteArray> before = contentsOf(files.path());
    FakePortal portal;
    QVERIFY(portal.start(portalArgs));
    startProgram();

    const int balloons = Desktop::notifications().size();
    if (isPicture) {
        // Read, and so shown: the answer is taken for the photograph.
        QVERIFY2(openOverlay().pid == pid, "no full-screen overlay came up");
        QVERIFY(WaylandDesktop::typeKey("Escape"));
        QVERIFY(WaylandDesktop::waitForNoWindow([this](const WaylandDesktop::Window &w) { return w.pid == pid; }));
    } else {
        QVERIFY(WaylandDesktop::typeKey("Print"));
        const auto shown = Desktop::waitForNotifications(balloons);
        QCOMPARE(shown.size(), balloons + 1);
        QCOMPARE(shown.last().summary, QString("Screen capture is not available"));
        QCOMPARE(shown.last().body, QString("The desktop's screenshot could not be read."));
    }
    const QStringList answered = portal.answered(1);
    QCOMPARE(answered.size(), 1);

    if (named == "by-product") {
        // Written after the snapshot above, and gone again once read.
        QVERIFY(answered.first().startsWith(files.path() + "/Pictures/"));
        QVERIFY(!QFileInfo::exists(answered.first()));
    } else {
        QCOMPARE(answered.first(), answer);
    }
    QCOMPARE(contentsOf(files.path()), before);
    if (named == "foreign")
        QCOMPARE(QFileInfo(picture).ownerId(), uint(65534));
}

QTEST_MAIN(tst_EndToEndWayland)
#include "tst_endtoend_wayland.moc"
