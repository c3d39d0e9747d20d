#include "ListFacts.h"

#include <charconv>
#include <ostream>

namespace tarnbox::protocol {

namespace {

// One JavaScript literal of a pack: a string, an integer, an array, or anything else (kept as
// Other, so that its position is still counted).
struct Literal
{
    // Tells which other member counts: text for String, number for Integer, items for Array. For
    // Other none of them may be read.
    enum class Kind { String, Integer, Array, Other } kind = Kind::Other;
    std::string text;
    std::int64_t number = 0;
    std::vector<Literal> items;
};

// Reads an array literal as far as it is well formed: what stands before a fault is kept, so a
// pack cut short still gives its first positions.
class LiteralReader
{
public:
    // Keeps only a view, so the text must outlive the reader. One reader serves one pass, as at_
    // never goes back.
    explicit LiteralReader(std::string_view text) : text_(text) {}

    // The elements of "[" + payload + "]" without building that text.
    std::vector<Literal> payloadElements()
    {
        std::vector<Literal> out;
        // The result is ignored on purpose: after a fault, out still holds the elements read
        // before it.
        elements(out, 0, /*closed=*/false);
        return out;
    }

private:
    // Bounds the recursion between value and elements: sixteen arrays may be nested in a payload,
    // and a seventeenth is a fault.
    static constexpr int kMaxDepth = 16;

    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skipBlanks()
    {
        while (at_ < text_.size() && blank(text_[at_]))
            ++at_;
    }

    // Elements up to a "]" (closed) or the end of the text; false on a fault.
    bool elements(std::vector<Literal>& out, int depth, bool closed)
    {
        // An empty array has to be caught here, because value treats a "]" where an element is due
        // as a fault.
        skipBlanks();
        if (closed && at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            Literal item;
            const bool whole = value(item, depth);
            // A cut string is dropped, since half a text would pass for a whole one. With the
            // payload [["a",1],["b the outer array is kept with two entries, ["a",1] and an empty
            // one, and ReadLabels then skips the second for want of a name.
            if (whole || item.kind == Literal::Kind::Array)
                out.push_back(std::move(item)); // an array cut short keeps what it holds
            if (!whole)
                return false;
            skipBlanks();
            // Running out of text is the proper end of the payload itself, but a fault inside an
            // array.
            if (at_ >= text_.size())
                return !closed;
            const char c = text_[at_++];
            // The mirror case: a "]" ends an array, but at payload level nothing was opened for it
            // to close.
            if (c == ']')
                return closed;
            if (c != ',')
                return false;
        }
    }

    // Reads one element starting at at_ and leaves at_ behind it. On false the kind may already be
    // set, which is how elements recognises an array worth keeping.
    bool value(Literal& item, int depth)
    {
        item.kind = Literal::Kind::Other;
        skipBlanks();
        if (at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '[') {
            if (depth >= kMaxDepth)
                return false;
            ++at_;
            // Set before descending, so that the array still counts as one when elements fails
            // inside it.
            item.kind = Literal::Kind::Array;
            return elements(item.items, depth + 1, /*closed=*/true);
        }
        if (c == '"' || c == '\'')
            return quoted(item, c);
        return bare(item);
    }

