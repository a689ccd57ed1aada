/*
 * Drives a sway test desktop from inside a Qt test process, mostly by running small command-line
 * clients and turning their exit codes and output into Qt values. Queries go through swaymsg,
 * whose JSON is flattened into outputs and windows; changes go through swayCommand(). Functions
 * that wait repeat those queries while the event loop runs, so that windows of this same process
 * can map and paint meanwhile. Pointer input goes instead to one long-lived helper process, which
 * gets a command line and is then waited on for its answer line.
 */
#include "waylanddesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <QWidget>

#include <cstdio>

namespace WaylandDesktop {

namespace {

// Answers of the pointer helper come after a round trip with the compositor.
constexpr int pointerTimeoutMs = 5000;

// An empty name tells press() and release() to refuse the button without sending anything.
QByteArray buttonName(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return "left";
    case Qt::RightButton: return "right";
    case Qt::MiddleButton: return "middle";
    default: return QByteArray();
    }
}

// Missing members read as 0, so an absent rectangle becomes an empty one at the origin, not an
// error.
QRect rectOf(const QJsonObject &rect)
{
    return QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                 rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
}

// A failed swaymsg and output that does not parse both end as a null document, whose array() and
// object() are empty: callers then see no outputs or windows.
QJsonDocument query(const QString &type)
{
    const Desktop::ProcessResult result = swaymsg({QStringLiteral("-t"), type, QStringLiteral("-r")});
    return result.exitCode == 0 ? QJsonDocument::fromJson(result.out) : QJsonDocument();
}

// Walks sway's tree depth first. An output node replaces the name handed down, so windows below it
// carry that name however many containers lie between.
void collectWindows(const QJsonObject &node, const QString &output, QList<Window> &into)
{
    const QString type = node.value(QStringLiteral("type")).toString();
    const QString here = type == QLatin1String("output") ? node.value(QStringLiteral("name")).toString() : output;
    // Containers that merely hold other containers can be of type con too; the pid is what marks a
    // window.
    if (node.contains(QStringLiteral("pid")) && (type == QLatin1String("con") || type == QLatin1String("floating_con"))) {
        Window window;
        window.pid = node.value(QStringLiteral("pid")).toVariant().toLongLong();
        window.appId = node.value(QStringLiteral("app_id")).toString();
        window.title = node.value(QStringLiteral("name")).toString();
        const QRect outer = rectOf(node.value(QStringLiteral("rect")).toObject());
        const QRect inner = rectOf(node.value(QStringLiteral("window_rect")).toObject());
        // window_rect counts from the corner of rect: rect at 100,50 and window_rect at 2,20 put
        // the contents at 102,70, with the size of window_rect.
        window.rect = QRect(outer.topLeft() + inner.topLeft(), inner.size());
        window.visible = node.value(QStringLiteral("visible")).toBool();
        window.focused = node.value(QStringLiteral("focused")).toBool();
        window.fullscreen = node.value(QStringLiteral("fullscreen_mode")).toInt() != 0;
        window.output = here;
        into.append(window);
    }
    // Floating windows hang in a list of their own; following nodes alone would miss them.
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collectWindows(child.toObject(), here, into);
    }
}

// One string can hold several sway commands, each answered by its own entry, so a single entry
// without success makes the whole call fail.
bool swayCommand(const QString &command)
{
    const Desktop::ProcessResult result = swaymsg({command});
    if (result.exitCode != 0)
        return false;
    for (const QJsonValue &answer : QJsonDocument::fromJson(result.out).array()) {
        if (!answer.toObject().value(QStringLiteral("success")).toBool())
            return false;
    }
    return true;
}

} // namespace

bool isWayland()
{
    return qgetenv("KESTRELPIX_DESKTOP_KIND") == "wayland";
}

// Together with hasNoPortal() this tells three states apart: "on", "absent", and anything else,
// for which both are false.
bool hasScreenshotPortal()
{
    return isWayland() && qgetenv("KESTRELPIX_DESKTOP_SCREENSHOT") == "on";
}

