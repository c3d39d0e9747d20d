#pragma once
// Reads data pages two ways: as the desktop reader does (lines joined, split at "D([",
// tokenized with the last element of each entry dropped) and as a strict literal parser
// that counts an array's top-level elements. A pack that survives both is intact.
#include <cstddef>
#include <string>
#include <vector>

namespace tarnbox::testing {

struct ReadPack
{
    std::string type;
    std::string payload;
    std::vector<std::vector<std::string>> entries; // element lists as the reader's tokenizer gives them
};

// Every pack of the page that the reader's line pattern matches, in page order.
std::vector<ReadPack> readPacks(const std::string& page);

// Packs of one type.
std::vector<ReadPack> packsOf(const std::vector<ReadPack>& packs, const std::string& type);

// A parsed literal: a string, a number (kept as text) or an array.
struct Literal
{
    enum class Kind { String, Number, Array } kind = Kind::String;
    std::string text;
    std::vector<Literal> items;
};

// Parses the array literal of a whole pack ("[" + type + "," + payload + "]"); throws on any
// syntax error, so a pack broken by its content fails here.
Literal parsePack(const ReadPack& pack);

// Whole page checks: valid UTF-8, nothing beyond U+FFFF, no NUL.
bool cleanUtf8(const std::string& bytes);

} // namespace tarnbox::testing
