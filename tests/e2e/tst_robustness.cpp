// The real program where things go wrong around it: a hostile site, a quit or
// a termination signal while an upload is on its way, a full disk, links
// planted where failed uploads are kept, and a long run of uploads with their
// balloons. Driven as a person drives it (xdotool, the tray
// protocol); outcomes read from the notification daemon, the disk and /proc.
#include "support/desktop.h"
#include "support/endtoend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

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

int threadCount(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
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

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permission bits of a path, not following a link.
mode_t modeOf(const QString &path)
{
    struct stat file;
    return ::lstat(QFile::encodeName(path).constData(), &file) == 0 ? file.st_mode & 07777 : mode_t(-1);
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class tst_Robustness : public EndToEndTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void gzipBombEndsAtOnceAsFarTooLong();
    void shotInFlightIsKeptAtTheEnd_data();
    void shotInFlightIsKeptAtTheEnd();
    void aFullDiskRemovesNoKeptShot();
    void plantedLinksAreNeverFollowed_data();
    void plantedLinksAreNeverFollowed();
    void manyUploadsKeepFilesAndMemoryFlat();

private:
    void capture(const QRect &area);
};

void tst_Robustness::initTestCase()
{
    setUpSite();
    showPattern(QGuiApplication::primaryScreen()->size(), [](ScreenPicture::Window &window, const QImage &image) {
        return ScreenPicture::showAndWait(window, image);
    });
}

void tst_Robustness::init()
{
    setUpHome("secret");
}

void tst_Robustness::cleanup()
{
    tearDownProgram();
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

// The data folder is a small disk with no room left, and the folder of unsent
// shots is at its cap: the failed upload's shot cannot be kept, the notice
// says so and why, and not one shot kept before was removed to make room.
void tst_Robustness::aFullDiskRemovesNoKeptShot()
{
    // The small disk is mounted in a mount namespace of the program's own, so
    // nothing of it outlives the program or shows on the machine. A user
    // namespace of its own lets an ordinary user mount it too; the program
    // keeps its user id there (the session bus and the X server know it by
    // that), with the namespace's capabilities kept for the mount.
    const QStringList ownNamespace{"unshare", "--user", "--map-current-user", "--keep-caps", "--mount"};
    QTemporaryDir data;
    const Desktop::ProcessResult probe = Desktop::run(
        ownNamespace.first(), ownNamespace.mid(1) + QStringList{"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", data.path()});
    if (probe.exitCode != 0)
        QSKIP(qPrintable("a small disk of the program's own cannot be mounted here (no user namespace can be had): "
                         + QString::fromLocal8Bit(probe.err).trimmed()));
    QVERIFY(site.setLoginMode("refuse"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.path());
    startProgram(environment, ownNamespace + QStringList{"sh", "-c",
                               R"(mount -t tmpfs -o size=512k,mode=0700 tmpfs "$1" && exec "$2")", "sh", data.path()});
    QVERIFY(program->isRunning());

    // The program's view of its data folder, from outside its namespace.
    const QString disk = QStringLiteral("/proc/%1/root%2").arg(pid).arg(data.path());
    const QString unsent = disk + "/kestrelpix/unsent";
    QVERIFY(QDir().mkpath(unsent));
    QMap<QString, QByteArray> kept;
    const QDateTime longAgo(QDate(2024, 5, 6), QTime(7, 8, 9));
    for (int i = 0; i < 50; ++i) {
        const QString name = longAgo.addSecs(i).toString("yyyy-MM-dd_hh-mm-ss") + ".png";
        kept.insert(name, "kept shot " + QByteArray::number(i));
        QVERIFY(writeFile(unsent + '/' + name, kept.value(name)));
    }
    // The rest of the disk taken by something else of the user's. Bounded, in
    // case the disk were not the small one after all.
    QFile filler(disk + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    qint64 filled = 0;
    while (filled < 4 * 1024 * 1024 && filler.write(block) == block.size())
        filled += block.size();
    filler.close();
    QVERIFY2(filled < 4 * 1024 * 1024, "the data folder is not the small disk");
    QVERIFY(QDir(data.path()).isEmpty());

    const int balloons = Desktop::notifications().size();
    capture({400, 300, 220, 160});
    const auto shown = Desktop::waitForNotifications(balloons, 30000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().body.section('\n', 1),
             QString("The screenshot could not be kept: %1").arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));

    // Every shot kept before is there as it was, and no part of the new one.
    QStringList names = kept.keys();
    QCOMPARE(entriesOf(unsent), names);
    for (const QString &name : names)
        QCOMPARE(readFile(unsent + '/' + name), kept.value(name));
    QCOMPARE(entriesOf(disk), QStringList({"filler", "kestrelpix"}));
    quitProgram();
}

void tst_Robustness::plantedLinksAreNeverFollowed_data()
{
    QTest::addColumn<bool>("folderIsALink");
    QTest::newRow("an open folder with links under the names of shots") << false;
    QTest::newRow("the folder itself a link to another") << true;
}

// Links planted where the program keeps failed uploads: it neither writes
// through them nor changes what they lead to, and its notice names a file of
// its own, or says why there is none.
void tst_Robustness::plantedLinksAreNeverFollowed()
{
    QFETCH(bool, folderIsALink);
    QTemporaryDir data;
    QTemporaryDir elsewhere;
    const QString unsent = data.path() + "/kestrelpix/unsent";
    const QString victim = elsewhere.path() + "/victim.png";
    QVERIFY(writeFile(victim, "precious"));
    QCOMPARE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0777), 0);
    if (folderIsALink) {
        QVERIFY(QDir().mkpath(data.path() + "/kestrelpix"));
        QVERIFY(QFile::link(elsewhere.path(), unsent));
    } else {
        // Made earlier, open to everyone. Dangling links carry every name the
        // shot could get in the next minutes; links to a file of the user's
        // carry names of shots kept long ago, which a trim would pick first.
        QVERIFY(QDir().mkpath(unsent));
        QCOMPARE(::chmod(QFile::encodeName(unsent).constData(), 0777), 0);
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = -10; second < 300; ++second) {
            const QString name = now.addSecs(second).toString("yyyy-MM-dd_hh-mm-ss");
            for (const QString extension : {".png", ".jpg"})
                QVERIFY(QFile::link(elsewhere.path() + "/stolen-" + name + extension, unsent + '/' + name + extension));
        }
        const QDateTime longAgo(QDate(2001, 1, 1), QTime(0, 0));
        for (int i = 0; i < 50; ++i)
            QVERIFY(QFile::link(victim, unsent + '/' + longAgo.addSecs(i).toString("yyyy-MM-dd_hh-mm-ss") + ".png"));
    }
    QMap<QString, QString> planted;
    for (const QString &name : entriesOf(unsent))
        planted.insert(name, QFileInfo(unsent + '/' + name).symLinkTarget());

    QVERIFY(site.setLoginMode("refuse"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.path());
    startProgram(environment);
    const int balloons = Desktop::notifications().size();
    const QRect region(400, 300, 220, 160);
    capture(region);
    const auto shown = Desktop::waitForNotifications(balloons, 30000);
    QCOMPARE(shown.size(), balloons + 1);
    const QString where = shown.last().body.section('\n', 1);

    if (folderIsALink) {
        QCOMPARE(where, QString("The screenshot could not be kept: %1 is not a real folder").arg(unsent));
    } else {
        const QString prefix = "The screenshot was kept as ";
        QVERIFY2(where.startsWith(prefix), qPrintable(where));
        const QString keptAs = where.mid(prefix.size());
        QCOMPARE(QFileInfo(keptAs).path(), unsent);
        QVERIFY2(!planted.contains(QFileInfo(keptAs).fileName()), qPrintable(keptAs));
        struct stat file;
        QCOMPARE(::lstat(QFile::encodeName(keptAs).constData(), &file), 0);
        QVERIFY(S_ISREG(file.st_mode));
        QCOMPARE(modeOf(keptAs), mode_t(0600));
        QCOMPARE(file.st_uid, ::geteuid());
        QCOMPARE(QImage(keptAs).convertToFormat(QImage::Format_RGB32), pattern.copy(region));
        // The planted entries stay as they were, foreign; the folder is the user's alone now.
        for (auto link = planted.cbegin(); link != planted.cend(); ++link)
            QCOMPARE(QFileInfo(unsent + '/' + link.key()).symLinkTarget(), link.value());
        QCOMPARE(entriesOf(unsent).size(), planted.size() + 1);
        QCOMPARE(modeOf(unsent), mode_t(0700));
    }
    // Nothing was written where the links lead, and that folder keeps its mode.
    QCOMPARE(entriesOf(elsewhere.path()), QStringList{"victim.png"});
    QCOMPARE(readFile(victim), QByteArray("precious"));
    QCOMPARE(modeOf(elsewhere.path()), mode_t(0777));
    quitProgram();
}

// Many captures and uploads with a balloon each in one run, as weeks in the
// tray add up: the program's open files, threads and resident memory stay
// where they were after the first few (each balloon once cost a bus
// connection; the heap once kept the freed pictures of every capture).
// Each round is measured once the program has returned what the round freed.
void tst_Robustness::manyUploadsKeepFilesAndMemoryFlat()
{
    const int rounds = 300;
    const QString returned = QStringLiteral("freed memory returned to the system");
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer holds freed memory back (up to 256 MB) to catch late uses
    // of it, so resident memory would grow by design; without that quarantine
    // it is as flat as the program's own allocations.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asanOptions = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", (asanOptions.isEmpty() ? QString() : asanOptions + ':')
                                           + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    startProgram(environment);
#else
    startProgram();
#endif
    int balloons = Desktop::notifications().size();
    int count = 0;
    const auto round = [&] {
        const int uploads = site.received("upload").size();
        const int releases = programLog().count(returned);
        // Regions of many sizes, as a user's are: a heap that keeps freed
        // blocks for reuse is then asked for sizes it does not hold yet.
        ++count;
        capture({300, 200, 40 + (count * 97) % 900, 30 + (count * 61) % 600});
        if (!site.waitForRequests("upload", uploads + 1, 15000))
            return false;
        const auto shown = Desktop::waitForNotifications(balloons, 15000);
        balloons = shown.size();
        return !shown.isEmpty() && shown.last().summary == QString("Screenshot uploaded")
            && QTest::qWaitFor([&] { return programLog().count(returned) > releases; }, 15000);
    };
    // A few rounds first: the toolkit's caches fill on the first uploads.
    for (int i = 0; i < 10; ++i)
        QVERIFY2(round(), qPrintable(QString("warm-up round %1").arg(i)));
    Desktop::dismissNotifications();
    const int filesAtStart = openFiles(pid);
    const int threadsAtStart = threadCount(pid);
    const qint64 memoryAtStart = residentKiB(pid);
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < rounds; ++i) {
        QVERIFY2(round(), qPrintable(QString("round %1").arg(i)));
        if (i % 20 == 19) {
            Desktop::dismissNotifications();
            qInfo("after %d uploads: %d open files, %d threads, %lld KiB resident", i + 1, openFiles(pid),
                  threadCount(pid), residentKiB(pid));
        }
    }
    const int files = openFiles(pid);
    const int threads = threadCount(pid);
    const qint64 memory = residentKiB(pid);
    qInfo("open files %d -> %d, threads %d -> %d, resident memory %lld -> %lld KiB over %d uploads in %lld s",
          filesAtStart, files, threadsAtStart, threads, memoryAtStart, memory, rounds, took.elapsed() / 1000);
    // Within a tenth of where they were: a leak of one handle or thread per
    // round would add as many as there were rounds. A thread of the pool that
    // encodes and sends may have come or gone between the two looks.
    QVERIFY2(files <= filesAtStart + filesAtStart / 10, qPrintable(QString("%1 -> %2").arg(filesAtStart).arg(files)));
    QVERIFY2(threads <= threadsAtStart + qMax(1, threadsAtStart / 10),
             qPrintable(QString("%1 -> %2").arg(threadsAtStart).arg(threads)));
    QVERIFY2(memory <= memoryAtStart + memoryAtStart / 10,
             qPrintable(QString("%1 -> %2 KiB").arg(memoryAtStart).arg(memory)));
}

QTEST_MAIN(tst_Robustness)
#include "tst_robustness.moc"
