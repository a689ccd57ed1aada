// The real kestrelpix program against the stand-in site, driven only as a
// person drives it: real key presses and drags from xdotool, the tray menu
// through the tray protocol, the clipboard through xclip, balloons from the
// notification daemon and the configuration file from disk.
#include "support/desktop.h"
#include "support/endtoend.h"
#include "support/markedcapture.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const QString kPassword = QStringLiteral("pa ss&word=1");

// How a menu entry's text travels over the tray protocol: '&' marks a
// mnemonic and is sent as '_', a literal '_' is doubled.
QString menuLabel(const QString &text)
{
    QString label = text;
    label.replace('_', "__");
    return label;
}

QString visibleWindowOf(qint64 pid, const QString &name = QString())
{
    QStringList args{"search", "--onlyvisible", "--pid", QString::number(pid)};
    if (!name.isEmpty())
        args << "--name" << name;
    return QString::fromUtf8(Desktop::run("xdotool", args).out).split('\n', Qt::SkipEmptyParts).value(0);
}

int unsentCount()
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent").entryList(QDir::Files).size();
}

QRect drag(const QPoint &from, const QPoint &to)
{
    Desktop::xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())});
    Desktop::xdotool({"mousedown", "1"});
    Desktop::xdotool({"mousemove", QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2)});
    Desktop::xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())});
    Desktop::xdotool({"mouseup", "1"});
    // A hand takes longer than this from the button to Return. Without the
    // pause a Return sent in the same instant can overtake the last pointer
    // move, which the toolkit queues while key grabs are served at once.
    QTest::qWait(150);
    return QRect(from, to).normalized();
}

QString focusedWindow()
{
    return QString::fromUtf8(Desktop::run("xdotool", {"getwindowfocus"}).out).trimmed();
}

} // namespace

class tst_EndToEnd : public EndToEndTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void captureGivesALinkEverywhere();
    void escapeSendsNothingAndTheNextCaptureStartsThere();
    void refusedLoginShowsAuthErrorAndChangesNothing();
    void historySubmenuListsUploadsAndCopiesThem();
    void historyKeepsTheNewestUpToItsSize();
    void failedUploadIsToldAndChangesNothing();
    void printWhileTheOverlayIsUpIsIgnored();
    void optionsFillFromFileAndKeyringAndOkSavesThem();
    void optionsCancelWritesNothing();
    void hostileOrBrokenSiteEndsWithItsNotice_data();
    void hostileOrBrokenSiteEndsWithItsNotice();
    void drippingLoginEndsAtItsDeadline();
    void endlessAnswerKeepsMemoryBounded();
    void unwritableConfigurationIsToldOnce();
    void imageOverTheSiteLimitIsNotSent();
    void uploadShowsItsProgressAndCancelKeepsTheShot();
    void addressAddedByHandIsUsedByTheNextCapture_data();
    void addressAddedByHandIsUsedByTheNextCapture();
    void marksGoWhereTheKeySendsThem_data();
    void marksGoWhereTheKeySendsThem();
    void aPictureThatCannotBeSavedIsKeptAndToldWhy();
    void keyboardFocusGoesBackWhereItWas_data();
    void keyboardFocusGoesBackWhereItWas();
    void failedShotIsSentAgainFromUnsent();
    void waitingShotsAreToldAtStartAndSentAllAgain();
    void noticeActionsOpenTheLinkTheFolderAndOptions();
    // These run on the broken desktops of their own CTest entries.
    void stuckKeyringNeitherFreezesNorSendsAStalePassword();
    void withoutNotificationDaemonFailuresShowAWindow();
    void lockedKeyringWaitsForTheUnlockThenSends();

private:
    // The capture of one region with Return; the region.
    QRect captureRegion(const QRect &area);
    // The environment in which the pictures folder is `folder` of the scratch
    // home, by the user-dirs file as xdg-user-dirs writes it.
    QProcessEnvironment picturesIn(const QString &folder) const;
    QRect markedRegion();
    // Besides the quit: neither the password nor a session id reached the debug log.
    void quitProgram() override;
    void openOverlay();
    void openOptions();
    QImage keptShot(const QString &notice);
    QString keptPath(const QString &notice);
    // The program started with a stand-in browser and file manager, which
    // note every address they are asked to open in openedLog().
    void startProgramWithOpener();
    QString openedLog() const { return home->path() + "/opened.log"; }
    QStringList opened() const;
    // The entries of the tray's Unsent submenu, as the tray protocol spells them.
    QStringList unsentEntries();
    QByteArray config() const { return home->readConfig(); }
};

void tst_EndToEnd::initTestCase()
{
    setUpSite();
    showPattern(QGuiApplication::primaryScreen()->size(), [](ScreenPicture::Window &window, const QImage &image) {
        return ScreenPicture::showAndWait(window, image);
    });
}

void tst_EndToEnd::init()
{
    QVERIFY(site.configure({{"server_value", QJsonValue()}, {"link_value", QJsonValue()}, {"redirect_target", ""},
                            {"max_mb", 0}, {"rate_mbit", 0}}));
    Desktop::clearStoredPassword();
    setUpHome();
}

void tst_EndToEnd::cleanup()
{
    tearDownProgram();
}

void tst_EndToEnd::quitProgram()
{
    EndToEndTest::quitProgram();
    const QString debug = programLog();
    QVERIFY(QFile::exists(logPath()));
    QVERIFY2(!debug.contains(kPassword), "the password reached the debug log");
    for (const QJsonObject &login : site.received("login")) {
        const QString session = login.value("issued_session").toString();
        if (!session.isEmpty())
            QVERIFY2(!debug.contains(session), "a session id reached the debug log");
    }
}

void tst_EndToEnd::openOverlay()
{
    QVERIFY(Desktop::xdotool({"mousemove", "1500", "1000"}));
    QVERIFY(Desktop::xdotool({"key", "Print"}));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindowOf(pid).isEmpty(), 5000);
}

// Options from the tray menu, its window given the keyboard focus.
void tst_EndToEnd::openOptions()
{
    QVERIFY(RealProgram::trayClick(pid, "_Options"));
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visibleWindowOf(pid, "^Options$")).isEmpty(), 10000);
    QVERIFY(Desktop::xdotool({"windowfocus", "--sync", window}));
}

