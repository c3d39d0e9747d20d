// The stored password's protection (secretbox) and the key it is made with.
#include "PasswordStore.h"

#include "Paths.h"
#include "Sodium.h"

namespace tarnbox::core {

using sodium::FromBase64;
using sodium::ToBase64;

// ---- SecretKey ----

SecretKey::SecretKey() = default;

SecretKey::~SecretKey()
{
    // sodium_memzero is not optimized away, as a plain memset on a dying object could be.
    sodium_memzero(bytes_.data(), bytes_.size());
}

// Each copy is a separate SecretKey and wipes its own bytes when it is destroyed.
SecretKey::SecretKey(const SecretKey& other) = default;
SecretKey& SecretKey::operator=(const SecretKey& other) = default;

SecretKey SecretKey::Random()
{
    // libsodium must be initialized before its random generator is used.
    sodium::Init();
    SecretKey key;
    crypto_secretbox_keygen(key.data());
    return key;
}

// ---- PasswordStore ----

PasswordStore::PasswordStore(std::unique_ptr<KeyStorage> keys, std::vector<std::unique_ptr<KeyStorage>> fallbacks)
    : keys_(std::move(keys)), fallbacks_(std::move(fallbacks))
{
    sodium::Init();
    // The other methods use keys_ without a null check, so null is refused here.
    if (!keys_) {
        throw PasswordStoreError("No place to keep the password key");
    }
}

std::unique_ptr<PasswordStore> PasswordStore::Create(const std::filesystem::path& configFolder)
{
    auto keyFile = std::make_unique<KeyFileStorage>(configFolder / KeyFileName);
    // With the Secret Service in use the key file stays as a fallback, so passwords sealed with it
    // remain readable. New ones are sealed with the service's key.
    if (SecretServiceStorage::Answers()) {
        std::vector<std::unique_ptr<KeyStorage>> fallbacks;
        fallbacks.push_back(std::move(keyFile));
        return std::make_unique<PasswordStore>(std::make_unique<SecretServiceStorage>(), std::move(fallbacks));
    }
    return std::make_unique<PasswordStore>(std::move(keyFile));
}

std::unique_ptr<PasswordStore> PasswordStore::Create()
{
    return Create(UserConfigFolder());
}

std::string PasswordStore::Protect(std::string_view plain)
{
    const SecretKey key = keys_->LoadOrCreate();
    // The box holds nonce, tag and ciphertext in that order: 24 + 16 + 3 = 43 bytes for "abc".
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    // A fresh nonce for each call: the same password gives different text each time, and reusing
    // one with the same key would break secretbox's secrecy.
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), box.data(), key.data());
    return std::string(Prefix) + ToBase64(box.data(), box.size());
}

std::optional<std::string> PasswordStore::Unprotect(std::string_view stored)
{
    if (!IsProtected(stored)) {
        return std::string(stored);
    }
    const auto box = FromBase64(stored.substr(Prefix.size()));
    // A box under 40 bytes would make the subtraction below wrap round. Exactly 40 is valid and
    // holds an empty text.
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    const std::size_t plainSize = box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    auto tryKey = [&](const SecretKey& key) -> std::optional<std::string> {
        std::string plain(plainSize, '\0');
        // The tag is verified as part of opening, so a wrong key or a changed byte gives nothing,
        // not garbled text.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                       box->data() + crypto_secretbox_NONCEBYTES,
                                       box->size() - crypto_secretbox_NONCEBYTES, box->data(), key.data()) != 0) {
            return std::nullopt;
        }
        return plain;
    };
    // This Load stands outside the try below, so its exception reaches the caller. A missing or
    // wrong key moves on to the fallbacks.
    if (auto key = keys_->Load()) {
        if (auto plain = tryKey(*key)) {
            return plain;
        }
    }
    // Tried in order; the first key that opens the box wins.
    for (const auto& fallback : fallbacks_) {
        try {
            if (auto key = fallback->Load()) {
                if (auto plain = tryKey(*key)) {
                    return plain;
                }
            }
        } catch (const PasswordStoreError&) {
            // An unusable old key only means that value cannot be read here.
        }
    }
    return std::nullopt;
}

} // namespace tarnbox::core
