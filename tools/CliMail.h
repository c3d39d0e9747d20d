#pragma once
// tarnbox-cli's commands on several threads and on one message's files: the thread actions beyond the
// first four, labels, the cards of show, save and original.
#include "core/CodePage.h"
#include "protocol/MessageCards.h"
#include "protocol/ThreadActions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnbox::tools {

// archive, inbox, unstar, spam, notspam, delete (each on THREAD...); label and unlabel take a NAME first.
std::optional<protocol::ThreadAction> ThreadsActionNamed(const std::string& name);

// Where save writes: FILE itself, or the attachment's cleaned name inside FILE when it is a folder.
std::filesystem::path SaveTarget(const std::filesystem::path& file, const std::string& attachmentName);

// The message of a conversation that holds attachment id, and that attachment; none when no card has it.
std::optional<std::pair<std::string, protocol::CardAttachment>>
FindAttachment(const std::vector<protocol::MessageCard>& cards, const std::string& attachmentId);

// show's lines: per message its card line, then its own body lines, taken in order from the page's
// body lines (as many as its card has body chunks); lines no card claims come last.
std::string CardLines(const std::vector<protocol::MessageCard>& cards, const std::vector<std::string>& bodyLines,
                      const core::CodePage& codePage);

} // namespace tarnbox::tools