// The file a failure notice says it kept, which must be in the data folder.
QString tst_EndToEnd::keptPath(const QString &notice)
{
    const QString prefix = "The screenshot was kept as ";
    // The line that ends the notice.
    const QString line = notice.section('\n', -1);
    if (!line.startsWith(prefix))
        return QString();
    const QString path = line.mid(prefix.size());
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent/";
    if (!path.startsWith(folder) || !QFileInfo(path).fileName().contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d")))
        return QString();
    return path;
}

QImage tst_EndToEnd::keptShot(const QString &notice)
{
    const QString path = keptPath(notice);
    return path.isEmpty() ? QImage() : QImage(path).convertToFormat(QImage::Format_RGB32);
}

void tst_EndToEnd::startProgramWithOpener()
{
    // Found first on PATH, as the desktop's opener, and named as the browser.
    const QString opener = Desktop::standInOpener(home->path() + "/bin", openedLog());
    QVERIFY(!opener.isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", home->path() + "/bin:" + environment.value("PATH"));
    environment.insert("BROWSER", opener);
    startProgram(environment);
}

QStringList tst_EndToEnd::opened() const
{
    QFile log(openedLog());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
}

QStringList tst_EndToEnd::unsentEntries()
{
    const QStringList menu = RealProgram::trayMenu(pid);
    QStringList entries;
    for (int i = menu.indexOf("Unsent") + 1; i > 0 && i < menu.size() && menu.at(i).startsWith("  "); ++i)
        entries.append(menu.at(i).mid(2));
    return entries;
}

void tst_EndToEnd::captureGivesALinkEverywhere()
{
    QSettings(home->configPath(), QSettings::IniFormat).setValue("password", kPassword);
    startProgram();
    const int balloons = Desktop::notifications().size();
    const QString before = Desktop::clipboardText();
    const int kept = unsentCount();

    openOverlay();
    const QRect region = drag({300, 400}, {700, 650});
    QVERIFY(Desktop::xdotool({"key", "Return"}));

    const QString link = waitForLinkOnClipboard(before);
    QVERIFY2(link.startsWith(site.url()), qPrintable(link));
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
    QCOMPARE(shown.last().body, link);
    QTRY_COMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("history").toStringList(), QStringList{link});

    const QJsonObject login = site.received("login").last();
    QCOMPARE(login.value("login").toString(), QString("alice"));
    QCOMPARE(login.value("password").toString(), kPassword);
    QCOMPARE(site.received("upload").last().value("problems").toArray(), QJsonArray());
    QCOMPARE(site.storedImage(link), pattern.copy(region));
    // An uploaded shot leaves no file behind.
    QCOMPARE(unsentCount(), kept);
}

void tst_EndToEnd::escapeSendsNothingAndTheNextCaptureStartsThere()
{
    startProgram();
    const int requests = site.received().size();
    openOverlay();
    const QRect region = drag({1000, 200}, {1300, 420});
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid).isEmpty(), 5000);
    QTest::qWait(500);
    QCOMPARE(site.received().size(), requests);

    // The cancelled capture's region is offered again: Return alone delivers it.
    const QString before = Desktop::clipboardText();
    openOverlay();
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    const QString link = waitForLinkOnClipboard(before);
    QCOMPARE(site.storedImage(link), pattern.copy(region));
}

void tst_EndToEnd::refusedLoginShowsAuthErrorAndChangesNothing()
{
    QVERIFY(site.setLoginMode("refuse"));
    const QByteArray before = config();
    startProgram();
    QGuiApplication::clipboard()->setText("what was there");
    const int balloons = Desktop::notifications().size();
    const int uploads = site.received("upload").size();

    openOverlay();
    const QRect region = drag({200, 200}, {400, 300});
    QVERIFY(Desktop::xdotool({"key", "Return"}));

    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Auth error"));
    QCOMPARE(shown.last().body.section('\n', 0, 0), QString("Wrong login or password"));
    QCOMPARE(keptShot(shown.last().body), pattern.copy(region));
    QTest::qWait(300);
    QCOMPARE(Desktop::clipboardText(), QString("what was there"));
    QCOMPARE(site.received("upload").size(), uploads);
    quitProgram();
    QCOMPARE(config(), before);
}

void tst_EndToEnd::historySubmenuListsUploadsAndCopiesThem()
{
    startProgram();
    const int logins = site.received("login").size();
    QStringList links;
    for (const QRect &area : {QRect(100, 100, 80, 60), QRect(500, 500, 120, 90)}) {
        const QString before = Desktop::clipboardText();
        openOverlay();
        drag(area.topLeft(), area.bottomRight());
        QVERIFY(Desktop::xdotool({"key", "Return"}));
        links << waitForLinkOnClipboard(before);
        QVERIFY(!links.last().isEmpty());
    }
    QCOMPARE(site.received("login").size() - logins, 2); // every capture logs in on its own
    QTRY_COMPARE(RealProgram::trayMenu(pid), (QStringList{"Take screenshot", "_Options", "History", "  " + menuLabel(links[0]),
                                             "  " + menuLabel(links[1]), "-", "_Quit"}));
    QVERIFY(RealProgram::trayClick(pid, menuLabel(links[0])));
    QTRY_COMPARE(Desktop::clipboardText(), links[0]);
}

void tst_EndToEnd::historyKeepsTheNewestUpToItsSize()
{
    const QStringList stored{"http://old.example/1", "http://old.example/2", "http://old.example/3",
                             "http://old.example/4", "http://old.example/5"};
    {
        QSettings settings(home->configPath(), QSettings::IniFormat);
        settings.setValue("history_size", 3);
        settings.setValue("history", stored);
    }
    startProgram();
    const QString before = Desktop::clipboardText();
    openOverlay();
    drag({600, 300}, {640, 330});
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    const QString link = waitForLinkOnClipboard(before);
    QTRY_COMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("history").toStringList(),
                 (QStringList{stored[3], stored[4], link}));
}

