#pragma once
// Text helpers for the pages: UTF-8 repair, HTML and script-string escaping, dates.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnbox::service {

// Valid UTF-8 out of any bytes: malformed sequences become U+FFFD, C0 controls other than
// tab, line feed and carriage return are dropped (a NUL would end the reader's text).
std::string repairUtf8(std::string_view bytes);

// The repaired text with every run of blanks and controls as one space (none leading), read
// only until it holds at least `enough` bytes (the whole text when shorter).
std::string collapsedText(std::string_view bytes, std::size_t enough);

// Text as HTML: markup characters and the backslash as entities, characters beyond U+FFFF
// as numeric entities (the reader decodes only the basic plane). Input is repaired first.
std::string htmlText(std::string_view text);
void appendHtmlText(std::string& out, std::string_view text);

// An HTML body kept as markup: repaired, backslashes and characters beyond U+FFFF as entities.
std::string htmlBody(std::string_view html);

// Line breaks of an HTML text as <br>, for plain-text bodies.
std::string plainToHtml(std::string_view text);

enum class Breaks {
    Escaped,  // a line break becomes \n
    Removable // a line break becomes \r\n, which the reader drops from bodies
};

// A double-quoted script string literal that no content can end early or split: quotes,
// backslashes and line breaks are escaped, and "<", ">" and "'" as the pages of the time
// escaped them (\<, \>, \'); "</" and "<!" lose their "/" and "!", and no "D(" or ");" is left
// for a reader that splits packs on them (D\( and )\;, which a script reads as the same text).
std::string jsString(std::string_view text, Breaks breaks = Breaks::Escaped);
void appendJsString(std::string& out, std::string_view text, Breaks breaks = Breaks::Escaped);

std::string percentEncode(std::string_view text);
std::string percentDecode(std::string_view text, bool plusIsSpace);
std::string randomHex(std::size_t bytes);
bool isHex(std::string_view text);
bool equalsConstantTime(std::string_view a, std::string_view b);
std::string toLower(std::string_view text);
std::string trim(std::string_view text);

std::int64_t unixNow();

// Dates as the listing shows them, in the reader's zone (minutes west of UTC).
std::string shortDate(std::int64_t when, std::int64_t now, int minutesWest);
std::string longDate(std::int64_t when, int minutesWest);
std::string rfcDate(std::int64_t when);

} // namespace tarnbox::service
