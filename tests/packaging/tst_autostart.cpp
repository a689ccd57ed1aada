// Start at login: the entry's folder, its Exec line as real launchers read it,
// and writing and removing it in a scratch configuration folder.
#include "app/autostart.h"
#include "app/autostartentry.h"
#include "support/desktop.h"

#include "support/smalldisk.h"
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The desktop file kept under packaging in the source tree; the tests hand its text to
// autostartEntry(), which puts a program path into it.
QByteArray installedEntry()
{
    QFile file(QStringLiteral(KESTRELPIX_SOURCE_DIR "/packaging/kestrelpix.desktop"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv
{
public:
    // The members are initialised before the body runs, so the earlier value is captured before
    // qputenv() overwrites it.
    ScopedEnv(const char *name, const QByteArray &value)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // Unset and empty are different states, and qgetenv() returns an empty array for both.
        // Only the flag tells whether to put back an empty value or remove the variable.
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    // Only the pointer is kept, so the string has to outlive the object; the callers here pass
    // literals.
    const char *name;
    bool had;
    QByteArray old;
};

// What a run of the program left behind. The initial -1 stands for a run that did not start,
// finish in time or end normally, so a comparison with 0, 1 or 2 fails for it.
struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

// The real program, as from a plain terminal or over ssh: no display, no
// session bus, and the configuration folders given.
Outcome runProgram(const QStringList &arguments, const QString &home, const QString &xdgConfigHome)
{
    // Starts from the full environment so that the likes of PATH still reach the program, then
    // takes out what would give it a display or a bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME"})
        environment.remove(name);
    environment.insert(QStringLiteral("HOME"), home);
    // A null string leaves XDG_CONFIG_HOME unset, which sends the program to ~/.config; an empty
    // but non-null one would set it to nothing.
    if (!xdgConfigHome.isNull())
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), xdgConfigHome);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KESTRELPIX_PROGRAM), arguments);
    if (!program.waitForFinished(10000) || program.exitStatus() != QProcess::NormalExit)
        return Outcome();
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardOutput()),
            QString::fromLocal8Bit(program.readAllStandardError())};
}

} // namespace

// Some tests call the functions in this process, others start the built program through QProcess.
// Those that write files make their own temporary folder, and changes to this process's
// environment go through ScopedEnv, so that no test depends on what an earlier one left.
class tst_Autostart : public QObject
{
    Q_OBJECT
private slots:
    void commandLineRefusesAPathThatIsNotUtf8();
    void aFullDiskKeepsTheOldEntry();
    void folder_data();
    void folder();
    void launchersRunExactlyThatProgram_data();
    void launchersRunExactlyThatProgram();
    void refusesWhatLaunchersCannotRun();
    void windowsRunCommand_data();
    void windowsRunCommand();
    void onWritesTheEntryAndOffRemovesIt();
    void offWithoutAnEntryIsDone();
    void onReportsAFolderItCannotCreate();
    void commandLineWithoutADisplay_data();
    void commandLineWithoutADisplay();
    void commandLineReportsAFailure();
};

void tst_Autostart::folder_data()
{
    QTest::addColumn<QString>("xdgConfigHome");
    QTest::addColumn<QString>("expected");
    // A null string, as against the empty one in the next row: both have to fall back to .config
    // in the home folder.
    QTest::newRow("unset") << QString() << "/home/ann/.config/autostart";
    QTest::newRow("empty") << "" << "/home/ann/.config/autostart";
    QTest::newRow("absolute") << "/srv/conf" << "/srv/conf/autostart";
    // The slash must not be doubled: the result is compared as text, not as a path.
    QTest::newRow("trailing slash") << "/srv/conf/" << "/srv/conf/autostart";
    // The base directory rules say a relative value is to be ignored.
    QTest::newRow("relative") << "conf" << "/home/ann/.config/autostart";
}

void tst_Autostart::folder()
{
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, expected);
    QCOMPARE(autostartFolder(xdgConfigHome, QStringLiteral("/home/ann")), expected);
}

// Names with characters that mean something to a shell or to the quoting in an Exec line. A
// mistake in quoting changes the path that runs, or keeps it from running.
void tst_Autostart::launchersRunExactlyThatProgram_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "kestrelpix";
    // The slash puts the script in a subfolder, so a space is tested in a folder's name as well as
    // in the file's.
    QTest::newRow("space") << "my tools/kestrel pix";
    QTest::newRow("double quote") << "say \"cheese\"";
    QTest::newRow("apostrophe") << "ann's tools";
    QTest::newRow("dollar") << "$HOME and ${PATH}";
    // If anything handed this to a shell, a file named pwned would appear; the test looks for it
    // afterwards.
    QTest::newRow("backtick") << "`touch pwned`";
    // After C++ unescaping the name has one backslash, then two in a row, so halving or doubling
    // them shows.
    QTest::newRow("backslash") << "back\\slash\\\\double";
    QTest::newRow("shell operators") << "a;b&c|d<e>f(g)#h*?~";
    QTest::newRow("equals and brackets") << "a=b [c] {d}";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Bildschirmf\xc3\xa4nger \xe2\x9c\x93");
}

