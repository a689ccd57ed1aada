// The key tables of both desktops, which need no X server and no Windows: the
// Windows one is built on every platform precisely so that it can be checked here.
#include "hotkey/globalshortcut_p.h"
#include "hotkey/winkeys.h"
#include "hotkey/x11keys.h"

#include <QtTest>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace {

// How a shortcut's first key code is split before translation: modifier bits
// out, keypad and group-switch bits left in the key.
int keyPart(int k)
{
    // The XOR flips the mask bits and the AND drops those that were clear in k, so the result
    // equals k & ~modifierMask. For Ctrl+F5, 0x05000034 becomes 0x01000034, which is Qt::Key_F5.
    return (k ^ modifierMask) & k;
}

Qt::KeyboardModifiers modifierPart(int k)
{
    // A keypad or group-switch bit is outside the mask and drops out here, so Ctrl+keypad 5 gives
    // Control alone.
    return Qt::KeyboardModifiers(k & modifierMask);
}

} // namespace

class tst_HotkeyTables : public QObject
{
    Q_OBJECT
private slots:
    void windowsTranslation_data();
    void windowsTranslation();
    void keysOnOneNativeKey_data();
    void keysOnOneNativeKey();
    void windowsIdsOfCollidingCombinations();
    void x11Keysym_data();
    void x11Keysym();
    void x11Modifiers_data();
    void x11Modifiers();
};

