// The real program with the password in the session's real credential store,
// and with a configuration file that changes under it while it runs: what a
// user meets on a second day, or when another program edits their files.
#include "support/desktop.h"
#include "support/endtoend.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

QString visibleWindowOf(qint64 pid, const QString &name = QString())
{
    QStringList args{"search", "--onlyvisible", "--pid", QString::number(pid)};
    if (!name.isEmpty())
        args << "--name" << name;
    return QString::fromUtf8(Desktop::run("xdotool", args).out).split('\n', Qt::SkipEmptyParts).value(0);
}

// Files `password` where the program keeps it, as another program would.
bool storeInKeyring(const QString &password)
{
    QProcess tool;
    tool.start("secret-tool", {"store", "--label=kestrelpix", "xdg:schema", "org.qt.keychain", "server", "kestrelpix",
                               "user", "password", "type", "plaintext"});
    if (!tool.waitForStarted())
        return false;
    tool.write(password.toUtf8());
    tool.closeWriteChannel();
    return tool.waitForFinished() && tool.exitCode() == 0 && Desktop::storedPassword() == password;
}

int unsentCount()
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/kestrelpix/unsent").entryList(QDir::Files).size();
}

} // namespace

class tst_Credentials : public EndToEndTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void optionsOpenedFirstSurvivesTheStoresDeadline();
    void passwordChangedInTheStoreIsSentByTheNextCapture();
    void configurationReplacedByAFifoLeavesTheProgramResponsive();
    // On a desktop of its own (its keyring is killed).
    void keyringLeavingDuringItsPromptEndsTheWait();

private:
    void capture(const QRect &area);
};

void tst_Credentials::initTestCase()
{
    setUpSite();
    showPattern(QGuiApplication::primaryScreen()->size(), [](ScreenPicture::Window &window, const QImage &image) {
        return ScreenPicture::showAndWait(window, image);
    });
}

void tst_Credentials::init()
{
    if (qgetenv("KESTRELPIX_DESKTOP_KEYRING") == "on")
        Desktop::clearStoredPassword();
    setUpHome();
}

void tst_Credentials::cleanup()
{
    tearDownProgram();
}

void tst_Credentials::capture(const QRect &area)
{
    QVERIFY(Desktop::xdotool({"mousemove", "1500", "1000"}));
    QVERIFY(Desktop::xdotool({"key", "Print"}));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindowOf(pid).isEmpty(), 5000);
    Desktop::xdotool({"mousemove", QString::number(area.left()), QString::number(area.top())});
    Desktop::xdotool({"mousedown", "1"});
    Desktop::xdotool({"mousemove", QString::number(area.center().x()), QString::number(area.center().y())});
    Desktop::xdotool({"mousemove", QString::number(area.right()), QString::number(area.bottom())});
    Desktop::xdotool({"mouseup", "1"});
    // A hand takes longer from the button to Return; the toolkit queues
    // pointer moves while key grabs are served at once.
    QTest::qWait(150);
    QVERIFY(Desktop::xdotool({"key", "Return"}));
}

// A password saved in an earlier run, and Options the first thing opened: the
// store answers while the dialog runs its own loop, and the read's deadline
// must not go off afterwards for a waiter that is gone.
void tst_Credentials::optionsOpenedFirstSurvivesTheStoresDeadline()
{
    if (qgetenv("KESTRELPIX_DESKTOP_KEYRING") != "on")
        QSKIP("needs the unlocked keyring of scripts/desktop-session");
    QVERIFY(storeInKeyring("from-an-earlier-run"));
    startProgram();
    QVERIFY(RealProgram::trayClick(pid, "_Options"));
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visibleWindowOf(pid, "^Options$")).isEmpty(), 10000);
    // Past the 5 s a read waits for the store.
    QTest::qWait(7000);
    QVERIFY2(program->isRunning(), "the program ended while Options was open");
    QCOMPARE(visibleWindowOf(pid, "^Options$"), window);
    QVERIFY(Desktop::xdotool({"windowfocus", "--sync", window}));
    QVERIFY(Desktop::xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowOf(pid, "^Options$").isEmpty(), 5000);
    QVERIFY(!RealProgram::trayMenu(pid).isEmpty());
}

