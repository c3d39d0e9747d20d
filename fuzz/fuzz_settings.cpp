// Reads and rewrites arbitrary settings text: never crashes, a written value reads back, and no
// other value changes. Input: the value to write, a NUL byte, then the file's text.
#include "core/Settings.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace tarnbox::core;

// Aborts instead of using assert, so the check also holds in builds with NDEBUG.
void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Tells whether a value must read back exactly: short enough, with no blank or quote at either
// end. Inner ones are fine: a b passes, "a" does not.
bool IsClean(std::string_view value)
{
    if (value.size() > MaxSettingValueLength) {
        return false;
    }
    // front() and back() below are undefined on an empty view.
    if (value.empty()) {
        return true;
    }
    const std::string_view edges = " \t\v\f\r\"'";
    return edges.find(value.front()) == std::string_view::npos && edges.find(value.back()) == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    // Without a NUL the whole input is the file's text and the value is empty.
    const std::string_view value = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
    const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);

    // Login/Username is missing here because its value is the one that changes.
    static constexpr std::string_view others[][2] = {
        {"Login", "TZ"}, {"Login", "Password"}, {"login", "hotkey"}, {"Other", "Username"}, {"Service", "A"}};
    for (const auto& [section, key] : others) {
        if (const auto found = profile::FindValue(text, section, key)) {
            Check(found->size() <= MaxSettingValueLength);
        }
    }

    std::string after;
    try {
        after = profile::ReplaceValue(text, "Login", "Username", value);
    } catch (const SettingsError&) {
        // A refusal is accepted only for a value with a line break or NUL. The length 3 keeps the
        // NUL in the searched set.
        Check(value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos);
        return 0;
    }
    const auto read = profile::FindValue(after, "Login", "Username");
    Check(read.has_value());
    if (IsClean(value)) {
        Check(*read == value);
    }
    // Optionals are compared, so a key absent before must stay absent.
    for (const auto& [section, key] : others) {
        Check(profile::FindValue(text, section, key) == profile::FindValue(after, section, key));
    }
    // Writing the same value again changes nothing more.
    Check(profile::ReplaceValue(after, "LOGIN", "username", value) == after);
    return 0;
}