// Each row holds a full key code with its modifiers still in it, then the three results expected
// from splitting and translating it.
void tst_HotkeyTables::windowsTranslation_data()
{
    // Qt Test matches values to columns by exact type, with no conversion, so the rows cast enums
    // and literals to int or quint32 and the QFETCH types must agree.
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<quint32>("virtualKey");
    QTest::addColumn<quint32>("modifiers");
    QTest::addColumn<int>("id");

    // Declaring key as int turns the Qt enum values into the type of the keyCode column, and vk
    // does the same for virtualKey.
    const struct
    {
        const char *name;
        int key;
        quint32 vk;
    } table[] = {
        {"Space", Qt::Key_Space, 0x20},           {"Asterisk", Qt::Key_Asterisk, 0x6A},
        {"Plus", Qt::Key_Plus, 0x6B},             {"Comma", Qt::Key_Comma, 0x6C},
        {"Minus", Qt::Key_Minus, 0x6D},           {"Slash", Qt::Key_Slash, 0x6F},
        {"Escape", Qt::Key_Escape, 0x1B},         {"Tab", Qt::Key_Tab, 0x09},
        {"Backtab", Qt::Key_Backtab, 0x09},       {"Backspace", Qt::Key_Backspace, 0x08},
        {"Return", Qt::Key_Return, 0x0D},         {"Enter", Qt::Key_Enter, 0x0D},
        {"Insert", Qt::Key_Insert, 0x2D},         {"Delete", Qt::Key_Delete, 0x2E},
        {"Pause", Qt::Key_Pause, 0x13},           {"Print", Qt::Key_Print, 0x2A},
        {"SysReq", Qt::Key_SysReq, 0x2C},         {"Clear", Qt::Key_Clear, 0x0C},
        {"Home", Qt::Key_Home, 0x24},             {"End", Qt::Key_End, 0x23},
        {"Left", Qt::Key_Left, 0x25},             {"Up", Qt::Key_Up, 0x26},
        {"Right", Qt::Key_Right, 0x27},           {"Down", Qt::Key_Down, 0x28},
        {"PageUp", Qt::Key_PageUp, 0x21},         {"PageDown", Qt::Key_PageDown, 0x22},
        {"VolumeDown", Qt::Key_VolumeDown, 0xAE}, {"VolumeMute", Qt::Key_VolumeMute, 0xAD},
        {"VolumeUp", Qt::Key_VolumeUp, 0xAF},     {"MediaPlay", Qt::Key_MediaPlay, 0xB3},
        {"MediaStop", Qt::Key_MediaStop, 0xB2},   {"MediaPrevious", Qt::Key_MediaPrevious, 0xB1},
        {"MediaNext", Qt::Key_MediaNext, 0xB0},
    };
    // Without modifiers the id is the virtual key itself.
    for (const auto &row : table)
        QTest::newRow(row.name) << row.key << row.vk << quint32(0) << int(row.vk);
    // Qt's codes for digits and capital letters are the ASCII codes, and so are the virtual keys.
    // One number therefore serves as input, expected key, expected id and the character in the row
    // name.
    for (int key = Qt::Key_0; key <= Qt::Key_9; ++key)
        QTest::addRow("digit %c", key) << key << quint32(key) << quint32(0) << key;
    for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key)
        QTest::addRow("letter %c", key) << key << quint32(key) << quint32(0) << key;
    // F1 is 0x70, hence the base of 0x6F with n starting at 1; F24 comes out as 0x87.
    for (int n = 1; n <= 24; ++n)
        QTest::addRow("F%d", n) << int(Qt::Key_F1) + n - 1 << quint32(0x6F + n) << quint32(0) << 0x6F + n;

    // Everything else has no virtual key; registration is still attempted, with 0.
    QTest::newRow("Period") << int(Qt::Key_Period) << quint32(0) << quint32(0) << 0;
    // One past the last function key above: carrying the arithmetic on would give 0x88, but the
    // expected result is 0.
    QTest::newRow("F25") << int(Qt::Key_F25) << quint32(0) << quint32(0) << 0;
    QTest::newRow("Menu") << int(Qt::Key_Menu) << quint32(0) << quint32(0) << 0;
    QTest::newRow("Launch0") << int(Qt::Key_Launch0) << quint32(0) << quint32(0) << 0;
    QTest::newRow("Shift key") << int(Qt::Key_Shift) << quint32(0) << quint32(0) << 0;
    QTest::newRow("a with grave") << int(Qt::Key_Agrave) << quint32(0) << quint32(0) << 0;
    // The keypad bit stays in the key part, so this is a different key from the plain 5 above and
    // finds no virtual key. The same holds for the group-switch rows, although A and SysReq alone
    // do translate.
    QTest::newRow("keypad 5") << int(Qt::KeypadModifier | Qt::Key_5) << quint32(0) << quint32(0) << 0;
    QTest::newRow("keypad asterisk") << int(Qt::KeypadModifier | Qt::Key_Asterisk) << quint32(0) << quint32(0) << 0;
    QTest::newRow("keypad Enter") << int(Qt::KeypadModifier | Qt::Key_Enter) << quint32(0) << quint32(0) << 0;
    QTest::newRow("group-switch A") << int(Qt::GroupSwitchModifier | Qt::Key_A) << quint32(0) << quint32(0) << 0;
    QTest::newRow("group-switch SysReq") << int(Qt::GroupSwitchModifier | Qt::Key_SysReq) << quint32(0) << quint32(0) << 0;

    // Modifiers, and the id as key XOR modifiers.
    QTest::newRow("Ctrl+Shift+F5") << int(Qt::CTRL | Qt::SHIFT | Qt::Key_F5) << quint32(0x74) << quint32(0x0006) << 0x72;
    // 0x41 ^ 0x01 is 0x40.
    QTest::newRow("Alt+A") << int(Qt::ALT | Qt::Key_A) << quint32(0x41) << quint32(0x0001) << 0x40;
    // 0x1B ^ 0x08 is 0x13, the same id as Pause alone; the rows do not clash because each run has
    // its own HotkeyIds.
    QTest::newRow("Meta+Escape") << int(Qt::META | Qt::Key_Escape) << quint32(0x1B) << quint32(0x0008) << 0x13;
    QTest::newRow("Shift+SysReq") << int(Qt::SHIFT | Qt::Key_SysReq) << quint32(0x2C) << quint32(0x0004) << 0x28;
    // Each of the four modifiers has its own bit, 1 + 2 + 4 + 8 = 0x0F, and 0x5A ^ 0x0F is 0x55.
    QTest::newRow("all four+Z") << int(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::META | Qt::Key_Z) << quint32(0x5A)
                                << quint32(0x000F) << 0x55;
    // The key part yields 0 while Ctrl still yields 0x02, so the id is the modifier flag itself.
    QTest::newRow("Ctrl+keypad 5") << int(Qt::CTRL | Qt::KeypadModifier | Qt::Key_5) << quint32(0) << quint32(0x0002) << 0x02;
    QTest::newRow("Ctrl alone") << int(Qt::CTRL) << quint32(0) << quint32(0x0002) << 0x02;
}