void tst_EndToEnd::failedUploadIsToldAndChangesNothing()
{
    QVERIFY(site.setUploadMode("not-ok"));
    startProgram();
    QGuiApplication::clipboard()->setText("what was there");
    const QByteArray before = config();
    const int balloons = Desktop::notifications().size();
    const int uploads = site.received("upload").size();

    openOverlay();
    const QRect region = drag({200, 600}, {260, 650});
    QVERIFY(Desktop::xdotool({"key", "Return"}));

    QVERIFY(site.waitForRequests("upload", uploads + 1));
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot not uploaded"));
    QCOMPARE(shown.last().body.section('\n', 0, 0), QString("The site did not accept the image"));
    QCOMPARE(keptShot(shown.last().body), pattern.copy(region));
    QCOMPARE(Desktop::clipboardText(), QString("what was there"));
    quitProgram();
    QCOMPARE(config(), before);
}

void tst_EndToEnd::printWhileTheOverlayIsUpIsIgnored()
{
    startProgram();
    openOverlay();
    const QString overlay = visibleWindowOf(pid);
    QVERIFY(Desktop::xdotool({"key", "Print"}));
    QTest::qWait(600); // longer than a new overlay would take to come up
    const QStringList visible = QString::fromUtf8(Desktop::run("xdotool", {"search", "--onlyvisible", "--pid",
                                                                           QString::number(pid)}).out)
                                    .split('\n', Qt::SkipEmptyParts);
    QCOMPARE(visible, QStringList{overlay});
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid).isEmpty(), 5000);
    // And the next press opens a capture again.
    openOverlay();
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid).isEmpty(), 5000);
}

void tst_EndToEnd::optionsFillFromFileAndKeyringAndOkSavesThem()
{
    {
        QSettings settings(home->configPath(), QSettings::IniFormat);
        settings.setValue("format", 1);
        settings.setValue("history_size", 7);
        settings.setValue("password", "plain-in-file");
    }
    startProgram();

    // OK without touching anything saves what the dialog was filled with.
    openOptions();
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid, "^Options$").isEmpty(), 5000);
    QTRY_VERIFY(!config().contains("password"));
    QSettings saved(home->configPath(), QSettings::IniFormat);
    QCOMPARE(saved.value("login").toString(), QString("alice"));
    QCOMPARE(saved.value("format").toInt(), 1);
    QCOMPARE(saved.value("history_size").toInt(), 7);
    QCOMPARE(Desktop::storedPassword(), QString("plain-in-file"));

    // Now from the keyring, and typed over as a person types.
    openOptions();
    QVERIFY(Desktop::xdotool({"key", "ctrl+a"}));
    QVERIFY(Desktop::xdotool({"type", "bob"}));
    QVERIFY(Desktop::xdotool({"key", "Tab", "ctrl+a"}));
    QVERIFY(Desktop::xdotool({"type", "n3w secret"}));
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid, "^Options$").isEmpty(), 5000);
    QTRY_COMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("login").toString(), QString("bob"));
    QCOMPARE(Desktop::storedPassword(), QString("n3w secret"));
    QVERIFY(!config().contains("secret"));

    // The next login uses what was saved.
    const QString before = Desktop::clipboardText();
    openOverlay();
    drag({50, 600}, {90, 640});
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QVERIFY(!waitForLinkOnClipboard(before).isEmpty());
    QCOMPARE(site.received("login").last().value("login").toString(), QString("bob"));
    QCOMPARE(site.received("login").last().value("password").toString(), QString("n3w secret"));
    QCOMPARE(site.received("upload").last().value("filename").toString().right(4), QString(".jpg"));
}

void tst_EndToEnd::optionsCancelWritesNothing()
{
    QSettings(home->configPath(), QSettings::IniFormat).setValue("history_size", 4);
    const QByteArray before = config();
    startProgram();
    openOptions();
    QVERIFY(Desktop::xdotool({"key", "ctrl+a"}));
    QVERIFY(Desktop::xdotool({"type", "mallory"}));
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid, "^Options$").isEmpty(), 5000);
    quitProgram();
    QCOMPARE(config(), before);
    QVERIFY(Desktop::storedPassword().isNull());
}

void tst_EndToEnd::addressAddedByHandIsUsedByTheNextCapture_data()
{
    QTest::addColumn<bool>("replaced");
    // Most editors write a new file and rename it over the old one; some write in place.
    QTest::newRow("file replaced") << true;
    QTest::newRow("file written in place") << false;
}

// The first-time user's other way in: the notice names the file, the user
// adds the address while the tool runs, and the next capture uploads.
void tst_EndToEnd::addressAddedByHandIsUsedByTheNextCapture()
{
    QFETCH(bool, replaced);
    {
        QSettings settings(home->configPath(), QSettings::IniFormat);
        settings.remove("server");
        settings.setValue("password", kPassword);
    }
    const QByteArray withoutAddress = config();
    startProgram();
    int balloons = Desktop::notifications().size();
    captureRegion(QRect(200, 200, 300, 200));
    const auto refused = Desktop::waitForNotifications(balloons);
    QVERIFY(refused.size() > balloons);
    QVERIFY2(refused.last().body.startsWith("No site address is set"), qPrintable(refused.last().body));
    Desktop::dismissNotifications();

    const QString earlier = "https://i.example/from-another-machine";
    const QByteArray edited = withoutAddress + "server=" + site.loginUrl().toUtf8() + "\nhistory=" + earlier.toUtf8() + "\n";
    if (replaced) {
        QFile next(home->configPath() + "~new");
        QVERIFY(next.open(QIODevice::WriteOnly));
        QCOMPARE(next.write(edited), qint64(edited.size()));
        next.close();
        QVERIFY(::rename(QFile::encodeName(next.fileName()).constData(), QFile::encodeName(home->configPath()).constData()) == 0);
    } else {
        QFile file(home->configPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(edited), qint64(edited.size()));
    }

    // The history line shows in the menu once the program has read the file again.
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(pid).contains("  " + menuLabel(earlier)), 10000);
    const QString before = Desktop::clipboardText();
    balloons = Desktop::notifications().size();
    captureRegion(QRect(200, 200, 300, 200));
    const QString link = waitForLinkOnClipboard(before);
    QVERIFY2(link.startsWith(site.url()), qPrintable(Desktop::notifications().value(balloons).body));
    QCOMPARE(site.received("login").last().value("login").toString(), QString("alice"));
    QTRY_COMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("history").toStringList(),
                 (QStringList{earlier, link}));
}

