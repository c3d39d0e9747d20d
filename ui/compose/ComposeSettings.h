#pragma once

#include "core/Options.h"

#include <QString>

#include <filesystem>

// What the compose windows read from and keep in setting.ini's [Options]: the signature, whether
// files go packed, the spelling language.
namespace tarnbox::ui::compose {

// The setting.ini the compose windows use (the main window's); the program's own until set.
void UseSettingsFile(std::filesystem::path file);
std::filesystem::path SettingsFile();

// The options as the file holds them; the defaults when it cannot be read.
core::Options ReadOptions();
// Writes one [Options] key; false when the file cannot be written (the choice then lasts only
// while the program runs).
bool SaveOption(std::string_view key, const std::string& value);

// The spelling language chosen in a compose window: empty for the locale's, "none" for no check.
QString SpellLanguage();

} // namespace tarnbox::ui::compose
