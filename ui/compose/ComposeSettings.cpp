/*
 * Gives the compose windows their options from one ini file, opened afresh in each call, so a path
 * set with UseSettingsFile() counts from the next read or write. Standard exceptions end here as
 * defaults, false or an empty text.
 */
#include "ComposeSettings.h"

#include "core/Paths.h"

namespace tarnbox::ui::compose {

namespace {

std::filesystem::path& File()
{
    static std::filesystem::path file; // GUI thread only
    return file;
}

} // namespace

void UseSettingsFile(std::filesystem::path file)
{
    File() = std::move(file);
}

std::filesystem::path SettingsFile()
{
    // An empty path means none was set, so UseSettingsFile({}) brings back the program's own file.
    return File().empty() ? core::SettingsPath() : File();
}

core::Options ReadOptions()
{
    try {
        return core::ReadOptions(core::IniFile(SettingsFile()).Read());
    } catch (const std::exception&) {
        return {};
    }
}

bool SaveOption(std::string_view key, const std::string& value)
{
    try {
        core::IniFile(SettingsFile()).WriteString(core::OptionsSection, key, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString SpellLanguage()
{
    try {
        return QString::fromStdString(
            core::IniFile(SettingsFile()).ReadString(core::OptionsSection, "SpellLanguage", ""));
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace tarnbox::ui::compose
