#ifndef KESTRELPIX_TESTS_REALPROGRAM_H
#define KESTRELPIX_TESTS_REALPROGRAM_H

#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The real kestrelpix program of this build, started as a user's session
// starts it and driven through its tray menu (tests/support/tray.py), on the
// X11 and the Wayland test desktop alike.
class RealProgram
{
public:
    RealProgram();
    ~RealProgram();
    RealProgram(const RealProgram &) = delete;
    RealProgram &operator=(const RealProgram &) = delete;

    // Starts the program with `environment`; its debug log goes to `logFile`
    // when one is named. True once its tray menu offers Quit: constructed,
    // and so holding its capture key and its bus name.
    bool start(const QString &logFile = QString(),
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // The environment a user's Wayland session starts it with: no platform
    // named, so that the program picks its own.
    static QProcessEnvironment sessionEnvironment();
    // A command that starts the program in its place, such as one that gives
    // it a mount namespace of its own: the program's path is appended to it,
    // and it must end by executing the program, keeping its process id.
    void setLauncher(const QStringList &command) { launcher = command; }
    // Clicks Quit in its tray menu. True when the click was taken and the
    // program ended (see waitForEnd).
    bool quit();

    bool isRunning() const { return process->state() != QProcess::NotRunning; }
    qint64 pid() const { return processId; }
    QProcess &qprocess() { return *process; }

    // Whether `program` ends within 10 s; when it hangs instead, the stack
    // of every thread goes to the test log.
    static bool waitForEnd(QProcess &program);

    // The menu of the tray item of process `pid`, entries as the tray
    // protocol spells them ('_' for the mnemonic marker, "-" a separator).
    static QStringList trayMenu(qint64 pid);
    static bool trayClick(qint64 pid, const QString &label);
    // The title of its tray item's tooltip.
    static QString trayToolTip(qint64 pid);
    // Its tray item's icon as the tray host gets it: the theme name, if
    // any, and the pictures.
    struct TrayIcon
    {
        QString name;
        QList<QImage> pictures;
        bool operator==(const TrayIcon &other) const { return name == other.name && pictures == other.pictures; }
        bool operator!=(const TrayIcon &other) const { return !(*this == other); }
    };
    static TrayIcon trayIcon(qint64 pid);
    // Every tray item on the desktop.
    static QStringList trayItems();
    static QString trayTool();

private:
    std::unique_ptr<QProcess> process;
    QStringList launcher;
    qint64 processId = 0;
};

#endif