// A shot the site turned away is listed under Unsent and sent from there
// with the settings of now, as the bytes that were kept: a failure keeps the
// same file, a success removes it and reports the link as any upload.
void tst_EndToEnd::failedShotIsSentAgainFromUnsent()
{
    QVERIFY(site.setUploadMode("not-ok"));
    QSettings(home->configPath(), QSettings::IniFormat).setValue("format", 1);
    startProgram();
    int balloons = Desktop::notifications().size();
    const QRect region = captureRegion({220, 240, 160, 100});
    auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    const QString kept = keptPath(shown.last().body);
    QVERIFY2(kept.endsWith(".jpg"), qPrintable(shown.last().body));
    QFile keptFile(kept);
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    const QByteArray keptBytes = keptFile.readAll();
    keptFile.close();

    QStringList entries;
    QTRY_COMPARE_WITH_TIMEOUT((entries = unsentEntries()).size(), 4, 10000);
    QCOMPARE(entries.mid(1), (QStringList{"-", "Send all again", "Open folder"}));
    const QString entry = entries.first();
    QVERIFY2(entry.startsWith(QFileInfo(kept).lastModified().toString("yyyy-MM-dd hh:mm:ss")), qPrintable(entry));

    // The site still says no: told again, the same file kept, no second copy.
    balloons = Desktop::notifications().size();
    int uploads = site.received("upload").size();
    QVERIFY(RealProgram::trayClick(pid, entry));
    QVERIFY(site.waitForRequests("upload", uploads + 1));
    shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().body.section('\n', 0, 0), QString("The site did not accept the image"));
    QCOMPARE(keptPath(shown.last().body), kept);
    QCOMPARE(unsentCount(), 1);

    // PNG chosen since: the kept JPEG goes as it is, not encoded again.
    QSettings(home->configPath(), QSettings::IniFormat).setValue("format", 0);
    QVERIFY(site.setUploadMode("ok"));
    const QString before = Desktop::clipboardText();
    uploads = site.received("upload").size();
    QVERIFY(RealProgram::trayClick(pid, entry));
    const QString link = waitForLinkOnClipboard(before);
    QVERIFY(!link.isEmpty());
    const QJsonObject upload = site.received("upload").value(uploads);
    QCOMPARE(upload.value("filename").toString().right(4), QString(".jpg"));
    QVERIFY(site.uploadBody(upload).contains(keptBytes));
    QVERIFY(site.storedImage(link).size() == region.size());
    QTRY_COMPARE(unsentCount(), 0);
    QTRY_COMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("history").toStringList(), QStringList{link});
    QTRY_VERIFY(!RealProgram::trayMenu(pid).contains("Unsent"));
    QVERIFY(RealProgram::trayMenu(pid).contains("  " + menuLabel(link)));
}

// Shots left from earlier runs: one notice at start says how many and
// where, and "Send all again" sends each, oldest first.
void tst_EndToEnd::waitingShotsAreToldAtStartAndSentAllAgain()
{
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QList<QRect> regions{QRect(10, 10, 50, 40), QRect(700, 500, 90, 30)};
    QStringList files;
    for (int i = 0; i < regions.size(); ++i) {
        files << folder + QString("/2026-01-0%1_10-00-00.png").arg(i + 1);
        QVERIFY(pattern.copy(regions[i]).save(files.last(), "PNG"));
        // Written a minute apart, the first first.
        QFile file(files.last());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60 * (i - 2)), QFileDevice::FileModificationTime));
    }
    // Not a shot: neither counted nor sent.
    QVERIFY(QFile(files.first()).copy(folder + "/holiday.png"));
    Desktop::dismissNotifications();
    const int balloons = Desktop::notifications().size();
    startProgram();
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshots not sent yet"));
    QCOMPARE(shown.last().body, QString("2 screenshots that were not sent wait in %1: send them again from Unsent in the "
                                        "tray menu").arg(folder));
    QCOMPARE(unsentEntries().size(), 5); // two shots, a separator, two commands

    const int uploads = site.received("upload").size();
    QVERIFY(RealProgram::trayClick(pid, "Send all again"));
    QVERIFY(site.waitForRequests("upload", uploads + 2, 20000));
    QTRY_COMPARE(unsentCount(), 1); // the foreign file stays
    QStringList history;
    QTRY_COMPARE((history = QSettings(home->configPath(), QSettings::IniFormat).value("history").toStringList()).size(), 2);
    QList<QSize> sizes;
    for (const QString &link : history)
        sizes.append(site.storedImage(link).size());
    QVERIFY2(sizes.contains(regions[0].size()) && sizes.contains(regions[1].size()), qPrintable(history.join(' ')));
    QTRY_VERIFY(!RealProgram::trayMenu(pid).contains("Unsent"));
    QVERIFY(QFile::exists(folder + "/holiday.png"));
}

// A notice's action, invoked as the notification daemon invokes it when the
// user clicks: the upload's opens its link, a failure's the folder of kept
// shots, a failure of the set-up Options.
void tst_EndToEnd::noticeActionsOpenTheLinkTheFolderAndOptions()
{
    startProgramWithOpener();
    const auto invokeNewest = [](int balloons) {
        const auto shown = Desktop::waitForNotifications(balloons);
        if (shown.size() != balloons + 1)
            return false;
        return Desktop::run("dunstctl", {"action", "0"}).exitCode == 0;
    };

    Desktop::dismissNotifications();
    int balloons = Desktop::notifications().size();
    const QString before = Desktop::clipboardText();
    captureRegion({300, 300, 60, 60});
    const QString link = waitForLinkOnClipboard(before);
    QVERIFY(!link.isEmpty());
    QVERIFY(invokeNewest(balloons));
    QTRY_COMPARE(opened(), QStringList{link});

    QVERIFY(site.setUploadMode("not-ok"));
    Desktop::dismissNotifications();
    balloons = Desktop::notifications().size();
    captureRegion({300, 300, 60, 60});
    QVERIFY(invokeNewest(balloons));
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent";
    QTRY_COMPARE(opened().size(), 2);
    QCOMPARE(QUrl(opened().last()).toLocalFile(), folder);

    {
        QSettings settings(home->configPath(), QSettings::IniFormat);
        settings.remove("server");
        settings.setValue("history", QStringList{"http://edited.example/1"});
    }
    // The history line shows that the program has read the edited file.
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(pid).contains("  http://edited.example/1"), 10000);
    Desktop::dismissNotifications();
    balloons = Desktop::notifications().size();
    captureRegion({300, 300, 60, 60});
    QVERIFY(invokeNewest(balloons));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindowOf(pid, "^Options$").isEmpty(), 10000);
    QCOMPARE(opened().size(), 2);
}

