#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Recipient fields as people type them: "ann@example.org, Bob <bob@example.org>".
namespace tarnbox::protocol {

// The entries of a field, split at commas and semicolons outside quotes and angle brackets, each
// with its blanks trimmed; empty entries are left out.
std::vector<std::string> SplitAddressList(std::string_view field);

// The address an entry names: inside its last "<...>", else the entry itself.
std::string EntryAddress(std::string_view entry);

// True for an address that can be one: one "@" with something before and after it, and no blank,
// control character, quote, bracket, comma or semicolon.
bool IsEmailAddress(std::string_view address);

// The first entry of the field that names no e-mail address, as it was typed; none when every
// entry is fine.
std::optional<std::string> BadAddressEntry(std::string_view field);

// "'bob@' is not an e-mail address."
std::string NotAnAddressText(std::string_view entry);

} // namespace tarnbox::protocol
