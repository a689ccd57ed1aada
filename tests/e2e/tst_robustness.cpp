// The real program where things go wrong around it: a hostile site, a quit or
// a termination signal while an upload is on its way, and a long run of
// uploads with their balloons. Driven as a person drives it (xdotool, the tray
// protocol); outcomes read from the notification daemon, the disk and /proc.
#include "support/desktop.h"
#include "support/realprogram.h"
#include "support/screenpicture.h"
#include "support/standinsite.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

bool overlayShown(qint64 pid)
{
    return !Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).out.trimmed().isEmpty();
}

QStringList unsentFiles()
{
    const QDir folder(qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent");
    QStringList paths;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Time | QDir::Reversed))
        paths << folder.filePath(name);
    return paths;
}

int openFiles(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot).size();
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class tst_Robustness : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void gzipBombEndsAtOnceAsFarTooLong();
    void shotInFlightIsKeptAtTheEnd_data();
    void shotInFlightIsKeptAtTheEnd();
    void manyUploadsKeepFilesAndMemoryFlat();

private:
    void startProgram();
    void quitProgram();
    void capture(const QRect &area);

    StandInSite site;
    QImage pattern;
    std::unique_ptr<ScreenPicture::Window> picture;
    std::unique_ptr<Desktop::ScratchHome> home;
    std::unique_ptr<RealProgram> program;
    qint64 pid = 0;
};

void tst_Robustness::initTestCase()
{
    QVERIFY(site.start());
    pattern = ScreenPicture::pattern(QGuiApplication::primaryScreen()->size());
    picture.reset(new ScreenPicture::Window(pattern));
    QVERIFY(ScreenPicture::showAndWait(*picture, pattern));
}

void tst_Robustness::init()
{
    QVERIFY(site.configure({{"login", "ok"}, {"upload", "ok"}}));
    home.reset(new Desktop::ScratchHome);
    QSettings settings(home->configPath(), QSettings::IniFormat);
    settings.setValue("server", site.loginUrl());
    settings.setValue("login", "alice");
    settings.setValue("password", "secret");
}

void tst_Robustness::cleanup()
{
    if (program && program->isRunning())
        quitProgram();
    program.reset();
    home.reset();
}

void tst_Robustness::startProgram()
{
    program.reset(new RealProgram);
    QVERIFY(program->start(home->path() + "/kestrelpix.log"));
    pid = program->pid();
}

void tst_Robustness::quitProgram()
{
    QVERIFY(program->quit());
    QCOMPARE(program->qprocess().exitCode(), 0);
}

void tst_Robustness::capture(const QRect &area)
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

// The site sends a small gzip answer that unpacks to 256 MB, asked for or not.
// The program asks for no compression, so the bytes buffered are the bytes
// counted: the end comes at once, and memory stays where it was.
void tst_Robustness::gzipBombEndsAtOnceAsFarTooLong()
{
    QVERIFY(site.setLoginMode("gzip-bomb"));
    startProgram();
    const int balloons = Desktop::notifications().size();
    const int logins = site.received("login").size();
    QElapsedTimer took;
    took.start();
    capture({100, 100, 300, 300});
    const auto shown = Desktop::waitForNotifications(balloons, 30000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().body.section('\n', 0, 0), QString("The site's answer was far too long"));
    qInfo("the notice came after %lld ms", took.elapsed());
    QVERIFY2(took.elapsed() < 15000, "the answer was unpacked before it was measured");
    QVERIFY(site.waitForRequests("login", logins + 1));
    QCOMPARE(site.received("login").last().value("accept_encoding").toString(), QString("identity"));
    const qint64 peak = Desktop::peakResidentKiB(pid);
    qInfo("peak resident memory: %lld MiB", peak / 1024);
#if defined(__SANITIZE_ADDRESS__)
    const qint64 boundKiB = 1024 * 1024;
#else
    const qint64 boundKiB = 200 * 1024;
#endif
    QVERIFY2(peak > 0 && peak < boundKiB, qPrintable(QString::number(peak)));
}

void tst_Robustness::shotInFlightIsKeptAtTheEnd_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Quit from the menu") << "quit";
    QTest::newRow("SIGTERM, as at logout") << "SIGTERM";
    QTest::newRow("SIGHUP") << "SIGHUP";
    QTest::newRow("SIGINT") << "SIGINT";
}

