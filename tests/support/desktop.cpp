#include "desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace Desktop {

ProcessResult run(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess process;
    process.start(program, args);
    ProcessResult result;
    if (!process.waitForStarted(timeoutMs))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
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

QList<Notification> notifications()
{
    QList<Notification> list;
    QFile log(QString::fromLocal8Bit(qgetenv("KESTRELPIX_NOTIFY_LOG")));
    if (!log.open(QIODevice::ReadOnly))
        return list;
    const QByteArray all = log.readAll();
    for (const QByteArray &record : all.split('\x1e')) {
        const QList<QByteArray> fields = record.split('\x1f');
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
    while (list.size() <= already && timer.elapsed() < timeoutMs) {
        QTest::qWait(20);
        list = notifications();
    }
    return list;
}

bool hasCredentialStore()
{
    return qgetenv("KESTRELPIX_DESKTOP_KEYRING") == "on";
}

ScratchHome::ScratchHome()
    : oldHome(qgetenv("HOME"))
{
    qputenv("HOME", QFile::encodeName(dir.path()));
}

ScratchHome::~ScratchHome()
{
    qputenv("HOME", oldHome);
}

QString ScratchHome::configPath() const
{
    return dir.path() + QStringLiteral("/.uploader/kestrelpix.conf");
}

void ScratchHome::writeConfig(const QByteArray &ini) const
{
    QDir().mkpath(dir.path() + QStringLiteral("/.uploader"));
    QFile file(configPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(ini);
}

QByteArray ScratchHome::readConfig() const
{
    QFile file(configPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void clearStoredPassword()
{
    if (hasCredentialStore())
        run(QStringLiteral("secret-tool"), {"clear", "server", "kestrelpix", "user", "password"});
}

} // namespace Desktop
