#include "search/SearchQuery.h"

#include <algorithm>
#include <array>

namespace tarnbox::search {

namespace {

// Operator names and their values count without case, in ASCII only.
std::string toLower(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch + 32);
        }
    }
    return out;
}

// Decodes one UTF-8 sequence at text[at]; nullopt for a malformed, overlong or surrogate one.
std::optional<char32_t> decodeAt(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + static_cast<std::size_t>(extra) >= text.size()) {
        return std::nullopt;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr std::array<char32_t, 4> kLeast = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[static_cast<std::size_t>(extra)] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    at += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// Whether the index's tokenizer keeps the character as part of a word (letters and digits);
// punctuation and symbols outside ASCII are told apart by their blocks, which is near enough
// to drop a term made of them alone.
bool isWordCharacter(char32_t cp)
{
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    }
    if (cp < 0xC0) {
        return cp == 0xAA || cp == 0xB2 || cp == 0xB3 || cp == 0xB5 || cp == 0xB9 || cp == 0xBA ||
               (cp >= 0xBC && cp <= 0xBE);
    }
    struct Range
    {
        char32_t first, last;
    };
    static constexpr Range kSymbols[] = {
        {0xD7, 0xD7},     {0xF7, 0xF7},     {0x2000, 0x206F}, {0x20A0, 0x20CF},   {0x2190, 0x2BFF},
        {0x3000, 0x3004}, {0x3008, 0x3020}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE4F},   {0xFF01, 0xFF0F},
        {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0x1F000, 0x1FAFF},
    };
    return std::none_of(std::begin(kSymbols), std::end(kSymbols),
                        [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

bool hasWords(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto cp = decodeAt(text, at);
        if (cp && isWordCharacter(*cp)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> textProblem(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto cp = decodeAt(text, at);
        if (!cp) {
            return "it holds bytes that are not text (not UTF-8).";
        }
        if ((*cp < 0x20 && *cp != '\t') || (*cp >= 0x7F && *cp <= 0x9F)) {
            return "it holds control characters, which are not text.";
        }
    }
    return std::nullopt;
}

namespace {

bool isBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

struct OperatorName
{
    const char* name;
    SearchTerm::Kind kind;
};

constexpr OperatorName kOperators[] = {
    {"from", SearchTerm::Kind::From},       {"to", SearchTerm::Kind::To},
    {"subject", SearchTerm::Kind::Subject}, {"filename", SearchTerm::Kind::Filename},
    {"label", SearchTerm::Kind::Label},     {"in", SearchTerm::Kind::In},
    {"is", SearchTerm::Kind::Is},           {"has", SearchTerm::Kind::Has},
    {"before", SearchTerm::Kind::Before},   {"after", SearchTerm::Kind::After},
};

std::optional<std::int64_t> daysFromCivil(int y, int m, int d)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) {
        return std::nullopt;
    }
    // Howard Hinnant's days_from_civil.
    y -= m <= 2 ? 1 : 0;
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// YYYY/MM/DD (or with dashes).
std::optional<std::int64_t> parseDay(std::string_view text)
{
    if (text.size() != 10 || text[4] != text[7] || (text[4] != '/' && text[4] != '-')) {
        return std::nullopt;
    }
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < lengths[i]; ++k) {
            const char ch = text[starts[i] + k];
            if (ch < '0' || ch > '9') {
                return std::nullopt;
            }
            parts[i] = parts[i] * 10 + (ch - '0');
        }
    }
    return daysFromCivil(parts[0], parts[1], parts[2]);
}

std::string quoted(std::string_view text)
{
    return "\u201C" + std::string(text) + "\u201D";
}

// Checks an operator's value and fills the term; the problem otherwise.
std::optional<std::string> completeOperator(SearchTerm& term, std::string_view name, std::string_view value)
{
    const std::string whole = std::string(name) + ":" + std::string(value);
    auto oneOf = [&](std::initializer_list<const char*> allowed) -> std::optional<std::string> {
        term.text = toLower(value);
        if (std::find(allowed.begin(), allowed.end(), term.text) != allowed.end()) {
            return std::nullopt;
        }
        std::string list;
        for (const char* a : allowed) {
            list += (list.empty() ? "" : ", ") + std::string(name) + ":" + a;
        }
        return quoted(whole) + " is not known; use " + list + ".";
    };
    switch (term.kind) {
    case SearchTerm::Kind::In:
        return oneOf({"inbox", "sent", "drafts", "spam", "trash", "anywhere"});
    case SearchTerm::Kind::Is:
        return oneOf({"unread", "read", "starred"});
    case SearchTerm::Kind::Has:
        return oneOf({"attachment"});
    case SearchTerm::Kind::Before:
    case SearchTerm::Kind::After: {
        const auto day = parseDay(value);
        if (!day) {
            return quoted(whole) + " needs a date written YYYY/MM/DD.";
        }
        term.day = *day;
        return std::nullopt;
    }
    case SearchTerm::Kind::Label:
        term.text = std::string(value);
        return std::nullopt;
    default:
        term.text = std::string(value);
        if (!hasWords(value)) {
            return quoted(whole) + " has no letters or digits to search for.";
        }
        return std::nullopt;
    }
}

struct Token
{
    bool isOr = false;
    bool negated = false;
    bool dropped = false; // a word of punctuation alone: nothing the index could find
    SearchTerm term;
};

class Lexer
{
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // The next token, nullopt at the end; problem_ says why when it stops early.
    std::optional<Token> next()
    {
        while (at_ < text_.size() && isBlank(text_[at_])) {
            ++at_;
        }
        if (at_ >= text_.size()) {
            return std::nullopt;
        }
        Token token;
        if (text_.substr(at_, 2) == "OR" && (at_ + 2 == text_.size() || isBlank(text_[at_ + 2]))) {
            at_ += 2;
            token.isOr = true;
            return token;
        }
        if (text_[at_] == '-' && at_ + 1 < text_.size() && !isBlank(text_[at_ + 1])) {
            token.negated = true;
            ++at_;
        }
        if (text_[at_] == '"') {
            auto phrase = quotedRun();
            if (!phrase) {
                return std::nullopt;
            }
            token.term.text = *phrase;
            token.dropped = !hasWords(*phrase);
            return token;
        }
        const std::size_t start = at_;
        std::size_t colon = start;
        while (colon < text_.size() && (text_[colon] | 0x20) >= 'a' && (text_[colon] | 0x20) <= 'z') {
            ++colon;
        }
        if (colon < text_.size() && text_[colon] == ':' && colon > start) {
            const std::string name = toLower(text_.substr(start, colon - start));
            const auto op = std::find_if(std::begin(kOperators), std::end(kOperators),
                                         [&](const OperatorName& o) { return name == o.name; });
            if (op != std::end(kOperators)) {
                at_ = colon + 1;
                token.term.kind = op->kind;
                std::optional<std::string> value =
                    at_ < text_.size() && text_[at_] == '"' ? quotedRun() : std::optional(bareRun());
                if (!value) {
                    return std::nullopt;
                }
                if (value->empty()) {
                    problem_ = quoted(name + ":") + " needs something to look for after the colon.";
                    return std::nullopt;
                }
                if (auto bad = completeOperator(token.term, name, *value)) {
                    problem_ = *bad;
                    return std::nullopt;
                }
                return token;
            }
        }
        token.term.text = bareRun();
        token.dropped = !hasWords(token.term.text);
        return token;
    }

    const std::string& problem() const { return problem_; }

private:
    std::string bareRun()
    {
        const std::size_t start = at_;
        while (at_ < text_.size() && !isBlank(text_[at_])) {
            ++at_;
        }
        return std::string(text_.substr(start, at_ - start));
    }

    std::optional<std::string> quotedRun()
    {
        const std::size_t close = text_.find('"', at_ + 1);
        if (close == std::string_view::npos) {
            std::string_view rest = text_.substr(at_ + 1, 40);
            while (rest.size() < text_.size() - at_ - 1 && !rest.empty() &&
                   (static_cast<unsigned char>(text_[at_ + 1 + rest.size()]) & 0xC0) == 0x80) {
                rest.remove_suffix(1); // never half a character
            }
            problem_ = "the quote before " + quoted(rest) + " is never closed.";
            return std::nullopt;
        }
        std::string inside(text_.substr(at_ + 1, close - at_ - 1));
        at_ = close + 1;
        return inside;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string problem_;
};

SearchParse refuse(std::string problem)
{
    return SearchParse{std::nullopt, std::move(problem)};
}

} // namespace

std::string searchRefusal(const std::string& problem)
{
    return "Search could not be understood: " + problem;
}

SearchParse parseSearch(std::string_view text)
{
    if (auto bad = textProblem(text)) {
        return refuse(*bad);
    }
    if (text.size() > kSearchMaxBytes) {
        return refuse("it is longer than " + std::to_string(kSearchMaxBytes) + " bytes.");
    }
    // Terms in groups: each group's terms are joined by OR, the groups by AND.
    Lexer lexer(text);
    std::vector<std::vector<Token>> groups;
    bool pendingOr = false;
    std::size_t terms = 0;
    while (auto token = lexer.next()) {
        if (token->isOr) {
            if (groups.empty() || pendingOr) {
                return refuse("OR needs a term on each side.");
            }
            pendingOr = true;
            continue;
        }
        if (++terms > kSearchMaxTerms) {
            return refuse("it has more than " + std::to_string(kSearchMaxTerms) + " terms.");
        }
        if (!pendingOr) {
            groups.emplace_back();
        }
        pendingOr = false;
        groups.back().push_back(std::move(*token));
    }
    if (!lexer.problem().empty()) {
        return refuse(lexer.problem());
    }
    if (pendingOr) {
        return refuse("OR needs a term on each side.");
    }
    SearchQuery query;
    for (std::vector<Token>& group : groups) {
        if (group.size() > 1 && std::any_of(group.begin(), group.end(), [](const Token& t) { return t.negated; })) {
            return refuse("a term after - cannot be part of OR.");
        }
        SearchClause clause{group.front().negated, {}};
        for (Token& t : group) {
            if (!t.dropped) {
                clause.anyOf.push_back(std::move(t.term));
            }
        }
        if (!clause.anyOf.empty()) {
            query.clauses.push_back(std::move(clause));
        }
    }
    if (!groups.empty() && query.clauses.empty()) {
        return refuse("it holds no letters or digits to search for.");
    }
    return SearchParse{std::move(query), {}};
}

} // namespace tarnbox::search
