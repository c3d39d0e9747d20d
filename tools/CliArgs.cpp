#include "CliArgs.h"

#include "CliMail.h"

#include <algorithm>
#include <iterator>

namespace tarnbox::tools::cli {

const char* const kUsage =
    "usage: tarnbox-cli [--settings FILE] [--password-stdin] COMMAND [ARGS]\n"
    "  signin\n"
    "  list [FOLDER]                     inbox (default), starred, sent, drafts, all, spam, trash\n"
    "  show THREAD [MESSAGE]\n"
    "  star|read|unread|trash THREAD\n"
    "  archive|inbox|unstar|spam|notspam|delete THREAD...   (one JSON line per thread)\n"
    "  label|unlabel NAME THREAD...\n"
    "  save THREAD ATTACHMENT FILE       FILE may be a folder: the attachment's own name inside it\n"
    "  original THREAD MESSAGE           the message's source\n"
    "  send --to ADDRESS [--cc ADDRESS] --subject TEXT [--attach FILE]     (body on standard input)\n"
    "Every command signs in first. list and show print JSON lines.\n"
    "  --settings FILE    the setting.ini to use (default: the program's own)\n"
    "  --password-stdin   the password is the first line of standard input\n";

namespace {

constexpr const char* kFolders[] = {"inbox", "starred", "sent", "drafts", "all", "spam", "trash"};

std::optional<protocol::ThreadAction> ActionNamed(const std::string& name)
{
    if (name == "star")
        return protocol::ThreadAction::Star;
    if (name == "read")
        return protocol::ThreadAction::MarkRead;
    if (name == "unread")
        return protocol::ThreadAction::MarkUnread;
    if (name == "trash")
        return protocol::ThreadAction::Trash;
    return std::nullopt;
}

void ParseSendOptions(const std::vector<std::string>& rest, Invocation& inv)
{
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& option = rest[i];
        std::optional<std::string>* slot = option == "--to"        ? &inv.to
                                           : option == "--cc"      ? &inv.cc
                                           : option == "--subject" ? &inv.subject
                                           : option == "--attach"  ? &inv.attach
                                                                   : nullptr;
        if (slot == nullptr)
            throw UsageError(option.starts_with("-") ? "unknown option " + option : "unexpected argument " + option);
        if (*slot)
            throw UsageError(option + " given twice");
        if (++i == rest.size())
            throw UsageError(option + " needs a value");
        *slot = rest[i];
    }
    if (!inv.to)
        throw UsageError("send needs --to ADDRESS");
    if (!inv.subject)
        throw UsageError("send needs --subject TEXT");
}

} // namespace

Invocation ParseArgs(const std::vector<std::string>& args)
{
    Invocation inv;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("-"); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            inv.help = true;
            return inv;
        }
        if (args[i] == "--password-stdin") {
            inv.passwordStdin = true;
        } else if (args[i] == "--settings") {
            if (++i == args.size())
                throw UsageError("--settings needs a FILE");
            inv.settings = args[i];
        } else {
            throw UsageError("unknown option " + args[i]);
        }
    }
    if (i == args.size())
        throw UsageError("no command");
    inv.command = args[i];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    if (inv.command == "send") {
        ParseSendOptions(rest, inv);
        return inv;
    }
    for (const auto& arg : rest)
        if (arg.starts_with("-"))
            throw UsageError("unknown option " + arg);
    auto count = [&](std::size_t least, std::size_t most) {
        if (rest.size() < least)
            throw UsageError(inv.command + " needs a THREAD");
        if (rest.size() > most)
            throw UsageError("unexpected argument " + rest[most]);
    };
    if (inv.command == "signin") {
        count(0, 0);
    } else if (inv.command == "list") {
        count(0, 1);
        if (!rest.empty()) {
            inv.folder = rest[0];
            if (std::find(std::begin(kFolders), std::end(kFolders), inv.folder) == std::end(kFolders))
                throw UsageError("unknown folder " + inv.folder);
        }
    } else if (inv.command == "show") {
        count(1, 2);
        inv.threadId = rest[0];
        if (rest.size() > 1)
            inv.messageId = rest[1];
    } else if (const auto action = ActionNamed(inv.command)) {
        count(1, 1);
        inv.action = *action;
        inv.threadId = rest[0];
    } else if (const auto several = ThreadsActionNamed(inv.command)) {
        const bool labelled =
            *several == protocol::ThreadAction::AddLabel || *several == protocol::ThreadAction::RemoveLabel;
        if (labelled && rest.empty())
            throw UsageError(inv.command + " needs a NAME");
        const std::size_t first = labelled ? 1 : 0;
        if (rest.size() <= first)
            throw UsageError(inv.command + " needs a THREAD");
        inv.action = *several;
        inv.label = labelled ? rest[0] : std::string();
        inv.threadIds.assign(rest.begin() + static_cast<std::ptrdiff_t>(first), rest.end());
    } else if (inv.command == "save") {
        if (rest.size() != 3)
            throw UsageError("save needs THREAD ATTACHMENT FILE");
        inv.threadId = rest[0];
        inv.attachmentId = rest[1];
        inv.file = rest[2];
    } else if (inv.command == "original") {
        if (rest.size() != 2)
            throw UsageError("original needs THREAD MESSAGE");
        inv.threadId = rest[0];
        inv.messageId = rest[1];
    } else {
        throw UsageError("unknown command " + inv.command);
    }
    return inv;
}

} // namespace tarnbox::tools::cli