// The login hangs, so the shot is still on its way when the program is told
// to end: it is kept as unsent before the end, within a few seconds, and the
// next start says so once.
void tst_Robustness::shotInFlightIsKeptAtTheEnd()
{
    QFETCH(QString, how);
    QVERIFY(site.setLoginMode("hang"));
    startProgram();
    const QStringList before = unsentFiles();
    const int logins = site.received("login").size();
    const QRect region(400, 300, 220, 160);
    capture(region);
    QVERIFY(site.waitForRequests("login", logins + 1));

    QElapsedTimer took;
    took.start();
    if (how == "quit")
        QVERIFY(RealProgram::trayClick(pid, "_Quit"));
    else
        QCOMPARE(::kill(pid_t(pid), how == "SIGTERM" ? SIGTERM : how == "SIGHUP" ? SIGHUP : SIGINT), 0);
    QVERIFY(RealProgram::waitForEnd(program->qprocess()));
    qInfo("ended %lld ms after it was told to", took.elapsed());
    QVERIFY(took.elapsed() < 10000);
    QCOMPARE(program->qprocess().exitStatus(), QProcess::NormalExit);

    const QStringList after = unsentFiles();
    QCOMPARE(after.size(), before.size() + 1);
    QCOMPARE(QImage(after.last()).convertToFormat(QImage::Format_RGB32), pattern.copy(region));

    // Told at the next start, once.
    QVERIFY(site.setLoginMode("ok"));
    int balloons = Desktop::notifications().size();
    startProgram();
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.last().summary, QString("Screenshots kept when kestrelpix quit"));
    QVERIFY2(shown.last().body.contains(QDir::toNativeSeparators(QFileInfo(after.last()).path())),
             qPrintable(shown.last().body));
    quitProgram();
    // From then on the start tells only that the shot still waits.
    balloons = Desktop::notifications().size();
    startProgram();
    const auto next = Desktop::waitForNotifications(balloons);
    QCOMPARE(next.size(), balloons + 1);
    QCOMPARE(next.last().summary, QString("Screenshots not sent yet"));
}

// Many uploads with a balloon each in one run: the program's open files and
// memory do not grow with them (each balloon once cost a bus connection).
void tst_Robustness::manyUploadsKeepFilesAndMemoryFlat()
{
    const int rounds = 200;
    startProgram();
    int balloons = Desktop::notifications().size();
    const auto round = [&] {
        const int uploads = site.received("upload").size();
        capture({600, 500, 40, 30});
        if (!site.waitForRequests("upload", uploads + 1, 15000))
            return false;
        const auto shown = Desktop::waitForNotifications(balloons, 15000);
        balloons = shown.size();
        return !shown.isEmpty() && shown.last().summary == QString("Screenshot uploaded");
    };
    // A few rounds first: the toolkit's caches fill on the first uploads.
    for (int i = 0; i < 5; ++i)
        QVERIFY(round());
    Desktop::dismissNotifications();
    const int filesAtStart = openFiles(pid);
    const qint64 memoryAtStart = residentKiB(pid);
    for (int i = 0; i < rounds; ++i) {
        QVERIFY2(round(), qPrintable(QString("round %1").arg(i)));
        if (i % 20 == 19) {
            Desktop::dismissNotifications();
            qInfo("after %d uploads: %d open files, %lld KiB resident", i + 1, openFiles(pid), residentKiB(pid));
        }
    }
    const int files = openFiles(pid);
    const qint64 memory = residentKiB(pid);
    qInfo("open files %d -> %d, resident memory %lld -> %lld KiB over %d uploads", filesAtStart, files, memoryAtStart,
          memory, rounds);
    // No growth per round beyond a small constant: a leak of one handle per
    // balloon would add as many handles as rounds.
    QVERIFY2(files - filesAtStart < 5, qPrintable(QString("%1 -> %2").arg(filesAtStart).arg(files)));
    QVERIFY2(memory - memoryAtStart < rounds * 64 + 16 * 1024,
             qPrintable(QString("%1 -> %2 KiB").arg(memoryAtStart).arg(memory)));
}

QTEST_MAIN(tst_Robustness)
#include "tst_robustness.moc"
