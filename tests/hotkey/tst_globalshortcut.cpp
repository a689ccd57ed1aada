// System-wide shortcuts on a real X server: keys are pressed with xdotool, so
// every press travels through the server's passive grabs to the filter.
//
// The binary doubles as the "other program" of the desktop: started with
// --hold-shortcut or --hold-keycode it takes a key and keeps it until its
// standard input closes (see main() at the end).
#include "hotkey/globalshortcut.h"
#include "support/desktop.h"
#include "support/messagelog.h"
#include "support/realprogram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QX11Info>
#include <QtTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

const QString registerWarning = QStringLiteral("GlobalShortcut failed to register: \"SysReq\"");
const QString unregisterWarning = QStringLiteral("GlobalShortcut failed to unregister: \"SysReq\"");
const QKeySequence printScreen(Qt::Key_SysReq);

bool press(const QString &keys)
{
    return Desktop::xdotool(QStringList{"key"} + keys.split(' ', Qt::SkipEmptyParts));
}

// Every keycode the server's keymap gives a keysym (Print sits on two).
QList<int> keycodesOf(xcb_keysym_t keysym)
{
    QList<int> codes;
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(QX11Info::connection());
    if (xcb_keycode_t *found = xcb_key_symbols_get_keycode(symbols, keysym)) {
        for (xcb_keycode_t *code = found; *code != XCB_NO_SYMBOL; ++code) {
            if (!codes.contains(*code))
                codes << *code;
        }
        std::free(found);
    }
    xcb_key_symbols_free(symbols);
    return codes;
}

// CapsLock and NumLock as the server's keyboard has them; whatever a test
// turns on is turned off again when it ends, passed or failed.
class Locks
{
public:
    ~Locks()
    {
        set(false, false);
    }

    static bool isOn(const char *name)
    {
        const QString state = QString::fromUtf8(Desktop::run("xset", {"q"}).out);
        const auto match = QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s+(on|off)")).match(state);
        return match.hasMatch() && match.captured(1) == QLatin1String("on");
    }

    static bool set(bool caps, bool num)
    {
        if (isOn("Caps Lock") != caps)
            press("Caps_Lock");
        if (isOn("Num Lock") != num)
            press("Num_Lock");
        return isOn("Caps Lock") == caps && isOn("Num Lock") == num;
    }
};

// This binary started as the other program of the desktop.
class Helper
{
public:
    explicit Helper(const QStringList &args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), args);
    }
    ~Helper()
    {
        stop();
    }

    QStringList lines()
    {
        output += process.readAllStandardOutput();
        return QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
    }

    bool waitForLine(const QString &line, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!lines().contains(line) && timer.elapsed() < timeoutMs)
            QTest::qWait(20);
        return lines().contains(line);
    }

    int count(const QString &line)
    {
        return lines().count(line);
    }

    // Closing its input ends it, which hands its grabs back to the server.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.closeWriteChannel();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }

private:
    QProcess process;
    QByteArray output;
};

// Changes to the server's keymap made with xmodmap, each undone when the
// object goes, passed or failed.
class KeymapChange
{
public:
    ~KeymapChange()
    {
        QStringList undo;
        for (auto it = lines.constBegin(); it != lines.constEnd(); ++it)
            undo << "-e" << it.value();
        undo << undoModifiers;
        if (!undo.isEmpty())
            Desktop::run("xmodmap", undo);
    }

    // The keycodes that carry no keysym at all.
    static QList<int> freeKeycodes()
    {
        QList<int> codes;
        const QRegularExpression empty(QStringLiteral("^keycode\\s+(\\d+)\\s*=\\s*$"));
        for (const QString &line : keymap()) {
            const auto match = empty.match(line);
            if (match.hasMatch() && match.captured(1).toInt() > 8)
                codes << match.captured(1).toInt();
        }
        return codes;
    }

    // Puts `keysyms` (empty: none) on a keycode.
    bool setKey(int keycode, const QString &keysyms)
    {
        const QString prefix = QStringLiteral("keycode %1 ").arg(keycode, 3);
        if (!lines.contains(keycode)) {
            for (const QString &line : keymap()) {
                if (line.startsWith(prefix))
                    lines.insert(keycode, line);
            }
        }
        return Desktop::run("xmodmap", {"-e", QStringLiteral("keycode %1 = %2").arg(keycode).arg(keysyms)}).exitCode == 0;
    }

