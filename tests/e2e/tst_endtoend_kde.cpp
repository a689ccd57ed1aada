// The real kestrelpix program on the KDE Plasma test desktop, driven only as
// a person drives it there: Print typed on the keyboard runs the command that
// kglobalaccel binds to it (kestrelpix --capture), KDE's portal takes the
// photograph, the region is dragged with the pointer, Return and Escape are
// typed; the clipboard is read by wl-paste, the password lives in KWallet
// (opened as a Plasma login opens it), the site is the stand-in.
#include "support/desktop.h"
#include "support/realprogram.h"
#include "support/screenpicture.h"
#include "support/shelldesktop.h"
#include "support/standinsite.h"

#include "settings/passwordstore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QSettings>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

const QString kWallet = QStringLiteral("kdewallet");

// One call to kwalletd, as another client of the wallet makes it.
QDBusMessage walletCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kwalletd5"),
                                                       QStringLiteral("/modules/kwalletd5"),
                                                       QStringLiteral("org.kde.KWallet"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

bool walletOpen()
{
    const QDBusMessage reply = walletCall(QStringLiteral("isOpen"), {kWallet});
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

// The account password as the wallet holds it for the program (its folder
// is the program's name); null when it holds none.
QString walletPassword()
{
    const QString app = QStringLiteral("kestrelpix tests");
    const QDBusMessage opened = walletCall(QStringLiteral("open"), {kWallet, qlonglong(0), app});
    const int handle = opened.arguments().value(0).toInt();
    if (opened.type() != QDBusMessage::ReplyMessage || handle < 0)
        return QString();
    const QDBusMessage read = walletCall(QStringLiteral("readPassword"),
                                         {handle, QStringLiteral("kestrelpix"), QStringLiteral("password"), app});
    const QDBusMessage has = walletCall(QStringLiteral("hasEntry"),
                                        {handle, QStringLiteral("kestrelpix"), QStringLiteral("password"), app});
    walletCall(QStringLiteral("close"), {handle, false, app});
    if (!has.arguments().value(0).toBool())
        return QString();
    return read.arguments().value(0).toString();
}

} // namespace

class tst_EndToEndKde : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void printGivesALink();
    void escapeSendsNothing();
    void aMissingPicturesFolderIsNamed();
    void theUploadWaitsForTheWallet();
    void aWalletNotOpenedIsTold();

private:
    void startProgram();
    QString programLog() const;
    int logCount(const QString &line) const { return programLog().count(line); }
    // Print, then the overlay on the screen.
    bool openOverlay();
    // The capture has answered, as the program's log tells it.
    bool captureEnded();
    bool showsPattern() const;
    bool walletOpenedAtLogin() const;
    // Print, a drag and Return: a shot handed to the upload.
    void captureAndSend();
    QStringList unsentShots() const;

    StandInSite site;
    QImage pattern;
    std::unique_ptr<ScreenPicture::Window> picture;
    std::unique_ptr<Desktop::ScratchHome> home;
    std::unique_ptr<RealProgram> program;
    int framesSeen = 0;
    int answersSeen = 0;
};

void tst_EndToEndKde::initTestCase()
{
    QVERIFY2(ShellDesktop::kind() == "kde", "runs in scripts/desktop-session --kde");
    QVERIFY(site.start());
    pattern = ScreenPicture::pattern(QSize(1920, 1080)).convertToFormat(QImage::Format_RGB32);
    picture.reset(new ScreenPicture::Window(pattern));
    picture->showFullScreen();
    QTRY_VERIFY_WITH_TIMEOUT(picture->windowHandle() && picture->windowHandle()->isExposed(), 10000);
    // What a person sees is the pattern, and only it: a change of the screen
    // then means another window came over it.
    QVERIFY(QTest::qWaitFor([this] { return showsPattern(); }, 20000));
}

void tst_EndToEndKde::init()
{
    QVERIFY(site.setLoginMode("ok"));
    QVERIFY(site.setUploadMode("ok"));
    home.reset(new Desktop::ScratchHome);
    QSettings settings(home->configPath(), QSettings::IniFormat);
    settings.setValue("server", site.loginUrl());
    settings.setValue("login", "alice");
    framesSeen = 0;
    answersSeen = 0;
}

void tst_EndToEndKde::cleanup()
{
    if (program && program->isRunning())
        QVERIFY(program->quit());
    if (QTest::currentTestFailed())
        qWarning().noquote() << programLog();
    program.reset();
    home.reset();
}

void tst_EndToEndKde::startProgram()
{
    program.reset(new RealProgram);
    QVERIFY(program->start(home->path() + "/kestrelpix.log", RealProgram::sessionEnvironment()));
}

