#pragma once

#include "SettingsError.h"

#include <filesystem>

namespace tarnbox::core {

// The executable's folder when it is writable, else $XDG_CONFIG_HOME/tarnbox (created when missing).
// Throws SettingsError when neither can be found or made.
std::filesystem::path ProgramFolder();
// $XDG_CONFIG_HOME/tarnbox, or ~/.config/tarnbox; not created. Throws SettingsError without a home folder.
std::filesystem::path UserConfigFolder();
// ProgramFolder() / "setting.ini"
std::filesystem::path SettingsPath();
// Where the compose window packs attachments; not created.
std::filesystem::path AttachmentFolder();

} // namespace tarnbox::core