    // Moves a key's modifier from one bit to another.
    bool moveModifier(const QString &keysym, const QString &from, const QString &to)
    {
        undoModifiers << "-e" << QStringLiteral("remove %1 = %2").arg(to, keysym) << "-e"
                      << QStringLiteral("add %1 = %2").arg(from, keysym);
        return Desktop::run("xmodmap", {"-e", QStringLiteral("remove %1 = %2").arg(from, keysym), "-e",
                                        QStringLiteral("add %1 = %2").arg(to, keysym)}).exitCode == 0;
    }

private:
    static QStringList keymap()
    {
        return QString::fromUtf8(Desktop::run("xmodmap", {"-pke"}).out).split('\n');
    }

    QMap<int, QString> lines;
    QStringList undoModifiers;
};

} // namespace

class tst_GlobalShortcut : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void activatesOncePerPressWhateverLockIsOn_data();
    void activatesOncePerPressWhateverLockIsOn();
    void modifiersChooseTheHotkey_data();
    void modifiersChooseTheHotkey();
    void disabledShortcutKeepsItsKeyButEmitsNothing();
    void secondObjectIsRefusedAndPressesStayWithTheFirst();
    void keysTheSystemCannotTellApartShareOneHotkey();
    void secondProcessIsRefused();
    void refusedRegistrationUndoesItsGrabs();
    void destroyingFreesTheKeyForAnotherClient();
    void newShortcutReleasesTheOldKey();
    void escapeReachesOnlyTheEscapeObject();
    void keysymsOnOneKeyDoNotTakeEachOthersPresses();
    void twoKeySequenceRegistersItsFirstKey();
    void sequencesWithoutAKeyAreRefused_data();
    void sequencesWithoutAKeyAreRefused();
    void printScreenLogsReq();
    void shortcutsOutliveTheFirstObject();
    void executableExportsTheVersion();
    void realProgramReactsToPrintScreen();
    void keymapChangeMovesTheGrabs();
    void numLockOnAnotherModifierAfterAKeymapChange();

private:
    // After a keymap change this process regrabs when the server's notice
    // reaches it, which a press from another client can overtake: presses
    // until `spy` has seen one activation more, and says whether it did.
    bool pressUntilActivated(const QString &keys, QSignalSpy &spy);

    // Presses keys, then F12, and returns once F12 got here: X delivers a
    // client's events in order, so every earlier press has been handled by then.
    bool pressAndSync(const QString &keys);

    GlobalShortcut *sentinel = nullptr;
    int sentinelPresses = 0;
};

void tst_GlobalShortcut::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(Desktop::run("xdotool", {"version"}).exitCode == 0, "xdotool is missing");
    QVERIFY(!Locks::isOn("Caps Lock"));
    QVERIFY(!Locks::isOn("Num Lock"));
}

void tst_GlobalShortcut::init()
{
    sentinel = new GlobalShortcut;
    sentinelPresses = 0;
    connect(sentinel, &GlobalShortcut::activated, this, [this] { ++sentinelPresses; });
    QVERIFY(sentinel->setShortcut(QKeySequence(Qt::Key_F12)));
}

void tst_GlobalShortcut::cleanup()
{
    delete sentinel;
    sentinel = nullptr;
    Locks::set(false, false);
}

bool tst_GlobalShortcut::pressAndSync(const QString &keys)
{
    const int before = sentinelPresses;
    if (!press(keys + QStringLiteral(" F12")))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (sentinelPresses == before && timer.elapsed() < 10000)
        QTest::qWait(10);
    return sentinelPresses == before + 1;
}

bool tst_GlobalShortcut::pressUntilActivated(const QString &keys, QSignalSpy &spy)
{
    const int before = spy.count();
    for (int attempt = 0; attempt < 100 && spy.count() == before; ++attempt) {
        const int sentinelBefore = sentinelPresses;
        press(keys + QStringLiteral(" F12"));
        QElapsedTimer timer;
        timer.start();
        while (sentinelPresses == sentinelBefore && spy.count() == before && timer.elapsed() < 200)
            QTest::qWait(10);
    }
    return spy.count() == before + 1;
}

