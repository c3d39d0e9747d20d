/*
 * Converts text between the program's code page, UTF-8 and UTF-16, with single code points as the
 * meeting ground: each conversion decodes to a char32_t and encodes that again. The UTF-8 decoder
 * is strict and leaves it to its caller what malformed input means, so fromUtf8 throws where
 * toUtf16 puts in U+FFFD. On the way out, a character windows-1252 lacks becomes "?". Nothing here
 * keeps state between calls.
 */
#include "CodePage.h"

#include "Transfer.h"

#include <array>

namespace tarnbox::core {
namespace {

// windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned bytes.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t cp1252ToUnicode(unsigned char b)
{
    if (b >= 0x80 && b <= 0x9F) {
        const char16_t u = kCp1252High[b - 0x80];
        return u ? u : b; // unassigned bytes pass through as C1 controls
    }
    return b;
}

// The inverse of the table above: U+2122 is found at index 25 and gives 0x80 + 25 = 0x99. The
// result -1 means there is no such byte, which appendCodePoint turns into "?".
int unicodeToCp1252(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (std::size_t i = 0; i < kCp1252High.size(); ++i)
        if (kCp1252High[i] != 0 && kCp1252High[i] == cp)
            return static_cast<int>(0x80 + i);
    return -1;
}

} // namespace

// Does not check cp, so surrogates and values above U+10FFFF must be kept out by the caller.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {
// Calls emit(cp) for each character of text; a lone surrogate comes out as 0xD800.
template <typename Emit> void forEachUtf16(std::u16string_view text, Emit&& emit)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Free to serve as a marker, since a proper pair always gives 0x10000 or more and no
            // other unit reaches emit as a surrogate.
            cp = 0xD800;
        }
        emit(cp);
    }
}
} // namespace

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    forEachUtf16(text, [&out](char32_t cp) { AppendUtf8(out, cp == 0xD800 ? 0xFFFD : cp); });
    return out;
}

// Strict decoder shared with the read-back: returns the sequence length, 0 when malformed.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp)
{
    // The caller must make sure that i < s.size(). It must also look at the returned length before
    // using cp, which may be unset or half built when the result is 0.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // C0 and C1 are left out because they could only begin overlong forms of characters below
    // 0x80.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below the 0x800 a three-byte
    // form must reach, and F4 90 80 80 decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void CodePage::appendCodePoint(std::string& out, char32_t cp) const
{
    if (kind_ == Kind::Utf8) {
        AppendUtf8(out, cp);
        return;
    }
    const int b = unicodeToCp1252(cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
}

std::string CodePage::toUtf8(std::string_view text) const
{
    if (kind_ == Kind::Utf8)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        AppendUtf8(out, cp1252ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string CodePage::fromUtf8(std::string_view utf8) const
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const std::size_t n = DecodeUtf8(utf8, i, cp);
        if (n == 0)
            throw EncodingError("Invalid UTF-8 encoding");
        appendCodePoint(out, cp);
        i += n;
    }
    return out;
}

std::u16string CodePage::toUtf16(std::string_view text) const
{
    std::u16string out;
    out.reserve(text.size());
    auto push = [&out](char32_t cp) {
        if (cp >= 0x10000) {
            // For U+1F600 this leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    };
    if (kind_ == Kind::Windows1252) {
        for (char c : text)
            push(cp1252ToUnicode(static_cast<unsigned char>(c)));
        return out;
    }
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) { // stored text is ours, but never trust it blindly
            push(0xFFFD);
            // Moves on by one byte only, so a good character after a bad byte is still found; E2
            // 82 at the end of the text gives two U+FFFD.
            ++i;
            continue;
        }
        push(cp);
        i += n;
    }
    return out;
}

std::string CodePage::fromUtf16(std::u16string_view text) const
{
    std::string out;
    out.reserve(text.size());
    forEachUtf16(text, [&](char32_t cp) {
        // Has to be caught before appendCodePoint, which for UTF-8 would write the marker as ED A0
        // 80, a sequence DecodeUtf8 refuses.
        if (cp == 0xD800)
            out.push_back('?'); // a lone surrogate maps to nothing
        else
            appendCodePoint(out, cp);
    });
    return out;
}

} // namespace tarnbox::core
