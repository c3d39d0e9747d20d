/*
 * Seals and opens passwords through PasswordStore and checks where its key lives, when the key is
 * made and when it is refused. The fixture gives each test a store over its own empty folder; the
 * first Protect makes the key there, and later calls on that store or a second one must find the
 * same key. Two kinds of failure are kept apart: a value that cannot be decrypted gives nullopt,
 * while a key file that must not be used throws PasswordStoreError. Several tests change the
 * session bus address so that the choice of key storage is known.
 */
#include "core/PasswordStore.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tarnbox::core;
namespace fs = std::filesystem;

namespace {

using tarnbox::testing::ScopedEnv;

using tarnbox::testing::TempFolder;

// Keeps the twelve permission bits and drops the file type, so the result compares directly with
// values such as 0600. A link is followed to its target.
unsigned Mode(const fs::path& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Members are built in this order, each path from the one before, so dir must stay first. The
// store is also made here, before a test body can change the environment.
class PasswordStoreTest : public testing::Test
{
protected:
    TempFolder dir;
    fs::path config = dir / "config" / "tarnbox";
    fs::path keyFile = config / std::string(PasswordStore::KeyFileName);
    std::unique_ptr<PasswordStore> store = PasswordStore::Create(config);
};

TEST_F(PasswordStoreTest, WithoutSessionBusUsesPrivateKeyFile)
{
    // The test runs with DBUS_SESSION_BUS_ADDRESS=disabled: as ctest sets it.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    EXPECT_FALSE(SecretServiceStorage::Answers());
    // Asks a new store, because the fixture's one was created before the bus address was changed.
    EXPECT_EQ(PasswordStore::Create(config)->keys().Describe(), "key file " + keyFile.string());

    EXPECT_FALSE(fs::exists(keyFile)) << "no key before the first password";
    const std::string stored = store->Protect("hunter2");
    EXPECT_EQ(fs::file_size(keyFile), SecretKey::Size);
    EXPECT_EQ(Mode(keyFile), 0600U);
    EXPECT_EQ(Mode(config), 0700U);
    EXPECT_EQ(store->Unprotect(stored), "hunter2");
}

TEST_F(PasswordStoreTest, NoBusAddressAndNoRuntimeBusFallsBackAtOnce)
{
    TempFolder runtime;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // An empty runtime folder has no socket named bus, the usual place to look when no address is
    // set.
    ScopedEnv xdg("XDG_RUNTIME_DIR", (runtime / "").c_str());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SecretServiceStorage::Answers());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A real session bus on which nobody owns the Secret Service's name: the key file is used, quickly.
TEST_F(PasswordStoreTest, BusWithoutSecretServiceFallsBack)
{
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
        GTEST_SKIP() << "dbus-daemon not installed";
    }
    // The child prints its bus address into this pipe. The parent closes its own write end so that
    // a failed exec ends the read with an empty address instead of blocking.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string address;
    char c = 0;
    // Reads byte by byte and stops at the line break: the daemon keeps running with its end open,
    // so waiting for end of file would hang.
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        address += c;
    }
    ::close(out[0]);
    ASSERT_FALSE(address.empty());
    {
        // Scoped so that the old address is back before the daemon is stopped.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(SecretServiceStorage::Answers());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(PasswordStore::Create(config)->keys().Describe(), "key file " + keyFile.string());
    }
    ::kill(daemon, SIGTERM);
    int status = 0;
    ::waitpid(daemon, &status, 0);
}

TEST_F(PasswordStoreTest, ProtectedFormHidesThePassword)
{
    // The last value is given its length, 3 + 1 + 6 = 10 bytes; built from the bare literal it
    // would end at the NUL as "nul".
    const std::string plains[] = {"correct horse", "pässwörd €", std::string(5000, 'z'),
                                  std::string("nul\0inside", 10)};
    for (const std::string& plain : plains) {
        const std::string a = store->Protect(plain);
        const std::string b = store->Protect(plain);
        EXPECT_TRUE(PasswordStore::IsProtected(a));
        EXPECT_NE(a, b) << "a fresh nonce every time";
        EXPECT_EQ(a.find(plain), std::string::npos);
        EXPECT_EQ(a.find_first_of(" \t\r\n\"'"), std::string::npos) << "survives the settings file's trimming";
        EXPECT_EQ(store->Unprotect(a), plain);
        EXPECT_EQ(store->Unprotect(b), plain);
    }
}

TEST_F(PasswordStoreTest, PlainValuesPassThrough)
{
    // Text without the full protected form is returned unchanged, blanks included, so passwords
    // stored in plain text still work.
    for (const char* plain : {"", "legacy", "tarnbox-secretbox", " spaced "}) {
        EXPECT_EQ(store->Unprotect(plain), plain);
    }
    EXPECT_FALSE(fs::exists(keyFile)) << "reading a plain value needs no key";
}