void tst_GlobalShortcut::activatesOncePerPressWhateverLockIsOn_data()
{
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<bool>("numLock");
    QTest::newRow("no lock") << false << false;
    QTest::newRow("NumLock") << false << true;
    QTest::newRow("CapsLock") << true << false;
    QTest::newRow("both") << true << true;
}

void tst_GlobalShortcut::activatesOncePerPressWhateverLockIsOn()
{
    QFETCH(bool, capsLock);
    QFETCH(bool, numLock);

    GlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, SIGNAL(activated()));
    QVERIFY(shortcut.setShortcut(printScreen));

    Locks locks;
    QVERIFY(Locks::set(capsLock, numLock));

    QVERIFY(pressAndSync("Print"));
    QCOMPARE(activated.count(), 1);
    QVERIFY(pressAndSync("Print Print Print"));
    QCOMPARE(activated.count(), 4);

    // Each keycode that produces Print, pressed by its number.
    const QList<int> codes = keycodesOf(XK_Print);
    QVERIFY(!codes.isEmpty());
    for (int code : codes) {
        const int before = activated.count();
        QVERIFY(pressAndSync(QString::number(code)));
        QCOMPARE(activated.count(), before + 1);
    }
}

void tst_GlobalShortcut::modifiersChooseTheHotkey_data()
{
    QTest::addColumn<QKeySequence>("sequence");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("otherKeys");

    QTest::newRow("Ctrl+Shift+F5") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5) << "ctrl+shift+F5"
                                   << "F5 ctrl+F5 shift+F5 ctrl+alt+shift+F5";
    QTest::newRow("Meta+A") << QKeySequence(Qt::META | Qt::Key_A) << "super+a" << "a alt+a ctrl+a";
    QTest::newRow("Alt+Return") << QKeySequence(Qt::ALT | Qt::Key_Return) << "alt+Return" << "Return ctrl+Return";
    QTest::newRow("Shift+Print") << QKeySequence(Qt::SHIFT | Qt::Key_SysReq) << "shift+Print" << "Print ctrl+Print";
}

void tst_GlobalShortcut::modifiersChooseTheHotkey()
{
    QFETCH(QKeySequence, sequence);
    QFETCH(QString, keys);
    QFETCH(QString, otherKeys);

    GlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, SIGNAL(activated()));
    QVERIFY(shortcut.setShortcut(sequence));
    QCOMPARE(shortcut.shortcut(), sequence);

    QVERIFY(pressAndSync(otherKeys));
    QCOMPARE(activated.count(), 0);
    QVERIFY(pressAndSync(keys));
    QCOMPARE(activated.count(), 1);
}

void tst_GlobalShortcut::disabledShortcutKeepsItsKeyButEmitsNothing()
{
    GlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, SIGNAL(activated()));
    QVERIFY(shortcut.setShortcut(printScreen));
    QVERIFY(shortcut.isEnabled());

    // The argument-less forms, as the meta-object offers them to connections.
    QVERIFY(QMetaObject::invokeMethod(&shortcut, "setDisabled"));
    QVERIFY(!shortcut.isEnabled());
    QCOMPARE(shortcut.property("enabled").toBool(), false);
    QVERIFY(pressAndSync("Print Print"));
    QCOMPARE(activated.count(), 0);

    // Disabled, it still holds the key.
    {
        Helper other({"--hold-shortcut", "SysReq"});
        QVERIFY(other.waitForLine("refused"));
    }

    QVERIFY(QMetaObject::invokeMethod(&shortcut, "setEnabled"));
    QVERIFY(shortcut.isEnabled());
    QVERIFY(pressAndSync("Print"));
    QCOMPARE(activated.count(), 1);

    shortcut.setEnabled(false);
    QVERIFY(pressAndSync("Print"));
    QCOMPARE(activated.count(), 1);
    shortcut.setDisabled(false);
    QVERIFY(shortcut.isEnabled());
    shortcut.setDisabled();
    QVERIFY(!shortcut.isEnabled());
    shortcut.setEnabled();
    QVERIFY(shortcut.property("enabled").toBool());
    QVERIFY(pressAndSync("Print"));
    QCOMPARE(activated.count(), 2);
}

