#ifndef KESTRELPIX_SETTINGS_CONFIG_H
#define KESTRELPIX_SETTINGS_CONFIG_H

#include <QObject>
#include <QString>
#include <QStringList>

class QSettings;

// ~/.uploader/kestrelpix.conf, resolved against the home directory at call time.
QString configFilePath();

// The process's one configuration store; the caller owns it. When the file is
// there but is no regular file (a FIFO, a device, a socket), it is not opened:
// the store then holds no file, reads as empty and takes no writes.
QSettings *openConfig();
// Ends the store from openConfig; one whose file has been replaced by
// something that is no regular file is left as it is, unwritten.
void closeConfig(QSettings *settings);

// A bare host name gets "http://" in front; an address that already names
// http or https (any letter case), and an empty one, come back unchanged.
QString serverWithScheme(const QString &server);

// Rewrites "server" only when serverWithScheme changes it, so that an absent
// key stays absent and the file is not touched needlessly.
void normaliseServer(QSettings *settings);

// The keys of the configuration file, read typed at the moment of use and
// written through one path that notices when the file cannot take them.
namespace Config {

constexpr int defaultHistorySize = 20;

QString server(QSettings *settings);
void setServer(QSettings *settings, const QString &server);
QString login(QSettings *settings);
void setLogin(QSettings *settings, const QString &login);
// 0 is PNG, every other number JPEG; text that is no number reads 0.
int format(QSettings *settings);
void setFormat(QSettings *settings, int format);
int historySize(QSettings *settings);
void setHistorySize(QSettings *settings, int size);
// The wait between the capture's start and the photograph, in ms, within
// 0..maxCaptureDelayMs; what is no number, or out of range, is brought back in.
constexpr int defaultCaptureDelayMs = 200;
constexpr int maxCaptureDelayMs = 10000;
int captureDelayMs(QSettings *settings);
void setCaptureDelayMs(QSettings *settings, int ms);
// Off unless set: a click without motion outside the region clears it.
bool clickTakesWindow(QSettings *settings);
void setClickTakesWindow(QSettings *settings, bool takes);
// Which screens a capture covers: "primary" (absent, and anything but "all",
// reads so) or "all".
enum class CaptureScreens { Primary, All };
CaptureScreens captureScreens(QSettings *settings);
void setCaptureScreens(QSettings *settings, CaptureScreens screens);
// Whether the file names the screens at all, a choice made or told.
bool captureScreensChosen(QSettings *settings);
QStringList history(QSettings *settings);
void setHistory(QSettings *settings, const QStringList &history);
// The password as older versions kept it, in the clear; only ever read or removed.
QString plainPassword(QSettings *settings);
void removePlainPassword(QSettings *settings);

// False when the file exists but could not be read.
bool readable(QSettings *settings);

// Whether the store may open `file`: absent, or a regular file. Anything else
// (a FIFO above all) could block the opening thread for good.
bool safeToOpen(const QString &file);

// Why `file` cannot be written, in words for the user.
QString writeFailureReason(const QString &file);

} // namespace Config

// Tells the shell, once per run, that the configuration file refused a write.
class ConfigWriteNotifier : public QObject
{
    Q_OBJECT
public:
    static ConfigWriteNotifier *instance();

signals:
    void writeFailed(const QString &file, const QString &reason);

private:
    using QObject::QObject;
};

#endif