QString tst_EndToEndKde::programLog() const
{
    QFile log(home->path() + "/kestrelpix.log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

bool tst_EndToEndKde::showsPattern() const
{
    return ShellDesktop::screenPicture().convertToFormat(QImage::Format_RGB32) == pattern;
}

bool tst_EndToEndKde::openOverlay()
{
    if (!ShellDesktop::typeKey("Print"))
        return false;
    const bool painted = QTest::qWaitFor([this] { return logCount("first frame painted") > framesSeen; }, 20000);
    framesSeen = logCount("first frame painted");
    // Painted is not yet shown; a person acts on what the screen shows.
    return painted && QTest::qWaitFor([this] { return !showsPattern(); }, 10000);
}

bool tst_EndToEndKde::captureEnded()
{
    const bool ended = QTest::qWaitFor([this] { return logCount("slotRegionGrabbed") > answersSeen; }, 10000);
    answersSeen = logCount("slotRegionGrabbed");
    return ended;
}

bool tst_EndToEndKde::walletOpenedAtLogin() const
{
    return qEnvironmentVariable("KESTRELPIX_DESKTOP_WALLET") == "open";
}

void tst_EndToEndKde::captureAndSend()
{
    QVERIFY2(openOverlay(), "no overlay came up");
    QVERIFY(ShellDesktop::drag({200, 300}, {500, 520}));
    QVERIFY(ShellDesktop::typeKey("Return"));
    QVERIFY(captureEnded());
}

QStringList tst_EndToEndKde::unsentShots() const
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent").entryList(QDir::Files);
}

void tst_EndToEndKde::printGivesALink()
{
    if (!walletOpenedAtLogin())
        QSKIP("runs where the login opened the wallet");
    QVERIFY(walletOpen());
    // Filed as the options dialog files it, through the desktop's credential
    // store; another client of the wallet finds it there.
    {
        QSettings settings(home->configPath(), QSettings::IniFormat);
        savePassword(&settings, "wallet secret");
    }
    QTRY_COMPARE_WITH_TIMEOUT(walletPassword(), QString("wallet secret"), 10000);
    QVERIFY(!QSettings(home->configPath(), QSettings::IniFormat).contains("password"));

    startProgram();
    const QStringList picturesBefore = ShellDesktop::desktopPictures();
    const QRect region(QPoint(300, 400), QPoint(700, 650));
    const QImage expected = pattern.copy(region).convertToFormat(QImage::Format_RGB32);
    const int balloons = Desktop::notifications().size();
    const int logins = site.received("login").size();
    const QString before = ShellDesktop::clipboardText();

    QVERIFY2(openOverlay(), "no overlay came up");
    QVERIFY(ShellDesktop::drag(region.topLeft(), region.bottomRight()));
    QVERIFY(ShellDesktop::typeKey("Return"));

    QString link;
    // Read by another client: the program's clipboard writer got the focus
    // kwin wants of a client that sets the selection.
    const bool copied = QTest::qWaitFor([&] {
        link = ShellDesktop::clipboardText();
        return link != before && link.startsWith(site.url());
    }, 20000);
    QVERIFY2(copied, qPrintable(link));
    QVERIFY(captureEnded());
    // The program read the password from the wallet.
    const QList<QJsonObject> loginsNow = site.received("login").mid(logins);
    QCOMPARE(loginsNow.size(), 1);
    QCOMPARE(loginsNow[0].value("login").toString(), QString("alice"));
    QCOMPARE(loginsNow[0].value("password").toString(), QString("wallet secret"));
    const auto shown = Desktop::waitForNotifications(balloons);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screenshot uploaded"));
    QCOMPARE(shown.last().body, link);
    QString label = link;
    label.replace('_', "__");
    QTRY_COMPARE(RealProgram::trayMenu(program->pid()),
                 (QStringList{"Take screenshot", "_Options", "History", "  " + label, "-", "_Quit"}));
    QTRY_COMPARE(QSettings(home->configPath(), QSettings::IniFormat).value("history").toStringList(), QStringList{link});
    QCOMPARE(site.received("upload").last().value("problems").toArray(), QJsonArray());
    QCOMPARE(site.storedImage(link), expected);
    // The portal's own file of the photograph is gone again.
    QCOMPARE(ShellDesktop::desktopPictures(), picturesBefore);
}

void tst_EndToEndKde::escapeSendsNothing()
{
    if (!walletOpenedAtLogin())
        QSKIP("runs where the login opened the wallet");
    startProgram();
    const QStringList picturesBefore = ShellDesktop::desktopPictures();
    const int requests = site.received().size();
    const QString before = ShellDesktop::clipboardText();
    for (int capture = 1; capture <= 2; ++capture) {
        // The tool runs on: the next Print opens the next capture, which Escape ends too.
        QVERIFY2(openOverlay(), "no overlay came up");
        QVERIFY(ShellDesktop::drag({1000, 500}, {1300, 720}));
        QVERIFY(ShellDesktop::typeKey("Escape"));
        QVERIFY(captureEnded());
        QCOMPARE(logCount("cancel_region"), capture);
    }
    QTest::qWait(500);
    QCOMPARE(site.received().size(), requests);
    QCOMPARE(ShellDesktop::clipboardText(), before);
    QCOMPARE(ShellDesktop::desktopPictures(), picturesBefore);
}

void tst_EndToEndKde::aMissingPicturesFolderIsNamed()
{
    if (!walletOpenedAtLogin())
        QSKIP("runs where the login opened the wallet");
    // The program as the desktop's own user, whose pictures folder the portal
    // uses; a user who removed it, or whose login never made it.
    const QString desktopHome = qEnvironmentVariable("KESTRELPIX_DESKTOP_ROOT") + "/home";
    const QString pictures = desktopHome + "/Pictures";
    QVERIFY(QDir(pictures).exists());
    QVERIFY(QDir().rename(pictures, pictures + ".away"));
    struct Restore
    {
        QString folder;
        ~Restore() { QDir().rename(folder + ".away", folder); }
    } restore{pictures};
    QProcessEnvironment environment = RealProgram::sessionEnvironment();
    environment.insert("HOME", desktopHome);
    program.reset(new RealProgram);
    QVERIFY(program->start(home->path() + "/kestrelpix.log", environment));
    const int balloons = Desktop::notifications().size();
    const int requests = site.received().size();

    QVERIFY(ShellDesktop::typeKey("Print"));
    const auto shown = Desktop::waitForNotifications(balloons, 20000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Screen capture is not available"));
    QCOMPARE(shown.last().body, QString("The desktop keeps its screenshots in the pictures folder %1, which does not "
                                        "exist. Create that folder, then capture again.").arg(pictures));
    QVERIFY(captureEnded());
    QVERIFY(!QDir(pictures).exists());

    // Once the user has made it again, the next capture works.
    QVERIFY(QDir().mkdir(pictures));
    QVERIFY2(openOverlay(), "no overlay came up");
    QVERIFY(ShellDesktop::typeKey("Escape"));
    QVERIFY(captureEnded());
    QCOMPARE(site.received().size(), requests);
    QCOMPARE(QDir(pictures).entryList(QDir::Files), QStringList());
}

void tst_EndToEndKde::theUploadWaitsForTheWallet()
{
    if (walletOpenedAtLogin())
        QSKIP("runs where no wallet exists yet (desktop-session --wallet-prompt)");
    QVERIFY(!walletOpen());
    startProgram();
    // Started, the program looks whether the wallet is open, and leaves it
    // alone: no dialog out of nowhere.
    QTRY_VERIFY_WITH_TIMEOUT(programLog().contains("credential store: locked; left alone until a password is needed"),
                             10000);
    QTest::qWait(1000);
    QVERIFY(showsPattern());
    const QStringList keptBefore = unsentShots();
    const int balloons = Desktop::notifications().size();

    captureAndSend();
    // KWallet's set-up is on the screen; the upload says what it waits for.
    auto shown = Desktop::waitForNotifications(balloons, 20000);
    QCOMPARE(shown.size(), balloons + 1);
    QCOMPARE(shown.last().summary, QString("Waiting for the wallet"));
    QVERIFY(shown.last().body.startsWith("KWallet asks to open the wallet that keeps the password"));
    // Past the deadline a bus call gets (25 s), nothing has failed.
    QCOMPARE(Desktop::waitForNotifications(balloons + 1, 27000).size(), balloons + 1);
    QCOMPARE(site.received().size(), 0);

    // Print again gives up: the shot is kept, nothing is sent, the tool runs on.
    QVERIFY(ShellDesktop::typeKey("Print"));
    shown = Desktop::waitForNotifications(balloons + 1, 10000);
    QCOMPARE(shown.size(), balloons + 2);
    QCOMPARE(shown.last().summary, QString("Upload cancelled"));
    QVERIFY2(shown.last().body.contains("The screenshot was kept as"), qPrintable(shown.last().body));
    QCOMPARE(unsentShots().size(), keptBefore.size() + 1);
    QCOMPARE(site.received().size(), 0);
    QVERIFY(program->isRunning());
    // The key gave up the wait, and opened no capture.
    QTest::qWait(1000);
    QCOMPARE(logCount("first frame painted"), framesSeen);
}

void tst_EndToEndKde::aWalletNotOpenedIsTold()
{
    if (walletOpenedAtLogin())
        QSKIP("runs where no wallet exists yet (desktop-session --wallet-prompt)");
    startProgram();
    const QStringList keptBefore = unsentShots();
    const int balloons = Desktop::notifications().size();
    captureAndSend();
    QCOMPARE(Desktop::waitForNotifications(balloons, 20000).size(), balloons + 1);
    // The user says no: Escape in KWallet's dialog, which has the focus once
    // it is on the screen (until then the key goes elsewhere, harmlessly).
    QList<Desktop::Notification> shown;
    QVERIFY(QTest::qWaitFor([&] {
        ShellDesktop::typeKey("Escape");
        shown = Desktop::waitForNotifications(balloons + 1, 2000);
        return shown.size() > balloons + 1 && shown.last().summary != "Waiting for the wallet";
    }, 30000));
    QCOMPARE(shown.last().summary, QString("Screenshot not uploaded"));
    QVERIFY2(shown.last().body.startsWith("The wallet was not opened, so the login was not sent\n"
                                          "The screenshot was kept as "),
             qPrintable(shown.last().body));
    QCOMPARE(unsentShots().size(), keptBefore.size() + 1);
    QCOMPARE(site.received().size(), 0);
    QVERIFY(program->isRunning());
}

QTEST_MAIN(tst_EndToEndKde)
#include "tst_endtoend_kde.moc"
