#pragma once

// The "Options" section of setting.ini: the program's own choices beyond the sign-in. Every one
// is off when missing or damaged, so a file without them behaves as before.
#include "Settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::core {

inline constexpr std::string_view OptionsSection = "Options";

struct Options
{
    static constexpr int kMinCheckMinutes = 1;
    static constexpr int kMaxCheckMinutes = 60;

    int CheckMinutes = 0; // minutes between background checks of the inbox; 0: no checks
    bool ConnectAtStart = false;
    std::string Signature;      // put under new messages and above quotes, after "-- "; may hold line breaks
    bool SendFilesAsIs = false; // off: a message's files go packed into one ZIP archive
    // Each sign-in sends this computer's offset at that moment instead of the whole hours of "TZ".
    bool LocalTimeZone = false;

    friend bool operator==(const Options&, const Options&) = default;
};

Options ReadOptions(const IniFile::Snapshot& file);
// "CheckMinutes", "ConnectAtStart", "Signature" (line breaks as \n, backslashes doubled),
// "SendFilesAsIs" and "LocalTimeZone", for one write of the file.
std::vector<IniValue> OptionsValues(const Options& options);
// Writes the OptionsValues in one replace of the file.
void SaveOptions(IniFile& ini, const Options& options);

} // namespace tarnbox::core