    // Entered with at_ on the opening quote. Reaching the end of the text before the matching
    // quote is a fault; the other kind of quote is ordinary text.
    bool quoted(Literal& item, char quote)
    {
        item.kind = Literal::Kind::String;
        for (++at_; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (c == quote) {
                ++at_;
                return true;
            }
            if (c != '\\') {
                item.text += c;
                continue;
            }
            if (++at_ >= text_.size())
                return false;
            c = text_[at_];
            if (c == 'u') {
                if (!unicodeEscape(item.text))
                    return false;
                // at_ now stands on the last hex digit, and the loop's own step moves past it.
                continue;
            }
            // Any other escaped character stands for itself, which covers \" and \\.
            item.text += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
        return false;
    }

    // "\uXXXX" with at_ on the "u": the code unit as UTF-8 (a lone surrogate as U+FFFD).
    bool unicodeEscape(std::string& out)
    {
        // The digits occupy at_ + 1 to at_ + 4, so the last of these must lie inside the text.
        if (at_ + 4 >= text_.size())
            return false;
        unsigned code = 0;
        const char* first = text_.data() + at_ + 1;
        const auto [end, error] = std::from_chars(first, first + 4, code, 16);
        // from_chars stops quietly at the first character that is no hex digit, so "12g4" is
        // caught only by comparing end.
        if (error != std::errc() || end != first + 4)
            return false;
        at_ += 4;
        // Each unit is judged alone, so a surrogate pair gives U+FFFD twice.
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        // Three bytes are enough, as four hex digits reach at most FFFF. For 00E9 the middle
        // branch gives C3 (C0 | 3) and A9 (80 | 29).
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        return true;
    }

    bool bare(Literal& item)
    {
        const std::size_t begin = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != ']') {
            const char c = text_[at_];
            if (c == '[' || c == '"' || c == '\'')
                return false;
            ++at_;
        }
        std::string_view word = text_.substr(begin, at_ - begin);
        while (!word.empty() && blank(word.back()))
            word.remove_suffix(1);
        if (word.empty())
            return false;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), item.number);
        item.kind =
            error == std::errc() && end == word.data() + word.size() ? Literal::Kind::Integer : Literal::Kind::Other;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<std::int64_t> IntegerAt(const std::vector<Literal>& items, std::size_t position)
{
    if (position >= items.size() || items[position].kind != Literal::Kind::Integer)
        return std::nullopt;
    return items[position].number;
}

std::optional<std::string> TextAt(const std::vector<Literal>& items, std::size_t position)
{
    if (position >= items.size() || items[position].kind != Literal::Kind::String)
        return std::nullopt;
    return items[position].text;
}

// The payload is a single array of entries, hence items[0]. [["work",3],["home"]] gives work with
// 3 and home with an unknown count.
std::vector<LabelCount> ReadLabels(const std::vector<Literal>& items)
{
    std::vector<LabelCount> labels;
    if (items.empty() || items[0].kind != Literal::Kind::Array)
        return labels;
    for (const Literal& entry : items[0].items) {
        if (entry.kind != Literal::Kind::Array)
            continue;
        auto name = TextAt(entry.items, 0);
        if (!name || name->empty())
            continue; // a label is known by its name alone
        labels.push_back(LabelCount{std::move(*name), IntegerAt(entry.items, 1)});
    }
    return labels;
}

void ReadPack(std::string_view type, std::string_view payload, ListFacts& facts)
{
    const auto wanted = [](const auto& slot) { return !slot.has_value(); };
    if (type == "ts" && wanted(facts.summary)) {
        const auto items = LiteralReader(payload).payloadElements();
        const auto flag = IntegerAt(items, 3);
        facts.summary = ListSummary{IntegerAt(items, 0), IntegerAt(items, 1), IntegerAt(items, 2),
                                    flag ? std::optional<bool>(*flag != 0) : std::nullopt};
    } else if (type == "ds" && wanted(facts.counts)) {
        const auto items = LiteralReader(payload).payloadElements();
        facts.counts = UnreadCounts{IntegerAt(items, 0), IntegerAt(items, 2), IntegerAt(items, 4)};
    } else if (type == "ct" && wanted(facts.labels)) {
        facts.labels = ReadLabels(LiteralReader(payload).payloadElements());
    } else if (type == "qu" && wanted(facts.quota)) {
        const auto items = LiteralReader(payload).payloadElements();
        facts.quota = Quota{TextAt(items, 0), TextAt(items, 1), TextAt(items, 2)};
    } else if (type == "se" && wanted(facts.searchRefusal)) {
        // A refusal without a readable message is still a refusal.
        facts.searchRefusal = TextAt(LiteralReader(payload).payloadElements(), 0).value_or(std::string());
    }
}

bool FactType(std::string_view line)
{
    // Cheap test before the line match: only these packs are read here.
    const std::size_t open = line.find("D([\"");
    if (open == std::string_view::npos)
        return false;
    // Skips the four characters D([" to reach the type. The types below include their closing
    // quote, so a longer type that merely begins with "ts" does not match.
    const std::string_view rest = line.substr(open + 4);
    for (std::string_view type : {"ts\"", "ds\"", "ct\"", "qu\"", "se\""})
        if (rest.substr(0, type.size()) == type)
            return true;
    return false;
}

} // namespace

ListFacts ReadListFacts(const DataPackLines& lines)
{
    ListFacts facts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!FactType(lines[i]))
            continue;
        if (const auto pack = MatchDataPackLine(lines[i]))
            ReadPack(pack->type, pack->payload, facts);
    }
    return facts;
}

ListFacts ReadListFacts(std::string_view page)
{
    return ReadListFacts(SplitDataPackLines(page));
}

namespace {

// A "?" marks a value that is not known, which keeps it apart from a real 0.
template <typename T> void PrintValue(std::ostream& os, const char* name, const std::optional<T>& value)
{
    os << ' ' << name << '=';
    if (value)
        os << *value;
    else
        os << '?';
}

} // namespace

// "none" means the pack was absent, "?" that one position was unknown: {ts: start=0 size=50
// total=?; ds: none; ct: none; qu: none}. The refusal appears only when there is one.
void PrintTo(const ListFacts& facts, std::ostream* os)
{
    *os << "{ts:";
    if (facts.summary) {
        PrintValue(*os, "start", facts.summary->start);
        PrintValue(*os, "size", facts.summary->pageSize);
        PrintValue(*os, "total", facts.summary->total);
    } else {
        *os << " none";
    }
    *os << "; ds:";
    if (facts.counts) {
        PrintValue(*os, "inbox", facts.counts->inboxUnread);
        PrintValue(*os, "drafts", facts.counts->drafts);
        PrintValue(*os, "spam", facts.counts->spamUnread);
    } else {
        *os << " none";
    }
    *os << "; ct:";
    if (facts.labels) {
        for (const LabelCount& label : *facts.labels)
            PrintValue(*os, label.name.c_str(), label.unread);
    } else {
        *os << " none";
    }
    *os << "; qu:";
    if (facts.quota) {
        PrintValue(*os, "used", facts.quota->used);
        PrintValue(*os, "total", facts.quota->total);
        PrintValue(*os, "percent", facts.quota->percent);
    } else {
        *os << " none";
    }
    if (facts.searchRefusal)
        *os << "; se: " << *facts.searchRefusal;
    *os << '}';
}

} // namespace tarnbox::protocol
