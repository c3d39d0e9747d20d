/*
 * Reads the sign-in values out of a settings snapshot and builds the list of values that saves
 * them, passing the password through the PasswordStore in both directions. Saving goes through
 * LoginValues, so sealing is done before the file is written.
 */
#include "LoginSettings.h"

#include "Options.h"
#include "TimeZone.h"
#include "Wipe.h"

namespace tarnbox::core {

LoginSettings::~LoginSettings()
{
    Wipe(Password);
}

bool HasTimeZone(const IniFile::Snapshot& file)
{
    return file.ReadString(LoginSection, "TZ", "\n") != "\n"; // no value holds a line break
}

std::string ZoneForNewFile(const IniFile::Snapshot& file, std::string_view defaultZone)
{
    return HasTimeZone(file) ? file.ReadString(LoginSection, "TZ", defaultZone)
                             : NearestTimeZoneText(LocalOffsetMinutes());
}

LoginSettings ReadLoginSettings(const IniFile& ini, PasswordStore& store)
{
    // All the reads below use this one snapshot, so the values belong together even if the file is
    // replaced meanwhile.
    const IniFile::Snapshot file = ini.Read();
    LoginSettings settings;
    settings.Username = file.ReadString(LoginSection, "Username", "");
    // A password that cannot be decrypted ends up empty, just like one that was never stored.
    settings.Password = store.Unprotect(file.ReadString(LoginSection, "Password", "")).value_or(std::string());
    settings.TZ = file.ReadString(LoginSection, "TZ", "+8");
    settings.HotKey = file.ReadString(LoginSection, "HotKey", "");
    settings.LocalTimeZone = ReadOptions(file).LocalTimeZone;
    return settings;
}

std::vector<IniValue> LoginValues(PasswordStore& store, std::string_view user, std::string_view tz,
                                  const std::optional<std::string>& password)
{
    const std::string section(LoginSection);
    std::vector<IniValue> values{{section, "Username", std::string(user)}, {section, "TZ", std::string(tz)}};
    // Without a password the list has no "Password" entry at all; an empty one gives an empty
    // value and never asks the store to seal anything.
    if (password)
        values.push_back({section, "Password", password->empty() ? std::string() : store.Protect(*password), true});
    return values;
}

void SaveLoginSettings(IniFile& ini, PasswordStore& store, std::string_view user, std::string_view tz,
                       const std::optional<std::string>& password)
{
    ini.WriteStrings(LoginValues(store, user, tz, password));
}

} // namespace tarnbox::core