// The entry is checked by the freedesktop validator and then started by
// GLib's launcher, an implementation independent of ours: the script that
// runs records its own path, which must be the one written.
void tst_Autostart::launchersRunExactlyThatProgram()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString program = dir.path() + QLatin1Char('/') + name;
    // Needed for the row whose name contains a slash; for the others the folder already exists.
    QVERIFY(QDir().mkpath(QFileInfo(program).path()));
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The path goes through printf's %s, so backslashes and percent signs in it are written
    // unchanged, and no newline is added that would spoil the comparison.
    script.write("#!/bin/sh\nprintf '%s' \"$0\" > \"$KESTRELPIX_LAUNCHED\"\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

    const QByteArray entry = autostartEntry(installedEntry(), program);
    QVERIFY(!entry.isEmpty());
    const QString entryPath = dir.path() + QStringLiteral("/entry.desktop");
    QFile file(entryPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(entry);
    file.close();

    const auto validated = Desktop::run(QStringLiteral("desktop-file-validate"), {entryPath});
    // Exit code 0 is not enough: the output must be empty too, so a mere warning also fails the
    // test.
    QVERIFY2(validated.exitCode == 0 && validated.out.isEmpty(), validated.out + validated.err);

    const QString marker = dir.path() + QStringLiteral("/launched");
    // The script has the marker's path from its environment, so the variable must be set before
    // gio starts and stay set while the script runs.
    ScopedEnv env("KESTRELPIX_LAUNCHED", QFile::encodeName(marker));
    const auto launched = Desktop::run(QStringLiteral("gio"), {"launch", entryPath});
    QVERIFY2(launched.exitCode == 0, launched.err);
    // gio may return before the script has written. The size is polled, not the existence, because
    // the shell's redirection creates the file empty before printf fills it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 10000);
    QFile ran(marker);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    QCOMPARE(QFile::decodeName(ran.readAll()), program);
    // A command substitution could have run in the temporary folder or in the test's own working
    // folder, so both are checked.
    QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/pwned")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));

    // Uninstalled: the launcher's TryExec check finds the program gone and
    // does not start the entry at all.
    QVERIFY(ran.remove());
    QVERIFY(script.remove());
    const auto gone = Desktop::run(QStringLiteral("gio"), {"launch", entryPath});
    QVERIFY2(gone.exitCode != 0, gone.out + gone.err);
    // The marker of the first launch was removed above, so one found here could only come from a
    // second start.
    QVERIFY(!QFileInfo::exists(marker));
}

void tst_Autostart::refusesWhatLaunchersCannotRun()
{
    // Control characters (newline, tab, delete) and the percent sign, which begins a field code in
    // an Exec line. It is refused both at the end of a name and where it looks like a real code,
    // %f.
    for (const QString &program : {QStringLiteral("/tmp/a\nb"), QStringLiteral("/tmp/a\tb"), QStringLiteral("/tmp/a\x7f"),
                                   QStringLiteral("/tmp/100%"), QStringLiteral("/tmp/%f")}) {
        // Both levels must refuse: the quoting function returns a null string, and the entry built
        // on it comes out empty instead of holding a broken line.
        QVERIFY(desktopExecArgument(program).isNull());
        QVERIFY(autostartEntry(installedEntry(), program).isEmpty());
    }
}

void tst_Autostart::windowsRunCommand_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("forward slashes") << "C:/Program Files/kestrelpix/kestrelpix.exe"
                                     << "\"C:\\Program Files\\kestrelpix\\kestrelpix.exe\"";
    // The quotes are expected even where no space calls for them.
    QTest::newRow("no space") << "D:/kp.exe" << "\"D:\\kp.exe\"";
}

void tst_Autostart::windowsRunCommand()
{
    QFETCH(QString, program);
    QFETCH(QString, expected);
    // The leading :: is required: inside the class the plain name finds this test slot, which
    // takes no arguments, and hides the free function.
    QCOMPARE(::windowsRunCommand(program), expected);
}

