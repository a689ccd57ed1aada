#ifndef KESTRELPIX_TESTS_INPUTCODES_H
#define KESTRELPIX_TESTS_INPUTCODES_H

// The names the test input devices take on their command lines, as the
// kernel's input codes that Wayland input protocols carry.

#include <linux/input-event-codes.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace InputCodes {

// left, right, middle, or a code as a number.
inline bool number(const std::string &word, uint32_t &code)
{
    char *end = nullptr;
    const unsigned long value = std::strtoul(word.c_str(), &end, 0);
    if (word.empty() || *end || value > std::numeric_limits<uint32_t>::max())
        return false;
    code = uint32_t(value);
    return true;
}

inline bool button(const std::string &word, uint32_t &code)
{
    if (word == "left")
        code = BTN_LEFT;
    else if (word == "right")
        code = BTN_RIGHT;
    else if (word == "middle")
        code = BTN_MIDDLE;
    else
        return number(word, code);
    return true;
}

// The keys the tests type, by their X keysym names (what xdotool and wtype
// take), the modifiers by short names too; a letter or digit by itself;
// anything else as a code.
inline bool key(const std::string &word, uint32_t &code)
{
    struct Name
    {
        const char *name;
        uint32_t code;
    };
    static const Name names[] = {
        {"Print", KEY_SYSRQ}, {"Return", KEY_ENTER}, {"Escape", KEY_ESC}, {"space", KEY_SPACE},
        {"Tab", KEY_TAB}, {"BackSpace", KEY_BACKSPACE}, {"Left", KEY_LEFT}, {"Right", KEY_RIGHT},
        {"Up", KEY_UP}, {"Down", KEY_DOWN},
        {"Shift_L", KEY_LEFTSHIFT}, {"shift", KEY_LEFTSHIFT}, {"Control_L", KEY_LEFTCTRL}, {"ctrl", KEY_LEFTCTRL},
        {"Alt_L", KEY_LEFTALT}, {"alt", KEY_LEFTALT}, {"Super_L", KEY_LEFTMETA}, {"logo", KEY_LEFTMETA},
        {"super", KEY_LEFTMETA},
    };
    for (const Name &name : names) {
        if (word == name.name) {
            code = name.code;
            return true;
        }
    }
    if (word.size() == 1) {
        // The keyboard's rows, as the kernel numbers them.
        static const std::string rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
        static const uint32_t firsts[] = {KEY_1, KEY_Q, KEY_A, KEY_Z};
        for (int row = 0; row < 4; ++row) {
            const auto at = rows[row].find(char(std::tolower(static_cast<unsigned char>(word[0]))));
            if (at != std::string::npos) {
                code = firsts[row] + uint32_t(at);
                return true;
            }
        }
        return false;
    }
    return number(word, code);
}

} // namespace InputCodes

#endif
