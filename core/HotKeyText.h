#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnbox::core {

// Modifier bits of a hotkey.
enum HotKeyModifier : std::uint8_t {
    ModCtrl = 1U << 0,
    ModShift = 1U << 1,
    ModAlt = 1U << 2,
    ModWin = 1U << 3,
};

// Windows virtual-key codes the hotkey text names (the window maps its toolkit's keys to these).
namespace vk {
inline constexpr std::uint8_t Back = 0x08, Tab = 0x09, Return = 0x0D, Escape = 0x1B, Space = 0x20, Prior = 0x21,
                              Next = 0x22, End = 0x23, Home = 0x24, Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28,
                              Insert = 0x2D, Delete = 0x2E, Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B,
                              Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F, F1 = 0x70, F24 = 0x87, BrowserBack = 0xA6,
                              LaunchApp2 = 0xB7;
} // namespace vk

struct HotKey
{
    std::uint8_t modifiers = 0; // HotKeyModifier bits
    std::uint8_t key = 0;       // virtual-key code, 8..255; 0 for none

    friend bool operator==(const HotKey&, const HotKey&) = default;
};

std::ostream& operator<<(std::ostream& out, const HotKey& hotKey);

// The English name of a key code, or an empty view for codes without one (modifier keys included).
std::string_view KeyName(unsigned key);

// "Ctrl+Shift+Alt+Win+<key name>", modifiers in that order; empty for no key or a key without a name.
std::string FormatHotKey(const HotKey& hotKey);

// The text form read back: parts split at "+" with blanks around them ignored; all but the last must
// name modifiers (any letter case); the last is a single letter or digit, or a key name in any letter
// case, "Num" standing for the keypad's "Num +". Anything else, or modifiers alone, gives nothing.
std::optional<HotKey> ParseHotKey(std::string_view text);

} // namespace tarnbox::core