// Splits the key code with the two helpers, translates both halves separately, then derives the id
// from the expected values, so the id check does not depend on the translation under test.
void tst_HotkeyTables::windowsTranslation()
{
    QFETCH(int, keyCode);
    QFETCH(quint32, virtualKey);
    QFETCH(quint32, modifiers);
    QFETCH(int, id);

    QCOMPARE(WinKeys::virtualKey(keyPart(keyCode)), virtualKey);
    QCOMPARE(WinKeys::modifierFlags(modifierPart(keyCode)), modifiers);
    // Keypad and group-switch never become a flag of their own.
    QCOMPARE(WinKeys::modifierFlags(modifierPart(keyCode) | Qt::KeypadModifier | Qt::GroupSwitchModifier), modifiers);
    // A fresh object for each row keeps every plain id free. Shared between rows, it would refuse
    // Enter after Return, since both are virtual key 0x0D without modifiers.
    WinKeys::HotkeyIds ids;
    QCOMPARE(ids.acquire(virtualKey, modifiers), id);
}

// XOR can map two combinations to one id, so this follows three of them through one HotkeyIds
// object and checks that their ids stay distinct while held.
void tst_HotkeyTables::windowsIdsOfCollidingCombinations()
{
    WinKeys::HotkeyIds ids;
    // Print Screen alone, and Alt+Insert: 0x2C ^ 0 == 0x2D ^ 0x1.
    QCOMPARE(ids.acquire(0x2C, 0), 0x2C);
    // The plain id, 0x2D ^ 0x01 = 0x2C, is already held by Print Screen, so another one has to be
    // found. The test leaves open which one, and checks only that it is different and in range.
    const int altInsert = ids.acquire(0x2D, WinKeys::ModAlt);
    QVERIFY(altInsert != 0x2C);
    // Application hotkey ids on Windows end at 0xBFFF. The lower bound also rules out -1, the
    // result for a refused combination.
    QVERIFY(altInsert >= 0 && altInsert < 0xC000);
    // Insert alone would have taken the id Alt+Insert moved on to.
    const int insert = ids.acquire(0x2D, 0);
    QVERIFY(insert != 0x2C && insert != altInsert);
    QVERIFY(insert >= 0 && insert < 0xC000);

    // A held combination is refused, the others keep their ids.
    QCOMPARE(ids.acquire(0x2C, 0), -1);
    // Looking up an id leaves it held, so the release below still finds it.
    QCOMPARE(ids.id(0x2D, WinKeys::ModAlt), altInsert);

    // Releasing gives back the id of exactly the combination asked for.
    QCOMPARE(ids.release(0x2D, WinKeys::ModAlt), altInsert);
    QCOMPARE(ids.id(0x2D, WinKeys::ModAlt), -1);
    QCOMPARE(ids.id(0x2C, 0), 0x2C);
    QCOMPARE(ids.id(0x2D, 0), insert);
    // A second release must report -1 and free nothing. The plain id of Alt+Insert is 0x2C, which
    // Print Screen still holds, and the next line shows that it kept it.
    QCOMPARE(ids.release(0x2D, WinKeys::ModAlt), -1);
    QCOMPARE(ids.release(0x2C, 0), 0x2C);
    // With this the last combination is released, which leaves 0x2C free for the final check.
    QCOMPARE(ids.release(0x2D, 0), insert);

    // Once free, a combination gets its plain id again.
    QCOMPARE(ids.acquire(0x2D, WinKeys::ModAlt), 0x2C);
}