void tst_GlobalShortcut::secondObjectIsRefusedAndPressesStayWithTheFirst()
{
    GlobalShortcut first;
    QSignalSpy firstActivated(&first, SIGNAL(activated()));
    QVERIFY(first.setShortcut(printScreen));

    auto *second = new GlobalShortcut;
    QSignalSpy secondActivated(second, SIGNAL(activated()));
    {
        MessageLog log;
        QVERIFY(!second->setShortcut(printScreen));
        QCOMPARE(log.warnings, QStringList{registerWarning});
    }
    // The refused object keeps the shortcut it asked for.
    QCOMPARE(second->shortcut(), printScreen);

    QVERIFY(pressAndSync("Print"));
    QCOMPARE(firstActivated.count(), 1);
    QCOMPARE(secondActivated.count(), 0);

    // Its departure must not take the first one's key along.
    {
        MessageLog log;
        delete second;
        QCOMPARE(log.warnings, QStringList{unregisterWarning});
    }
    QVERIFY(pressAndSync("Print"));
    QCOMPARE(firstActivated.count(), 2);
}

// Print and SysReq are one keysym here, as Return and keypad Enter are one
// virtual key on Windows: the second key rides on the first one's hotkey,
// both answer its press, and either may go first without taking the other's.
void tst_GlobalShortcut::keysTheSystemCannotTellApartShareOneHotkey()
{
    for (const bool holderGoesFirst : {true, false}) {
        auto *holder = new GlobalShortcut;
        auto *rider = new GlobalShortcut;
        QSignalSpy holderActivated(holder, SIGNAL(activated()));
        QSignalSpy riderActivated(rider, SIGNAL(activated()));
        {
            MessageLog log;
            QVERIFY(holder->setShortcut(printScreen));
            QVERIFY(rider->setShortcut(QKeySequence(Qt::Key_Print)));
            QCOMPARE(log.warnings, QStringList());
        }
        QVERIFY(pressAndSync("Print"));
        QCOMPARE(holderActivated.count(), 1);
        QCOMPARE(riderActivated.count(), 1);

        GlobalShortcut *stays = holderGoesFirst ? rider : holder;
        QSignalSpy &staysActivated = holderGoesFirst ? riderActivated : holderActivated;
        {
            MessageLog log;
            delete (holderGoesFirst ? holder : rider);
            QCOMPARE(log.warnings, QStringList());
        }
        QVERIFY(pressAndSync("Print"));
        QCOMPARE(staysActivated.count(), 2);
        {
            MessageLog log;
            delete stays;
            QCOMPARE(log.warnings, QStringList());
        }
        // Gone from the server too: another client can have the key.
        GlobalShortcut next;
        QVERIFY(next.setShortcut(printScreen));
    }
}

void tst_GlobalShortcut::secondProcessIsRefused()
{
    GlobalShortcut first;
    QSignalSpy activated(&first, SIGNAL(activated()));
    QVERIFY(first.setShortcut(printScreen));

    Helper other({"--hold-shortcut", "SysReq"});
    QVERIFY(other.waitForLine("refused"));
    QVERIFY(other.lines().contains("warning: " + registerWarning));

    QVERIFY(pressAndSync("Print"));
    QCOMPARE(activated.count(), 1);
    QCOMPARE(other.count("activated"), 0);
}

void tst_GlobalShortcut::refusedRegistrationUndoesItsGrabs()
{
    const QList<int> codes = keycodesOf(XK_Print);
    if (codes.size() < 2)
        QSKIP("the keymap has only one Print key");

    // Another program holds the second Print key only: ours grabs the first,
    // meets BadAccess on the second, and must give the first back.
    Helper holder({"--hold-keycode", QString::number(codes.last())});
    QVERIFY(holder.waitForLine("held"));

    GlobalShortcut shortcut;
    {
        MessageLog log;
        QVERIFY(!shortcut.setShortcut(printScreen));
        QCOMPARE(log.warnings, QStringList{registerWarning});
    }
    Helper firstKey({"--hold-keycode", QString::number(codes.first())});
    QVERIFY(firstKey.waitForLine("held"));
}