void tst_Autostart::onWritesTheEntryAndOffRemovesIt()
{
    QTemporaryDir config;
    // The cfg folder does not exist yet, so enable() has to create two levels, cfg and autostart.
    ScopedEnv env("XDG_CONFIG_HOME", QFile::encodeName(config.path() + QStringLiteral("/cfg")));
    const QString path = config.path() + QStringLiteral("/cfg/autostart/kestrelpix.desktop");
    QCOMPARE(Autostart::location(), path);

    QString error;
    QVERIFY2(Autostart::enable(QStringLiteral("/opt/kp/bin/kestrelpix"), &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    file.close();
    // The newline in front ties the match to the start of a line; without it "Exec=" would also be
    // found inside "TryExec=". Exec carries the path in quotes, TryExec without them.
    QVERIFY(written.contains("\nExec=\"/opt/kp/bin/kestrelpix\"\n"));
    QVERIFY(written.contains("\nTryExec=/opt/kp/bin/kestrelpix\n"));
    // Exactly one, since a key given twice in a group makes a desktop entry invalid.
    QCOMPARE(written.count("TryExec="), 1);
    QVERIFY(written.contains("\nIcon=kestrelpix\n"));
    QCOMPARE(written.count("\nExec="), 1);
    const auto validated = Desktop::run(QStringLiteral("desktop-file-validate"), {path});
    QVERIFY2(validated.exitCode == 0 && validated.out.isEmpty(), validated.out);

    // A second "on" with another program file replaces the entry.
    QVERIFY(Autostart::enable(QStringLiteral("/usr/bin/kestrelpix"), &error));
    // Opening goes by name again, so this reads the new file even if the old one was replaced
    // rather than rewritten.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\nExec=\"/usr/bin/kestrelpix\"\n"));
    file.close();

    QVERIFY(Autostart::disable(&error));
    QVERIFY(!QFileInfo::exists(path));
}

void tst_Autostart::offWithoutAnEntryIsDone()
{
    QTemporaryDir config;
    ScopedEnv env("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QString error;
    // Turning off what is not on counts as success, and leaves the error text empty.
    QVERIFY(Autostart::disable(&error));
    QVERIFY(error.isEmpty());
}

void tst_Autostart::onReportsAFolderItCannotCreate()
{
    QTemporaryDir config;
    QFile blocker(config.path() + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file stands where the configuration folder should be. No folder can be created
    // beneath it, not even by root, whom mere permissions would not stop.
    ScopedEnv env("XDG_CONFIG_HOME", QFile::encodeName(blocker.fileName()));
    QString error;
    QVERIFY(!Autostart::enable(QStringLiteral("/usr/bin/kestrelpix"), &error));
    // The message has to name the folder that could not be created, not just say that something
    // failed.
    QVERIFY2(error.contains(blocker.fileName() + QStringLiteral("/autostart")), qPrintable(error));
}

// The rows cover both spellings, value as a separate argument and after an equals sign, along with
// both places for the entry.
void tst_Autostart::commandLineWithoutADisplay_data()
{
    QTest::addColumn<bool>("withXdgConfigHome");
    QTest::addColumn<QStringList>("on");
    QTest::addColumn<QStringList>("off");
    QTest::newRow("XDG_CONFIG_HOME") << true << QStringList{"--autostart", "on"} << QStringList{"--autostart", "off"};
    QTest::newRow("~/.config") << false << QStringList{"--autostart=on"} << QStringList{"--autostart=off"};
}

void tst_Autostart::commandLineWithoutADisplay()
{
    QFETCH(bool, withXdgConfigHome);
    QFETCH(QStringList, on);
    QFETCH(QStringList, off);
    QTemporaryDir home;
    // Null in the second row, which makes runProgram() leave the variable out.
    const QString config = withXdgConfigHome ? home.path() + QStringLiteral("/elsewhere") : QString();
    const QString entry = (withXdgConfigHome ? config : home.path() + QStringLiteral("/.config"))
            + QStringLiteral("/autostart/kestrelpix.desktop");

    Outcome outcome = runProgram(on, home.path(), config);
    // Compared before the exit code, so that a failure shows the program's own message first.
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, QStringLiteral("kestrelpix starts at login: %1\n").arg(entry));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The entry is expected to hold the path with symbolic links resolved, so the build's path is
    // resolved the same way before comparing.
    const QString program = QFileInfo(QStringLiteral(KESTRELPIX_PROGRAM)).canonicalFilePath();
    QVERIFY(file.readAll().contains(QStringLiteral("\nExec=\"%1\"\n").arg(program).toUtf8()));
    file.close();

    outcome = runProgram(off, home.path(), config);
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, QStringLiteral("kestrelpix no longer starts at login\n"));
    QVERIFY(!file.exists());

    // A value that is neither: the usage line, nothing written.
    for (const QStringList &wrong : {QStringList{"--autostart"}, QStringList{"--autostart", "yes"},
                                     QStringList{"--autostart", "on", "off"}}) {
        // The entry was removed by "off" just before, so any file found after these runs was
        // written by a rejected command line.
        outcome = runProgram(wrong, home.path(), config);
        // 2 marks wrong usage; a request that was understood but failed ends with 1, as in
        // commandLineReportsAFailure().
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY(outcome.out.isEmpty());
        QVERIFY2(outcome.err.startsWith(QStringLiteral("usage: kestrelpix [")) && outcome.err.count('\n') == 1,
                 qPrintable(outcome.err));
        QVERIFY(outcome.err.contains(QStringLiteral("--autostart on|off")));
        QVERIFY(!file.exists());
    }
}

void tst_Autostart::commandLineReportsAFailure()
{
    QTemporaryDir home;
    QFile blocker(home.path() + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The file is passed as XDG_CONFIG_HOME, so the folder beneath it cannot be made. The failure
    // must reach the exit code and stderr, with nothing on stdout.
    const Outcome outcome = runProgram({"--autostart", "on"}, home.path(), blocker.fileName());
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY(outcome.out.isEmpty());
    QVERIFY2(outcome.err.startsWith(QStringLiteral("kestrelpix: cannot create the folder ")), qPrintable(outcome.err));
}

// A program file in a folder whose name is not UTF-8 cannot be named by an
// entry: refused with the reason, and no entry is written.
void tst_Autostart::commandLineRefusesAPathThatIsNotUtf8()
{
    QTemporaryDir home;
    // 0xE9 opens a three-byte sequence in UTF-8, but a slash follows it, so the name cannot be
    // decoded.
    const QByteArray folder = QFile::encodeName(home.path()) + "/caf\xe9";
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    // Copied byte for byte: the name cannot pass through a QString unchanged.
    QFile original(QStringLiteral(KESTRELPIX_PROGRAM));
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray binary = original.readAll();
    const QByteArray copy = folder + "/kestrelpix";
    FILE *out = std::fopen(copy.constData(), "wb");
    QVERIFY(out);
    QCOMPARE(std::fwrite(binary.constData(), 1, size_t(binary.size()), out), size_t(binary.size()));
    // Buffered bytes may be written only here, so a failed close would mean a truncated program.
    // The file must also be closed before it is run: Linux refuses to execute one still open for
    // writing.
    QCOMPARE(std::fclose(out), 0);
    QCOMPARE(::chmod(copy.constData(), 0755), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(name);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/cfg"));
    QProcess program;
    program.setProcessEnvironment(environment);
    // QProcess takes its arguments as QString, so the shell makes the raw byte itself: octal 351
    // is 3*64 + 5*8 + 1 = 233, or 0xE9. With exec the program replaces the shell, and the exit
    // code and stderr read below are its own.
    program.start("/bin/sh", {"-c", "exec \"$(printf '%s/caf\\351/kestrelpix' \"$HOME\")\" --autostart on"});
    QVERIFY(program.waitForFinished(10000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(err.contains(QStringLiteral("is not valid UTF-8")), qPrintable(err));
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/cfg/autostart/kestrelpix.desktop")));
}

// On a full disk the entry that was there stays as it was, and "on" fails.
void tst_Autostart::aFullDiskKeepsTheOldEntry()
{
    QTemporaryDir config;
    KESTRELPIX_ON_A_SMALL_DISK(config.path(), "size=64k");
    ScopedEnv env("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QString error;
    // The first entry is written while there is still room; its bytes are the reference for the
    // comparison at the end.
    QVERIFY2(Autostart::enable(QStringLiteral("/usr/bin/kestrelpix"), &error), qPrintable(error));
    QFile entry(Autostart::location());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray good = entry.readAll();
    entry.close();
    // The rest of the disk filled.
    QFile filler(config.path() + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    // Without flush() a block could sit in QFile's buffer and the full disk go unnoticed. The loop
    // ends at the first 4096-byte block that does not fit, after at most 16 on a disk of 64k.
    while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
    }
    filler.close();

    QVERIFY(!Autostart::enable(QStringLiteral("/opt/a/much/longer/path/to/the/program/kestrelpix"), &error));
    QVERIFY2(error.contains(QStringLiteral("No space left")), qPrintable(error));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QCOMPARE(entry.readAll(), good);
    // section() drops the file name and leaves the autostart folder. Hidden files are counted too,
    // so a half-written temporary file left beside the old entry would make it 2.
    QCOMPARE(QDir(Autostart::location().section('/', 0, -2)).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A core application without a GUI: QProcess and the timed wait get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(tst_Autostart)
#include "tst_autostart.moc"