bool hasNoPortal()
{
    return isWayland() && qgetenv("KESTRELPIX_DESKTOP_SCREENSHOT") == "absent";
}

Desktop::ProcessResult swaymsg(const QStringList &args)
{
    return Desktop::run(QStringLiteral("swaymsg"), args);
}

// Blocks, with events running, until the helper prints a line, ends, or the time is up. After a
// failed start the object still exists, but isReady() is false and send() refuses.
Pointer::Pointer(QObject *parent)
    : QObject(parent)
    , process(new QProcess(this))
{
    // Errors of the helper go to the test's own standard error, which keeps its standard output
    // for the answers alone.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(KESTRELPIX_VIRTUAL_POINTER), QStringList());
    ready = QTest::qWaitFor([this] { return process->canReadLine() || process->state() == QProcess::NotRunning; },
                            pointerTimeoutMs)
        && process->readLine().trimmed() == "ready";
}

Pointer::~Pointer()
{
    // The end of its input makes the helper remove its device and exit by itself; kill() is for
    // one that has not done so in two seconds, and the last wait then collects it.
    process->closeWriteChannel();
    if (!process->waitForFinished(2000))
        process->kill();
    process->waitForFinished(2000);
}

bool Pointer::send(const QByteArray &command)
{
    if (!ready || process->state() != QProcess::Running)
        return false;
    // The helper reads by lines, so the newline is what sets the command off.
    process->write(command + '\n');
    // The event loop runs meanwhile, so that windows of this process take their events.
    if (!QTest::qWaitFor([this] { return process->canReadLine() || process->state() != QProcess::Running; },
                         pointerTimeoutMs))
        return false;
    const QByteArray answer = process->readLine().trimmed();
    if (answer != "ok")
        qWarning("virtual pointer: %s: %s", command.constData(), answer.constData());
    return answer == "ok";
}

bool Pointer::move(const QPointF &position)
{
    // Twelve digits keep the fractions the helper can use: with the default six, 1234.625 would
    // lose its last digit. The decimal separator is a point in every locale, as the helper
    // expects.
    return send("move " + QByteArray::number(position.x(), 'g', 12) + ' ' + QByteArray::number(position.y(), 'g', 12));
}

bool Pointer::moveUntil(const QPointF &position, const std::function<bool()> &arrived, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        // The step aside makes the second move a real change of place, so motion goes out even if
        // the pointer already stands there. The pixel to the right must lie within the outputs
        // too, or the helper answers with an error and this returns false.
        if (!move(position + QPointF(1, 0)) || !move(position))
            return false;
        if (QTest::qWaitFor(arrived, 250))
            return true;
    } while (timer.elapsed() < timeoutMs);
    return false;
}

bool Pointer::press(Qt::MouseButton button)
{
    const QByteArray name = buttonName(button);
    return !name.isEmpty() && send("press " + name);
}

bool Pointer::release(Qt::MouseButton button)
{
    const QByteArray name = buttonName(button);
    return !name.isEmpty() && send("release " + name);
}

bool Pointer::drag(const QPointF &from, const QPointF &to, int steps, Qt::MouseButton button)
{
    if (!move(from) || !press(button))
        return false;
    steps = qMax(1, steps);
    for (int i = 1; i <= steps; ++i) {
        // Computed from the start each time, not added up, so the last step lands on `to`: from
        // 0,0 to 80,0 in 8 steps gives 10, 20 and so on to 80.
        if (!move(from + (to - from) * (double(i) / steps)))
            return false;
    }
    return release(button);
}

Pointer &pointer()
{
    // QPointer turns null when the application object deletes the Pointer, so a later call makes a
    // new one where a plain pointer would dangle.
    static QPointer<Pointer> instance;
    if (!instance)
        instance = new Pointer(QCoreApplication::instance());
    return *instance;
}

