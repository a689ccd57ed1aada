// The real program on a desk of one screen and of two (see CMakeLists.txt):
// with two and the setting untouched, its first start says once that only the
// primary screen is captured and where to change it; with one it says nothing.
#include "support/desktop.h"
#include "support/realprogram.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QtTest>

class tst_ScreensNotice : public QObject
{
    Q_OBJECT
private slots:
    void saidOnceOnADeskOfSeveralScreens();
    void notSaidWhenTheSettingIsChosen();
};

static const QString kTitle = QStringLiteral("Only the primary screen is captured");

static int saidSoFar()
{
    int count = 0;
    for (const Desktop::Notification &n : Desktop::notifications())
        count += n.summary == kTitle ? 1 : 0;
    return count;
}

// Starts the program and waits for what its start has to say: the history
// it writes into the tray menu comes after the notice would have.
static void startAndStop(int *notices, int *all)
{
    const int before = Desktop::notifications().size();
    QProcess program;
    program.start(KESTRELPIX_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    // The tray menu is up once the start is through; what the start says is
    // on its way to the notification daemon by then.
    QTRY_VERIFY_WITH_TIMEOUT(RealProgram::trayMenu(program.processId()).contains("_Quit"), 10000);
    if (QGuiApplication::screens().size() > 1 && saidSoFar() == 0)
        Desktop::waitForNotifications(before, 5000);
    else
        QTest::qWait(500);
    *notices = saidSoFar();
    *all = Desktop::notifications().size();
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

void tst_ScreensNotice::saidOnceOnADeskOfSeveralScreens()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nserver=http://uploads.example/\n");
    const bool several = QGuiApplication::screens().size() > 1;
    const int before = saidSoFar();
    int notices = 0, all = 0;
    startAndStop(&notices, &all);
    QCOMPARE(notices - before, several ? 1 : 0);
    if (several) {
        const Desktop::Notification said = Desktop::notifications().last();
        QVERIFY2(said.body.contains("\"Capture: Every screen\" in Options"), qPrintable(said.body));
        QVERIFY(said.body.contains(QString::number(QGuiApplication::screens().size())));
    }
    QSettings written(home.configPath(), QSettings::IniFormat);
    QCOMPARE(written.value("capture_screens").toString(), several ? QString("primary") : QString());

    // Said once: the next start is silent.
    startAndStop(&notices, &all);
    QCOMPARE(notices - before, several ? 1 : 0);
}

void tst_ScreensNotice::notSaidWhenTheSettingIsChosen()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nserver=http://uploads.example/\ncapture_screens=all\n");
    const int before = saidSoFar();
    int notices = 0, all = 0;
    startAndStop(&notices, &all);
    QCOMPARE(notices, before);
    QCOMPARE(QSettings(home.configPath(), QSettings::IniFormat).value("capture_screens").toString(), QString("all"));
}

QTEST_MAIN(tst_ScreensNotice)
#include "tst_screensnotice.moc"