// Pairs Qt keys with the keysym expected for each, where 0 means that there is none.
void tst_HotkeyTables::x11Keysym_data()
{
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<quint32>("keysym");

    const struct
    {
        const char *name;
        int key;
        quint32 keysym;
    } table[] = {
        {"Escape", Qt::Key_Escape, XK_Escape},
        {"Tab", Qt::Key_Tab, XK_Tab},
        {"Backtab", Qt::Key_Backtab, XK_ISO_Left_Tab},
        {"Backspace", Qt::Key_Backspace, XK_BackSpace},
        {"Return", Qt::Key_Return, XK_Return},
        {"Enter", Qt::Key_Enter, XK_KP_Enter},
        {"Insert", Qt::Key_Insert, XK_Insert},
        {"Delete", Qt::Key_Delete, XK_Delete},
        {"Pause", Qt::Key_Pause, XK_Pause},
        {"Print", Qt::Key_Print, XK_Print},
        // The key the tray binds: X keymaps call the Print Screen key Print.
        {"SysReq", Qt::Key_SysReq, XK_Print},
        {"Clear", Qt::Key_Clear, XK_Clear},
        {"Home", Qt::Key_Home, XK_Home},
        {"End", Qt::Key_End, XK_End},
        {"Left", Qt::Key_Left, XK_Left},
        {"Up", Qt::Key_Up, XK_Up},
        {"Right", Qt::Key_Right, XK_Right},
        {"Down", Qt::Key_Down, XK_Down},
        {"PageUp", Qt::Key_PageUp, XK_Prior},
        {"PageDown", Qt::Key_PageDown, XK_Next},
        {"Menu", Qt::Key_Menu, XK_Menu},
        {"Help", Qt::Key_Help, XK_Help},
        {"ScrollLock", Qt::Key_ScrollLock, XK_Scroll_Lock},
        {"VolumeDown", Qt::Key_VolumeDown, XF86XK_AudioLowerVolume},
        {"VolumeMute", Qt::Key_VolumeMute, XF86XK_AudioMute},
        {"VolumeUp", Qt::Key_VolumeUp, XF86XK_AudioRaiseVolume},
        {"MediaPlay", Qt::Key_MediaPlay, XF86XK_AudioPlay},
        {"MediaStop", Qt::Key_MediaStop, XF86XK_AudioStop},
        {"MediaPrevious", Qt::Key_MediaPrevious, XF86XK_AudioPrev},
        {"MediaNext", Qt::Key_MediaNext, XF86XK_AudioNext},
        {"Space", Qt::Key_Space, XK_space},
        {"Period", Qt::Key_Period, XK_period},
        {"Asterisk", Qt::Key_Asterisk, XK_asterisk},
        {"Exclam", Qt::Key_Exclam, XK_exclam},
        {"AsciiTilde", Qt::Key_AsciiTilde, XK_asciitilde},
        // Latin-1 letters by their lower-case keysym; the two non-letters stay.
        {"Agrave", Qt::Key_Agrave, XK_agrave},
        {"THORN", Qt::Key_THORN, XK_thorn},
        {"multiply", Qt::Key_multiply, XK_multiply},
        {"ssharp", Qt::Key_ssharp, XK_ssharp},
        {"ydiaeresis", Qt::Key_ydiaeresis, XK_ydiaeresis},
        {"nobreakspace", Qt::Key_nobreakspace, XK_nobreakspace},
        // No keysym: keypad and group-switch bits, keys outside the table.
        {"none", 0, 0},
        {"keypad 5", Qt::KeypadModifier | Qt::Key_5, 0},
        {"keypad Enter", Qt::KeypadModifier | Qt::Key_Enter, 0},
        {"group-switch SysReq", Qt::GroupSwitchModifier | Qt::Key_SysReq, 0},
        {"Launch0", Qt::Key_Launch0, 0},
        {"unknown", Qt::Key_unknown, 0},
    };
    for (const auto &row : table)
        QTest::newRow(row.name) << row.key << row.keysym;
    // Both sets of digits are consecutive, so the offset from Key_0 carries over to XK_0.
    for (int key = Qt::Key_0; key <= Qt::Key_9; ++key)
        QTest::addRow("digit %c", key) << key << quint32(XK_0 + (key - Qt::Key_0));
    // Qt numbers letters by their capitals, while the expected keysyms are the lower-case ones:
    // Key_C is two past Key_A and gives XK_a + 2, which is XK_c.
    for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key)
        QTest::addRow("letter %c", key) << key << quint32(XK_a + (key - Qt::Key_A));
    // Here the run goes on to F35, beyond the 24 function keys of the Windows table.
    for (int n = 1; n <= 35; ++n)
        QTest::addRow("F%d", n) << int(Qt::Key_F1) + n - 1 << quint32(XK_F1 + n - 1);
}