bool typeKey(const QString &key, const QStringList &modifiers)
{
    // wtype works through its arguments in order, so the key must stand between press and release:
    // ctrl with "a" becomes -M ctrl -k a -m ctrl.
    QStringList args;
    for (const QString &modifier : modifiers)
        args << QStringLiteral("-M") << modifier;
    args << QStringLiteral("-k") << key;
    for (const QString &modifier : modifiers)
        args << QStringLiteral("-m") << modifier;
    return Desktop::run(QStringLiteral("wtype"), args).exitCode == 0;
}

bool typeText(const QString &text)
{
    // After the two dashes, text that begins with a dash is typed, not taken for an option.
    return Desktop::run(QStringLiteral("wtype"), {QStringLiteral("--"), text}).exitCode == 0;
}

QString clipboardText()
{
    // wl-paste would otherwise add a line break that is not in the clipboard.
    const Desktop::ProcessResult result = Desktop::run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
    return result.exitCode == 0 ? QString::fromUtf8(result.out) : QString();
}

QByteArray clipboardData(const QString &mimeType)
{
    const Desktop::ProcessResult result = Desktop::run(QStringLiteral("wl-paste"), {QStringLiteral("--type"), mimeType});
    return result.exitCode == 0 ? result.out : QByteArray();
}

QImage picture(const QRect &layoutRect)
{
    // grim takes a region as "X,Y WxH", for example "100,50 640x480"; the final dash below sends
    // the picture to standard output.
    const QString geometry = QStringLiteral("%1,%2 %3x%4")
        .arg(layoutRect.x()).arg(layoutRect.y()).arg(layoutRect.width()).arg(layoutRect.height());
    const Desktop::ProcessResult result = Desktop::run(QStringLiteral("grim"),
        {QStringLiteral("-t"), QStringLiteral("png"), QStringLiteral("-g"), geometry, QStringLiteral("-")});
    return result.exitCode == 0 ? QImage::fromData(result.out, "PNG") : QImage();
}

QImage outputPicture(const QString &output)
{
    const Desktop::ProcessResult result = Desktop::run(QStringLiteral("grim"),
        {QStringLiteral("-t"), QStringLiteral("png"), QStringLiteral("-o"), output, QStringLiteral("-")});
    return result.exitCode == 0 ? QImage::fromData(result.out, "PNG") : QImage();
}

QList<Output> outputs(bool includeInactive)
{
    QList<Output> list;
    for (const QJsonValue &value : query(QStringLiteral("get_outputs")).array()) {
        const QJsonObject object = value.toObject();
        Output output;
        output.name = object.value(QStringLiteral("name")).toString();
        output.rect = rectOf(object.value(QStringLiteral("rect")).toObject());
        output.scale = object.value(QStringLiteral("scale")).toDouble(1);
        output.active = object.value(QStringLiteral("active")).toBool();
        output.focused = object.value(QStringLiteral("focused")).toBool();
        if (output.active || includeInactive)
            list.append(output);
    }
    return list;
}

QString addOutput(const QRect &rect)
{
    // The new output is found by comparing names before and after. Inactive outputs are listed
    // both times, so that an old inactive one is not taken for the new one.
    QStringList before;
    for (const Output &output : outputs(true))
        before << output.name;
    if (!swayCommand(QStringLiteral("create_output")))
        return QString();
    QString name;
    (void)QTest::qWaitFor([&] {
        for (const Output &output : outputs(true)) {
            if (!before.contains(output.name))
                name = output.name;
        }
        return !name.isEmpty();
    }, 5000);
    if (name.isEmpty())
        return QString();
    const bool placed = swayCommand(QStringLiteral("output %1 resolution %2x%3 position %4 %5")
        .arg(name).arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y()));
    return placed ? name : QString();
}

bool setOutputScale(const QString &name, double scale)
{
    // The mode stays and the logical size changes: 1920x1080 at scale 2 appears in outputs() as
    // 960x540.
    return swayCommand(QStringLiteral("output %1 scale %2").arg(name).arg(scale));
}

bool setOutputPosition(const QString &name, const QPoint &position)
{
    return swayCommand(QStringLiteral("output %1 position %2 %3").arg(name).arg(position.x()).arg(position.y()));
}

