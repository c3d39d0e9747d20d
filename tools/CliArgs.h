#pragma once
// The command line of tarnbox-cli: what it asks for, checked before anything starts.
#include "protocol/LabelChanges.h"
#include "protocol/Listing.h"
#include "protocol/ThreadActions.h"

#include <cstdint>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnbox::tools::cli {

extern const char* const kUsage;

class UsageError : public std::runtime_error
{
    using runtime_error::runtime_error;
};

struct Invocation
{
    bool help = false;
    std::optional<std::filesystem::path> settings;
    bool passwordStdin = false;
    bool offline = false; // --offline: list, label, search and show read the mail kept on this computer
    std::string command;
    std::string folder = "inbox";
    std::string threadId;
    std::optional<std::string> messageId;
    protocol::ThreadAction action = protocol::ThreadAction::Star;
    std::optional<std::string> to, cc, bcc, subject;
    std::vector<std::string> attach;         // --attach FILE, in order
    bool asIs = false;                       // --as-is: each file its own part, not packed
    std::string contactName, contactAddress; // contact-add, contact-delete
    std::vector<std::string> threadIds;      // the actions on several threads
    std::string label;                       // label, unlabel; the label newlabel, renamelabel, deletelabel change
    std::optional<protocol::LabelChange> labelChange;
    std::string newLabel;       // renamelabel
    std::string attachmentId;   // save
    std::filesystem::path file; // save
    // list, label NAME (no THREAD), search, counts: what is listed and from where.
    std::optional<protocol::ListTarget> listing;
    std::int64_t start = 0; // --start N
    bool all = false;       // --all: every page to the total
};

// args without the program name; throws UsageError.
Invocation ParseArgs(const std::vector<std::string>& args);

} // namespace tarnbox::tools::cli
