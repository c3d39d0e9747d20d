/*
 * Checks that hot keys turn into text and back without loss, and that unusable text is refused.
 * One table runs FormatHotKey and ParseHotKey against each other on exact spellings; a second
 * feeds ParseHotKey spellings that a user might type but the formatter would not write, along with
 * broken ones. The last two tests go by key code instead: a sweep over the codes that KeyName
 * knows, then codes that must give no text.
 */
#include "core/HotKeyText.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnbox::core;

namespace {

struct RoundTrip
{
    const char* text;
    HotKey hotKey;
};

// The texts are compared exactly, so they also fix the order Ctrl, Shift, Alt, Win. The hard rows
// have the separator inside the key name: "Ctrl+Num +" must split into Ctrl and "Num +", not at
// its last plus.
const RoundTrip kRoundTrips[] = {
    {"Ctrl+Alt+G", {ModCtrl | ModAlt, 'G'}},
    {"Ctrl+Shift+Alt+Win+F12", {ModCtrl | ModShift | ModAlt | ModWin, 0x7B}},
    {"Win+E", {ModWin, 'E'}},
    {"Alt+7", {ModAlt, '7'}},
    {"Ctrl+Num +", {ModCtrl, vk::Add}},
    {"Num +", {0, vk::Add}},
    {"Shift+Num *", {ModShift, vk::Multiply}},
    {"Ctrl+Num 5", {ModCtrl, vk::Numpad0 + 5}},
    {"Ctrl+Num .", {ModCtrl, vk::Decimal}},
    {"Alt+Page Up", {ModAlt, vk::Prior}},
    {"Ctrl+Page Down", {ModCtrl, vk::Next}},
    {"Ctrl+Delete", {ModCtrl, vk::Delete}},
    {"Ctrl+Alt+Space", {ModCtrl | ModAlt, vk::Space}},
    {"Ctrl+Esc", {ModCtrl, vk::Escape}},
    {"Ctrl+Backspace", {ModCtrl, vk::Back}},
    {"Ctrl+F24", {ModCtrl, vk::F24}},
    {"Ctrl+-", {ModCtrl, 0xBD}},
    {"Ctrl+;", {ModCtrl, 0xBA}},
    {"Ctrl+\\", {ModCtrl, 0xDC}},
    {"Ctrl+Browser Start/Home", {ModCtrl, 0xAC}},
    {"Alt+Play/Pause Media", {ModAlt, 0xB3}},
    {"Win+Start Application 2", {ModWin, vk::LaunchApp2}},
    {"Shift+Browser Back", {ModShift, vk::BrowserBack}},
};

class HotKeyRoundTrip : public testing::TestWithParam<RoundTrip>
{
};

TEST_P(HotKeyRoundTrip, FormatsAndParsesBack)
{
    const auto& row = GetParam();
    EXPECT_EQ(FormatHotKey(row.hotKey), row.text);
    EXPECT_EQ(ParseHotKey(row.text), row.hotKey);
}

// With no name function, gtest numbers these cases from 0 in table order.
INSTANTIATE_TEST_SUITE_P(Table, HotKeyRoundTrip, testing::ValuesIn(kRoundTrips));

struct ParseCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* text;
    // nullopt means that the whole text is refused, not that a part of it is ignored.
    std::optional<HotKey> expected;
};

// A bare "Num" still means the keypad plus, yet "Ctrl+" does not mean a plus key: an empty part is
// refused at the end as well as in the middle. A key without modifiers is accepted, modifiers
// without a key are not.
const ParseCase kParseCases[] = {
    {"modifier_case_ignored", "ctrl+alt+g", HotKey{ModCtrl | ModAlt, 'G'}},
    {"upper_case_modifiers", "CTRL+SHIFT+WIN+x", HotKey{ModCtrl | ModShift | ModWin, 'X'}},
    {"blanks_around_parts", "  Ctrl +  Alt+ G ", HotKey{ModCtrl | ModAlt, 'G'}},
    {"key_name_case_ignored", "alt+page up", HotKey{ModAlt, vk::Prior}},
    {"modifiers_in_any_order", "Alt+Ctrl+G", HotKey{ModCtrl | ModAlt, 'G'}},
    {"num_alone_is_keypad_plus", "Ctrl+Num", HotKey{ModCtrl, vk::Add}},
    {"digit_key", "Shift+Alt+0", HotKey{ModShift | ModAlt, '0'}},
    {"no_modifier", "F5", HotKey{0, 0x74}},
    {"empty_text", "", std::nullopt},
    {"blanks_only", "   ", std::nullopt},
    {"modifiers_only", "Ctrl+Alt", std::nullopt},
    {"modifier_alone", "Shift", std::nullopt},
    {"trailing_plus_after_modifier", "Ctrl+", std::nullopt},
    {"non_modifier_before_key", "Ctrl+Foo+G", std::nullopt},
    {"key_before_key", "G+H", std::nullopt},
    {"empty_middle_part", "Ctrl++G", std::nullopt},
    {"unknown_key_name", "Ctrl+Hyper", std::nullopt},
    {"unknown_single_character", "Ctrl+$", std::nullopt},
    {"control_is_not_a_name", "Control+G", std::nullopt},
};

class HotKeyParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P(HotKeyParse, ReadsText)
{
    EXPECT_EQ(ParseHotKey(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, HotKeyParse, testing::ValuesIn(kParseCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Every named key, with every set of modifiers, survives the text form unchanged; so no two
// codes share a name and no name is cut apart by the split.
TEST(HotKeyText, EveryNamedKeyRoundTrips)
{
    std::set<std::string, std::less<>> names;
    int named = 0;
    // The counter is wider than a byte; an 8-bit one would wrap from 255 to 0 and never end the
    // loop.
    for (unsigned code = 8; code <= 255; ++code) {
        const std::string_view name = KeyName(code);
        if (name.empty()) {
            continue;
        }
        ++named;
        EXPECT_TRUE(names.emplace(name).second) << "duplicate name " << name;
        // Four modifier flags give sixteen sets, 0 to 15, with 0 for the bare key.
        for (unsigned mods = 0; mods < 16; ++mods) {
            const HotKey hotKey{static_cast<std::uint8_t>(mods), static_cast<std::uint8_t>(code)};
            EXPECT_EQ(ParseHotKey(FormatHotKey(hotKey)), hotKey) << FormatHotKey(hotKey);
        }
    }
    // Guards the sweep itself: if KeyName returned nothing for every code, the loop would check
    // nothing and still pass.
    EXPECT_GT(named, 120);
}

// No name means no text at all, not a lone "Ctrl+". ParseHotKey refuses empty text, so these
// values do not survive a round trip.
TEST(HotKeyText, KeysWithoutNameFormatEmpty)
{
    EXPECT_EQ(FormatHotKey(HotKey{}), "");
    EXPECT_EQ(FormatHotKey(HotKey{ModCtrl, 0}), "");
    EXPECT_EQ(FormatHotKey(HotKey{ModCtrl, 0x10}), ""); // the Shift key itself
    EXPECT_EQ(FormatHotKey(HotKey{ModCtrl, 0xA2}), ""); // left Ctrl
    EXPECT_EQ(FormatHotKey(HotKey{ModCtrl, 0x5B}), ""); // left Windows key
}

} // namespace
