#include "ThreadActions.h"

#include "SignIn.h"
#include "UrlEncode.h"

#include <stdexcept>

namespace tarnbox::protocol {

std::string_view ThreadActionCode(ThreadAction action)
{
    switch (action) {
    case ThreadAction::Trash:
        return "tr";
    case ThreadAction::MarkRead:
        return "rd";
    case ThreadAction::MarkUnread:
        return "ur";
    case ThreadAction::Star:
        return "st";
    }
    return {};
}

std::string ThreadActionURL(std::string_view mailBaseUrl)
{
    return std::string(mailBaseUrl) + "?search=query&q=&viewtl&start=0";
}

std::string ThreadActionForm(ThreadAction action, std::string_view threadId, std::string_view token)
{
    std::string form = "act=";
    form += ThreadActionCode(action);
    form += "&t=";
    form += PercentEncode(threadId);
    form += "&vp=&at=";
    form += token;
    return form;
}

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

ThreadActionOutcome PostThreadAction(core::TDM& dm, ThreadAction action, std::string_view threadId)
{
    core::TransferRequest request;
    request.url = ThreadActionURL(dm.MailBaseURL);
    request.post = true;
    request.includeHeaders = true;
    request.postFields = ThreadActionForm(action, threadId, ExtractActionToken(dm.CookieString));
    request.referer = dm.LoginBoxURL;
    request.cookie = dm.CookieString;

    ThreadActionOutcome outcome;
    core::FetchedPage page;
    try {
        page = dm.Fetch(request);
    } catch (const core::TransferError& e) {
        outcome.message = e.what();
        return outcome;
    } catch (const core::EncodingError& e) {
        outcome.message = e.what();
        return outcome;
    }
    outcome.status = page.status;
    // The "ar" answer: success flag, then a message. A success status without one is taken as done.
    std::optional<std::vector<std::string>> answer;
    try {
        answer = FindAnswerPack(page.text, "ar");
    } catch (const std::runtime_error& e) {
        outcome.message = e.what();
        return outcome;
    }
    if (answer && (answer->empty() || (*answer)[0] != "1")) {
        outcome.kind = ThreadActionOutcome::Kind::Refused;
        outcome.message = answer->size() > 1 ? (*answer)[1] : "The mail service did not do it.";
        return outcome;
    }
    if (page.status < 200 || page.status >= 300) {
        outcome.message = core::HostOf(request.url) + " answered HTTP " + std::to_string(page.status) + ".";
        return outcome;
    }
    outcome.kind = ThreadActionOutcome::Kind::Applied;
    return outcome;
}

} // namespace tarnbox::protocol
