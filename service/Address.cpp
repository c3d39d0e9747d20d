#include "service/Address.h"

#include "service/Text.h"

namespace tarnbox::service {

std::vector<Mailbox> parseAddressList(std::string_view text)
{
    std::vector<std::string> entries(1);
    bool quoted = false;
    int angle = 0;
    for (char ch : text) {
        if (ch == '"') {
            quoted = !quoted;
        } else if (!quoted && ch == '<') {
            ++angle;
        } else if (!quoted && ch == '>' && angle > 0) {
            --angle;
        } else if (!quoted && angle == 0 && (ch == ',' || ch == ';')) {
            entries.emplace_back();
            continue;
        }
        // Quotes and brackets stay in the entry because the second pass needs them to find the
        // name and address.
        entries.back() += ch;
    }
    std::vector<Mailbox> out;
    for (const std::string& raw : entries) {
        const std::string entry = trim(raw);
        if (entry.empty()) {
            continue;
        }
        // Searching from the end lets a quoted name hold a "<" without being taken for the
        // address.
        const auto open = entry.rfind('<');
        const auto close = entry.rfind('>');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            std::string name = trim(std::string_view(entry).substr(0, open));
            // The size test stops a lone quote from counting as both ends.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                name = name.substr(1, name.size() - 2);
            }
            out.push_back({name, trim(std::string_view(entry).substr(open + 1, close - open - 1))});
        } else {
            out.push_back({"", entry});
        }
    }
    return out;
}

bool isPlausibleAddress(std::string_view address)
{
    if (address.size() > 254) {
        return false;
    }
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < at; ++i) {
        const auto ch = static_cast<unsigned char>(address[i]);
        if (ch <= ' ' || ch >= 0x7F || ch == '<' || ch == '>' || ch == '(' || ch == ')' || ch == ',' || ch == ';' ||
            ch == ':' || ch == '\\' || ch == '"' || ch == '[' || ch == ']') {
            return false;
        }
    }
    const std::string_view domain = address.substr(at + 1);
    if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.' ||
        domain.find("..") != std::string_view::npos) {
        return false;
    }
    for (char ch : domain) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '-')) {
            return false;
        }
    }
    return true;
}

// Allows no "@", so a name that passes here cannot also pass isPlausibleAddress.
bool isAccountName(std::string_view name)
{
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (char ch : name) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '-' || ch == '_')) {
            return false;
        }
    }
    return true;
}

} // namespace tarnbox::service
