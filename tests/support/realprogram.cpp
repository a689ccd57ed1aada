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
    processId = process->processId();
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

QStringList RealProgram::trayItems()
{
    return lines(Desktop::run("/usr/bin/python3", {trayTool(), "items"}).out);
}

QString RealProgram::trayTool()
{
    return QStringLiteral(KESTRELPIX_SOURCE_DIR "/tests/support/tray.py");
}
