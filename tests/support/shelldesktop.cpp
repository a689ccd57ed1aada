/*
 * Steers a desktop session and looks at it from outside, finding its input socket, kind, shell
 * process and root folder in KESTRELPIX_DESKTOP_* environment variables. Keys and drags become
 * one-line text commands that pass through send(), which waits for each answer before the next
 * command goes out. The clipboard comes from a child process, the screen from a D-Bus request
 * whose answer arrives later as a signal. No state is kept between calls, and failure is told by
 * the return value.
 */
#include "shelldesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalSocket>
#include <QObject>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <signal.h>

namespace ShellDesktop {

namespace {

// One command to the desktop's input service, answered "ok" once handled.
bool send(const QByteArray &command)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(qgetenv("KESTRELPIX_DESKTOP_INPUT")));
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(command + '\n');
    // What arrives may be part of a line, so the wait goes on until the newline is there; the ten
    // seconds start afresh with every piece.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(10000))
            return false;
    }
    const QByteArray answer = socket.readLine().trimmed();
    if (answer != "ok")
        qWarning() << "input:" << command << answer;
    return answer == "ok";
}

QByteArray position(const QPoint &p)
{
    return QByteArray::number(p.x()) + ' ' + QByteArray::number(p.y());
}

// Catches the Response signal of one portal request.
class Answer : public QObject
{
    Q_OBJECT
public:
    bool arrived = false;
    QString file;

public slots:
    void response(uint code, const QVariantMap &results)
    {
        // Set whatever the code, so a refused request ends the wait in screenPicture() at once;
        // `file` then stays empty and the picture null.
        arrived = true;
        if (code == 0)
            file = QUrl(results.value(QStringLiteral("uri")).toString()).toLocalFile();
    }
};

} // namespace

QString kind()
{
    const QByteArray desktop = qgetenv("KESTRELPIX_DESKTOP_KIND");
    return desktop == "gnome" || desktop == "kde" ? QString::fromLatin1(desktop) : QString();
}

bool typeKey(const QString &key, const QStringList &modifiers)
{
    // "Print" with {"shift"} goes out as "key Print shift".
    return send((QStringList{QStringLiteral("key"), key} + modifiers).join(QLatin1Char(' ')).toUtf8());
}

bool drag(const QPoint &from, const QPoint &to, int steps)
{
    // Onto the starting point from a pixel off it: a window that came up under
    // a resting pointer gets the pointer with the next move only.
    if (!send("move " + position(from + QPoint(1, 1))) || !send("move " + position(from)) || !send("press left"))
        return false;
    // Multiplying before dividing keeps rounding errors from adding up: from (1000, 500) to (1300,
    // 720) in 8 steps, the first stop is (1038, 528) and the last exactly `to`.
    for (int step = 1; step <= steps; ++step) {
        if (!send("move " + position(from + (to - from) * step / steps)))
            return false;
    }
    return send("release left");
}

QString clipboardText()
{
    // When `timeout` has to end wl-paste its exit code is not 0, so a wait without end reads as a
    // null string.
    const Desktop::ProcessResult result =
        Desktop::run(QStringLiteral("timeout"), {QStringLiteral("3"), QStringLiteral("wl-paste"), QStringLiteral("--no-newline")});
    return result.exitCode == 0 ? QString::fromUtf8(result.out) : QString();
}

QImage screenPicture()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The token closes the request's path: bus name ":1.42" and token "tests7" give
    // ".../request/1_42/tests7".
    const QString token = QStringLiteral("tests%1").arg(QRandomGenerator::global()->generate());
    // The request's path is known before the call, so its answer cannot slip past.
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                             .arg(bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_')), token);
    Answer answer;
    bus.connect(QString(), path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), &answer,
                SLOT(response(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    // This reply only says that the request was taken. The picture's address comes with the
    // Response signal, which needs the event loop that qWaitFor runs.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage || !QTest::qWaitFor([&] { return answer.arrived; }, 10000))
        return QImage();
    // The image is decoded into memory here, so its file can go right after.
    QImage picture(answer.file);
    if (!answer.file.isEmpty())
        QFile::remove(answer.file);
    return picture;
}

bool holdShell(bool held)
{
    bool ok = false;
    const pid_t shell = qEnvironmentVariableIntValue("KESTRELPIX_DESKTOP_SHELL_PID", &ok);
    // kill() takes 0 or a negative number for a whole group of processes, hence the check for a
    // positive one.
    return ok && shell > 0 && ::kill(shell, held ? SIGSTOP : SIGCONT) == 0;
}

QStringList desktopPictures()
{
    QStringList found;
    const QString root = QString::fromLocal8Bit(qgetenv("KESTRELPIX_DESKTOP_ROOT"));
    for (const QString &folder : {root + QStringLiteral("/home"), root + QStringLiteral("/run")}) {
        QDirIterator it(folder, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
    }
    // Directory order is not fixed; sorted lists can be compared before and after a capture.
    found.sort();
    return found;
}

} // namespace ShellDesktop

#include "shelldesktop.moc"
