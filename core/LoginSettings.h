#pragma once

// The "Login" section of setting.ini, with the password kept in its protected form. Sits above
// both the settings file and the password store so that neither needs to know the other.
#include "PasswordStore.h"
#include "Settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::core {

inline constexpr std::string_view LoginSection = "Login";

struct LoginSettings
{
    std::string Username;
    std::string Password; // plain text, decrypted; empty when none is stored or it cannot be decrypted
    std::string TZ = "+8";
    std::string HotKey;
    bool LocalTimeZone = false; // from the Options section: send this computer's offset instead of TZ
    ~LoginSettings();           // wipes the password
};

// Whether the file names a time zone at all; one that does not was never saved here.
bool HasTimeZone(const IniFile::Snapshot& file);

// The zone a file written here takes when it had none: this computer's now, in whole hours.
std::string ZoneForNewFile(const IniFile::Snapshot& file, std::string_view defaultZone);

// The four "Login" values in one opening of the file.
LoginSettings ReadLoginSettings(const IniFile& ini, PasswordStore& store);

// "Username", "TZ" and, when a password is given, "Password" in its protected form, for one write
// of the file. The password is sealed here: a store that refuses throws PasswordStoreError.
std::vector<IniValue> LoginValues(PasswordStore& store, std::string_view user, std::string_view tz,
                                  const std::optional<std::string>& password);

// Seals the password first, then writes the LoginValues in one replace of the file: a sign-in reads
// either the old account or the new one, and a store that refuses leaves the file as it was.
void SaveLoginSettings(IniFile& ini, PasswordStore& store, std::string_view user, std::string_view tz,
                       const std::optional<std::string>& password);

} // namespace tarnbox::core
