/*
 * Makes arbitrary bytes fit for pages and scripts, and formats dates and small tokens. One scanner
 * finds the longest clean run of bytes; the repairing functions copy such runs and treat what
 * stopped them. The HTML and script escapers work on repaired text, which lets them take a
 * sequence's length from its lead byte alone, and they jump from one special byte to the next by a
 * table made at compile time. Dates all pass through one conversion that shifts the instant into
 * the wanted zone. The functions share no changing state.
 */
#include "service/Text.h"

#include "core/CodePage.h"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarnbox::service {

namespace {

// The sequence starting with this lead byte of repaired text is beyond U+FFFF.
bool beyondBmp(unsigned char lead)
{
    return lead >= 0xF0;
}

// A character beyond U+FFFF as a numeric entity, from its (valid) 4-byte sequence.
void appendEntity(std::string& out, std::string_view s, std::size_t i)
{
    char32_t cp = 0;
    core::DecodeUtf8(s, i, cp);
    // The longest result, "&#x10FFFF;", is ten characters; U+1F600 gives "&#x1F600;".
    char buf[24];
    std::snprintf(buf, sizeof buf, "&#x%lX;", static_cast<unsigned long>(cp));
    out += buf;
}

// Length of the sequence led by this byte of repaired (valid) text.
std::size_t sequenceLength(unsigned char lead)
{
    // Right only at the start of a sequence: a continuation byte such as 0x82 would count as a
    // two-byte lead. Callers therefore advance by whole sequences.
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

bool keptControl(long cp)
{
    return cp == '\t' || cp == '\n' || cp == '\r';
}

// Indexed by tm_mon (0 to 11) and, for the days, tm_wday (0 is Sunday), so the order matters.
// Fixed tables keep the names English whatever the locale.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The instant itself is shifted and then read as UTC, so the process's own time zone plays no
// part. With 300 minutes west, 18000 (05:00 UTC) becomes 0 and reads as 00:00; zones east of UTC
// are negative.
std::tm zoned(std::int64_t when, int minutesWest)
{
    const std::time_t local = static_cast<std::time_t>(when - static_cast<std::int64_t>(minutesWest) * 60);
    std::tm tm{};
    gmtime_r(&local, &tm);
    return tm;
}

// Hours 0 and 12 both show as 12, and 13 as 1. Five past one in the afternoon is "1:05 PM" in the
// upper form and "1:05pm", without the space, in the lower.
std::string clock12(const std::tm& tm, bool upper)
{
    const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    char buf[16];
    std::snprintf(buf, sizeof buf, upper ? "%d:%02d %s" : "%d:%02d%s", hour, tm.tm_min,
                  tm.tm_hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm"));
    return buf;
}

// The end of the run from i of printable ASCII, kept controls and well-formed sequences; the
// scan stops at the first character that reaches `limit`.
std::size_t cleanRunEnd(std::string_view bytes, std::size_t i, std::size_t limit = std::string_view::npos)
{
    // The limit is tested between characters, so a sequence is never cut and the result may lie
    // past it: with limit 64, a three-byte sequence starting at 63 gives 66.
    while (i < bytes.size() && i < limit) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x80) {
            ++i;
        } else if (b >= 0x80) {
            char32_t cp = 0;
            const std::size_t len = core::DecodeUtf8(bytes, i, cp);
            // Zero means no well-formed sequence starts here; i stays on the offending byte for
            // the caller to deal with.
            if (len == 0) {
                break;
            }
            i += len;
        } else if (keptControl(b)) {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

// Bytes an escaper must look at; everything else (continuation bytes included) is copied.
struct ByteSet
{
    std::array<bool, 256> in{};
    constexpr explicit ByteSet(std::string_view bytes)
    {
        for (char ch : bytes) {
            // Without the cast, a char above 0x7F would be a negative index where char is signed.
            in[static_cast<unsigned char>(ch)] = true;
        }
        for (int b = 0xF0; b < 0x100; ++b) {
            in[static_cast<std::size_t>(b)] = true; // leads of characters beyond U+FFFF
        }
    }
};
constexpr ByteSet kHtmlSpecial("&<>\"'\\");
// The slash, "!", "(" and ";" are listed although they need a change only after certain
// characters. A case added to the switch in appendJsString has no effect unless its byte is in
// this set too, and the same holds for appendHtmlText and the set above.
constexpr ByteSet kScriptSpecial("\"\\\r\n/!<>';(");

// Copies the run from i up to the next byte of the set; returns where it stopped.
std::size_t copyPlain(std::string& out, std::string_view text, std::size_t i, const ByteSet& special)
{
    std::size_t end = i;
    while (end < text.size() && !special.in[static_cast<unsigned char>(text[end])]) {
        ++end;
    }
    out.append(text.data() + i, end - i);
    return end;
}

// The text itself when repairing would not change it, else its repaired copy in storage.
std::string_view repaired(std::string_view text, std::string& storage)
{
    // The result points either into the caller's text or into storage, so both must outlive it.
    // Clean text, the common case for ASCII, costs a scan and no copy.
    if (cleanRunEnd(text, 0) == text.size()) {
        return text;
    }
    storage = repairUtf8(text);
    return storage;
}

} // namespace

std::string repairUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of printable ASCII and well-formed sequences are copied as they stand.
        const std::size_t run = cleanRunEnd(bytes, i);
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i < bytes.size()) {
            if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
                core::AppendUtf8(out, 0xFFFD); // the replacement character for a malformed sequence
            }
            // One byte at a time, so two stray bytes 0xFF 0xFE become two replacement characters
            // and the scan resumes at the very next byte.
            ++i; // a malformed byte or a dropped control
        }
    }
    return out;
}

