// Response bytes to text: strict UTF-8, the code page, and the line breaks dropped or split at.
#include "Transfer.h"

#include "CodePage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarnbox::core {

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::size_t size = 0;
    for (const auto& l : lines)
        size += l.size();
    std::string out;
    out.reserve(size);
    for (const auto& l : lines)
        out += l;
    return out;
}

namespace {

// What stands for a NUL: it is no text, and one in a subject must not hide the rest of the page.
constexpr char kNotText = '?';

inline bool wordNeedsCare(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // some byte >= 0x80, or some byte < 0x0E (which covers NUL, LF and CR)
    return ((w | ((w - ones * 0x0E) & ~w)) & highs) != 0;
}

// Length of the multi-byte sequence at bytes[i]; throws when it is malformed.
std::size_t sequenceLength(std::string_view bytes, std::size_t i)
{
    char32_t c;
    const std::size_t n = DecodeUtf8(bytes, i, c);
    if (n == 0)
        throw EncodingError("Invalid UTF-8 encoding");
    return n;
}

} // namespace

std::string ResponseToText(std::string_view bytes, const CodePage& codePage)
{
    return ResponseToText(std::string(bytes), codePage);
}

std::string ResponseToText(std::string&& bytes, const CodePage& codePage)
{
    if (!codePage.isUtf8()) {
        // General path: the whole answer is decoded first, then breaks dropped and NULs marked.
        const std::string converted = codePage.fromUtf8(bytes);
        std::string text;
        text.reserve(converted.size());
        for (char ch : converted) {
            if (ch == '\0')
                text.push_back(kNotText);
            else if (ch != '\r' && ch != '\n')
                text.push_back(ch);
        }
        return text;
    }

    // UTF-8 system code page: conversion is the identity, so one pass validates and closes up
    // the line breaks in place. Nothing is written until the first break.
    std::string out = std::move(bytes);
    char* const base = out.data();
    const std::size_t size = out.size();
    const std::string_view view(base, size);
    std::size_t dst = 0;
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t w;
            std::memcpy(&w, base + i, 8);
            if (!wordNeedsCare(w)) {
                if (dst != i)
                    std::memmove(base + dst, base + i, 8);
                dst += 8;
                i += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(base[i]);
        if (b == 0) {
            base[dst++] = kNotText;
            ++i;
            continue;
        }
        if (b < 0x80) {
            if (b != '\r' && b != '\n')
                base[dst++] = static_cast<char>(b);
            ++i;
            continue;
        }
        const std::size_t n = sequenceLength(view, i);
        if (dst != i)
            std::memmove(base + dst, base + i, n);
        dst += n;
        i += n;
    }
    out.resize(dst);
    return out;
}

std::vector<std::string> ReadResponseText(std::string_view bytes, const CodePage& codePage)
{
    std::string text = codePage.fromUtf8(bytes);
    text += "\r\n";
    std::replace(text.begin(), text.end(), '\0', kNotText);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text, start, i - start);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text, start);
    return lines;
}

} // namespace tarnbox::core
