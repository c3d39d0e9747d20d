/*
 * Maps action words to thread actions, picks where an attachment is written, finds it among a
 * conversation's cards, and lays the cards out with their body lines. No state is kept between
 * calls.
 */
#include "CliMail.h"

#include "JsonLines.h"
#include "protocol/MessageSource.h"

namespace tarnbox::tools {

std::optional<protocol::ThreadAction> ThreadsActionNamed(const std::string& name)
{
    using protocol::ThreadAction;
    static const std::pair<const char*, ThreadAction> kNames[] = {
        {"archive", ThreadAction::Archive}, {"inbox", ThreadAction::MoveToInbox},
        {"unstar", ThreadAction::Unstar},   {"spam", ThreadAction::Spam},
        {"notspam", ThreadAction::NotSpam}, {"delete", ThreadAction::DeleteForever},
        {"label", ThreadAction::AddLabel},  {"unlabel", ThreadAction::RemoveLabel},
    };
    for (const auto& [n, action] : kNames)
        if (name == n)
            return action;
    return std::nullopt;
}

std::filesystem::path SaveTarget(const std::filesystem::path& file, const std::string& attachmentName)
{
    std::error_code ec;
    // The error_code form does not throw; a path that is missing or can't be examined counts as a
    // file and is returned unchanged.
    if (std::filesystem::is_directory(file, ec))
        return file / protocol::SafeFileName(attachmentName);
    return file;
}

std::optional<std::pair<std::string, protocol::CardAttachment>>
FindAttachment(const std::vector<protocol::MessageCard>& cards, const std::string& attachmentId)
{
    // The first match in card order wins if an id occurs twice.
    for (const auto& card : cards)
        for (const auto& a : card.attachments)
            if (a.id == attachmentId)
                return std::make_pair(card.messageId, a);
    return std::nullopt;
}

std::string CardLines(const std::vector<protocol::MessageCard>& cards, const std::vector<std::string>& bodyLines,
                      const core::CodePage& codePage)
{
    std::string out;
    std::size_t next = 0;
    for (const auto& card : cards) {
        out += CardJsonLine(card, codePage);
        for (std::size_t i = 0; i < card.body.size() && next < bodyLines.size(); ++i)
            out += BodyJsonLine(bodyLines[next++], codePage);
    }
    for (; next < bodyLines.size(); ++next)
        out += BodyJsonLine(bodyLines[next], codePage);
    return out;
}

} // namespace tarnbox::tools
