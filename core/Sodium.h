/*
 * Wraps libsodium's start-up and its Base64 functions for use with standard containers. Both
 * directions use the same variant, so FromBase64 reads what ToBase64 writes.
 */
#pragma once
// libsodium helpers the password store and its key storages share (inside core only).
#include "PasswordStore.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::core::sodium {

inline void Init()
{
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) {
        throw PasswordStoreError("Unable to initialise the password protection");
    }
}

inline std::string ToBase64(const unsigned char* data, std::size_t size)
{
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing NUL, which is cut off here: 3 bytes need 5 characters,
    // of which 4 remain.
    out.resize(std::strlen(out.c_str()));
    return out;
}

inline std::optional<std::vector<unsigned char>> FromBase64(std::string_view text)
{
    // Four characters carry at most three bytes; the extra 3 cover an incomplete last group.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Because end is passed, libsodium stops at unexpected trailing text without failing, so end
    // must be compared as well.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

} // namespace tarnbox::core::sodium
