#include "CliArgs.h"

#include "CliMail.h"
#include "protocol/Addresses.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>

namespace tarnbox::tools::cli {

const char* const kUsage =
    "usage: tarnbox-cli [--settings FILE] [--password-stdin] COMMAND [ARGS]\n"
    "  signin\n"
    "  list [FOLDER] [--start N | --all] inbox (default), starred, sent, drafts, all, spam, trash\n"
    "  label NAME [--start N | --all]    the threads of a label\n"
    "  search QUERY [--start N | --all]  QUERY in the search field's language, one argument\n"
    "                                    (put -- before a QUERY that starts with -)\n"
    "  counts                            unread counts, labels and quota\n"
    "  show THREAD [MESSAGE]\n"
    "  star|read|unread|trash THREAD\n"
    "  archive|inbox|unstar|spam|notspam|delete THREAD...   (one JSON line per thread)\n"
    "  label|unlabel NAME THREAD...\n"
    "  newlabel NAME | renamelabel NAME NEWNAME | deletelabel NAME   the account's labels\n"
    "  save THREAD ATTACHMENT FILE       FILE may be a folder: the attachment's own name inside it\n"
    "  original THREAD MESSAGE           the message's source\n"
    "  send --to ADDRESS [--cc ADDRESS] [--bcc ADDRESS] --subject TEXT [--attach FILE]... [--as-is]\n"
    "                                    body on standard input; the files go packed into one ZIP\n"
    "                                    archive, or with --as-is each as it is\n"
    "  contacts                          the account's contacts\n"
    "  contact-add NAME ADDRESS\n"
    "  contact-delete ADDRESS\n"
    "Every command signs in first. Listings, counts and show print JSON lines; a listing prints\n"
    "one page line after each page's threads. --start N begins at the Nth thread (from 0),\n"
    "--all reads every page to the end.\n"
    "  --settings FILE    the setting.ini to use (default: the program's own)\n"
    "  --password-stdin   the password is the first line of standard input\n"
    "  --offline          list, label NAME, search and show THREAD read the mail kept on this\n"
    "                     computer instead: no sign-in, no request\n";

namespace {

// Compared exactly, case included; the matching word goes into the ListTarget unchanged.
constexpr const char* kFolders[] = {"inbox", "starred", "sent", "drafts", "all", "spam", "trash"};

// Covers the actions that take exactly one thread. An empty result is no error: ParseArgs then
// tries ThreadsActionNamed.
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

// Nothing is posted to an address that cannot be one.
void CheckAddresses(const Invocation& inv)
{
    for (const auto* field : {&inv.to, &inv.cc, &inv.bcc})
        if (*field)
            if (const auto bad = protocol::BadAddressEntry(**field))
                throw UsageError(protocol::NotAnAddressText(*bad));
}

void ParseSendOptions(const std::vector<std::string>& rest, Invocation& inv)
{
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& option = rest[i];
        if (option == "--as-is") {
            inv.asIs = true;
            continue;
        }
        if (option == "--attach") {
            if (++i == rest.size())
                throw UsageError(option + " needs a value");
            inv.attach.push_back(rest[i]);
            continue;
        }
        std::optional<std::string>* slot = option == "--to"        ? &inv.to
                                           : option == "--cc"      ? &inv.cc
                                           : option == "--bcc"     ? &inv.bcc
                                           : option == "--subject" ? &inv.subject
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
    CheckAddresses(inv);
}

std::int64_t StartOffset(const std::string& text)
{
    std::int64_t value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "12x" stops at the x and is refused, "-1" parses but is
    // below zero, and a number too large for 64 bits sets ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        throw UsageError("--start needs a number of threads from 0 on, not \"" + text + "\"");
    return value;
}

// --start N, --all and -- among a listing's arguments; the others in order.
std::vector<std::string> ParseListingOptions(const std::vector<std::string>& rest, Invocation& inv)
{
    std::vector<std::string> positional;
    // Kept apart from inv.start because --start 0 leaves that at its default and would look as if
    // it had not been given.
    bool started = false;
    bool options = true;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& arg = rest[i];
        // After "--" each word is positional, so search -- -draft looks for "-draft". Before it,
        // any word with a leading dash has to be a known option.
        if (!options || !arg.starts_with("-")) {
            positional.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "--all") {
            if (inv.all)
                throw UsageError("--all given twice");
            inv.all = true;
        } else if (arg == "--start") {
            if (started)
                throw UsageError("--start given twice");
            if (++i == rest.size())
                throw UsageError("--start needs a number");
            inv.start = StartOffset(rest[i]);
            started = true;
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (started && inv.all)
        throw UsageError("--start and --all cannot be given together");
    return positional;
}

// list, label NAME, search: true when the command lists threads (label NAME THREAD... does not).
bool ParseListing(const std::vector<std::string>& rest, Invocation& inv)
{
    using Kind = protocol::ListTarget::Kind;
    // Fills inv.start and inv.all before it is known whether label lists or acts; the last check
    // in this method depends on that.
    const std::vector<std::string> args = ParseListingOptions(rest, inv);
    if (inv.command == "list") {
        if (args.size() > 1)
            throw UsageError("unexpected argument " + args[1]);
        const std::string folder = args.empty() ? inv.folder : args[0];
        if (std::find(std::begin(kFolders), std::end(kFolders), folder) == std::end(kFolders))
            throw UsageError("unknown folder " + folder);
        inv.folder = folder;
        inv.listing = protocol::ListTarget{Kind::Folder, folder};
        return true;
    }
    if (args.empty() || args[0].empty())
        throw UsageError(inv.command + (inv.command == "search" ? " needs a QUERY" : " needs a NAME"));
    if (inv.command == "search") {
        if (args.size() > 1)
            throw UsageError("unexpected argument " + args[1] + " (a QUERY of several words is one argument)");
        inv.listing = protocol::ListTarget{Kind::Search, args[0]};
        return true;
    }
    // The number of words decides what label means: NAME alone lists its threads, NAME with more
    // words puts the label on those threads.
    if (args.size() == 1) {
        inv.listing = protocol::ListTarget{Kind::Label, args[0]};
        return true;
    }
    // The search through rest catches --start 0, which inv.start cannot show.
    if (inv.all || inv.start != 0 || std::find(rest.begin(), rest.end(), "--start") != rest.end())
        throw UsageError("--start and --all list a label; label NAME THREAD... takes neither");
    return false;
}

// contacts, contact-add NAME ADDRESS, contact-delete ADDRESS; false for another command.
bool ParseContactCommand(const std::vector<std::string>& rest, Invocation& inv)
{
    if (inv.command == "contacts") {
        if (!rest.empty())
            throw UsageError("unexpected argument " + rest[0]);
        return true;
    }
    if (inv.command == "contact-add") {
        if (rest.size() != 2)
            throw UsageError("contact-add needs NAME ADDRESS");
        inv.contactName = rest[0];
        inv.contactAddress = rest[1];
    } else if (inv.command == "contact-delete") {
        if (rest.size() != 1)
            throw UsageError("contact-delete needs ADDRESS");
        inv.contactAddress = rest[0];
    } else {
        return false;
    }
    if (!protocol::IsEmailAddress(inv.contactAddress))
        throw UsageError(protocol::NotAnAddressText(inv.contactAddress));
    return true;
}

} // namespace

namespace {

// What --offline can answer from the kept mail; everything else needs the service.
void CheckOffline(const Invocation& inv)
{
    if (!inv.offline)
        return;
    const bool listing = inv.listing && inv.command != "counts";
    if (!listing && !(inv.command == "show" && !inv.messageId))
        throw UsageError(
            "--offline reads the mail kept on this computer: list, label NAME, search QUERY or show THREAD");
}

Invocation Parsed(const std::vector<std::string>& args);

} // namespace

Invocation ParseArgs(const std::vector<std::string>& args)
{
    Invocation inv = Parsed(args);
    if (!inv.help)
        CheckOffline(inv);
    return inv;
}

namespace {

Invocation Parsed(const std::vector<std::string>& args)
{
    Invocation inv;
    // The options before the command through CLI11: unknown, repeated or missing a value, each is
    // a usage error that names it. The command and what follows it are read below.
    CLI::App app("tarnbox-cli");
    app.set_help_flag();
    app.add_flag("-h,--help", inv.help);
    std::string settings;
    CLI::Option* settingsOption = app.add_option("--settings", settings)->expected(1)->allow_extra_args(false);
    app.add_flag("--password-stdin", inv.passwordStdin)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_flag("--offline", inv.offline)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.prefix_command();
    try {
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    if (inv.help)
        return inv;
    if (settingsOption->count() > 0) {
        if (settings.empty() || settings.starts_with("-"))
            throw UsageError("--settings needs a FILE");
        inv.settings = settings;
    }
    const std::vector<std::string> remaining = app.remaining();
    if (remaining.empty())
        throw UsageError("no command");
    if (remaining[0].starts_with("-"))
        throw UsageError("unknown option " + remaining[0]);
    inv.command = remaining[0];
    const std::vector<std::string> rest(remaining.begin() + 1, remaining.end());
    if (inv.command == "send") {
        ParseSendOptions(rest, inv);
        return inv;
    }
    if ((inv.command == "list" || inv.command == "label" || inv.command == "search") && ParseListing(rest, inv))
        return inv;
    for (const auto& arg : rest)
        if (arg.starts_with("-"))
            throw UsageError("unknown option " + arg);
    auto count = [&](std::size_t least, std::size_t most) {
        if (rest.size() < least)
            throw UsageError(inv.command + " needs a THREAD");
        if (rest.size() > most)
            throw UsageError("unexpected argument " + rest[most]);
    };
    if (ParseContactCommand(rest, inv))
        return inv;
    if (inv.command == "signin") {
        count(0, 0);
    } else if (inv.command == "counts") {
        count(0, 0);
        inv.listing = protocol::ListTarget{protocol::ListTarget::Kind::Folder, "inbox"};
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
    } else if (inv.command == "newlabel" || inv.command == "renamelabel" || inv.command == "deletelabel") {
        const bool rename = inv.command == "renamelabel";
        if (rest.size() < (rename ? 2u : 1u))
            throw UsageError(inv.command + (rename ? " needs NAME NEWNAME" : " needs a NAME"));
        if (rest.size() > (rename ? 2u : 1u))
            throw UsageError("unexpected argument " + rest[rename ? 2 : 1]);
        inv.labelChange = rename                      ? protocol::LabelChange::Rename
                          : inv.command == "newlabel" ? protocol::LabelChange::Create
                                                      : protocol::LabelChange::Delete;
        inv.label = rest[0];
        inv.newLabel = rename ? rest[1] : std::string();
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

} // namespace

} // namespace tarnbox::tools::cli
