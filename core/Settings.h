#pragma once

#include "SettingsError.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::core {

// The longest value a read hands back; longer values are cut.
inline constexpr std::size_t MaxSettingValueLength = 2047;

// Profile-file rules on text held in memory (pure, so they can be tested and fuzzed alone).
// Section and key names match without regard to ASCII case; a value read loses the blanks
// around it and one pair of enclosing quotes, and is cut to MaxSettingValueLength characters.
// Lines starting with ';' or '#' are comments and never keys.
namespace profile {

// The value of key in section, or nothing when the section or key is absent.
std::optional<std::string> FindValue(std::string_view text, std::string_view section, std::string_view key);

// text with key's line in section replaced (first occurrence; later duplicates of the key in that
// section are dropped so no stale copy survives), or the line added at the end of the section, or
// the section added at the end of the text. Every other line stays as it was, line endings included.
// Throws SettingsError for a section, key or value that could not be stored as one line.
std::string ReplaceValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

} // namespace profile

// One value to write: its section, its key and the value.
struct IniValue
{
    std::string section;
    std::string key;
    std::string value;
    bool secret = false; // a password, even a sealed one: the file becomes user-only when it is written
};

// "setting.ini" in the program's folder; every call opens, reads or writes, and closes the file.
class IniFile
{
public:
    // Several values read in one opening of the file.
    class Snapshot
    {
    public:
        std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

    private:
        friend class IniFile;
        std::string text_;
    };

    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // A missing file reads as empty. Throws SettingsError when the file exists but cannot be read.
    Snapshot Read() const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

    // Atomic: the new file is written beside the old one, synced and renamed over it, keeping its
    // permissions (but user-only, 0600, once a secret value goes into it). Throws SettingsError("Unable to write to
    // <full path>") when the system refuses.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Several values in one replace of the file, in order: a reader sees all of them or none. A
    // value that cannot be stored (SettingsError) is found before anything is written.
    void WriteStrings(const std::vector<IniValue>& values);

private:
    std::filesystem::path path_;
};

} // namespace tarnbox::core