void tst_GlobalShortcut::destroyingFreesTheKeyForAnotherClient()
{
    auto *shortcut = new GlobalShortcut;
    QVERIFY(shortcut->setShortcut(printScreen));
    delete shortcut;

    {
        Helper other({"--hold-shortcut", "SysReq"});
        QVERIFY(other.waitForLine("registered"));
        QVERIFY(press("Print"));
        QVERIFY(other.waitForLine("activated"));

        // Now it is this process that meets a key held by someone else.
        GlobalShortcut late;
        MessageLog log;
        QVERIFY(!late.setShortcut(printScreen));
        QCOMPARE(log.warnings, QStringList{registerWarning});
    }

    // The other program is gone, and its key with it.
    GlobalShortcut again;
    QSignalSpy activated(&again, SIGNAL(activated()));
    QVERIFY(again.setShortcut(printScreen));
    QVERIFY(pressAndSync("Print"));
    QCOMPARE(activated.count(), 1);
}

void tst_GlobalShortcut::newShortcutReleasesTheOldKey()
{
    GlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, SIGNAL(activated()));
    QVERIFY(shortcut.setShortcut(printScreen));
    {
        MessageLog log;
        QVERIFY(shortcut.setShortcut(QKeySequence(Qt::Key_Pause)));
        QCOMPARE(log.warnings, QStringList());
    }
    QCOMPARE(shortcut.shortcut(), QKeySequence(Qt::Key_Pause));

    Helper other({"--hold-shortcut", "SysReq"});
    QVERIFY(other.waitForLine("registered"));

    QVERIFY(pressAndSync("Print Pause"));
    QCOMPARE(activated.count(), 1);
    QVERIFY(other.waitForLine("activated"));
    QCOMPARE(other.count("activated"), 1);
}

void tst_GlobalShortcut::escapeReachesOnlyTheEscapeObject()
{
    // The tray's shortcut and a capture overlay's two.
    GlobalShortcut print, escape, enter;
    QSignalSpy printActivated(&print, SIGNAL(activated()));
    QSignalSpy escapeActivated(&escape, SIGNAL(activated()));
    QSignalSpy enterActivated(&enter, SIGNAL(activated()));
    QVERIFY(print.setShortcut(printScreen));
    QVERIFY(escape.setShortcut(QKeySequence(Qt::Key_Escape)));
    QVERIFY(enter.setShortcut(QKeySequence(Qt::Key_Return)));

    QVERIFY(pressAndSync("Escape"));
    QCOMPARE(escapeActivated.count(), 1);
    QCOMPARE(printActivated.count(), 0);
    QCOMPARE(enterActivated.count(), 0);

    QVERIFY(pressAndSync("Return"));
    QCOMPARE(enterActivated.count(), 1);
    QCOMPARE(escapeActivated.count(), 1);
    QCOMPARE(printActivated.count(), 0);
}

void tst_GlobalShortcut::keysymsOnOneKeyDoNotTakeEachOthersPresses()
{
    // "1" and "!" are one key on the keyboard: both would grab it.
    GlobalShortcut one, exclam;
    QSignalSpy oneActivated(&one, SIGNAL(activated()));
    QVERIFY(one.setShortcut(QKeySequence(Qt::Key_1)));
    {
        MessageLog log;
        QVERIFY(!exclam.setShortcut(QKeySequence(Qt::Key_Exclam)));
        QCOMPARE(log.warnings, QStringList{"GlobalShortcut failed to register: \"!\""});
    }
    QVERIFY(pressAndSync("1"));
    QCOMPARE(oneActivated.count(), 1);
}

void tst_GlobalShortcut::twoKeySequenceRegistersItsFirstKey()
{
    GlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, SIGNAL(activated()));
    QVERIFY(shortcut.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A, Qt::Key_B)));
    QCOMPARE(shortcut.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));

    QVERIFY(pressAndSync("ctrl+a"));
    QCOMPARE(activated.count(), 1);
    QVERIFY(pressAndSync("b"));
    QCOMPARE(activated.count(), 1);

    // B is nobody's here: another program may have it.
    Helper other({"--hold-shortcut", "B"});
    QVERIFY(other.waitForLine("registered"));
}