bool focusOutput(const QString &name)
{
    return swayCommand(QStringLiteral("focus output %1").arg(name));
}

bool resetPrimaryOutput()
{
    return swayCommand(QStringLiteral("output %1 resolution 1920x1080 position 0 0 scale 1").arg(QLatin1String(primaryOutput)))
        && focusOutput(QLatin1String(primaryOutput));
}

QList<Window> windows()
{
    QList<Window> list;
    collectWindows(query(QStringLiteral("get_tree")).object(), QString(), list);
    return list;
}

Window waitForWindow(const std::function<bool(const Window &)> &test, int timeoutMs)
{
    // On a timeout this keeps its default values, which is what callers check, so the result of
    // qWaitFor() can be dropped.
    Window found;
    (void)QTest::qWaitFor([&] {
        for (const Window &window : windows()) {
            if (window.visible && test(window)) {
                found = window;
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return found;
}

Window waitForWindowOf(qint64 pid, int timeoutMs)
{
    return waitForWindow([pid](const Window &window) { return window.pid == pid; }, timeoutMs);
}

// Unlike waitForWindow(), this counts hidden windows too: a match that is merely out of sight
// keeps it waiting.
bool waitForNoWindow(const std::function<bool(const Window &)> &test, int timeoutMs)
{
    return QTest::qWaitFor([&] {
        for (const Window &window : windows()) {
            if (test(window))
                return false;
        }
        return true;
    }, timeoutMs);
}

QScreen *screenOf(const QString &output)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == output)
            return screen;
    }
    return nullptr;
}

Window showFullScreen(QWidget &window, const QString &output, int timeoutMs)
{
    QScreen *screen = nullptr;
    // Qt learns of a new output through events, so its screen may not exist yet. The lambda
    // assigns `screen` on purpose.
    if (!QTest::qWaitFor([&] { return (screen = screenOf(output)) != nullptr; }, timeoutMs))
        return Window();
    window.setGeometry(screen->geometry());
    // Creates the native window; without it windowHandle() can be null, and the screen has to be
    // set before the window is shown.
    window.winId();
    window.windowHandle()->setScreen(screen);
    window.showFullScreen();
    const qint64 pid = QCoreApplication::applicationPid();
    // Asks sway where the window ended up, and does not rely on what was requested of Qt.
    return waitForWindow([pid, output](const Window &w) { return w.pid == pid && w.fullscreen && w.output == output; },
                         timeoutMs);
}

bool showFullScreenAndWait(QWidget &window, const QImage &image, const QString &output, int timeoutMs)
{
    if (!showFullScreen(window, output, timeoutMs).pid)
        return false;
    // QImage treats pictures of different formats as unequal, so both are brought to one. The
    // sizes must agree as well: `image` needs the output's size in device pixels.
    const QImage expected = image.convertToFormat(QImage::Format_RGB32);
    return QTest::qWaitFor([&] {
        // Balloons of earlier tests sit on top of every window until they time out.
        Desktop::dismissNotifications();
        return outputPicture(output).convertToFormat(QImage::Format_RGB32) == expected;
    }, timeoutMs);
}

bool bindCaptureTo(const QString &program)
{
    const QString bin = QString::fromLocal8Bit(qgetenv("KESTRELPIX_DESKTOP_BIN"));
    if (bin.isEmpty())
        return false;
    // A new link put in place in one step: the binding never finds none.
    const QString link = bin + QStringLiteral("/kestrelpix");
    const QString fresh = link + QStringLiteral(".new");
    // QFile::link() does not overwrite, so a leftover from an interrupted run would make it fail.
    QFile::remove(fresh);
    // A relative target would be looked up from the link's directory, not from the working
    // directory.
    if (!QFile::link(QFileInfo(program).absoluteFilePath(), fresh))
        return false;
    // std::rename() replaces an existing link, which QFile::rename() refuses to do.
    return std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace WaylandDesktop
