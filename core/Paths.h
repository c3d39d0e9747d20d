#pragma once

#include "SettingsError.h"

#include <filesystem>

namespace tarnbox::core {

// The executable's folder when it is writable (a build folder, a portable copy), else
// $XDG_CONFIG_HOME/tarnbox (created when missing): where an installed program keeps setting.ini.
// Throws SettingsError when neither can be found or made.
std::filesystem::path ProgramFolder();
// $XDG_CONFIG_HOME/tarnbox, or ~/.config/tarnbox; not created. Throws SettingsError without a home folder.
std::filesystem::path UserConfigFolder();
// ProgramFolder() / "setting.ini"
std::filesystem::path SettingsPath();
// The temporary attachment folder: "temp" in the executable's writable folder, else
// $XDG_CACHE_HOME/tarnbox/temp (default ~/.cache/tarnbox/temp). Created when missing, user-only,
// since it holds mail. Throws SettingsError when it cannot be found or made.
std::filesystem::path AttachmentFolder();
// Where an installed tarnbox-service keeps its database and certificates:
// $XDG_DATA_HOME/tarnbox-service, or ~/.local/share/tarnbox-service; not created.
// Throws SettingsError without a home folder.
std::filesystem::path ServiceDataFolder();

} // namespace tarnbox::core