QRect tst_EndToEnd::captureRegion(const QRect &area)
{
    openOverlay();
    const QRect region = drag(area.topLeft(), area.bottomRight());
    Desktop::xdotool({"key", "Return"});
    return region;
}

void tst_EndToEnd::hostileOrBrokenSiteEndsWithItsNotice_data()
{
    QTest::addColumn<QJsonObject>("siteSettings");
    QTest::addColumn<QString>("server"); // "site": the stand-in's login address
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("text");   // the notice's first line; %1 is the configuration file
    const QString site = "site";
    const QString notUploaded = "Screenshot not uploaded";
    QTest::newRow("markup link") << QJsonObject{{"upload", "link"}, {"link_value", "<b>Upload FAILED</b>"}} << site
                                 << notUploaded << "The site's answer held no usable link";
    QTest::newRow("javascript link") << QJsonObject{{"upload", "link"}, {"link_value", "javascript:alert(1)"}} << site
                                     << notUploaded << "The site's answer held no usable link";
    QTest::newRow("two-line link")
        << QJsonObject{{"upload", "link"}, {"link_value", "http://a.example/1\nhttp://b.example/2"}} << site
        << notUploaded << "The site's answer held no usable link";
    QTest::newRow("empty link") << QJsonObject{{"upload", "link"}, {"link_value", ""}} << site << notUploaded
                                << "The site's answer held no usable link";
    QTest::newRow("refusal cut short") << QJsonObject{{"login", "error-truncated"}} << site << "Auth error"
                                       << "Wrong login or password";
    QTest::newRow("file server") << QJsonObject{{"server_value", "file:///etc/passwd"}} << site
                                 << "No servers available at the moment"
                                 << "We're sorry, there are no servers available for upload at the moment.";
    QTest::newRow("redirect, then failure") << QJsonObject{{"login", "redirect-then-fail"}} << site << notUploaded
                                            << "The site answered with an error (HTTP 500)";
    QTest::newRow("endless login answer") << QJsonObject{{"login", "oversized"}} << site << notUploaded
                                          << "The site's answer was far too long";
    QTest::newRow("no address set") << QJsonObject() << QString() << notUploaded
                                    << "No site address is set: enter it under Options in the tray menu, or add server=... to %1";
    QTest::newRow("nobody listening") << QJsonObject() << "http://127.0.0.1:1/login" << notUploaded
                                      << "The site could not be reached";
    QTest::newRow("no such host") << QJsonObject() << "http://nowhere.invalid/login" << notUploaded
                                  << "The site could not be reached";
}

// Whatever the site does wrong, the capture ends with a notice that names the
// cause, the shot is kept, and nothing else changes: not the clipboard, not
// the history, not the configuration file.
void tst_EndToEnd::hostileOrBrokenSiteEndsWithItsNotice()
{
    QFETCH(QJsonObject, siteSettings);
    QFETCH(QString, server);
    QFETCH(QString, summary);
    QFETCH(QString, text);
    QVERIFY(site.configure(siteSettings));
    {
        QSettings settings(home->configPath(), QSettings::IniFormat);
        settings.setValue("server", server == "site" ? site.loginUrl() : server);
        settings.setValue("history", QStringList{"http://old.example/1"});
    }
    const QByteArray before = config();
    startProgram();
    QGuiApplication::clipboard()->setText("what was there");
    const int balloons = Desktop::notifications().size();

    const QRect region = captureRegion({150, 150, 200, 120});
    const auto shown = Desktop::waitForNotifications(balloons, 20000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, summary);
    const QString firstLine = text.contains("%1") ? text.arg(home->configPath()) : text;
    QCOMPARE(shown.last().body.section('\n', 0, 0), firstLine);
    QCOMPARE(keptShot(shown.last().body), pattern.copy(region));
    QTest::qWait(300);
    QCOMPARE(Desktop::clipboardText(), QString("what was there"));
    // The stored history, listed from the start, and nothing added to it;
    // the kept shot under Unsent.
    QStringList menu;
    QTRY_COMPARE((menu = RealProgram::trayMenu(pid)).size(), 11);
    QCOMPARE(menu.mid(0, 5), (QStringList{"Take screenshot", "_Options", "History", "  http://old.example/1", "Unsent"}));
    QCOMPARE(menu.mid(6), (QStringList{"  -", "  Send all again", "  Open folder", "-", "_Quit"}));
    quitProgram();
    QCOMPARE(config(), before);
}

// The site trickles its answer: never idle, never done. The login's own
// deadline of 30 s ends it.
void tst_EndToEnd::drippingLoginEndsAtItsDeadline()
{
    QVERIFY(site.setLoginMode("drip"));
    startProgram();
    const int balloons = Desktop::notifications().size();
    QElapsedTimer timer;
    timer.start();
    const QRect region = captureRegion({400, 400, 100, 100});
    const auto shown = Desktop::waitForNotifications(balloons, 60000);
    QCOMPARE(shown.size(), balloons + 1);
    QVERIFY2(timer.elapsed() >= 29000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(shown.last().body.section('\n', 0, 0), QString("The site did not answer"));
    QCOMPARE(keptShot(shown.last().body), pattern.copy(region));
}

// An answer without end costs no more memory than an ordinary capture: it
// is cut off at its bound, not read whole.
void tst_EndToEnd::endlessAnswerKeepsMemoryBounded()
{
    startProgram();
    for (const char *mode : {"oversized", "oversized-declared"}) {
        QVERIFY(site.setLoginMode(mode));
        const int balloons = Desktop::notifications().size();
        captureRegion({100, 100, 300, 300});
        const auto shown = Desktop::waitForNotifications(balloons, 30000);
        QCOMPARE(shown.size(), balloons + 1);
        QCOMPARE(shown.last().body.section('\n', 0, 0), QString("The site's answer was far too long"));
    }
    const qint64 peak = Desktop::peakResidentKiB(pid);
    qInfo("peak resident memory after two endless answers: %lld MiB", peak / 1024);
    // An ordinary capture peaks near 70 MiB; reading such an answer whole took gigabytes.
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory and its quarantine of freed blocks make
    // every peak several times larger; whole reads still go far beyond this.
    const qint64 boundKiB = 1024 * 1024;
#else
    const qint64 boundKiB = 200 * 1024;
#endif
    QVERIFY2(peak > 0 && peak < boundKiB, qPrintable(QString::number(peak)));
}

// A configuration that cannot be written is said once per run, naming the
// file and why; the program goes on with what it holds in memory.
void tst_EndToEnd::unwritableConfigurationIsToldOnce()
{
    // Its folder is a file: no write can succeed, even for root.
    QDir(home->path()).removeRecursively();
    QDir().mkpath(home->path());
    QFile blocker(home->path() + "/.uploader");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    startProgram();
    const int balloons = Desktop::notifications().size();
    for (int round = 0; round < 2; ++round) {
        openOptions();
        QVERIFY(Desktop::xdotool({"key", "Tab", "Tab", "Down"})); // to the image type, JPEG
        QVERIFY(Desktop::xdotool({"key", "Return"}));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid, "^Options$").isEmpty(), 5000);
    }
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Settings not saved"));
    QVERIFY2(shown.last().body.startsWith(home->configPath() + " could not be written: " + home->path()
                                          + "/.uploader is not a folder."),
             qPrintable(shown.last().body));
    QTest::qWait(500);
    QCOMPARE(Desktop::notifications().size(), balloons + 1);
}

