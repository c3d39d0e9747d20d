#include "Engine.h"

#include "core/LoginSettings.h"
#include "core/Options.h"
#include "core/PasswordStore.h"
#include "core/Settings.h"
#include "core/TimeZone.h"
#include "core/Wipe.h"

namespace tarnbox::engine {

namespace {

// Read on each sign-in, so that an account saved meanwhile is used. The password store is made on
// the worker: finding the Secret Service can take a second.
class SettingsReader
{
public:
    SettingsReader(std::filesystem::path file, std::optional<std::string> password)
        : ini_(std::move(file)), password_(std::move(password))
    {}

    protocol::SignInCredentials operator()()
    {
        if (password_)
            return fromFile(*password_);
        try {
            if (!store_)
                store_ = core::PasswordStore::Create();
            return protocol::ReadSignInCredentials(ini_, *store_);
        } catch (const core::PasswordStoreError&) {
            // A password that cannot be read counts as missing: the account window is asked for.
            return fromFile({});
        }
    }

private:
    // Username and TZ of the file, with this password.
    protocol::SignInCredentials fromFile(std::string password) const
    {
        const core::IniFile::Snapshot file = ini_.Read();
        const int hours = core::ParseTimeZone(file.ReadString(core::LoginSection, "TZ", "+8"));
        core::TimeZoneCookieMinutes(hours); // refuses a zone whose minutes do not fit
        protocol::SignInCredentials credentials{file.ReadString(core::LoginSection, "Username", ""), password, hours,
                                                std::nullopt};
        if (core::ReadOptions(file).LocalTimeZone)
            credentials.TimeZoneMinutesWest = -core::LocalOffsetMinutes();
        core::Wipe(password); // a moved-from short string would keep its bytes
        return credentials;
    }

    core::IniFile ini_;
    std::optional<std::string> password_;
    std::shared_ptr<core::PasswordStore> store_;
};

} // namespace

CredentialSource SettingsCredentials(std::filesystem::path settingsFile)
{
    return SettingsReader(std::move(settingsFile), std::nullopt);
}

CredentialSource SettingsCredentials(std::filesystem::path settingsFile, std::string password)
{
    return SettingsReader(std::move(settingsFile), std::move(password));
}

} // namespace tarnbox::engine