void tst_GlobalShortcut::sequencesWithoutAKeyAreRefused_data()
{
    QTest::addColumn<QKeySequence>("sequence");
    QTest::addColumn<QString>("registerWarning");
    QTest::addColumn<QStringList>("destroyWarnings");

    QTest::newRow("empty") << QKeySequence() << "GlobalShortcut failed to register: \"\"" << QStringList();
    // A key X has no keysym for.
    QTest::newRow("Launch0") << QKeySequence(Qt::Key_Launch0) << "GlobalShortcut failed to register: \"Launch (0)\""
                             << QStringList{"GlobalShortcut failed to unregister: \"Launch (0)\""};
    // Modifiers alone: released on destruction like any other shortcut.
    QTest::newRow("Ctrl alone") << QKeySequence(int(Qt::CTRL)) << "GlobalShortcut failed to register: \"Ctrl+\""
                                << QStringList{"GlobalShortcut failed to unregister: \"Ctrl+\""};
}

void tst_GlobalShortcut::sequencesWithoutAKeyAreRefused()
{
    QFETCH(QKeySequence, sequence);
    QFETCH(QString, registerWarning);
    QFETCH(QStringList, destroyWarnings);

    MessageLog log;
    auto *shortcut = new GlobalShortcut;
    QVERIFY(!shortcut->setShortcut(sequence));
    QCOMPARE(log.warnings, QStringList{registerWarning});
    log.warnings.clear();
    delete shortcut;
    QCOMPARE(log.warnings, destroyWarnings);
}

void tst_GlobalShortcut::printScreenLogsReq()
{
    MessageLog log;
    auto *shortcut = new GlobalShortcut;
    QVERIFY(shortcut->setShortcut(printScreen));
    QCOMPARE(log.debugLines, QStringList{"req"});
    QVERIFY(pressAndSync("Print"));
    QCOMPARE(log.debugLines, QStringList{"req"});
    delete shortcut;
    QCOMPARE(log.debugLines, (QStringList{"req", "req"}));

    // Only the Print Screen key says so.
    GlobalShortcut escape;
    QVERIFY(escape.setShortcut(QKeySequence(Qt::Key_Escape)));
    QCOMPARE(log.debugLines.size(), 2);
}

void tst_GlobalShortcut::shortcutsOutliveTheFirstObject()
{
    // The sentinel was the first object; without it the next one is first.
    delete sentinel;
    sentinel = nullptr;
    auto *first = new GlobalShortcut;
    GlobalShortcut print;
    QSignalSpy activated(&print, SIGNAL(activated()));
    QVERIFY(print.setShortcut(printScreen));
    delete first;

    init();
    QVERIFY(pressAndSync("Print"));
    QCOMPARE(activated.count(), 1);
}

void tst_GlobalShortcut::executableExportsTheVersion()
{
    const Desktop::ProcessResult symbols = Desktop::run("nm", {"-D", "--defined-only", KESTRELPIX_PROGRAM});
    QCOMPARE(symbols.exitCode, 0);
    const QStringList lines = QString::fromUtf8(symbols.out).split('\n');
    QVERIFY2(lines.filter(QRegularExpression(" T globalShortcutVersion$")).size() == 1, symbols.out.constData());

    // This test binary is linked with its symbols exported too, like the
    // program: the function is reachable by name and says its version.
    using Version = const char *(*)();
    const auto version = reinterpret_cast<Version>(dlsym(RTLD_DEFAULT, "globalShortcutVersion"));
    QVERIFY(version);
    QCOMPARE(QByteArray(version()), QByteArray("0.7.0"));
}

