// Parses arbitrary hotkey text: never crashes, and whatever parses formats back to text that
// parses to the same hotkey. The first two bytes also serve as a hotkey to format and read back.
#include "core/HotKeyText.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tarnbox::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto hotKey = ParseHotKey(text)) {
        const std::string again = FormatHotKey(*hotKey);
        Check(!again.empty());
        Check(ParseHotKey(again) == hotKey);
    }
    if (size >= 2) {
        const HotKey raw{static_cast<std::uint8_t>(data[0] & 0x0FU), data[1]};
        const std::string formatted = FormatHotKey(raw);
        Check(formatted.empty() || ParseHotKey(formatted) == raw);
    }
    return 0;
}
