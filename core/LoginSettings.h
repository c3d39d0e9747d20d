#pragma once

// The "Login" section of setting.ini, with the password kept in its protected form. Sits above
// both the settings file and the password store so that neither needs to know the other.
#include "PasswordStore.h"
#include "Settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnbox::core {

inline constexpr std::string_view LoginSection = "Login";

struct LoginSettings
{
    std::string Username;
    std::string Password; // plain text, decrypted; empty when none is stored or it cannot be decrypted
    std::string TZ = "+8";
    std::string HotKey;
};

// The four "Login" values in one opening of the file.
LoginSettings ReadLoginSettings(const IniFile& ini, PasswordStore& store);

// Writes "Username", "TZ" and, when a password is given, "Password" in its protected form, in that
// order. Each value is in the file as soon as it is written; a failed write stops the rest.
void SaveLoginSettings(IniFile& ini, PasswordStore& store, std::string_view user, std::string_view tz,
                       const std::optional<std::string>& password);

} // namespace tarnbox::core
