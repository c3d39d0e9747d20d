#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A complete reading of one data pack's elements as JavaScript literals: strings with their escapes
// resolved, numbers as written, arrays nested. The record handlers read packs through the tokenizer,
// which flattens arrays; this reads what they cannot (the attachments of an "mi" pack).
namespace tarnbox::protocol {

struct PackValue
{
    bool isList = false;
    std::string text;             // a scalar's text (a string unquoted, a number or name as written)
    std::vector<PackValue> items; // a list's elements

    // A list's element, or an empty scalar when there is none.
    const PackValue& at(std::size_t i) const;
    // A scalar's text, or empty for a list.
    const std::string& str(std::size_t i) const { return at(i).text; }

    friend bool operator==(const PackValue&, const PackValue&) = default;
};

// The elements that follow the type name in the payload of a pack line (as MatchDataPackLine gives it:
// "elem,elem,..." without the closing bracket). None when the payload is not well formed.
std::optional<std::vector<PackValue>> ReadPackElements(std::string_view payload);

// The elements as they follow the type name in a page (",elem,elem]..."), up to the pack's closing
// bracket. None when they are not well formed.
std::optional<std::vector<PackValue>> ReadPackTail(std::string_view text);

} // namespace tarnbox::protocol
