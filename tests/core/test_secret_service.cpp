// The password store against a real Secret Service: gnome-keyring on a private session bus, with its
// own home, data and runtime folders, so nothing of the developer's own keyring is touched.
#include "core/PasswordStore.h"
#include "tests/core/PrivateKeyring.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tarnbox::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace tarnbox::testing::secrets;
using tarnbox::testing::TempFolder;

class SecretServiceTest : public testing::Test
{
protected:
    // Started once and ended, by PID, when the test process exits: a repeated run cannot move
    // libsecret's session connection to a new bus.
    static void SetUpTestSuite()
    {
        if (keyring || !startError.empty()) {
            return;
        }
        if (::access(DbusDaemon, X_OK) != 0 || ::access(KeyringDaemon, X_OK) != 0) {
            startError = "dbus-daemon or gnome-keyring-daemon not installed (scripts/setup installs them)";
            return;
        }
        try {
            keyring = std::make_unique<Keyring>();
        } catch (const std::exception& e) {
            startError = e.what();
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(keyring) << "no Secret Service to test against: " << startError;
        keyring->Reset();
        monitor.emplace(keyring->address);
    }

    std::vector<std::string> BusCalls() { return monitor->Calls(keyring->control.get()); }

    static inline std::unique_ptr<Keyring> keyring;
    static inline std::string startError;

    TempFolder dir;
    fs::path config = dir / "config" / "tarnbox";
    fs::path keyFile = config / std::string(PasswordStore::KeyFileName);
    std::optional<BusMonitor> monitor;
};

TEST_F(SecretServiceTest, UnlockedDefaultCollectionKeepsTheKey)
{
    EXPECT_EQ(keyring->defaultCollection, LoginCollection) << "--unlock makes the login keyring the default";
    EXPECT_TRUE(SecretServiceStorage::Answers());

    auto store = PasswordStore::Create(config);
    EXPECT_EQ(store->keys().Describe(), "Secret Service");
    EXPECT_TRUE(keyring->KeyItems().first.empty()) << "no key before the first password";
    const std::string stored = store->Protect("hunter2");
    EXPECT_EQ(store->Unprotect(stored), "hunter2");

    const auto [unlocked, locked] = keyring->KeyItems();
    ASSERT_EQ(unlocked.size(), 1U);
    EXPECT_TRUE(unlocked[0].starts_with(keyring->defaultCollection + "/")) << unlocked[0];
    EXPECT_TRUE(locked.empty());
    EXPECT_FALSE(fs::exists(keyFile));
    EXPECT_FALSE(fs::exists(config)) << "nothing is written beside the settings";

    // Another store, as the next start of the program: the same key is found again, not made anew.
    auto again = PasswordStore::Create(config);
    EXPECT_EQ(again->keys().Describe(), "Secret Service");
    EXPECT_EQ(again->Unprotect(stored), "hunter2");
    EXPECT_EQ(store->Unprotect(again->Protect("second")), "second");
    EXPECT_EQ(keyring->KeyItems().first.size(), 1U);
    EXPECT_FALSE(fs::exists(keyFile));

    EXPECT_FALSE(AnyPrompt(BusCalls()));
}

TEST_F(SecretServiceTest, LockedDefaultCollectionFallsBackToKeyFileWithoutPrompt)
{
    keyring->Lock();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SecretServiceStorage::Answers());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    auto store = PasswordStore::Create(config);
    EXPECT_EQ(store->keys().Describe(), "key file " + keyFile.string());
    const std::string stored = store->Protect("hunter2");
    EXPECT_EQ(store->Unprotect(stored), "hunter2");
    EXPECT_EQ(fs::file_size(keyFile), SecretKey::Size);

    EXPECT_TRUE(keyring->KeyItems().first.empty());
    EXPECT_TRUE(keyring->KeyItems().second.empty());
    EXPECT_TRUE(keyring->Locked()) << "still locked: nothing asked to unlock it";
    EXPECT_FALSE(AnyPrompt(BusCalls()));
}

// The program keeps its store while the user locks the keyring: reading and saving then fail
// plainly and at once, never with an unlock prompt, and the key is neither lost nor replaced.
TEST_F(SecretServiceTest, CollectionLockedLaterNeverPrompts)
{
    auto store = PasswordStore::Create(config);
    ASSERT_EQ(store->keys().Describe(), "Secret Service");
    const std::string stored = store->Protect("hunter2");
    keyring->Lock();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(store->Unprotect(stored), PasswordStoreError);
    EXPECT_THROW(store->Protect("other"), PasswordStoreError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(AnyPrompt(BusCalls()));
    EXPECT_TRUE(keyring->Locked());
    const auto [unlocked, locked] = keyring->KeyItems();
    EXPECT_TRUE(unlocked.empty());
    EXPECT_EQ(locked.size(), 1U) << "the key stays, and no second one is made";
    EXPECT_FALSE(fs::exists(keyFile));
}

} // namespace
