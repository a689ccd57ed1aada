/*
 * Starts the built program as a child process and drives it from outside, through a Python helper
 * that talks to tray items. start() comes first: it stores the process id that quit() hands to the
 * helper, and returns true once the tray menu offers Quit. The tray functions are static, and
 * those about one process take its id, so they serve a process started elsewhere too. Each call
 * runs the helper anew and reads its output or exit code, so no tray state is kept here.
 */
#include "realprogram.h"

#include "desktop.h"

#include <QDebug>
#include <QtTest>

namespace {

QStringList lines(const QByteArray &out)
{
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

} // namespace

RealProgram::RealProgram()
    : process(new QProcess)
{
}

RealProgram::~RealProgram()
{
    // What a failed test left running must not hold the capture key for
    // the next one.
    if (isRunning()) {
        process->kill();
        process->waitForFinished(5000);
    }
}

QProcessEnvironment RealProgram::sessionEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

bool RealProgram::start(const QString &logFile, const QProcessEnvironment &environment)
{
    process->setProcessEnvironment(environment);
    if (!logFile.isEmpty())
        process->setStandardErrorFile(logFile);
    if (launcher.isEmpty())
        process->start(QStringLiteral(KESTRELPIX_PROGRAM), QStringList());
    else
        process->start(launcher.first(), launcher.mid(1) << QStringLiteral(KESTRELPIX_PROGRAM));
    if (!process->waitForStarted())
        return false;
    // Kept because QProcess reports 0 once the process has ended, while pid() goes on answering
    // with this one.
    processId = process->processId();
    // Each round runs the helper again. After 10 s without the entry this returns false with the
    // process still running; the destructor then kills it.
    return QTest::qWaitFor([this] { return trayMenu(processId).contains(QLatin1String("_Quit")); }, 10000);
}

bool RealProgram::quit()
{
    return trayClick(processId, QStringLiteral("_Quit")) && waitForEnd(*process);
}

bool RealProgram::waitForEnd(QProcess &program)
{
    const QString pid = QString::number(program.processId());
    // The end may have been seen already, by an event loop run while the
    // test waited for something else: waitForFinished() then says false.
    if (program.state() != QProcess::NotRunning)
        program.waitForFinished(10000);
    if (program.state() == QProcess::NotRunning)
        return true;
    // gdb attaches to the living process by its id and prints up to 20 frames of each thread. The
    // process is not killed here.
    qWarning().noquote() << Desktop::run("gdb", {"-p", pid, "-batch", "-ex", "thread apply all bt 20"}).out;
    return false;
}

QStringList RealProgram::trayMenu(qint64 pid)
{
    return lines(Desktop::run("/usr/bin/python3", {trayTool(), "menu", QString::number(pid)}).out);
}

bool RealProgram::trayClick(qint64 pid, const QString &label)
{
    return Desktop::run("/usr/bin/python3", {trayTool(), "click", QString::number(pid), label}).exitCode == 0;
}

QString RealProgram::trayToolTip(qint64 pid)
{
    const Desktop::ProcessResult result = Desktop::run("/usr/bin/python3", {trayTool(), "tooltip", QString::number(pid)});
    // Removes one closing newline at most, so line breaks inside the title stay.
    return QString::fromUtf8(result.out).chopped(result.out.endsWith('\n') ? 1 : 0);
}

RealProgram::TrayIcon RealProgram::trayIcon(qint64 pid)
{
    const QList<QByteArray> lines = Desktop::run("/usr/bin/python3", {trayTool(), "icon", QString::number(pid)}).out.split('\n');
    TrayIcon icon;
    icon.name = QString::fromUtf8(lines.value(0));
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> fields = line.split(' ');
        // The newline that ends the output leaves an empty last piece after the split, which is
        // passed over here.
        if (fields.size() != 3)
            continue;
        const int width = fields[0].toInt();
        const int height = fields[1].toInt();
        const QByteArray argb = QByteArray::fromHex(fields[2]);
        // A 2 x 2 picture needs 16 bytes, so 32 hex digits. The check keeps the loops below from
        // reading past the end of argb; a size that is no number has become 0 and is refused too.
        if (width <= 0 || height <= 0 || argb.size() != width * height * 4)
            continue;
        // The tray protocol sends each pixel as A, R, G, B bytes in that order.
        QImage picture(width, height, QImage::Format_ARGB32);
        const auto *bytes = reinterpret_cast<const uchar *>(argb.constData());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x, bytes += 4)
                picture.setPixel(x, y, qRgba(bytes[1], bytes[2], bytes[3], bytes[0]));
        }
        icon.pictures.append(picture);
    }
    return icon;
}

QStringList RealProgram::trayItems()
{
    return lines(Desktop::run("/usr/bin/python3", {trayTool(), "items"}).out);
}

QString RealProgram::trayTool()
{
    return QStringLiteral(KESTRELPIX_SOURCE_DIR "/tests/support/tray.py");
}
