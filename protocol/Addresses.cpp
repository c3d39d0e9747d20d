/*
 * Splits an address field into entries, takes the address out of each and tests its shape. The
 * check of a whole field runs these steps in order and stops at the first entry that fails, whose
 * text can then be put into a message. No state is kept between calls.
 */
#include "Addresses.h"

namespace tarnbox::protocol {

namespace {

std::string_view Trim(std::string_view text)
{
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::vector<std::string> SplitAddressList(std::string_view field)
{
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    int angle = 0;
    const auto finish = [&] {
        const std::string_view entry = Trim(current);
        if (!entry.empty())
            entries.emplace_back(entry);
        current.clear();
    };
    for (const char ch : field) {
        if (ch == '"')
            quoted = !quoted;
        else if (!quoted && ch == '<')
            ++angle;
        else if (!quoted && ch == '>' && angle > 0)
            --angle;
        else if (!quoted && angle == 0 && (ch == ',' || ch == ';')) {
            finish();
            continue;
        }
        current += ch;
    }
    finish();
    return entries;
}

std::string EntryAddress(std::string_view entry)
{
    entry = Trim(entry);
    const auto open = entry.rfind('<');
    const auto close = entry.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        return std::string(Trim(entry.substr(open + 1, close - open - 1)));
    return std::string(entry);
}

bool IsEmailAddress(std::string_view address)
{
    const auto at = address.find('@');
    // Also keeps domain below from being empty, which front() and back() need: in "ann@" the @ is
    // at 3, and 3 + 1 is the size.
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string_view::npos || address.size() > 254)
        return false;
    for (const char ch : address) {
        // Where char is signed, bytes above 0x7F would be negative without the cast and be refused
        // as control characters.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == 0x7F || std::string_view("\"<>()[],;:\\").find(ch) != std::string_view::npos)
            return false;
    }
    const std::string_view domain = address.substr(at + 1);
    return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string_view::npos;
}

// An empty or blank field has no entries and so no bad one; the result is then nullopt.
std::optional<std::string> BadAddressEntry(std::string_view field)
{
    for (const std::string& entry : SplitAddressList(field)) {
        // "Name <address>" must close its brackets; a bare entry is the address itself.
        const bool bracketed = entry.find('<') != std::string::npos || entry.find('>') != std::string::npos;
        // Text after the closing bracket is refused here, since EntryAddress would skip over it.
        if (bracketed && (entry.back() != '>' || entry.rfind('<') == std::string::npos))
            return entry;
        if (!IsEmailAddress(EntryAddress(entry)))
            return entry;
    }
    return std::nullopt;
}

std::string NotAnAddressText(std::string_view entry)
{
    return "'" + std::string(entry) + "' is not an e-mail address.";
}

} // namespace tarnbox::protocol
