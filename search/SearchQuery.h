#pragma once
// The search language of the mail service, read without touching the database: words,
// "phrases", -term, OR, and the operators from: to: subject: filename: label: in: is: has:
// before: after:.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::search {

struct SearchTerm
{
    enum class Kind {
        Words, // anywhere in a message: subject, body, sender, recipients, attachment names
        From,  // sender name and address
        To,    // To and CC
        Subject,
        Filename, // attachment names
        Label,    // a user label of the thread
        In,       // inbox, sent, drafts, spam, trash, anywhere
        Is,       // unread, read, starred
        Has,      // attachment
        Before,   // a message dated before the day
        After,    // a message dated on or after the day
    };
    Kind kind = Kind::Words;
    std::string text;     // the words or phrase as typed, the label name, or the in/is/has value (lower case)
    std::int64_t day = 0; // Before, After: days since 1970-01-01

    bool isText() const { return kind <= Kind::Filename; }
    bool operator==(const SearchTerm&) const = default;
};

// Terms joined by OR; a negated clause (one term) must match no message of the thread.
struct SearchClause
{
    bool negated = false;
    std::vector<SearchTerm> anyOf;
    bool operator==(const SearchClause&) const = default;
};

// Every clause must hold. No clauses: every thread of the default scope.
struct SearchQuery
{
    std::vector<SearchClause> clauses;
    bool operator==(const SearchQuery&) const = default;
};

struct SearchParse
{
    std::optional<SearchQuery> query;
    std::string problem; // when the query could not be understood: why, as a sentence for the reader
};

constexpr std::size_t kSearchMaxBytes = 500;
constexpr std::size_t kSearchMaxTerms = 32;

SearchParse parseSearch(std::string_view text);

// Why the bytes are not text (malformed UTF-8, control characters other than tab), or nullopt.
std::optional<std::string> textProblem(std::string_view text);

// The text a reader sees for a refused search.
std::string searchRefusal(const std::string& problem);

} // namespace tarnbox::search