void tst_Credentials::passwordChangedInTheStoreIsSentByTheNextCapture()
{
    if (qgetenv("KESTRELPIX_DESKTOP_KEYRING") != "on")
        QSKIP("needs the unlocked keyring of scripts/desktop-session");
    QVERIFY(storeInKeyring("first password"));
    startProgram();
    const int logins = site.received("login").size();
    const int uploads = site.received("upload").size();
    capture({400, 300, 120, 80});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(site.waitForRequests("upload", uploads + 1, 15000));
    QCOMPARE(site.received("login").value(logins).value("password").toString(), QString("first password"));

    QVERIFY(storeInKeyring("second password"));
    capture({600, 300, 120, 80});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(site.waitForRequests("upload", uploads + 2, 15000));
    QCOMPARE(site.received("login").size(), logins + 2);
    QCOMPARE(site.received("login").last().value("password").toString(), QString("second password"));
}

// Another program puts a FIFO where the configuration file was. Reading it
// would wait for a writer forever: the program must go on answering, tell
// what went wrong when it needs the file, and end on SIGTERM as at logout.
void tst_Credentials::configurationReplacedByAFifoLeavesTheProgramResponsive()
{
    startProgram();
    const int balloons = Desktop::notifications().size();
    QVERIFY(QFile::remove(home->configPath()));
    QCOMPARE(::mkfifo(QFile::encodeName(home->configPath()).constData(), 0600), 0);
    // The folder's watch sees the change at once; the capture comes after it.
    QVERIFY(!RealProgram::trayMenu(pid).isEmpty());

    capture({400, 300, 120, 80});
    if (QTest::currentTestFailed())
        return;
    const QList<Desktop::Notification> shown = Desktop::waitForNotifications(balloons, 15000);
    QVERIFY(shown.size() > balloons);
    QCOMPARE(shown.at(balloons).summary, QString("Screenshot not uploaded"));
    QCOMPARE(shown.at(balloons).body.section('\n', 0, 0),
             QString("The configuration file %1 could not be read").arg(QDir::toNativeSeparators(home->configPath())));
    QVERIFY(!RealProgram::trayMenu(pid).isEmpty());

    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    QVERIFY(RealProgram::waitForEnd(program->qprocess()));
    QCOMPARE(program->qprocess().exitStatus(), QProcess::NormalExit);
    // Still the FIFO: nothing was written in its place.
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(home->configPath()).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

// The keyring's daemon dies while its unlock prompt is up: the upload ends
// at once as a store that did not answer, and the shot is kept.
void tst_Credentials::keyringLeavingDuringItsPromptEndsTheWait()
{
    if (qgetenv("KESTRELPIX_DESKTOP_KEYRING") != "locked")
        QSKIP("needs scripts/desktop-session --locked-keyring");
    startProgram();
    const int logins = site.received("login").size();
    const int kept = unsentCount();
    capture({400, 300, 120, 80});
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(Desktop::unlockPromptShown(), 15000);
    const QList<Desktop::Notification> waiting = Desktop::waitForNotifications(0);
    const int balloons = waiting.size();
    QCOMPARE(waiting.last().summary, QString("Waiting for the keyring"));

    const uint keyring = QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.secrets");
    QVERIFY(keyring > 0);
    QCOMPARE(::kill(pid_t(keyring), SIGKILL), 0);

    // Well within the ten minutes a prompt may stand unanswered.
    const QList<Desktop::Notification> shown = Desktop::waitForNotifications(balloons, 15000);
    QVERIFY(shown.size() > balloons);
    QCOMPARE(shown.at(balloons).summary, QString("Screenshot not uploaded"));
    QCOMPARE(shown.at(balloons).body.section('\n', 0, 0),
             QString("The credential store did not answer, so the login was not sent"));
    QCOMPARE(unsentCount(), kept + 1);
    QCOMPARE(site.received("login").size(), logins);
}

QTEST_MAIN(tst_Credentials)
#include "tst_credentials.moc"
