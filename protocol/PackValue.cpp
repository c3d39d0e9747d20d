/*
 * Parses the JavaScript literals of a data pack into PackValue trees, where a list holds items and
 * anything else holds text. It is all or nothing: one fault at any depth passes up as nullopt and
 * no partial result is returned. ReadPackElements takes a bare comma-separated payload,
 * ReadPackTail the rest of an array whose start has already been consumed. Both run a fresh
 * LiteralReader, whose position only moves forward.
 */
#include "PackValue.h"

namespace tarnbox::protocol {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class LiteralReader
{
public:
    // Holds a view, so the text must stay alive while reading; the values returned own their text.
    explicit LiteralReader(std::string_view text) : text_(text) {}

    // Elements up to the end of the text, separated by commas.
    std::optional<std::vector<PackValue>> elements()
    {
        std::vector<PackValue> out;
        skipBlanks();
        // An empty or blank payload is a valid pack without elements, not a fault. A trailing
        // comma is one, because read then finds nothing.
        if (at_ >= text_.size())
            return out;
        for (;;) {
            auto value = read();
            if (!value)
                return std::nullopt;
            out.push_back(std::move(*value));
            skipBlanks();
            if (at_ >= text_.size())
                return out;
            if (text_[at_] != ',')
                return std::nullopt;
            ++at_;
        }
    }

    // Elements each after a comma, up to the closing "]".
    std::optional<std::vector<PackValue>> tail()
    {
        std::vector<PackValue> out;
        for (;;) {
            skipBlanks();
            if (at_ >= text_.size())
                return std::nullopt;
            // Whatever follows the "]" is not looked at. The text ,1,"a"] gives two elements, and
            // ] alone gives none.
            if (text_[at_] == ']')
                return out;
            if (text_[at_] != ',')
                return std::nullopt;
            ++at_;
            auto value = read();
            if (!value)
                return std::nullopt;
            out.push_back(std::move(*value));
        }
    }

private:
    static constexpr int kMaxDepth = 32; // a page cannot make the reader recurse without end

    void skipBlanks()
    {
        while (at_ < text_.size() && IsBlank(text_[at_]))
            ++at_;
    }

    // Reads one value of any kind and leaves at_ just behind it; separators are the caller's
    // business.
    std::optional<PackValue> read()
    {
        skipBlanks();
        if (at_ >= text_.size())
            return std::nullopt;
        const char c = text_[at_];
        if (c == '[')
            return list();
        if (c == '"' || c == '\'')
            return quoted(c);
        return bare();
    }

    std::optional<PackValue> list()
    {
        // The 33rd nested list fails. depth_ is lowered only when a list closes properly, which
        // suffices because a fault ends the whole read.
        if (++depth_ > kMaxDepth)
            return std::nullopt;
        PackValue value;
        value.isList = true;
        ++at_; // "["
        skipBlanks();
        // The empty list needs its own test, since read would take the "]" for an empty word and
        // fail.
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            --depth_;
            return value;
        }
        for (;;) {
            auto item = read();
            if (!item)
                return std::nullopt;
            value.items.push_back(std::move(*item));
            skipBlanks();
            if (at_ >= text_.size())
                return std::nullopt;
            if (text_[at_] == ']') {
                ++at_;
                --depth_;
                return value;
            }
            if (text_[at_] != ',')
                return std::nullopt;
            ++at_;
        }
    }

    std::optional<PackValue> quoted(char quote)
    {
        PackValue value;
        for (++at_; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (c == quote) {
                ++at_;
                return value;
            }
            if (c == '\\') {
                if (++at_ >= text_.size())
                    return std::nullopt;
                c = text_[at_];
                // Escapes other than n, r and t give the character itself, so an escaped quote
                // does not end the string.
                c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            }
            value.text += c;
        }
        return std::nullopt;
    }

    // Numbers and words stay text as written, without trailing blanks: 1 and "1" give the same
    // PackValue. An empty word, as between two commas, is a fault.
    std::optional<PackValue> bare()
    {
        const std::size_t begin = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != ']') {
            const char c = text_[at_];
            if (c == '[' || c == '"' || c == '\'')
                return std::nullopt;
            ++at_;
        }
        std::string_view word = text_.substr(begin, at_ - begin);
        while (!word.empty() && IsBlank(word.back()))
            word.remove_suffix(1);
        if (word.empty())
            return std::nullopt;
        PackValue value;
        value.text = std::string(word);
        return value;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    int depth_ = 0;
};

} // namespace

const PackValue& PackValue::at(std::size_t i) const
{
    // One shared empty value stands in for every index out of range, so a lookup needs no bounds
    // check and the reference stays valid. A reference to a real item lasts only as long as items
    // is unchanged.
    static const PackValue kNone;
    return i < items.size() ? items[i] : kNone;
}

std::optional<std::vector<PackValue>> ReadPackElements(std::string_view payload)
{
    return LiteralReader(payload).elements();
}

std::optional<std::vector<PackValue>> ReadPackTail(std::string_view text)
{
    return LiteralReader(text).tail();
}

} // namespace tarnbox::protocol
