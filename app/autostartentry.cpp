#include "app/autostartentry.h"

#include <QDir>
#include <QList>

QString autostartFolder(const QString &xdgConfigHome, const QString &home)
{
    const QString base = (!xdgConfigHome.isEmpty() && QDir::isAbsolutePath(xdgConfigHome))
            ? xdgConfigHome
            : home + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/autostart"));
}

QString desktopExecArgument(const QString &program)
{
    // Two layers of escaping: the Exec rules inside a quoted argument (\" \` \$
    // and \\), then the string rules of every desktop entry value, which double
    // each backslash once more. A percent sign would have to be written %%, but
    // GLib looks the program up under its unexpanded name and so never finds it.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('%'))
            return QString();
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

QString desktopStringValue(const QString &text)
{
    QString value;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char(' ') && value.isEmpty())
            value += QStringLiteral("\\s");
        else
            value += c;
    }
    return value;
}

QByteArray autostartEntry(const QByteArray &desktopEntry, const QString &program)
{
    const QString exec = desktopExecArgument(program);
    if (exec.isNull())
        return QByteArray();
    QList<QByteArray> lines;
    for (const QByteArray &line : desktopEntry.split('\n')) {
        if (line.startsWith("TryExec="))
            continue;
        if (!line.startsWith("Exec=")) {
            lines.append(line);
            continue;
        }
        lines.append("Exec=" + exec.toUtf8());
        // Desktops skip an entry whose TryExec file is gone: once the program
        // is uninstalled, the login neither fails to start it nor says so.
        lines.append("TryExec=" + desktopStringValue(program).toUtf8());
    }
    return lines.join('\n');
}

QString windowsRunCommand(const QString &program)
{
    // Spelled out rather than QDir::toNativeSeparators, which is the identity
    // everywhere but on Windows.
    return QLatin1Char('"') + QString(program).replace(QLatin1Char('/'), QLatin1Char('\\')) + QLatin1Char('"');
}
