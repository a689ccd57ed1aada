#ifndef KESTRELPIX_APP_MAINWINDOW_H
#define KESTRELPIX_APP_MAINWINDOW_H

#include "app/notices.h"

#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QStringList>

class ClipboardWriter;
class FreedMemory;
class LocalShots;
class Notices;
class PendingShots;
struct UploadFailure;
class QAction;
class QMenu;
class QSettings;
class QSystemTrayIcon;
class RegionGrabber;
class UnsentMenu;

// The tray tool's hub. Its own window never shows: it owns the tray icon, the
// menu, the capture hotkey, and hands captures on to uploaders.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

public slots:
    void toggleVisible();
    // A null pixmap ends the capture without an upload.
    void slotRegionGrabbed(const QPixmap &pixmap);
    void slotRegionUpdated(const QRect &rect);
    // Drops the oldest links beyond the cap: with a cap of 3 and 3 stored, a fourth pushes out the
    // first.
    void FileUploaded(const QString &link);
    void showOptions();
    void copyLink();

private:
    void uploadFailed(const UploadFailure &reason, const QString &detail, const QString &keptAs,
                      const QString &keepError);
    void showHistory(const QStringList &history);
    void fillHistory(const QStringList &history);
    // False when another program holds the capture key (a balloon says so).
    bool registerCaptureKey();
    void greetFirstStart(bool captureKeyHeld);
    void tellOfOtherScreens();
    void connectLocalShots(RegionGrabber *capture);
    void showUploadProgress();
    void setUpUnsent();
    NoticeAction openOptionsAction();
    static NoticeAction openUnsentFolderAction();
    static void openLink(const QString &link);

    QRect lastRegion;
    // Whether lastRegion is of the whole desk rather than of the primary screen.
    bool lastRegionOfDesk = false;
    RegionGrabber *grabber = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    QAction *captureAction = nullptr;
    QAction *optionsAction = nullptr;
    QAction *quitAction = nullptr;
    QMenu *historyMenu = nullptr;
    QSettings *settings = nullptr;
    ClipboardWriter *clipboard = nullptr;
    Notices *notices = nullptr;
    PendingShots *pending = nullptr;
    FreedMemory *freedMemory = nullptr;
    LocalShots *localShots = nullptr;
    UnsentMenu *unsent = nullptr;
};

#endif
