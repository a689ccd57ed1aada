#include "settings/config.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>

namespace {

const QString kServer = QStringLiteral("server");
const QString kLogin = QStringLiteral("login");
const QString kPassword = QStringLiteral("password");
const QString kFormat = QStringLiteral("format");
const QString kHistorySize = QStringLiteral("history_size");
const QString kClickTakesWindow = QStringLiteral("click_takes_window");
const QString kHistory = QStringLiteral("history");
const QString kCaptureScreens = QStringLiteral("capture_screens");

// Writes go to disk at once, so that a file that cannot take them is noticed
// while the user can still do something about it, not silently at exit.
void checkWritten(QSettings *settings)
{
    settings->sync();
    if (settings->status() != QSettings::AccessError)
        return;
    static bool told = false;
    if (told)
        return;
    told = true;
    const QString reason = Config::writeFailureReason(settings->fileName());
    qDebug() << "configuration not written: " << reason;
    emit ConfigWriteNotifier::instance()->writeFailed(QDir::toNativeSeparators(settings->fileName()), reason);
}

// The file holds the history of links: made for the user's eyes only before
// the store writes it for the first time (an existing file keeps its mode
// through every later write). Its folder is the user's too.
void createPrivately(const QString &file)
{
    if (QFileInfo::exists(file))
        return;
    const QString folder = QFileInfo(file).path();
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile created(file);
    if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        created.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

void write(QSettings *settings, const QString &key, const QVariant &value)
{
    createPrivately(settings->fileName());
    settings->setValue(key, value);
    checkWritten(settings);
}

} // namespace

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
    const QString server = Config::server(settings);
    const QString normalised = serverWithScheme(server);
    if (normalised != server)
        Config::setServer(settings, normalised);
}

namespace Config {

QString server(QSettings *settings)
{
    return settings->value(kServer).toString();
}

void setServer(QSettings *settings, const QString &server)
{
    write(settings, kServer, server);
}

QString login(QSettings *settings)
{
    return settings->value(kLogin).toString();
}

void setLogin(QSettings *settings, const QString &login)
{
    write(settings, kLogin, login);
}

int format(QSettings *settings)
{
    return settings->value(kFormat).toInt();
}

void setFormat(QSettings *settings, int format)
{
    write(settings, kFormat, format);
}

int historySize(QSettings *settings)
{
    return settings->value(kHistorySize, defaultHistorySize).toInt();
}

void setHistorySize(QSettings *settings, int size)
{
    write(settings, kHistorySize, size);
}

bool clickTakesWindow(QSettings *settings)
{
    return settings->value(kClickTakesWindow, false).toBool();
}

void setClickTakesWindow(QSettings *settings, bool takes)
{
    write(settings, kClickTakesWindow, takes);
}

CaptureScreens captureScreens(QSettings *settings)
{
    return settings->value(kCaptureScreens).toString() == QLatin1String("all") ? CaptureScreens::All
                                                                               : CaptureScreens::Primary;
}

void setCaptureScreens(QSettings *settings, CaptureScreens screens)
{
    write(settings, kCaptureScreens, screens == CaptureScreens::All ? QStringLiteral("all") : QStringLiteral("primary"));
}

bool captureScreensChosen(QSettings *settings)
{
    return settings->contains(kCaptureScreens);
}

QStringList history(QSettings *settings)
{
    return settings->value(kHistory).toStringList();
}

void setHistory(QSettings *settings, const QStringList &history)
{
    write(settings, kHistory, history);
}

QString plainPassword(QSettings *settings)
{
    return settings->value(kPassword).toString();
}

void removePlainPassword(QSettings *settings)
{
    if (!settings->contains(kPassword))
        return;
    settings->remove(kPassword);
    checkWritten(settings);
}

bool readable(QSettings *settings)
{
    // Asked of the file itself: the store's status also turns bad when a write fails.
    QFile file(settings->fileName());
    if (!file.exists())
        return true;
    return QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly);
}

QString writeFailureReason(const QString &file)
{
    const QFileInfo info(file);
    if (info.exists() && !info.isFile())
        return QObject::tr("%1 is not a file").arg(QDir::toNativeSeparators(file));
    if (info.exists() && !info.isWritable())
        return QObject::tr("the file is read-only");
    // The nearest folder that exists is where the file, or its folder, would go.
    QString dir = info.absolutePath();
    while (!QFileInfo::exists(dir) && QFileInfo(dir).absolutePath() != dir)
        dir = QFileInfo(dir).absolutePath();
    const QFileInfo folder(dir);
    if (!folder.isDir())
        return QObject::tr("%1 is not a folder").arg(QDir::toNativeSeparators(dir));
    if (!folder.isWritable())
        return QObject::tr("the folder %1 is read-only").arg(QDir::toNativeSeparators(dir));
    const QStorageInfo storage(dir);
    if (storage.isValid() && storage.bytesAvailable() < 4096)
        return QObject::tr("the disk is full");
    return QObject::tr("it could not be written");
}

} // namespace Config

ConfigWriteNotifier *ConfigWriteNotifier::instance()
{
    static ConfigWriteNotifier notifier;
    return &notifier;
}
