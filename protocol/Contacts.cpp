#include "Contacts.h"

#include "DataPackLines.h"
#include "PackValue.h"
#include "SignIn.h"
#include "UrlEncode.h"

#include <charconv>

namespace tarnbox::protocol {

namespace {

std::int64_t Number(const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::string_view Code(ContactEdit::Kind kind)
{
    switch (kind) {
    case ContactEdit::Kind::Add:
        return "ca";
    case ContactEdit::Kind::Edit:
        return "ce";
    case ContactEdit::Kind::Delete:
        return "cd";
    case ContactEdit::Kind::AddSender:
        return "cs";
    }
    return {};
}

} // namespace

std::string ContactsAddress(std::string_view mailBaseUrl)
{
    return std::string(mailBaseUrl) + "?view=cl";
}

std::optional<std::vector<Contact>> ReadContacts(std::string_view page)
{
    const DataPackLines lines = SplitDataPackLines(page);
    std::optional<std::int64_t> count;
    std::vector<Contact> contacts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto pack = MatchDataPackLine(lines[i]);
        if (!pack || (pack->type != "cls" && pack->type != "co"))
            continue;
        const auto elements = ReadPackElements(pack->payload);
        if (!elements || elements->empty())
            return std::nullopt;
        if (pack->type == "cls") {
            count = Number(elements->front().text);
            continue;
        }
        Contact c;
        c.address = elements->at(0).text;
        if (elements->size() > 1)
            c.name = elements->at(1).text;
        if (elements->size() > 2)
            c.timesMailed = Number(elements->at(2).text);
        if (elements->size() > 3)
            c.lastMailed = Number(elements->at(3).text);
        if (c.address.empty())
            return std::nullopt;
        contacts.push_back(std::move(c));
    }
    if (!count || *count != static_cast<std::int64_t>(contacts.size()))
        return std::nullopt;
    return contacts;
}

std::string ContactForm(const ContactEdit& edit, std::string_view token)
{
    std::string form = "act=";
    form += Code(edit.kind);
    form += "&name=" + PercentEncode(edit.name);
    form += "&email=" + PercentEncode(edit.address);
    form += "&old=" + PercentEncode(edit.oldAddress);
    form += "&m=" + PercentEncode(edit.messageId);
    form += "&at=";
    form += token;
    return form;
}

ThreadActionOutcome PostContactEdit(core::TDM& dm, const ContactEdit& edit, const core::TransferControl& control)
{
    return PostActionForm(dm, ContactsAddress(dm.MailBaseURL), ContactForm(edit, ExtractActionToken(dm.CookieString)),
                          control);
}

} // namespace tarnbox::protocol
