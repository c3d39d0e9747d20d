#include "AnswerPack.h"

#include <stdexcept>

namespace tarnbox::protocol {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class PackReader
{
public:
    explicit PackReader(std::string_view text) : text_(text) {}

    // Elements up to the closing "]"; none on anything but a flat list of scalars.
    std::optional<std::vector<std::string>> elements()
    {
        std::vector<std::string> out;
        for (;;) {
            skipBlanks();
            if (at_ >= text_.size())
                return std::nullopt;
            if (text_[at_] == ']')
                return out;
            if (text_[at_] != ',')
                return std::nullopt;
            ++at_;
            skipBlanks();
            if (at_ >= text_.size())
                return std::nullopt;
            const char c = text_[at_];
            std::optional<std::string> element = c == '"' || c == '\'' ? quoted(c) : bare();
            if (!element)
                return std::nullopt;
            out.push_back(std::move(*element));
        }
    }

private:
    void skipBlanks()
    {
        while (at_ < text_.size() && IsBlank(text_[at_]))
            ++at_;
    }

    std::optional<std::string> quoted(char quote)
    {
        std::string value;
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
                c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            }
            value += c;
        }
        return std::nullopt;
    }

    std::optional<std::string> bare()
    {
        const std::size_t begin = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != ']') {
            const char c = text_[at_];
            if (c == '[' || c == '"' || c == '\'' || c == '(' || c == ')')
                return std::nullopt;
            ++at_;
        }
        std::string_view value = text_.substr(begin, at_ - begin);
        while (!value.empty() && IsBlank(value.back()))
            value.remove_suffix(1);
        if (value.empty())
            return std::nullopt;
        return std::string(value);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::vector<std::string>> FindAnswerPack(std::string_view page, std::string_view type)
{
    std::string head = "D([\"";
    head += type;
    head += '"';
    const std::size_t at = page.find(head);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto elements = PackReader(page.substr(at + head.size())).elements();
    if (!elements)
        throw std::runtime_error("The \"" + std::string(type) + "\" answer of the mail service cannot be read.");
    return elements;
}

AnswerVerdict JudgeAnswer(const core::TDM& dm, const core::FetchedPage& page, std::string_view type,
                          std::string_view url)
{
    using Kind = AnswerVerdict::Kind;
    if (page.status == 401 || dm.IsSignInAddress(page.finalUrl))
        return {Kind::SignedOut, Failure::None, "Session expired. Please Connect again."};
    // Where the success flag and the message stand after the type name.
    const std::size_t flag = type == "sr" ? 1 : 0;
    std::optional<std::vector<std::string>> answer;
    try {
        answer = FindAnswerPack(page.text, type);
    } catch (const std::runtime_error& e) {
        return {Kind::Failed, Failure::Unreadable, e.what()};
    }
    const bool ok = page.status >= 200 && page.status < 300;
    if (!answer) {
        if (!ok)
            return {Kind::Failed, Failure::HttpStatus,
                    core::HostOf(url) + " answered HTTP " + std::to_string(page.status) + "."};
        return {Kind::Failed, Failure::Unreadable, core::HostOf(url) + " gave no answer to the request."};
    }
    const bool success = answer->size() > flag && (*answer)[flag] == "1";
    if (!success) {
        const bool hasMessage = answer->size() > flag + 1 && !(*answer)[flag + 1].empty();
        return {Kind::Refused, Failure::None, hasMessage ? (*answer)[flag + 1] : "The mail service did not do it."};
    }
    if (!ok)
        return {Kind::Failed, Failure::HttpStatus,
                core::HostOf(url) + " answered HTTP " + std::to_string(page.status) + "."};
    return {Kind::Done, Failure::None, answer->size() > flag + 1 ? (*answer)[flag + 1] : std::string{}};
}

} // namespace tarnbox::protocol
