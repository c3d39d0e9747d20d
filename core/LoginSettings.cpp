#include "LoginSettings.h"

namespace tarnbox::core {

LoginSettings ReadLoginSettings(const IniFile& ini, PasswordStore& store)
{
    const IniFile::Snapshot file = ini.Read();
    LoginSettings settings;
    settings.Username = file.ReadString(LoginSection, "Username", "");
    settings.Password = store.Unprotect(file.ReadString(LoginSection, "Password", "")).value_or(std::string());
    settings.TZ = file.ReadString(LoginSection, "TZ", "+8");
    settings.HotKey = file.ReadString(LoginSection, "HotKey", "");
    return settings;
}

void SaveLoginSettings(IniFile& ini, PasswordStore& store, std::string_view user, std::string_view tz,
                       const std::optional<std::string>& password)
{
    ini.WriteString(LoginSection, "Username", user);
    ini.WriteString(LoginSection, "TZ", tz);
    if (password) {
        ini.WriteString(LoginSection, "Password", password->empty() ? std::string() : store.Protect(*password));
    }
}

} // namespace tarnbox::core
