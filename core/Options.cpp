#include "Options.h"

#include <charconv>
#include <string>

namespace tarnbox::core {

namespace {

// A whole number in [low, high], else nothing.
std::optional<int> ReadNumber(const IniFile::Snapshot& file, std::string_view key, int low, int high)
{
    const std::string text = file.ReadString(OptionsSection, key, "");
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

Options ReadOptions(const IniFile::Snapshot& file)
{
    Options options;
    options.CheckMinutes = ReadNumber(file, "CheckMinutes", 0, Options::kMaxCheckMinutes).value_or(0);
    options.ConnectAtStart = ReadNumber(file, "ConnectAtStart", 0, 1).value_or(0) == 1;
    options.LocalTimeZone = ReadNumber(file, "LocalTimeZone", 0, 1).value_or(0) == 1;
    return options;
}

std::vector<IniValue> OptionsValues(const Options& options)
{
    const std::string section(OptionsSection);
    return {{section, "CheckMinutes", std::to_string(options.CheckMinutes)},
            {section, "ConnectAtStart", options.ConnectAtStart ? "1" : "0"},
            {section, "LocalTimeZone", options.LocalTimeZone ? "1" : "0"}};
}

void SaveOptions(IniFile& ini, const Options& options)
{
    ini.WriteStrings(OptionsValues(options));
}

} // namespace tarnbox::core
