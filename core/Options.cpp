/*
 * Turns the "Options" section into an Options value and back. Reading never fails on a bad number:
 * whatever ReadNumber refuses falls back to 0 or off. The signature is escaped to fit on one line
 * of the file and unescaped when read.
 */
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
    // from_chars stops at the first character it cannot use, so the end is compared too: "5 min"
    // is refused, not read as 5. A value out of range is refused as well, not moved to the nearest
    // limit.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// One line in the file: backslashes doubled, line breaks as \n.
std::string EscapedLines(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\')
            out += "\\\\";
        else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // the \n after it stands for both
        else if (text[i] == '\n' || text[i] == '\r')
            out += "\\n";
        else
            out += text[i];
    }
    return out;
}

// Works in one pass from left to right, so that a doubled backslash followed by n gives a
// backslash and an n, not a line break. A backslash before any other character, or at the very
// end, is kept as it is.
std::string UnescapedLines(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

Options ReadOptions(const IniFile::Snapshot& file)
{
    Options options;
    // The lower limit is 0, not kMinCheckMinutes, because 0 is the valid setting for no checks; 61
    // is refused and gives 0 as well.
    options.CheckMinutes = ReadNumber(file, "CheckMinutes", 0, Options::kMaxCheckMinutes).value_or(0);
    options.ConnectAtStart = ReadNumber(file, "ConnectAtStart", 0, 1).value_or(0) == 1;
    options.Signature = UnescapedLines(file.ReadString(OptionsSection, "Signature", ""));
    options.SendFilesAsIs = ReadNumber(file, "SendFilesAsIs", 0, 1).value_or(0) == 1;
    options.LocalTimeZone = ReadNumber(file, "LocalTimeZone", 0, 1).value_or(0) == 1;
    return options;
}

std::vector<IniValue> OptionsValues(const Options& options)
{
    const std::string section(OptionsSection);
    return {{section, "CheckMinutes", std::to_string(options.CheckMinutes)},
            {section, "ConnectAtStart", options.ConnectAtStart ? "1" : "0"},
            {section, "Signature", EscapedLines(options.Signature)},
            {section, "SendFilesAsIs", options.SendFilesAsIs ? "1" : "0"},
            {section, "LocalTimeZone", options.LocalTimeZone ? "1" : "0"}};
}

void SaveOptions(IniFile& ini, const Options& options)
{
    ini.WriteStrings(OptionsValues(options));
}

} // namespace tarnbox::core