TEST_F(PasswordStoreTest, UndecryptableValuesGiveNoPassword)
{
    const std::string good = store->Protect("secret");
    std::string tampered = good;
    // An 'A' becomes 'B' and everything else becomes 'A', so the character differs whatever it
    // was, and stays a base64 letter.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

    TempFolder other;
    auto otherStore = PasswordStore::Create(other / "tarnbox");
    // One value per way to fail: altered, nothing after the prefix, too short, not base64, cut by
    // four characters (one whole base64 group), and sealed with a different key.
    const std::string cases[] = {
        tampered,
        std::string(PasswordStore::Prefix),
        std::string(PasswordStore::Prefix) + "AAAA",
        std::string(PasswordStore::Prefix) + "not base64!",
        good.substr(0, good.size() - 4),
        otherStore->Protect("secret"), // another user's or machine's key
    };
    for (const auto& value : cases) {
        EXPECT_EQ(store->Unprotect(value), std::nullopt) << value;
    }

    // A protected value found before any key exists here reads as no password, and makes no key.
    TempFolder fresh;
    auto freshStore = PasswordStore::Create(fresh / "tarnbox");
    EXPECT_EQ(freshStore->Unprotect(good), std::nullopt);
    EXPECT_FALSE(fs::exists(fresh / "tarnbox"));
}

TEST_F(PasswordStoreTest, KeyFileOpenToOthersIsRefused)
{
    const std::string stored = store->Protect("secret");
    // Each mode adds exactly one bit to 0600: group read, others read, group write, others write.
    for (const unsigned mode : {0640U, 0604U, 0620U, 0602U}) {
        fs::permissions(keyFile, static_cast<fs::perms>(mode));
        try {
            // This store has already used the key, so the file's mode must be checked on each use
            // and not just when the key is first loaded. A try block is used because the message
            // is examined too.
            store->Unprotect(stored);
            ADD_FAILURE() << "mode " << std::oct << mode << " accepted";
        } catch (const PasswordStoreError& e) {
            EXPECT_NE(std::string(e.what()).find(keyFile.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
        }
        EXPECT_THROW(store->Protect("again"), PasswordStoreError);
    }
    // The old value opens again, which shows that the refused calls did not replace the key.
    fs::permissions(keyFile, static_cast<fs::perms>(0600));
    EXPECT_EQ(store->Unprotect(stored), "secret");
}

TEST_F(PasswordStoreTest, DamagedOrLinkedKeyFileIsRefused)
{
    const std::string stored = store->Protect("secret");
    const fs::path saved = dir / "saved.key";
    // Copied while the key is whole, so the link made below leads to good key bytes and is not
    // refused for their length.
    fs::copy_file(keyFile, saved);

    std::ofstream(keyFile, std::ios::app) << "x";
    EXPECT_THROW(store->Unprotect(stored), PasswordStoreError);
    fs::resize_file(keyFile, 10);
    EXPECT_THROW(store->Unprotect(stored), PasswordStoreError);
    EXPECT_THROW(store->Protect("x"), PasswordStoreError) << "a damaged key is never silently replaced";

    fs::remove(keyFile);
    fs::create_symlink(saved, keyFile);
    EXPECT_THROW(store->Unprotect(stored), PasswordStoreError);
}

TEST_F(PasswordStoreTest, FallbackKeyStillReadsOlderValues)
{
    // A value protected with a key file stays readable after the main key moved elsewhere.
    const std::string old = store->Protect("older");
    std::vector<std::unique_ptr<KeyStorage>> fallbacks;
    fallbacks.push_back(std::make_unique<KeyFileStorage>(keyFile));
    // The first storage is the main key, used for sealing; the list is tried only for opening
    // values the main key cannot.
    PasswordStore moved(std::make_unique<KeyFileStorage>(dir / "new.key"), std::move(fallbacks));
    EXPECT_EQ(moved.Unprotect(old), "older");
    const std::string fresh = moved.Protect("newer");
    EXPECT_EQ(moved.Unprotect(fresh), "newer");
    // The first store knows only the old key, so its failure proves that the new value was sealed
    // with new.key.
    EXPECT_EQ(store->Unprotect(fresh), std::nullopt);
}

TEST_F(PasswordStoreTest, TwoStoresShareOneKey)
{
    // Created before a key exists, so it must pick up the key made by the other store's first
    // Protect rather than make its own.
    auto second = PasswordStore::Create(config);
    const std::string a = store->Protect("one");
    EXPECT_EQ(second->Unprotect(a), "one");
    EXPECT_EQ(store->Unprotect(second->Protect("two")), "two");
}

} // namespace