// The site's limit comes with the login that every capture sends: a capture
// over it is not sent at all, the user is told, and the shot is kept.
void tst_EndToEnd::imageOverTheSiteLimitIsNotSent()
{
    QVERIFY(site.configure({{"max_mb", 1}}));
    const QImage noise = ScreenPicture::noise(pattern.size());
    ScreenPicture::Window noisy(noise);
    QVERIFY(ScreenPicture::showAndWait(noisy, noise));
    startProgram();
    const int balloons = Desktop::notifications().size();
    const int logins = site.received("login").size();
    const int uploads = site.received("upload").size();

    // About 1.4 MB as PNG.
    const QRect region = captureRegion({100, 100, 800, 600});
    const auto shown = Desktop::waitForNotifications(balloons, 20000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot not uploaded"));
    QCOMPARE(shown.last().body.section('\n', 0, 0), QString("File skipped. Size Limit"));
    const QString sizes = shown.last().body.section('\n', 1, 1);
    QVERIFY2(QRegularExpression("^The screenshot is \\d+\\.\\d MB; the site takes at most 1 MB$").match(sizes).hasMatch(),
             qPrintable(sizes));
    QCOMPARE(keptShot(shown.last().body), noise.copy(region));
    const QString keptAs = shown.last().body.section('\n', -1).section(' ', -1);
    QVERIFY2(QFileInfo(keptAs).size() > 1024 * 1024, qPrintable(keptAs));
    QCOMPARE(site.received("login").size(), logins + 1);
    QTest::qWait(500);
    QCOMPARE(site.received("upload").size(), uploads);

    noisy.hide();
    QVERIFY(ScreenPicture::showAndWait(*picture, pattern));
}

// A slow site: while the upload runs, the tray's icon and tooltip say how far
// it is and its menu offers to stop it. Stopped, the shot is kept exactly as
// it was being sent, and the tray is as it was before.
void tst_EndToEnd::uploadShowsItsProgressAndCancelKeepsTheShot()
{
    // The site reads 250 KB a second. The system takes up to 4 MB of a
    // request into its buffers at once, and that much counts as sent: the
    // capture below is some 6 MB, so the rest takes a while.
    QVERIFY(site.configure({{"rate_mbit", 2}}));
    const QImage noise = ScreenPicture::noise(pattern.size());
    ScreenPicture::Window noisy(noise);
    QVERIFY(ScreenPicture::showAndWait(noisy, noise));
    startProgram();
    const QString idleToolTip = RealProgram::trayToolTip(pid);
    const RealProgram::TrayIcon idleIcon = RealProgram::trayIcon(pid);
    QVERIFY(!idleIcon.pictures.isEmpty() || !idleIcon.name.isEmpty());
    const QStringList idleMenu = RealProgram::trayMenu(pid);
    const int balloons = Desktop::notifications().size();
    const int uploads = site.received("upload").size();

    const QRect region = captureRegion(QRect(QPoint(1, 1), pattern.size() - QSize(2, 2)));
    const QRegularExpression uploading("^Uploading (\\d+\\.\\d) of (\\d+\\.\\d) MB \\((\\d+)%\\)$");
    const auto percentShown = [&] {
        const QRegularExpressionMatch match = uploading.match(RealProgram::trayToolTip(pid));
        return match.hasMatch() ? match.captured(3).toInt() : -1;
    };
    int first = -1;
    QTRY_VERIFY_WITH_TIMEOUT((first = percentShown()) >= 0 && first < 100, 15000);
    const RealProgram::TrayIcon ringed = RealProgram::trayIcon(pid);
    QVERIFY(ringed != idleIcon);
    QVERIFY(!ringed.pictures.isEmpty());
    // The tooltip follows the upload as it goes on.
    QTRY_VERIFY_WITH_TIMEOUT(percentShown() > first, 15000);
    QVERIFY(percentShown() < 100);
    QCOMPARE(RealProgram::trayMenu(pid).mid(0, 2), (QStringList{"Take screenshot", "Cancel upload"}));

    QVERIFY(RealProgram::trayClick(pid, "Cancel upload"));
    const auto shown = Desktop::waitForNotifications(balloons, 20000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Upload cancelled"));
    QCOMPARE(shown.last().body.section('\n', 0, 0), QString("The screenshot was not sent"));
    QCOMPARE(keptShot(shown.last().body), noise.copy(region));

    // The request was cut off, and the kept file is the very image it carried.
    // (The site sees the end once it has read what the system had buffered.)
    QVERIFY(site.waitForRequests("upload", uploads + 1, 60000));
    const QJsonObject upload = site.received("upload").at(uploads);
    QFile keptFile(shown.last().body.section('\n', 1, 1).section(' ', -1));
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    const QByteArray kept = keptFile.readAll();
    const QByteArray body = site.uploadBody(upload);
    const QByteArray head = "Content-Type: application/octet-stream\r\n\r\n";
    QVERIFY(body.indexOf(head) > 0);
    const QByteArray arrived = body.mid(body.indexOf(head) + head.size());
    QVERIFY2(!arrived.isEmpty() && arrived.size() < kept.size(),
             qPrintable(QString("%1 of %2 bytes arrived").arg(arrived.size()).arg(kept.size())));
    QVERIFY(kept.startsWith(arrived));
    const qint64 declared = upload.value("content_length").toString().toLongLong();
    QVERIFY2(declared > kept.size() && declared < kept.size() + 1024, qPrintable(QString::number(declared)));

    QTRY_COMPARE(RealProgram::trayToolTip(pid), idleToolTip);
    QTRY_VERIFY(RealProgram::trayIcon(pid) == idleIcon);
    // The menu as before, but for the cancelled shot now waiting under Unsent.
    QStringList menu;
    QTRY_COMPARE((menu = RealProgram::trayMenu(pid)).size(), idleMenu.size() + 5);
    const int unsentAt = menu.indexOf("Unsent");
    QVERIFY2(unsentAt > 0, qPrintable(menu.join('|')));
    QCOMPARE(menu.mid(0, unsentAt) + menu.mid(unsentAt + 5), idleMenu);
    QCOMPARE(menu.mid(unsentAt + 2, 3), (QStringList{"  -", "  Send all again", "  Open folder"}));

    noisy.hide();
    QVERIFY(ScreenPicture::showAndWait(*picture, pattern));
}

// A keyring that owns its name and never answers, or a locked one whose
// unlock prompt the user dismisses: the overlay still comes up at once, the
// capture ends with its notice instead of a login with a wrong password, and
// Options opens at once and says it could not read.
void tst_EndToEnd::stuckKeyringNeitherFreezesNorSendsAStalePassword()
{
    const QByteArray keyring = qgetenv("KESTRELPIX_DESKTOP_KEYRING");
    if (keyring != "mute" && keyring != "locked")
        QSKIP("needs scripts/desktop-session --mute-keyring or --locked-keyring");
    QSettings(home->configPath(), QSettings::IniFormat).setValue("password", "stale-plain");
    startProgram();
    const int logins = site.received("login").size();
    const int balloons = Desktop::notifications().size();

    QVERIFY(Desktop::xdotool({"mousemove", "1500", "1000"}));
    QVERIFY(Desktop::xdotool({"key", "Print"}));
    // Well within the time the program waits for the store.
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindowOf(pid).isEmpty(), 3000);
    const QRect region = drag({500, 500}, {600, 580});
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    const bool locked = keyring == "locked";
    const QString failure = locked
        ? QString("The credential store is locked and was not unlocked, so the login was not sent")
        : QString("The credential store did not answer, so the login was not sent");
    if (locked)
        QVERIFY(Desktop::answerUnlockPrompt(QString()));
    // The locked keyring's prompt is told first, what the upload waits for;
    // its dismissal follows a moment later. Both are judged once the
    // failure has come, whatever came between.
    const auto shown = Desktop::waitForNewNotifications(balloons, [&](const QList<Desktop::Notification> &added) {
        return std::any_of(added.begin(), added.end(), [&](const Desktop::Notification &n) {
            return n.body.section('\n', 0, 0) == failure;
        });
    }, 20000);
    QStringList summaries;
    for (const Desktop::Notification &n : shown)
        summaries << n.summary;
    QCOMPARE(summaries.size(), locked ? 2 : 1);
    if (locked)
        QCOMPARE(summaries.first(), QString("Waiting for the keyring"));
    QCOMPARE(shown.last().body.section('\n', 0, 0), failure);
    QCOMPARE(keptShot(shown.last().body), pattern.copy(region));
    QCOMPARE(site.received("login").size(), logins);

    QVERIFY(RealProgram::trayClick(pid, "_Options"));
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visibleWindowOf(pid, "^Options$")).isEmpty(), 3000);
    // Options asks for the password too, and so for the unlock.
    if (keyring == "locked")
        QVERIFY(Desktop::answerUnlockPrompt(QString()));
    QVERIFY(Desktop::xdotool({"windowfocus", "--sync", window}));
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid, "^Options$").isEmpty(), 5000);
    quitProgram();
    // OK without a new password leaves the password as it was.
    QVERIFY(config().contains("password=stale-plain"));
    QCOMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("login").toString(), QString("alice"));
}