// For example "\n\n a\t\tb " becomes "a b ": a space at the end is not removed.
std::string collapsedText(std::string_view bytes, std::size_t enough)
{
    std::string out;
    auto put = [&](std::string_view piece) {
        for (char ch : piece) {
            const bool blank = static_cast<unsigned char>(ch) <= ' ';
            // The last byte written is the whole state, so a run of blanks collapses even when it
            // crosses from one piece to the next.
            if (blank && (out.empty() || out.back() == ' ')) {
                continue;
            }
            out += blank ? ' ' : ch;
        }
    };
    // The same steps as repairUtf8, in short runs so that the end of a long text is never read.
    constexpr std::size_t kRun = 64;
    std::size_t i = 0;
    // Tested between runs, so the result may be longer than `enough`; it is not cut back to it.
    while (i < bytes.size() && out.size() < enough) {
        const std::size_t limit = i + kRun;
        const std::size_t run = cleanRunEnd(bytes, i, limit);
        put(bytes.substr(i, run - i));
        i = run;
        // Stopping short of the limit with bytes left means a malformed byte or a dropped control
        // is at i. At or past the limit the run merely ended, and skipping a byte there would lose
        // good text.
        if (run < limit && i < bytes.size()) {
            if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
                std::string replacement;
                core::AppendUtf8(replacement, 0xFFFD);
                put(replacement);
            }
            ++i;
        }
    }
    return out;
}

std::string htmlText(std::string_view text)
{
    std::string out;
    appendHtmlText(out, text);
    return out;
}

void appendHtmlText(std::string& out, std::string_view text)
{
    // Declared in this function because clean may point into it until the loop is done.
    std::string storage;
    const std::string_view clean = repaired(text, storage);
    // An eighth more leaves room for some entities; it is capacity only, and the string still
    // grows when it has many.
    out.reserve(out.size() + clean.size() + clean.size() / 8);
    std::size_t i = 0;
    while ((i = copyPlain(out, clean, i, kHtmlSpecial)) < clean.size()) {
        const auto b = static_cast<unsigned char>(clean[i]);
        switch (b) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\\':
            out += "&#92;";
            break;
        default:
            if (beyondBmp(b)) {
                appendEntity(out, clean, i);
            } else {
                out.append(clean.data() + i, sequenceLength(b));
            }
        }
        i += sequenceLength(b);
    }
}

std::string htmlBody(std::string_view html)
{
    const std::string clean = repairUtf8(html);
    std::string out;
    out.reserve(clean.size());
    std::size_t i = 0;
    while (i < clean.size()) {
        const auto b = static_cast<unsigned char>(clean[i]);
        if (b == '\\') {
            // Markup stays as it came; a backslash is replaced wherever it is, so a\b becomes
            // a&#92;b.
            out += "&#92;";
        } else if (beyondBmp(b)) {
            appendEntity(out, clean, i);
        } else {
            out.append(clean, i, sequenceLength(b));
        }
        i += sequenceLength(b);
    }
    return out;
}

std::string plainToHtml(std::string_view text)
{
    // Escaped before the breaks are put in; the other way round the "<br>" tags would be escaped
    // themselves.
    const std::string html = htmlText(text);
    std::string out;
    out.reserve(html.size() + html.size() / 16);
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char ch = html[i];
        if (ch == '\r' || ch == '\n') {
            // CR LF is one break, a lone CR or LF also one: "a\r\nb\rc" has two. Going byte by
            // byte is fine, since neither value occurs inside a UTF-8 sequence.
            if (ch == '\r' && i + 1 < html.size() && html[i + 1] == '\n') {
                ++i;
            }
            out += "<br>\n";
        } else {
            out += ch;
        }
    }
    return out;
}

std::string jsString(std::string_view text, Breaks breaks)
{
    std::string out;
    appendJsString(out, text, breaks);
    return out;
}

