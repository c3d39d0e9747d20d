/*
 * Turns a page into packs and offers two readings of each. readPacks cuts the page into lines,
 * finds the type and payload in each and runs the lenient tokenizer, which never rejects its
 * input; parsePack later rebuilds the literal from the same type and payload and throws at the
 * first syntax error. Tests compare or combine the two, picking packs by type with packsOf.
 * cleanUtf8 stands apart and works on the raw bytes.
 */
#include "tests/service/PackReader.h"

#include <stdexcept>

namespace tarnbox::testing {

namespace {

// Line breaks of the page itself carry no meaning: they are removed first, then new ones are put
// before each "D([" and after each "] );", which is also rewritten to "]);" so that readPacks has
// one ending to look for.
std::vector<std::string> splitLines(const std::string& page)
{
    std::string joined;
    for (char ch : page) {
        if (ch != '\r' && ch != '\n') {
            joined += ch;
        }
    }
    std::string split;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (joined.compare(i, 3, "D([") == 0) {
            split += '\n';
        }
        if (joined.compare(i, 4, "] );") == 0) {
            split += "]);\n";
            // Together with the loop's own increment this steps over all four characters of "]
            // );".
            i += 3;
            continue;
        }
        split += joined[i];
    }
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // With <= an empty page still yields one empty line, and text ending in a break yields an
    // empty last line. readPacks skips both.
    while (pos <= split.size()) {
        std::size_t end = split.find('\n', pos);
        if (end == std::string::npos) {
            end = split.size();
        }
        lines.push_back(split.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Splits bracketed text into entries, one for each group that returns to depth 0. An element is
// stored when a comma follows it, so the last of each entry is lost: [1,2,3] gives "1" and "2".
// Commas split at any depth, so [1,[2,3],4] gives "1", "[2" and "3]". Quotes are dropped, but they
// shield commas and brackets.
std::vector<std::vector<std::string>> tokenize(const std::string& data)
{
    std::vector<std::vector<std::string>> entries;
    std::vector<std::string> elements;
    std::string current;
    int depth = 0;
    bool inQuote = false;
    int skip = 0;
    const std::size_t n = data.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (skip > 0) {
            --skip;
            continue;
        }
        if (c == '[') {
            if (inQuote) {
                current += c;
            } else {
                if (depth == 0) {
                    elements.clear();
                } else {
                    current += c;
                }
                ++depth;
            }
        } else if (c == ']') {
            if (inQuote) {
                current += c;
            } else {
                --depth;
                current += c;
                if (depth == 0) {
                    // The text since the last comma is still in current and is thrown away here,
                    // which is how the final element gets dropped.
                    entries.push_back(elements);
                    current.clear();
                }
            }
        } else if (c == '"') {
            inQuote = !inQuote;
        } else if (c == ',') {
            if (inQuote) {
                current += c;
            } else if (depth != 0) {
                elements.push_back(current);
                current.clear();
            }
        } else if (c == '\\') {
            // Needs at least four characters from the backslash on; nearer the end the backslash
            // is just dropped. Escaped quotes and backslashes lose their backslash, while \n and
            // \r stay as two characters, unlike in LiteralParser, which makes them real control
            // characters.
            if (i + 4 <= n) {
                const char d = data[i + 1];
                if (d == '\\' || d == '"' || d == '\'') {
                    current += d;
                    skip = 1;
                } else if (d == 'n' || d == 'r') {
                    current += '\\';
                    current += d;
                    skip = 1;
                }
            }
        } else {
            current += c;
        }
    }
    return entries;
}

// Recursive descent over text it only refers to, so that text must outlive the parser. Each call
// of value() leaves i just past what it read, and that is how an array finds its comma or bracket.
struct LiteralParser
{
    const std::string& s;
    std::size_t i = 0;

    [[noreturn]] void fail(const char* what) const
    {
        throw std::runtime_error(std::string(what) + " at " + std::to_string(i) + " in " + s.substr(0, 200));
    }

    Literal value()
    {
        if (i >= s.size()) {
            fail("unexpected end");
        }
        if (s[i] == '[') {
            Literal a{Literal::Kind::Array, {}, {}};
            ++i;
            if (i < s.size() && s[i] == ']') {
                ++i;
                return a;
            }
            while (true) {
                // A trailing comma is an error: for [1,] this call meets the bracket, reads no
                // digits and fails. Spaces between elements fail as well.
                a.items.push_back(value());
                if (i < s.size() && s[i] == ',') {
                    ++i;
                } else if (i < s.size() && s[i] == ']') {
                    ++i;
                    return a;
                } else {
                    fail("expected , or ]");
                }
            }
        }
        if (s[i] == '"') {
            Literal str{Literal::Kind::String, {}, {}};
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < s.size()) {
                    const char d = s[i + 1];
                    str.text += d == 'n' ? '\n' : (d == 'r' ? '\r' : d);
                    i += 2;
                } else {
                    str.text += s[i++];
                }
            }
            if (i >= s.size()) {
                fail("unterminated string");
            }
            ++i;
            return str;
        }
        Literal num{Literal::Kind::Number, {}, {}};
        // Takes a run of digits and minus signs and keeps it as text. In an array, 1.5 stops at
        // the point and fails as a missing comma or bracket.
        while (i < s.size() && (s[i] == '-' || (s[i] >= '0' && s[i] <= '9'))) {
            num.text += s[i++];
        }
        if (num.text.empty()) {
            fail("unexpected character");
        }
        return num;
    }
};

} // namespace

