/*
 * Keeps the login start as one string value under the current user's Run key: enabling writes the
 * quoted command, disabling removes it, and both judge success by the settings' status after a
 * sync.
 */
#include "app/autostart.h"
#include "app/autostartentry.h"

#include <QSettings>

namespace {

const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kValueName = QStringLiteral("kestrelpix");

QString failure(const QSettings &run)
{
    // Asked only once the status is not NoError; whatever is not AccessError is told as a failed
    // write.
    return run.status() == QSettings::AccessError ? QStringLiteral("access denied") : QStringLiteral("write failed");
}

} // namespace

QString Autostart::location()
{
    return kRunKey + QLatin1Char('\\') + kValueName;
}

bool Autostart::enable(const QString &program, QString *error)
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    run.setValue(kValueName, windowsRunCommand(program));
    // setValue returns nothing, so the outcome is read from the status after this.
    run.sync();
    if (run.status() == QSettings::NoError)
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(location(), failure(run));
    return false;
}

bool Autostart::disable(QString *error)
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    run.remove(kValueName);
    run.sync();
    if (run.status() == QSettings::NoError)
        return true;
    *error = QStringLiteral("cannot remove %1: %2").arg(location(), failure(run));
    return false;
}
