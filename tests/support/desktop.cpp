/*
 * Lets tests operate the desktop session and observe it from outside the code under test.
 * Command-line tools are started through run(), which keeps this process's event loop turning
 * while it waits, and their output or exit code becomes the answer. Other answers come from the
 * notification log, /proc and the X11 connection. The process environment is shared state: the
 * session describes itself in KESTRELPIX_ variables, and ScratchHome swaps HOME and XDG_DATA_HOME,
 * which programs started during its lifetime inherit.
 */
#include "desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace Desktop {

// An exit code of -1 stands for a program that did not start, ran out of time or crashed. In the
// first two cases the output is empty; after a crash it holds what was written until then.
ProcessResult run(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess process;
    ProcessResult result;
    // The event loop keeps running meanwhile: the program may need this
    // process to answer, as xclip does when the clipboard is ours.
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        // Other errors do not end the wait: a crash, for instance, is followed by finished().
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    // With the loop as context, the timer dies with it and cannot fire into a loop that is gone.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, args);
    // A failure reported inside start() calls quit() before the loop runs, where it has no effect;
    // entering the loop then would wait out the whole timeout.
    if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // Reaps the killed program, so that the QProcess is not destroyed while it still runs.
        process.waitForFinished();
        return result;
    }
    if (process.error() == QProcess::FailedToStart)
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool xdotool(const QStringList &args)
{
    return run(QStringLiteral("xdotool"), args).exitCode == 0;
}

QString clipboardText()
{
    return QString::fromUtf8(run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"}).out);
}

QByteArray clipboardData(const QString &mimeType)
{
    const ProcessResult result = run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", mimeType});
    return result.exitCode == 0 ? result.out : QByteArray();
}

QList<Notification> notifications()
{
    QList<Notification> list;
    QFile log(QString::fromLocal8Bit(qgetenv("KESTRELPIX_NOTIFY_LOG")));
    if (!log.open(QIODevice::ReadOnly))
        return list;
    const QByteArray all = log.readAll();
    for (const QByteArray &record : all.split('\x1e')) {
        const QList<QByteArray> fields = record.split('\x1f');
        // A record is three fields split by 0x1f and closed by 0x1e. The piece after the last 0x1e
        // is empty, splits into one field and is dropped here, as is a record still short of its
        // fields.
        if (fields.size() != 3)
            continue;
        list.append({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2])});
    }
    return list;
}

QList<Notification> waitForNotifications(int already, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QList<Notification> list = notifications();
    // `already` is a count taken before the action under test: with 2, the wait ends once a third
    // record is logged. The list returned still includes the first two.
    while (list.size() <= already && timer.elapsed() < timeoutMs) {
        QTest::qWait(20);
        list = notifications();
    }
    return list;
}

QList<Notification> waitForNewNotifications(int already,
                                            const std::function<bool(const QList<Notification> &)> &complete,
                                            int timeoutMs)
{
    QList<Notification> added;
    // Incomplete at the deadline is the caller's to judge, with what came.
    (void)QTest::qWaitFor([&] {
        // With `already` at 2 and four records logged, `complete` sees the last two; with nothing
        // new it sees an empty list.
        added = notifications().mid(already);
        return complete(added);
    }, timeoutMs);
    return added;
}

// True means that the request was sent, not that the window has closed; the program may take its
// time or refuse.
bool askToClose(quint32 window)
{
    xcb_connection_t *c = QX11Info::connection();
    if (!c)
        return false;
    const auto atom = [c](const char *name) {
        // The reply is allocated by xcb and is the caller's to free; a null one becomes
        // XCB_ATOM_NONE.
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    // xcb buffers requests, so without the flush this one could stay in the process.
    xcb_flush(c);
    return true;
}

void dismissNotifications()
{
    run(QStringLiteral("dunstctl"), {"close-all"});
}

bool hasCredentialStore()
{
    // Only "on" counts: a session whose store is mute or locked is reported as having none, like
    // one where the variable is unset.
    return qgetenv("KESTRELPIX_DESKTOP_KEYRING") == "on";
}

ScratchHome::ScratchHome()
    : oldHome(qgetenv("HOME"))
    , oldDataHome(qgetenv("XDG_DATA_HOME"))
    , hadDataHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
{
    qputenv("HOME", QFile::encodeName(dir.path()));
    // Shots kept by one test would otherwise greet the next one's program.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/.local/share")));
}

// The variables are restored before the member `dir` is destroyed and removes its folder. Nested
// objects must end in reverse order, or an outer folder's path would be put back after it is gone.
ScratchHome::~ScratchHome()
{
    qputenv("HOME", oldHome);
    if (hadDataHome)
        qputenv("XDG_DATA_HOME", oldDataHome);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString ScratchHome::configPath() const
{
    return dir.path() + QStringLiteral("/.uploader/kestrelpix.conf");
}

void ScratchHome::writeConfig(const QByteArray &ini) const
{
    // A fresh home lacks this folder, and QFile does not create one.
    QDir().mkpath(dir.path() + QStringLiteral("/.uploader"));
    QFile file(configPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(ini);
}

QByteArray ScratchHome::readConfig() const
{
    QFile file(configPath());
    // A missing file reads as empty, so a check that some text is absent also passes when no file
    // was written.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString storedPassword()
{
    const ProcessResult result = run(QStringLiteral("secret-tool"), {"lookup", "server", "kestrelpix", "user", "password"});
    return result.exitCode == 0 ? QString::fromUtf8(result.out) : QString();
}

void clearStoredPassword()
{
    if (hasCredentialStore())
        run(QStringLiteral("secret-tool"), {"clear", "server", "kestrelpix", "user", "password"});
}

qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmHWM:    5120 kB" loses its six-character label and the padding, and
        // the part before the next space gives 5120.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

namespace {

QString unlockPrompt()
{
    // Gives the id of the first matching window; value(0) yields a null string when there is none.
    return QString::fromUtf8(run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Unlock"}).out)
        .split('\n', Qt::SkipEmptyParts)
        .value(0);
}

} // namespace

bool unlockPromptShown()
{
    return !unlockPrompt().isEmpty();
}

bool answerUnlockPrompt(const QString &password)
{
    QString prompt;
    // The predicate keeps the window id it found for the focus call. Focus has to be set, and
    // waited for, before typing, because the keys go to whichever window holds it.
    if (!QTest::qWaitFor([&] { return !(prompt = unlockPrompt()).isEmpty(); }, 15000)
        || !xdotool({"windowfocus", "--sync", prompt}))
        return false;
    // Null and empty differ here: an empty, non-null password is still submitted with Return.
    if (password.isNull())
        return xdotool({"key", "Escape"});
    return xdotool({"type", password}) && xdotool({"key", "Return"});
}

QString standInOpener(const QString &folder, const QString &log)
{
    QDir().mkpath(folder);
    QFile script(folder + QStringLiteral("/xdg-open"));
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    // The script appends, so repeated calls add lines, and "$*" puts all arguments of one call on
    // a single line.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + QFile::encodeName(log) + "'\n");
    // Closing writes out the buffered text before the path is handed to anyone who might run it.
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    return script.fileName();
}

} // namespace Desktop
