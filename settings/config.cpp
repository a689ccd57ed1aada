#include "settings/config.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>

#include <functional>

namespace {

const QString kServer = QStringLiteral("server");
const QString kLogin = QStringLiteral("login");
const QString kPassword = QStringLiteral("password");
const QString kFormat = QStringLiteral("format");
const QString kHistorySize = QStringLiteral("history_size");
const QString kCaptureDelayMs = QStringLiteral("capture_delay_ms");
const QString kClickTakesWindow = QStringLiteral("click_takes_window");
const QString kHistory = QStringLiteral("history");
const QString kCaptureScreens = QStringLiteral("capture_screens");

// The file the store stands for; a store opened on no file (see openConfig)
// still stands for the configuration file.
QString fileOf(QSettings *settings)
{
    return settings->fileName().isEmpty() ? configFilePath() : settings->fileName();
}

void tellNotWritten(const QString &file)
{
    static bool told = false;
    if (told)
        return;
    told = true;
    const QString reason = Config::writeFailureReason(file);
    qDebug() << "configuration not written: " << reason;
    emit ConfigWriteNotifier::instance()->writeFailed(QDir::toNativeSeparators(file), reason);
}

// Writes go to disk at once, so that a file that cannot take them is noticed
// while the user can still do something about it, not silently at exit.
// Each write is judged on its own: a store keeps the first error it met for
// good, so after one failure every later write would look failed too. A
// store of its own for the write shares the cached contents with `settings`
// (the toolkit keeps one copy per file and process), so `settings` sees the
// change, and whatever an earlier failed write left pending goes out with it.
void change(QSettings *settings, const std::function<void(QSettings &writer)> &edit)
{
    const QString file = fileOf(settings);
    if (settings->fileName().isEmpty() || !Config::safeToOpen(file)) {
        // Kept in memory for the rest of the run, as after any failed write;
        // the store's own deferred write would open the file, so it is taken back.
        edit(*settings);
        QCoreApplication::removePostedEvents(settings, QEvent::UpdateRequest);
        tellNotWritten(file);
        return;
    }
    QSettings writer(file, settings->format());
    edit(writer);
    writer.sync();
    if (writer.status() == QSettings::AccessError)
        tellNotWritten(file);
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
    if (!settings->fileName().isEmpty() && Config::safeToOpen(settings->fileName()))
        createPrivately(settings->fileName());
    change(settings, [&](QSettings &writer) { writer.setValue(key, value); });
}

} // namespace

QString configFilePath()
{
    return QDir::homePath() + QStringLiteral("/.uploader/kestrelpix.conf");
}

QSettings *openConfig()
{
    const QString file = configFilePath();
    // Opening a FIFO or a device would block start for good. The program then
    // runs without settings, and says so when they are needed.
    if (!Config::safeToOpen(file)) {
        qDebug() << "configuration: not a regular file, left alone";
        return new QSettings(QString(), QSettings::IniFormat);
    }
    return new QSettings(file, QSettings::IniFormat);
}

void closeConfig(QSettings *settings)
{
    if (settings->fileName().isEmpty() || Config::safeToOpen(settings->fileName())) {
        delete settings;
        return;
    }
    // Deleting it would write what is pending into whatever now stands in
    // the file's place, and a FIFO would hold the exit for good.
    static QList<QSettings *> abandoned;
    abandoned.append(settings);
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

int captureDelayMs(QSettings *settings)
{
    bool isNumber = false;
    // Read wide, so that a number beyond an int is the most, not what is left of it.
    const qlonglong ms = settings->value(kCaptureDelayMs, defaultCaptureDelayMs).toLongLong(&isNumber);
    return isNumber ? int(qBound<qlonglong>(0, ms, maxCaptureDelayMs)) : defaultCaptureDelayMs;
}

void setCaptureDelayMs(QSettings *settings, int ms)
{
    write(settings, kCaptureDelayMs, qBound(0, ms, maxCaptureDelayMs));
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
    change(settings, [](QSettings &writer) { writer.remove(kPassword); });
}

bool readable(QSettings *settings)
{
    // A store opened on no file was refused its file at start.
    if (settings->fileName().isEmpty())
        return false;
    // Asked of the file itself: the store's status also turns bad when a write fails.
    QFile file(settings->fileName());
    if (!file.exists())
        return true;
    return safeToOpen(file.fileName()) && file.open(QIODevice::ReadOnly);
}

bool safeToOpen(const QString &file)
{
    // Asked without opening it: opening is what blocks. Links are followed,
    // as a configuration file kept elsewhere and linked in is common.
    const QFileInfo info(file);
    return !info.exists() || info.isFile();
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
