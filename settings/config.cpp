#include "settings/config.h"

#include <QDir>
#include <QSettings>

QString configFilePath()
{
    return QDir::homePath() + QStringLiteral("/.uploader/kestrelpix.conf");
}

QSettings *openConfig()
{
    return new QSettings(configFilePath(), QSettings::IniFormat);
}

QString serverWithScheme(const QString &server)
{
    if (server.isEmpty()
        || server.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || server.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return server;
    return QStringLiteral("http://") + server;
}

void normaliseServer(QSettings *settings)
{
    const QString server = settings->value(QStringLiteral("server")).toString();
    const QString normalised = serverWithScheme(server);
    if (normalised != server)
        settings->setValue(QStringLiteral("server"), normalised);
}