void tst_GlobalShortcut::realProgramReactsToPrintScreen()
{
    Desktop::ScratchHome home;
    RealProgram program;
    // In the tray means constructed, and so holding its capture key.
    QVERIFY(program.start());
    const QString pid = QString::number(program.pid());
    const auto overlayShown = [&pid] {
        return !Desktop::run("xdotool", {"search", "--onlyvisible", "--pid", pid}).out.trimmed().isEmpty();
    };
    QVERIFY(!overlayShown());
    // Each Print opens a capture, which Escape (grabbed while it is up) ends.
    for (int capture = 1; capture <= 2; ++capture) {
        QVERIFY(press("Print"));
        QTRY_VERIFY_WITH_TIMEOUT(overlayShown(), 10000);
        QVERIFY(press("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!overlayShown(), 10000);
    }
    QVERIFY(program.quit());
}

// --hold-shortcut TEXT: a GlobalShortcut for TEXT (portable key sequence
// text); prints "registered" or "refused", every warning as "warning: ...",
// and "activated" per press.
static int holdShortcut(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QKeySequence sequence = QKeySequence::fromString(QString::fromLocal8Bit(argv[2]), QKeySequence::PortableText);
    static auto say = [](const QString &line) {
        std::fputs(qPrintable(line + '\n'), stdout);
        std::fflush(stdout);
    };
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtWarningMsg)
            say("warning: " + message);
    });
    GlobalShortcut shortcut;
    QObject::connect(&shortcut, &GlobalShortcut::activated, [] { say("activated"); });
    say(shortcut.setShortcut(sequence) ? "registered" : "refused");

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}

// --hold-keycode N: grabs keycode N without modifiers, whatever lock is on,
// as a plain X client; prints "held" or "refused".
static int holdKeycode(char **argv)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto keycode = xcb_keycode_t(std::atoi(argv[2]));
    bool held = true;
    for (const int locks : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(c, 1, root, uint16_t(locks), keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
            held = false;
            std::free(error);
        }
    }
    std::puts(held ? "held" : "refused");
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    xcb_disconnect(c);
    return held ? 0 : 1;
}

void tst_GlobalShortcut::keymapChangeMovesTheGrabs()
{
    // F20 is on no key of the test server's keyboard when it is asked for.
    GlobalShortcut print, f20;
    QSignalSpy printed(&print, SIGNAL(activated()));
    QSignalSpy f20ed(&f20, SIGNAL(activated()));
    QVERIFY(print.setShortcut(printScreen));
    QVERIFY(f20.setShortcut(QKeySequence(Qt::Key_F20)));
    const QList<int> oldCodes = keycodesOf(XK_Print);
    QVERIFY(!oldCodes.isEmpty());
    QVERIFY(keycodesOf(XK_F20).isEmpty());
    const QList<int> free = KeymapChange::freeKeycodes();
    QVERIFY(free.size() >= 2);

    // Print leaves its keys for a key of its own; F20 appears on another.
    KeymapChange change;
    for (int code : oldCodes)
        QVERIFY(change.setKey(code, QString()));
    QVERIFY(change.setKey(free[0], "Print"));
    QVERIFY(change.setKey(free[1], "F20"));

    QVERIFY(pressUntilActivated("Print", printed));
    QVERIFY(pressUntilActivated("F20", f20ed));
    QVERIFY(pressAndSync("Print F20 Print"));
    QCOMPARE(printed.count(), 3);
    QCOMPARE(f20ed.count(), 2);

    // The keys Print left are no longer held: another client can take them.
    for (int code : oldCodes) {
        Helper other({"--hold-keycode", QString::number(code)});
        QVERIFY2(other.waitForLine("held"), qPrintable(QString("keycode %1").arg(code)));
    }
}

void tst_GlobalShortcut::numLockOnAnotherModifierAfterAKeymapChange()
{
    GlobalShortcut print;
    QSignalSpy printed(&print, SIGNAL(activated()));
    QVERIFY(print.setShortcut(printScreen));

    KeymapChange change;
    QVERIFY(change.moveModifier("Num_Lock", "mod2", "mod3"));
    Locks locks;
    // Until the grabs are made again with NumLock's new bit, a press with
    // NumLock on matches none of them.
    QVERIFY(Locks::set(false, true));
    QVERIFY(pressUntilActivated("Print", printed));
    QVERIFY(pressAndSync("Print"));
    QCOMPARE(printed.count(), 2);
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--hold-shortcut") == 0)
        return holdShortcut(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--hold-keycode") == 0)
        return holdKeycode(argv);

    QApplication app(argc, argv);
    tst_GlobalShortcut test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_globalshortcut.moc"
