/*
 * Judges what came back for a form by the answer pack in the page. JudgeAnswer rules out a lost
 * session first, then has FindAnswerPack fetch the pack's elements, and turns an unreadable pack
 * into a Failed verdict rather than letting the exception out. The pack's flag is read before the
 * HTTP status counts, so a refusal sent with an error status still keeps the service's message.
 */
#include "AnswerPack.h"

#include "PackValue.h"

#include <algorithm>
#include <stdexcept>

namespace tarnbox::protocol {

std::optional<std::vector<std::string>> FindAnswerPack(std::string_view page, std::string_view type)
{
    // The closing quote belongs to the search text, so a longer type that merely begins with "ar"
    // is not taken for "ar".
    std::string head = "D([\"";
    head += type;
    head += '"';
    const std::size_t at = page.find(head);
    if (at == std::string_view::npos)
        return std::nullopt;
    const auto values = ReadPackTail(page.substr(at + head.size()));
    const bool flat = values && std::none_of(values->begin(), values->end(), [](const auto& v) { return v.isList; });
    if (!flat)
        throw std::runtime_error("The \"" + std::string(type) + "\" answer of the mail service cannot be read.");
    std::vector<std::string> elements;
    for (const PackValue& v : *values)
        elements.push_back(v.text);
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
    // With type "sr" and the elements c1, 1, Sent, t9, flag is 1, so the "1" at index 1 means
    // success and "Sent" is the message. A pack too short to hold the flag counts as refused.
    const bool success = answer->size() > flag && (*answer)[flag] == "1";
    if (!success) {
        const bool hasMessage = answer->size() > flag + 1 && !(*answer)[flag + 1].empty();
        return {Kind::Refused, Failure::None, hasMessage ? (*answer)[flag + 1] : "The mail service did not do it."};
    }
    // A success flag alone is not enough: with a status outside 200 to 299 the form is Failed.
    if (!ok)
        return {Kind::Failed, Failure::HttpStatus,
                core::HostOf(url) + " answered HTTP " + std::to_string(page.status) + "."};
    return {Kind::Done, Failure::None, answer->size() > flag + 1 ? (*answer)[flag + 1] : std::string{}};
}

} // namespace tarnbox::protocol
