// What the user is told when another program holds Print Screen.
#include "app/capturekeyadvice.h"

#include <QtTest>

// Compares the advice with a table of platform and desktop names. Each row holds just the ending
// of the message, and text() joins it to the opening that the desktops share, so a change to that
// opening is made in one place. An empty ending stands for no advice.
class tst_CaptureKeyAdvice : public QObject
{
    Q_OBJECT
private slots:
    void text_data();
    void text();
};

void tst_CaptureKeyAdvice::text_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("desktops");
    QTest::addColumn<QString>("where");   // empty: no advice at all
    const QString gnome = "in Settings, Keyboard, View and Customise Shortcuts, Custom Shortcuts (README: \"GNOME\").";
    const QString kde = "in System Settings, Shortcuts, Add Command (README: \"KDE Plasma\").";
    const QString other = "in your desktop's keyboard settings (README: \"Set up your desktop\").";
    QTest::newRow("GNOME") << "xcb" << "GNOME" << gnome;
    QTest::newRow("Ubuntu's GNOME") << "xcb" << "ubuntu:GNOME" << gnome;
    QTest::newRow("GNOME Classic") << "xcb" << "GNOME-Classic:GNOME" << gnome;
    QTest::newRow("lower case") << "xcb" << "gnome" << gnome;
    QTest::newRow("KDE Plasma") << "xcb" << "KDE" << kde;
    QTest::newRow("XFCE") << "xcb" << "XFCE" << other;
    // A desktop has to match as a whole entry between colons: ubuntu:GNOME has GNOME as an entry,
    // while NOTGNOME merely contains the letters and gets the general advice.
    QTest::newRow("name inside another") << "xcb" << "NOTGNOME" << other;
    QTest::newRow("unset") << "xcb" << "" << other;
    // No client takes keys there: the desktop's binding is the way, and the README says so.
    QTest::newRow("Wayland") << "wayland" << "GNOME" << "";
    // The platform name carries a suffix here, so an exact comparison with "wayland" would miss
    // it.
    QTest::newRow("Wayland with EGL") << "wayland-egl" << "sway" << "";
}

void tst_CaptureKeyAdvice::text()
{
    QFETCH(QString, platform);
    QFETCH(QString, desktops);
    QFETCH(QString, where);
    const QString text = CaptureKeyAdvice::text(platform, desktops);
    // Returns before the title is checked, since without advice the empty text is the whole
    // expectation.
    if (where.isEmpty()) {
        QCOMPARE(text, QString());
        return;
    }
    QCOMPARE(text, "Another program holds the Print Screen key, so pressing it does not reach kestrelpix. "
                   "Use \"Take screenshot\" in the tray menu, or bind the command kestrelpix --capture to a key "
                   + where);
    QCOMPARE(CaptureKeyAdvice::title(), QString("Print Screen is taken"));
}

QTEST_GUILESS_MAIN(tst_CaptureKeyAdvice)
#include "tst_capturekeyadvice.moc"