// A locked keyring asks its user to unlock it; the capture waits for the
// answer, however long past the time a store that does not answer gets,
// and then logs in with the password the keyring gave.
void tst_EndToEnd::lockedKeyringWaitsForTheUnlockThenSends()
{
    if (qgetenv("KESTRELPIX_DESKTOP_KEYRING") != "locked")
        QSKIP("needs scripts/desktop-session --locked-keyring");
    QSettings(home->configPath(), QSettings::IniFormat).setValue("password", kPassword);
    startProgram();
    const int logins = site.received("login").size();
    const int balloons = Desktop::notifications().size();
    const QString before = Desktop::clipboardText();

    const QRect region = captureRegion({640, 360, 200, 120});
    QTRY_VERIFY_WITH_TIMEOUT(Desktop::unlockPromptShown(), 15000);
    // Longer than a store that does not answer is given: still waiting, and
    // saying so, nothing more.
    QTest::qWait(7000);
    const auto shown = Desktop::notifications();
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Waiting for the keyring"));
    QCOMPARE(site.received("login").size(), logins);

    QVERIFY(Desktop::answerUnlockPrompt(qEnvironmentVariable("KESTRELPIX_DESKTOP_KEYRING_PASSWORD")));
    const QString link = waitForLinkOnClipboard(before);
    QVERIFY2(!link.isEmpty(), qPrintable(Desktop::notifications().value(balloons).body));
    QCOMPARE(site.received("login").last().value("password").toString(), kPassword);
    QCOMPARE(site.storedImage(link), pattern.copy(region));
}

// No notification daemon: balloons would vanish, so a failure comes as a
// small window, and the debug log says once why.
void tst_EndToEnd::withoutNotificationDaemonFailuresShowAWindow()
{
    if (qgetenv("KESTRELPIX_DESKTOP_NOTIFICATIONS") != "off")
        QSKIP("needs scripts/desktop-session --no-notifications");
    QVERIFY(site.setLoginMode("refuse"));
    startProgram();
    for (int round = 0; round < 2; ++round) {
        captureRegion({300, 300, 100, 100});
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = visibleWindowOf(pid, "^Auth error$")).isEmpty(), 10000);
        QVERIFY(Desktop::askToClose(window.toUInt()));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid, "^Auth error$").isEmpty(), 5000);
    }
    QCOMPARE(programLog().count("balloons are not shown"), 1);
    QVERIFY(programLog().contains("no notification daemon on the session bus"));
}