std::vector<ReadPack> readPacks(const std::string& page)
{
    std::vector<ReadPack> packs;
    for (const std::string& line : splitLines(page)) {
        const auto start = line.find("D([\"");
        if (start == std::string::npos) {
            continue;
        }
        const auto typeEnd = line.find("\",", start + 4);
        const auto close = line.rfind("]);");
        // A pack with nothing after its type, such as D(["te"]);, has no quote followed by a comma
        // and is left out.
        if (typeEnd == std::string::npos || close == std::string::npos || close < typeEnd + 2) {
            continue;
        }
        ReadPack p;
        // For D(["qu",1,2]); start is 0, typeEnd 6 and close 11, so the type is 2 characters from
        // 4 and the payload 3 characters from 8: "1,2".
        p.type = line.substr(start + 4, typeEnd - start - 4);
        p.payload = line.substr(typeEnd + 2, close - typeEnd - 2);
        // A "t" payload is a list of rows. Replacing its first bracket with the added one puts
        // each row at depth 0, so each becomes an entry; other types become a single entry from
        // the whole payload.
        const std::string data = p.type == "t" ? "[" + p.payload.substr(1) + "]" : "[" + p.payload + "]";
        p.entries = tokenize(data);
        packs.push_back(std::move(p));
    }
    return packs;
}

std::vector<ReadPack> packsOf(const std::vector<ReadPack>& packs, const std::string& type)
{
    std::vector<ReadPack> out;
    for (const ReadPack& p : packs) {
        if (p.type == type) {
            out.push_back(p);
        }
    }
    return out;
}

Literal parsePack(const ReadPack& pack)
{
    const std::string text = "[\"" + pack.type + "\"," + pack.payload + "]";
    LiteralParser parser{text};
    Literal l = parser.value();
    // The literal must fill the text exactly, so content that closes the array early is caught
    // here even if what came before was well formed.
    if (parser.i != text.size()) {
        parser.fail("trailing text");
    }
    return l;
}

bool cleanUtf8(const std::string& bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0) {
            return false;
        }
        // Lead bytes of four-byte sequences, like stray continuation bytes, get length 0 and are
        // refused, which caps code points at U+FFFF.
        int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > bytes.size()) {
            return false;
        }
        long cp = len == 1 ? b : len == 2 ? (b & 0x1F) : (b & 0x0F);
        for (int k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Refuses overlong forms and surrogates: C1 BF decodes to 0x7F, which fits in one byte,
        // and ED A0 80 decodes to 0xD800.
        if ((len == 2 && cp < 0x80) || (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))) {
            return false;
        }
        i += static_cast<std::size_t>(len);
    }
    return true;
}

} // namespace tarnbox::testing
