#pragma once
// Recipient lists as people type them: "ann", "ann@mail.localhost", "Ann <ann@example.org>".
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::service {

struct Mailbox
{
    std::string name;    // display name, may be empty
    std::string address; // as written: a bare name or name@domain
};

// Splits at commas and semicolons outside quotes and angle brackets; blank entries are skipped.
std::vector<Mailbox> parseAddressList(std::string_view text);

// A plausible NAME@DOMAIN: one "@", a local part of printable non-blank characters,
// a domain of letters, digits, dots and hyphens holding a dot.
bool isPlausibleAddress(std::string_view address);

// A bare account name: letters, digits, dots, hyphens and underscores.
bool isAccountName(std::string_view name);

} // namespace tarnbox::service
