// A desktop without X11 (here Qt's offscreen platform, though an X server is
// running): shortcuts cannot be registered, and say so.
#include "hotkey/globalshortcut.h"
#include "support/messagelog.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

// Walks two GlobalShortcut objects through setting, toggling and destruction on the offscreen
// platform, judging each step by its return value and by the warnings gathered in one shared
// MessageLog. The order of the steps matters, because each check reads what the earlier ones left
// in that log.
class tst_GlobalShortcutOffscreen : public QObject
{
    Q_OBJECT
private slots:
    void registrationFailsWithTheWarning();
};

void tst_GlobalShortcutOffscreen::registrationFailsWithTheWarning()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));

    MessageLog log;
    {
        GlobalShortcut print;
        QSignalSpy activated(&print, SIGNAL(activated()));
        QVERIFY(!print.setShortcut(QKeySequence(Qt::Key_SysReq)));
        QCOMPARE(log.warnings, QStringList{"GlobalShortcut failed to register: \"SysReq\""});
        QCOMPARE(print.shortcut(), QKeySequence(Qt::Key_SysReq));

        GlobalShortcut escape;
        QVERIFY(!escape.setShortcut(QKeySequence(Qt::Key_Escape)));
        QCOMPARE(log.warnings.last(), QStringLiteral("GlobalShortcut failed to register: \"Esc\""));

        print.setDisabled();
        print.setEnabled();
        QTest::qWait(50);
        QCOMPARE(activated.count(), 0);
        // Emptied so that the comparison after the block sees only what the destructors log.
        log.warnings.clear();
    }
    // Locals are destroyed in reverse order of declaration, so escape reports before print.
    QCOMPARE(log.warnings, (QStringList{"GlobalShortcut failed to unregister: \"Esc\"",
                                        "GlobalShortcut failed to unregister: \"SysReq\""}));
}

QTEST_MAIN(tst_GlobalShortcutOffscreen)
#include "tst_globalshortcut_offscreen.moc"
