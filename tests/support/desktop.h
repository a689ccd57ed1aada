#ifndef KESTRELPIX_TESTS_DESKTOP_H
#define KESTRELPIX_TESTS_DESKTOP_H

// Helpers for tests that run inside scripts/desktop-session and drive the real
// desktop: processes, xdotool, the clipboard and the notification daemon's log.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace Desktop {

struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (at most timeoutMs) with the process's environment.
ProcessResult run(const QString &program, const QStringList &args, int timeoutMs = 15000);

// xdotool with the given arguments; true when it exited 0.
bool xdotool(const QStringList &args);

// The CLIPBOARD selection as text, read by a separate xclip process.
QString clipboardText();
// The CLIPBOARD selection in one MIME type ("image/png"), as xclip reads it;
// null when the owner offers no such type.
QByteArray clipboardData(const QString &mimeType);

struct Notification
{
    QString appName;
    QString summary;
    QString body;
};

// Every balloon the notification daemon has shown in this desktop session.
QList<Notification> notifications();

// Waits until more than `already` balloons were logged; returns them all.
QList<Notification> waitForNotifications(int already, int timeoutMs = 10000);

// Waits until the balloons logged after the first `already` are all that
// `complete` looks for (a case that expects two judges them once both have
// come, not by how many there are at a moment that races with the second);
// returns those new ones, complete or not once `timeoutMs` has passed.
QList<Notification> waitForNewNotifications(int already,
                                            const std::function<bool(const QList<Notification> &)> &complete,
                                            int timeoutMs = 10000);

// Asks a top-level window to close the way a window manager's close button
// does (WM_DELETE_WINDOW); the test desktop has no window manager of its own.
bool askToClose(quint32 window);

// Takes every balloon off the screen (they stay in the log).
void dismissNotifications();

// Whether the session runs a Secret Service (scripts/desktop-session --no-keyring has none).
bool hasCredentialStore();

// Points HOME, and XDG_DATA_HOME below it, at a fresh empty folder for the
// lifetime of the object, so that the configuration file and kept shots land there.
class ScratchHome
{
public:
    ScratchHome();
    ~ScratchHome();
    QString path() const { return dir.path(); }
    QString configPath() const;
    // Writes the configuration file with raw INI text.
    void writeConfig(const QByteArray &ini) const;
    QByteArray readConfig() const;

private:
    QTemporaryDir dir;
    QByteArray oldHome;
    QByteArray oldDataHome;
    bool hadDataHome;
};

// The account password as the credential store holds it, read by an
// independent client (secret-tool); null when it holds none.
QString storedPassword();

// Removes the stored account password from the session's credential store.
void clearStoredPassword();

// Whether the keyring's own unlock prompt is on the screen.
bool unlockPromptShown();

// Answers the keyring's unlock prompt, once it shows, as its user would: the
// keyring's password and Return, or Escape for a null `password`.
bool answerUnlockPrompt(const QString &password);

// Writes an `xdg-open` into `folder` that notes each address it is asked to
// open as a line of `log`: a stand-in for the browser and the file manager,
// for a program that finds it first on PATH. Returns its path.
QString standInOpener(const QString &folder, const QString &log);

// The most resident memory process `pid` has had, in KiB, as the kernel
// counts it (VmHWM); -1 when it cannot be read.
qint64 peakResidentKiB(qint64 pid);

} // namespace Desktop

#endif
