// The real kestrelpix program on the KDE Plasma test desktop, driven only as
// a person drives it there: Print typed on the keyboard runs the command that
// kglobalaccel binds to it (kestrelpix --capture), KDE's portal takes the
// photograph, the region is dragged with the pointer, Return and Escape are
// typed; the clipboard is read by wl-paste, the password lives in KWallet
// (opened as a Plasma login opens it), the site is the stand-in.
#include "support/shelldesktop.h"
#include "support/shellroad.h"

#include "settings/passwordstore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QProcessEnvironment>
#include <QSettings>
#include <QtTest>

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

class tst_EndToEndKde : public ShellRoadTest
{
    Q_OBJECT
private slots:
    void initTestCase() { setUpScreen(true); }
    void init() { setUpHome(QString()); }
    void cleanup() { tearDownProgram(); }
    void printGivesALink();
    void escapeSendsNothing();
    void aMissingPicturesFolderIsNamed();
    void theUploadWaitsForTheWallet();
    void aWalletNotOpenedIsTold();

private:
    bool walletOpenedAtLogin() const;
    // Print, a drag and Return: a shot handed to the upload.
    void captureAndSend();
    QStringList unsentShots() const;
};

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
    const int balloons = Desktop::notifications().size();
    const int logins = site.received("login").size();
    const QString before = ShellDesktop::clipboardText();

    QVERIFY2(openOverlay(), "no overlay came up");
    QVERIFY(ShellDesktop::drag(region.topLeft(), region.bottomRight()));
    QVERIFY(ShellDesktop::typeKey("Return"));

    const QString link = waitForLink(before);
    QVERIFY2(!link.isEmpty(), qPrintable(ShellDesktop::clipboardText()));
    QVERIFY(captureEnded());
    // The program read the password from the wallet.
    const QList<QJsonObject> loginsNow = site.received("login").mid(logins);
    QCOMPARE(loginsNow.size(), 1);
    QCOMPARE(loginsNow[0].value("login").toString(), QString("alice"));
    QCOMPARE(loginsNow[0].value("password").toString(), QString("wallet secret"));
    verifyUploaded(link, pattern.copy(region), balloons, picturesBefore);
}

void tst_EndToEndKde::escapeSendsNothing()
{
    if (!walletOpenedAtLogin())
        QSKIP("runs where the login opened the wallet");
    escapeTwiceSendsNothing();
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
    startProgram(environment);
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
    // Started, the program leaves the store alone; a capture looks whether
    // the wallet is open, and leaves it closed: no dialog out of nowhere, nor
    // over the overlay.
    QTest::qWait(1000);
    QVERIFY2(!programLog().contains("credential store"), qPrintable(programLog()));
    QVERIFY(showsPattern());
    const QStringList keptBefore = unsentShots();
    const int balloons = Desktop::notifications().size();

    QVERIFY2(openOverlay(), "no overlay came up");
    QTRY_VERIFY_WITH_TIMEOUT(programLog().contains("credential store: locked; left alone until a password is needed"),
                             10000);
    QVERIFY(!walletOpen());
    QVERIFY(ShellDesktop::drag({200, 300}, {500, 520}));
    QVERIFY(ShellDesktop::typeKey("Return"));
    QVERIFY(captureEnded());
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
