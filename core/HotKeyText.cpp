/*
 * Turns a hotkey's modifier bits and key code into text such as "Ctrl+Shift+F5" and back. Both
 * directions use one table of key names indexed by code: FormatHotKey looks a name up by its code,
 * while ParseHotKey splits the text at "+" and searches the table for the last part. A text reads
 * back to the same key only while the names stay distinct without regard to letter case.
 */
#include "HotKeyText.h"

#include <array>
#include <vector>

namespace tarnbox::core {

namespace {

using Names = std::array<std::string_view, 256>;

// Names the codes from `first` on, one name each.
template <typename Run> constexpr void NameRun(Names& n, std::size_t first, const Run& names)
{
    // first plus the number of names must stay within 256; as the table is built at compile time,
    // running past it stops the build.
    for (std::size_t i = 0; i < names.size(); ++i) {
        n[first + i] = names[i];
    }
}

// Names the codes from `first` on after the characters of `keys`, one each.
constexpr void NameEachChar(Names& n, std::size_t first, std::string_view keys)
{
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A one-character view into keys, not a copy, so the characters must outlive the table;
        // those of string literals do.
        n[first + i] = keys.substr(i, 1);
    }
}

// Key names as an English keyboard layout gives them; codes left empty have no name (the modifier
// keys among them, which cannot be a hotkey's key). Clear is not called "Num 5" as the layout would,
// so that the keypad's 5 keeps a name of its own.
constexpr Names BuildNames()
{
    Names n{};
    n[0x08] = "Backspace";
    n[0x09] = "Tab";
    n[0x0C] = "Clear";
    n[0x0D] = "Enter";
    n[0x13] = "Pause";
    n[0x14] = "Caps Lock";
    n[0x1B] = "Esc";
    n[0x20] = "Space";
    n[0x21] = "Page Up";
    n[0x22] = "Page Down";
    n[0x23] = "End";
    n[0x24] = "Home";
    n[0x25] = "Left";
    n[0x26] = "Up";
    n[0x27] = "Right";
    n[0x28] = "Down";
    n[0x2C] = "Prnt Scrn";
    n[0x2D] = "Insert";
    n[0x2E] = "Delete";
    // Digit and letter codes equal their ASCII characters, which KeyCode relies on for its
    // shortcut.
    NameEachChar(n, 0x30, "0123456789");
    NameEachChar(n, 0x41, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    n[0x5D] = "Application";
    n[0x5F] = "Sleep";
    constexpr std::array<std::string_view, 10> pad = {"Num 0", "Num 1", "Num 2", "Num 3", "Num 4",
                                                      "Num 5", "Num 6", "Num 7", "Num 8", "Num 9"};
    NameRun(n, 0x60, pad);
    n[0x6A] = "Num *";
    n[0x6B] = "Num +";
    n[0x6D] = "Num -";
    n[0x6E] = "Num .";
    n[0x6F] = "Num /";
    constexpr std::array<std::string_view, 24> function = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                                           "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                                           "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
    NameRun(n, 0x70, function);
    n[0x90] = "Num Lock";
    n[0x91] = "Scroll Lock";
    constexpr std::array<std::string_view, 18> media = {
        "Browser Back",      "Browser Forward",     "Browser Refresh",    "Browser Stop",     "Browser Search",
        "Browser Favorites", "Browser Start/Home",  "Volume Mute",        "Volume Down",      "Volume Up",
        "Next Track",        "Previous Track",      "Stop Media",         "Play/Pause Media", "Start Mail",
        "Select Media",      "Start Application 1", "Start Application 2"};
    // Eighteen names from 0xA6 end at 0xB7, the code of vk::LaunchApp2; a name added or dropped in
    // the middle would shift all that follow.
    NameRun(n, 0xA6, media);
    n[0xBA] = ";";
    n[0xBB] = "=";
    n[0xBC] = ",";
    n[0xBD] = "-";
    n[0xBE] = ".";
    n[0xBF] = "/";
    n[0xC0] = "`";
    n[0xDB] = "[";
    n[0xDC] = "\\";
    n[0xDD] = "]";
    n[0xDE] = "'";
    return n;
}

constexpr Names KeyNames = BuildNames();

struct ModifierName
{
    std::uint8_t bit;
    std::string_view name;
};
// FormatHotKey writes modifiers in this order; ParseHotKey takes them in any.
constexpr std::array<ModifierName, 4> Modifiers = {{
    {ModCtrl, "Ctrl"},
    {ModShift, "Shift"},
    {ModAlt, "Alt"},
    {ModWin, "Win"},
}};

constexpr std::string_view Blanks = " \t";

std::string_view Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(Blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(Blanks) - first + 1);
}

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint8_t> ModifierBit(std::string_view part)
{
    for (const auto& m : Modifiers) {
        if (EqualNoCase(part, m.name)) {
            return m.bit;
        }
    }
    return std::nullopt;
}

std::optional<std::uint8_t> KeyCode(std::string_view part)
{
    if (part.size() == 1) {
        const char c = UpperAscii(part.front());
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            // The code is the upper-case character itself: "f" gives 0x46. Punctuation falls
            // through to the table, where ";" is 0xBA.
            return static_cast<std::uint8_t>(c);
        }
    }
    // ParseHotKey's split takes the plus off "Num +", so the bare word has to stand for that key;
    // no name in the table equals it.
    if (EqualNoCase(part, "Num")) {
        return vk::Add;
    }
    for (unsigned code = 8; code < KeyNames.size(); ++code) {
        // Nameless codes are skipped, or an empty part would match the first of them.
        if (!KeyNames[code].empty() && EqualNoCase(part, KeyNames[code])) {
            return static_cast<std::uint8_t>(code);
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view KeyName(unsigned key)
{
    return key < KeyNames.size() ? KeyNames[key] : std::string_view();
}

std::string FormatHotKey(const HotKey& hotKey)
{
    // Looked up first, so modifiers without a nameable key give an empty string rather than a text
    // ending in "+".
    const std::string_view name = KeyName(hotKey.key);
    if (name.empty()) {
        return {};
    }
    std::string text;
    for (const auto& m : Modifiers) {
        if ((hotKey.modifiers & m.bit) != 0) {
            text.append(m.name).append("+");
        }
    }
    text.append(name);
    return text;
}

std::optional<HotKey> ParseHotKey(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Pushes at least one part, even for empty text, so parts.back() is valid below.
    for (;;) {
        const auto plus = text.find('+', start);
        parts.push_back(
            Trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    // "Ctrl+Num +" ends in an empty part: the keypad plus, whose name the split cut in two.
    if (parts.size() > 1 && parts.back().empty()) {
        // Only one empty part goes: "Ctrl++" leaves "Ctrl" and an empty part, for which KeyCode
        // finds nothing.
        parts.pop_back();
    }
    HotKey hotKey;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto bit = ModifierBit(parts[i]);
        if (!bit) {
            return std::nullopt;
        }
        // A repeated modifier sets the same bit again. "ctrl + shift + f5" gives 1 | 2 = 3 here
        // and key 0x74 below.
        hotKey.modifiers |= *bit;
    }
    const auto key = KeyCode(parts.back());
    if (!key) {
        return std::nullopt;
    }
    hotKey.key = *key;
    return hotKey;
}

std::ostream& operator<<(std::ostream& out, const HotKey& hotKey)
{
    // The casts make the uint8_t fields print as numbers; a stream would write them as characters.
    return out << "HotKey{modifiers=" << static_cast<unsigned>(hotKey.modifiers)
               << ", key=" << static_cast<unsigned>(hotKey.key) << " \"" << FormatHotKey(hotKey) << "\"}";
}

} // namespace tarnbox::core
