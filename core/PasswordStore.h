#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::core {

class PasswordStoreError : public std::runtime_error
{
    using runtime_error::runtime_error;
};

// The key that protects stored passwords; wiped from memory when dropped.
class SecretKey
{
public:
    static constexpr std::size_t Size = 32;

    SecretKey();
    ~SecretKey();
    SecretKey(const SecretKey& other);
    SecretKey& operator=(const SecretKey& other);

    static SecretKey Random();

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }

private:
    std::array<unsigned char, Size> bytes_{};
};

// Where the key lives.
class KeyStorage
{
public:
    virtual ~KeyStorage() = default;
    // The stored key, or nothing when none was made yet. Throws PasswordStoreError when the key
    // exists but may not or cannot be used.
    virtual std::optional<SecretKey> Load() = 0;
    // The stored key, made and stored first when there is none.
    virtual SecretKey LoadOrCreate() = 0;
    virtual std::string Describe() const = 0;
};

// A 32-byte key file readable by its owner only; a file others can read or change is refused.
class KeyFileStorage : public KeyStorage
{
public:
    explicit KeyFileStorage(std::filesystem::path file);
    std::optional<SecretKey> Load() override;
    SecretKey LoadOrCreate() override;
    std::string Describe() const override;
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

// The key as an item of the Secret Service's default collection.
class SecretServiceStorage : public KeyStorage
{
public:
    // True only when a session bus is reachable, a Secret Service owns its name, and its default
    // collection exists and is unlocked, so using it can never raise an unlock prompt. Each step
    // waits a second at most.
    static bool Answers();

    std::optional<SecretKey> Load() override;
    SecretKey LoadOrCreate() override;
    std::string Describe() const override;
};

// Protects the "Password" value of the settings with libsodium's secretbox.
class PasswordStore
{
public:
    // Every protected value starts with this; anything else is an old plain-text value.
    static constexpr std::string_view Prefix = "tarnbox-secretbox1:";
    static constexpr std::string_view KeyFileName = "password.key";

    // keys makes and holds the key; fallbacks are only read, for values protected before keys was
    // in use (a key file from a session without Secret Service).
    explicit PasswordStore(std::unique_ptr<KeyStorage> keys, std::vector<std::unique_ptr<KeyStorage>> fallbacks = {});

    // The Secret Service when one answers without prompting, else configFolder / KeyFileName.
    static std::unique_ptr<PasswordStore> Create(const std::filesystem::path& configFolder);
    // The same in the user's config folder.
    static std::unique_ptr<PasswordStore> Create();

    static bool IsProtected(std::string_view stored) { return stored.starts_with(Prefix); }

    // The stored form of plain: Prefix followed by base64 of nonce and ciphertext.
    std::string Protect(std::string_view plain);
    // A plain value (no prefix) is returned as it is; a protected value that cannot be decrypted
    // here (another user, another machine, a damaged value) gives nothing.
    std::optional<std::string> Unprotect(std::string_view stored);

    const KeyStorage& keys() const { return *keys_; }

private:
    std::unique_ptr<KeyStorage> keys_;
    std::vector<std::unique_ptr<KeyStorage>> fallbacks_;
};

} // namespace tarnbox::core