void tst_HotkeyTables::x11Keysym()
{
    QFETCH(int, qtKey);
    QFETCH(quint32, keysym);
    // The key goes in whole, without keyPart, which is how the keypad and group-switch rows reach
    // the lookup with their bits set.
    QCOMPARE(X11Keys::keysym(qtKey), keysym);
}

void tst_HotkeyTables::x11Modifiers_data()
{
    QTest::addColumn<int>("qtModifiers");
    QTest::addColumn<quint32>("mask");

    QTest::newRow("none") << int(Qt::NoModifier) << quint32(0);
    QTest::newRow("Shift") << int(Qt::ShiftModifier) << quint32(X11Keys::ShiftMask);
    QTest::newRow("Control") << int(Qt::ControlModifier) << quint32(X11Keys::ControlMask);
    QTest::newRow("Alt") << int(Qt::AltModifier) << quint32(X11Keys::Mod1Mask);
    QTest::newRow("Meta is Super") << int(Qt::MetaModifier) << quint32(X11Keys::Mod4Mask);
    QTest::newRow("Ctrl+Shift") << int(Qt::ControlModifier | Qt::ShiftModifier)
                                << quint32(X11Keys::ControlMask | X11Keys::ShiftMask);
    // Alt is included so that the row shows the two extra bits being dropped without disturbing a
    // real modifier.
    QTest::newRow("keypad, group-switch ignored") << int(Qt::KeypadModifier | Qt::GroupSwitchModifier | Qt::AltModifier)
                                                  << quint32(X11Keys::Mod1Mask);
}

// Tests both directions: Qt modifiers to an X11 mask, then an event's state back to that same
// mask.
void tst_HotkeyTables::x11Modifiers()
{
    QFETCH(int, qtModifiers);
    QFETCH(quint32, mask);
    QCOMPARE(X11Keys::modifierMask(Qt::KeyboardModifiers(qtModifiers)), mask);

    // An event's state carries the locks (CapsLock, NumLock on Mod2), pointer
    // buttons and keyboard group on top; none of them chooses a hotkey.
    const quint32 noise = X11Keys::LockMask | (1u << 4) /* Mod2 */ | (1u << 8) /* Button1 */ | (1u << 13) /* group */;
    // In the row without modifiers the input is the noise alone, and it must come out as 0.
    QCOMPARE(X11Keys::hotkeyModifiers(mask | noise), mask);
}

void tst_HotkeyTables::keysOnOneNativeKey_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("oneKey"); // one hotkey carries both (see GlobalShortcut's riders)
    QTest::newRow("Windows: Return and keypad Enter") << "windows" << int(Qt::Key_Return) << int(Qt::Key_Enter) << true;
    QTest::newRow("Windows: Tab and Backtab") << "windows" << int(Qt::Key_Tab) << int(Qt::Key_Backtab) << true;
    QTest::newRow("Windows: Print and SysReq") << "windows" << int(Qt::Key_Print) << int(Qt::Key_SysReq) << false;
    QTest::newRow("X11: Return and keypad Enter") << "x11" << int(Qt::Key_Return) << int(Qt::Key_Enter) << false;
    QTest::newRow("X11: Print and SysReq") << "x11" << int(Qt::Key_Print) << int(Qt::Key_SysReq) << true;
}

// Which keys the system cannot tell apart. The overlay asks for Return and
// for keypad Enter: where they are one key, the second must ride on the
// first one's hotkey, since the system refuses to register it twice.
void tst_HotkeyTables::keysOnOneNativeKey()
{
    QFETCH(QString, system);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, oneKey);
    const auto native = [&](int key) {
        return system == "windows" ? WinKeys::virtualKey(key) : X11Keys::keysym(key);
    };
    QVERIFY(native(first) != 0);
    QVERIFY(native(second) != 0);
    QCOMPARE(native(first) == native(second), oneKey);
    if (system == "windows") {
        WinKeys::HotkeyIds ids;
        QVERIFY(ids.acquire(native(first), 0) >= 0);
        QCOMPARE(ids.acquire(native(second), 0) < 0, oneKey);
    }
}

// No application object is created, which is enough because the tests call only lookups and the id
// bookkeeping, with no event loop or window system.
QTEST_APPLESS_MAIN(tst_HotkeyTables)
#include "tst_hotkeytables.moc"
