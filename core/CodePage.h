#pragma once

#include <string>
#include <string_view>

namespace tarnbox::core {

// Conversion between Unicode and the single-byte-or-UTF-8 "system code page" in which the
// program keeps its text. On Linux the system code page is UTF-8, so nothing is lost; a
// windows-1252 page exists so that the "?" replacement path can be exercised.
class CodePage
{
public:
    enum class Kind { Utf8, Windows1252 };

    static CodePage system() { return CodePage(Kind::Utf8); }
    static CodePage windows1252() { return CodePage(Kind::Windows1252); }

    Kind kind() const { return kind_; }
    bool isUtf8() const { return kind_ == Kind::Utf8; }

    // Appends code point cp in this code page; what it lacks becomes "?".
    void appendCodePoint(std::string& out, char32_t cp) const;
    // Code-page bytes to UTF-8 (lossless for both kinds).
    std::string toUtf8(std::string_view text) const;
    // Valid UTF-8 to code-page bytes, unmappable characters as "?". Throws EncodingError on malformed input.
    std::string fromUtf8(std::string_view utf8) const;
    std::u16string toUtf16(std::string_view text) const;
    std::string fromUtf16(std::u16string_view text) const;

private:
    explicit CodePage(Kind kind) : kind_(kind) {}
    Kind kind_;
};

// Strict UTF-8: decodes the sequence at s[i] into cp and returns its length, or 0 when it is
// malformed (overlong, surrogate, above U+10FFFF, cut short).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// Appends cp as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// UTF-16 to UTF-8 whatever the code page; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace tarnbox::core