void appendJsString(std::string& out, std::string_view text, Breaks breaks)
{
    std::string storage;
    const std::string_view clean = repaired(text, storage);
    out.reserve(out.size() + clean.size() + 16);
    out += '"';
    std::size_t i = 0;
    while ((i = copyPlain(out, clean, i, kScriptSpecial)) < clean.size()) {
        // The cases look back from the start of the character, while i has already moved behind
        // it. They look at the input, not at out, where an earlier "<" already stands as "\<".
        const std::size_t at = i;
        const auto b = static_cast<unsigned char>(clean[i]);
        i += sequenceLength(b);
        switch (b) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
        case '\n':
            if (b == '\r' && i < clean.size() && clean[i] == '\n') {
                ++i;
            }
            // The space in the second form keeps words apart once a reader drops the break: "a", a
            // break and "b" then read "a b", not "ab".
            out += breaks == Breaks::Escaped ? "\\n" : " \\r\\n";
            break;
        case '/':
        case '!':
            // "</script>" or "<!--" would end or change the script block around the pack.
            if (at > 0 && clean[at - 1] == '<') {
                out += '\\';
            }
            out += static_cast<char>(b);
            break;
        case '<':
        case '>':
        case '\'':
            // As the pages of the time wrote them: \<span id=\'_user_ADDRESS\'\>
            out += '\\';
            out += static_cast<char>(b);
            break;
        case '(':
            // "D(" starts a new pack for a reader that looks for it anywhere.
            out += at > 0 && clean[at - 1] == 'D' ? "\\(" : "(";
            break;
        case ';':
            // Nor does any string hold ");", where such a reader ends a pack.
            out += at > 0 && clean[at - 1] == ')' ? "\\;" : ";";
            break;
        default:
            if (beyondBmp(b)) {
                appendEntity(out, clean, at);
            } else {
                out.append(clean.data() + at, i - at);
            }
        }
    }
    out += '"';
}

std::string percentEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, not characters: a space becomes %20, never "+", and the two bytes C3 A9
    // become %C3%A9. The unsigned type keeps the shift below within 0 to 15.
    for (unsigned char ch : text) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

std::string percentDecode(std::string_view text, bool plusIsSpace)
{
    auto value = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') {
            return ch - '0';
        }
        if (ch >= 'a' && ch <= 'f') {
            return ch - 'a' + 10;
        }
        if (ch >= 'A' && ch <= 'F') {
            return ch - 'A' + 10;
        }
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits behind it is copied as it stands, so "100%" and "%4"
        // survive. What was decoded is not looked at again: "%2B" gives "+" even when a plain "+"
        // means a space.
        if (text[i] == '%' && i + 2 < text.size() && value(text[i + 1]) >= 0 && value(text[i + 2]) >= 0) {
            out += static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
            i += 2;
        } else if (text[i] == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex also writes a closing NUL, which needs the extra place and is taken off again
    // below. 16 bytes give 32 digits.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

bool isHex(std::string_view text)
{
    // No digits is not a number here; an odd count of digits is accepted.
    if (text.empty()) {
        return false;
    }
    for (char ch : text) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool equalsConstantTime(std::string_view a, std::string_view b)
{
    // Two empty strings count as different, so an absent value never matches another absent one.
    // Lengths are compared first, because sodium_memcmp reads the same number of bytes from both;
    // the time hides the contents, not the length.
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string toLower(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) {
        // ASCII letters only, whatever the locale; bytes of longer sequences stay as they are.
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch + 32);
        }
    }
    return out;
}

std::string trim(std::string_view text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be trimmed
    // like blanks. Text of nothing but blanks ends with b equal to e, and so empty.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') {
        ++b;
    }
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') {
        --e;
    }
    return std::string(text.substr(b, e - b));
}

std::int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string shortDate(std::int64_t when, std::int64_t now, int minutesWest)
{
    const std::tm t = zoned(when, minutesWest);
    const std::tm n = zoned(now, minutesWest);
    char buf[32];
    // Year and day are compared in the reader's zone, so "today" turns at the reader's midnight.
    // The same day shows the time, the same year "Nov 25", any other year "11/25/04".
    if (t.tm_year == n.tm_year && t.tm_yday == n.tm_yday) {
        return clock12(t, false);
    }
    if (t.tm_year == n.tm_year) {
        std::snprintf(buf, sizeof buf, "%s %d", kMonths[t.tm_mon], t.tm_mday);
    } else {
        // tm_year counts from 1900: 2004 is 104, which leaves 4 and prints as "04".
        std::snprintf(buf, sizeof buf, "%d/%d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
    }
    return buf;
}

std::string longDate(std::int64_t when, int minutesWest)
{
    const std::tm t = zoned(when, minutesWest);
    char buf[64];
    // For example "Thu, Nov 25, 2004 at 1:05 PM".
    std::snprintf(buf, sizeof buf, "%s, %s %d, %d at %s", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday,
                  t.tm_year + 1900, clock12(t, true).c_str());
    return buf;
}

std::string rfcDate(std::int64_t when)
{
    // Taken at offset zero, which the fixed "+0000" in the format relies on.
    const std::tm t = zoned(when, 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d +0000", kDays[t.tm_wday], t.tm_mday, kMonths[t.tm_mon],
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

} // namespace tarnbox::service