QProcessEnvironment tst_EndToEnd::picturesIn(const QString &folder) const
{
    QDir().mkpath(home->path() + "/.config");
    QFile dirs(home->path() + "/.config/user-dirs.dirs");
    if (dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/" + folder.toUtf8() + "\"\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", home->path() + "/.config");
    return environment;
}

// The overlay opened, the region dragged and every mark made on it.
QRect tst_EndToEnd::markedRegion()
{
    openOverlay();
    const QRect region = drag(MarkedCapture::region().topLeft(), MarkedCapture::region().bottomRight());
    for (const MarkedCapture::Step &step : MarkedCapture::steps()) {
        Desktop::xdotool({"key", step.key});
        drag(step.from, step.to);
        Desktop::xdotool({"key", step.key});
    }
    return region;
}

void tst_EndToEnd::marksGoWhereTheKeySendsThem_data()
{
    QTest::addColumn<QString>("key");
    // Whether the user looks at the picture until it has been encoded ahead.
    QTest::addColumn<bool>("look");
    QTest::newRow("Return uploads") << "Return" << false;
    QTest::newRow("Ctrl+C copies") << "ctrl+c" << false;
    QTest::newRow("Ctrl+S saves") << "ctrl+s" << false;
    QTest::newRow("Return after a look") << "Return" << true;
    QTest::newRow("Ctrl+C after a look") << "ctrl+c" << true;
    QTest::newRow("Ctrl+S after a look") << "ctrl+s" << true;
}

// The picture with its marks burnt in, exactly, wherever it goes; copied or
// saved, nothing reaches the site, not even a login.
void tst_EndToEnd::marksGoWhereTheKeySendsThem()
{
    QFETCH(QString, key);
    QFETCH(bool, look);
    QSettings(home->configPath(), QSettings::IniFormat).setValue("password", kPassword);
    startProgram(picturesIn("Shots"));
    const int requests = site.received().size();
    const int balloons = Desktop::notifications().size();
    const QString before = Desktop::clipboardText();
    const int kept = unsentCount();

    QCOMPARE(markedRegion(), MarkedCapture::region());
    // The picture as it stands now is being encoded ahead: the last word
    // of the settles is a start, not the drop of an earlier picture.
    if (look)
        QTRY_VERIFY_WITH_TIMEOUT(programLog().lastIndexOf("encoding ahead") > programLog().lastIndexOf("dropped ahead"), 10000);
    QVERIFY(Desktop::xdotool({"key", key}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid).isEmpty(), 5000);
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);

    if (key == "Return") {
        const QString link = waitForLinkOnClipboard(before);
        QVERIFY2(link.startsWith(site.url()), qPrintable(link));
        QCOMPARE(MarkedCapture::faultIn(site.storedImage(link), pattern), QString());
    } else if (key == "ctrl+c") {
        QCOMPARE(shown.last().summary, QString("Screenshot copied"));
        QCOMPARE(shown.last().body, QString("The picture of 401x251 pixels is on the clipboard"));
        QCOMPARE(MarkedCapture::faultIn(MarkedCapture::fromPng(Desktop::clipboardData("image/png")), pattern), QString());
        QCOMPARE(site.received().size(), requests);
    } else {
        QCOMPARE(shown.last().summary, QString("Screenshot saved"));
        QCOMPARE(MarkedCapture::faultIn(MarkedCapture::savedPicture(shown.last().body, home->path() + "/Shots/kestrelpix"), pattern),
                 QString());
        QCOMPARE(site.received().size(), requests);
        // The clipboard is left as it was.
        QCOMPARE(Desktop::clipboardText(), before);
    }
    QCOMPARE(unsentCount(), kept);
    // After a look the bytes made then are the ones that went.
    if (look)
        QVERIFY(programLog().contains("the bytes encoded ahead are used"));

    // The next capture offers the same region, without the marks: Return alone uploads it clean.
    const QString beforeNext = Desktop::clipboardText();
    openOverlay();
    QVERIFY(Desktop::xdotool({"key", "Return"}));
    const QString link = waitForLinkOnClipboard(beforeNext);
    QCOMPARE(site.storedImage(link), pattern.copy(MarkedCapture::region()));
}

void tst_EndToEnd::aPictureThatCannotBeSavedIsKeptAndToldWhy()
{
    // A file where the folder for saved pictures belongs: unlike a folder
    // without write permission, this stops root too.
    QVERIFY(QDir().mkpath(home->path() + "/Shots"));
    QFile blocker(home->path() + "/Shots/kestrelpix");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    startProgram(picturesIn("Shots"));
    const int requests = site.received().size();
    const int balloons = Desktop::notifications().size();

    openOverlay();
    const QRect region = drag({200, 600}, {260, 650});
    QVERIFY(Desktop::xdotool({"key", "ctrl+s"}));

    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot not saved"));
    QCOMPARE(shown.last().body.section('\n', 0, 0),
             QString("It could not be written to %1/Shots/kestrelpix: Not a directory").arg(home->path()));
    QCOMPARE(keptShot(shown.last().body), pattern.copy(region));
    QCOMPARE(site.received().size(), requests);
}

void tst_EndToEnd::keyboardFocusGoesBackWhereItWas_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("Return") << "Return";
    QTest::newRow("Ctrl+C") << "ctrl+c";
}

// The overlay takes the keyboard focus; a bare X server, with no window
// manager to refocus anything, would leave it on the root window.
void tst_EndToEnd::keyboardFocusGoesBackWhereItWas()
{
    QFETCH(QString, key);
    startProgram();
    const QString typedInto = QString::number(picture->winId());
    QVERIFY(Desktop::xdotool({"windowfocus", "--sync", typedInto}));
    QCOMPARE(focusedWindow(), typedInto);

    openOverlay();
    const QString overlay = visibleWindowOf(pid);
    QTRY_COMPARE(focusedWindow(), overlay);
    drag({400, 300}, {480, 360});
    QVERIFY(Desktop::xdotool({"key", key}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid).isEmpty(), 5000);
    QTRY_COMPARE(focusedWindow(), typedInto);
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
