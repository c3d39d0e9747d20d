// tarnbox-cli's run: sign in, one command and its output.
#include "Cli.h"

#include "CliArgs.h"
#include "CliListener.h"
#include "CliOffline.h"
#include "CliSignals.h"

#include "core/CodePage.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/Transfer.h"
#include "engine/Engine.h"
#include "protocol/Contacts.h"
#include "protocol/ContentTypes.h"
#include "protocol/ZipAttachment.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tarnbox::tools {

namespace {

namespace fs = std::filesystem;
using cli::ArmSignals;
using cli::CliListener;
using cli::Invocation;
using cli::UsageError;
using engine::OperationId;
using engine::Outcome;

// Strict UTF-8 to UTF-16, as the compose window holds its text.
std::u16string Utf16Of(std::string_view utf8, const std::string& what)
{
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 needs bytes (four bytes become two units, shorter
    // sequences one), so this single reservation is enough for any input.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const std::size_t n = core::DecodeUtf8(utf8, i, cp);
        // A length of zero marks bytes that cannot be decoded. Without the throw, i would stay
        // where it is and the loop would not end.
        if (n == 0)
            throw std::runtime_error(what + " is not valid UTF-8");
        if (cp >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair, high half first. U+1F600
            // leaves 0xF600 after the subtraction: the upper bits 0x3D give 0xD83D, the lower ten
            // bits 0x200 give 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

// Every line break as CR LF, the form the compose window keeps.
std::string WithCrLf(std::string_view text)
{
    std::string out;
    // Room for one added character per 32 of input; text with more line breaks just makes the
    // string grow.
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            // A CR LF pair is one break, so its LF is skipped here. A lone CR or LF is also one
            // break: "a\r\nb\n\nc" comes out with three CR LF, the empty line kept.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A private folder for the packed attachment, removed with what is left in it.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        // mkdtemp overwrites the six X in place, so the pattern has to be a writable string, and
        // path_ is taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "tarnbox-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor; such
        // a failure is dropped silently.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Each object removes its folder when it ends, so a copy would delete the files under the
    // other one.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One progress line on a terminal, rewritten in place and wiped before anything else is printed.
class ProgressLine
{
public:
    ProgressLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const std::string& text)
    {
        if (!enabled_)
            return;
        err_ << '\r' << text;
        // Blanks cover the tail of a longer earlier text. After 10 characters, a text of 4 is
        // followed by 6 spaces.
        if (text.size() < shown_)
            err_ << std::string(shown_ - text.size(), ' ');
        // Holds the widest text since the last clear, not the latest, so clear() wipes everything
        // that was written.
        shown_ = std::max(shown_, text.size());
        err_.flush();
    }
    void clear()
    {
        // Zero also when the line is disabled, since show() returns before setting it. Calling
        // clear() repeatedly therefore writes nothing.
        if (shown_ == 0)
            return;
        err_ << '\r' << std::string(shown_, ' ') << '\r';
        err_.flush();
        shown_ = 0;
    }

private:
    std::ostream& err_;
    bool enabled_;
    std::size_t shown_ = 0;
};

// The failure line's text on one line, even when a service's message has line breaks.
std::string OneLine(std::string text)
{
    // Each break or tab becomes one space, so a CR LF inside the text leaves two. Only the ends
    // are trimmed, and a text of nothing but blanks comes back empty.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Returns the exit status 1 so that callers can print and return in one statement. An empty why
// drops the colon too: "tarnbox-cli: interrupted".
int FailureLine(std::ostream& err, std::string_view kind, const std::string& why)
{
    err << "tarnbox-cli: " << kind;
    if (!why.empty())
        err << ": " << OneLine(why);
    err << '\n';
    return 1;
}

// What Report needs to say which credential is missing. The password is unset without
// --password-stdin, but set and empty when the option was given and the line was blank or the
// input had ended.
struct Context
{
    fs::path settingsFile;
    std::optional<std::string> password; // from standard input
};

// Turns the final outcome into the exit status: 0 for Done, otherwise 1 with one line on err. Only
// Failed leaves the switch, to have its reason filled in below.
int Report(const Outcome& outcome, const Context& context, const core::CodePage& codePage, std::ostream& err)
{
    std::string why = codePage.toUtf8(outcome.message);
    switch (outcome.kind) {
    case Outcome::Kind::Done:
        return 0;
    case Outcome::Kind::Refused:
        return FailureLine(err, "refused", why);
    case Outcome::Kind::SignedOut:
        return FailureLine(err, "signed out", why);
    case Outcome::Kind::Cancelled:
        return FailureLine(err, "cancelled", why);
    case Outcome::Kind::Failed:
        break;
    }
    if (outcome.reason == Outcome::Reason::MissingCredentials) {
        // The engine would open the account window here; a script can only be told what is missing.
        const std::string file = context.settingsFile.string();
        if (!context.password)
            why = "no user name or password in " + file;
        else if (context.password->empty())
            why = "no password on standard input";
        else
            why = "no user name in " + file;
    } else if (why.empty() && outcome.reason == Outcome::Reason::HttpStatus) {
        // Used only when the outcome brought no message of its own; a status of 503 then reads
        // "failed: HTTP 503".
        why = "HTTP " + std::to_string(outcome.httpStatus);
    }
    return FailureLine(err, "failed", why);
}

// Takes only the first line and leaves the rest of the stream unread, because a send reads its
// body from there. End of input counts as an empty password.
std::string ReadPasswordLine(std::istream& in)
{
    std::string line;
    if (!std::getline(in, line))
        return {};
    // getline removes the LF only, so input with CR LF endings would otherwise keep a CR at the
    // end of the password.
    if (line.ends_with('\r'))
        line.pop_back();
    return line;
}

std::optional<OperationId> QueueContactCommand(engine::Engine& engine, const Invocation& inv)
{
    if (inv.command == "contacts")
        return engine.listContacts();
    protocol::ContactEdit edit;
    if (inv.command == "contact-add")
        edit.kind = protocol::ContactEdit::Kind::Add;
    else if (inv.command == "contact-delete")
        edit.kind = protocol::ContactEdit::Kind::Delete;
    else
        return std::nullopt;
    edit.name = inv.contactName;
    edit.address = inv.contactAddress;
    cli::MarkOnItsWay(cli::OnItsWay::OneAction);
    return engine.editContact(std::move(edit));
}

// The files of send: packed into one archive, or each as it is (a copy under its own name, so the
// send may remove what it sent).
std::vector<protocol::MailAttachment> SendFiles(const Invocation& inv, const fs::path& scratch)
{
    std::vector<protocol::MailAttachment> files;
    if (inv.attach.empty())
        return files;
    std::vector<fs::path> sources(inv.attach.begin(), inv.attach.end());
    if (!inv.asIs) {
        files.push_back({protocol::PackAttachments(sources, scratch).string(), "image/png"});
        return files;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const fs::path folder = scratch / std::to_string(i);
        fs::create_directory(folder);
        const fs::path copy = folder / sources[i].filename();
        std::error_code ec;
        if (!fs::is_regular_file(sources[i], ec))
            throw std::runtime_error("cannot read the file " + sources[i].string());
        fs::create_hard_link(sources[i], copy, ec); // a link when it can: nothing copied
        if (ec && !fs::copy_file(sources[i], copy, ec))
            throw std::runtime_error("cannot read the file " + sources[i].string());
        files.push_back({copy.string(), protocol::ContentTypeOf(sources[i].filename().string())});
    }
    return files;
}

OperationId Queue(engine::Engine& engine, Invocation& inv, std::optional<protocol::MailMessage>& message)
{
    if (inv.listing)
        return engine.list(*inv.listing, inv.start);
    if (inv.command == "show")
        return inv.messageId ? engine.openMessage(inv.threadId, *inv.messageId) : engine.openConversation(inv.threadId);
    if (inv.command == "send") {
        cli::MarkOnItsWay(cli::OnItsWay::Send);
        return engine.send(std::move(*message));
    }
    if (inv.command == "save")
        return engine.openConversation(inv.threadId); // for the card that holds the attachment
    if (inv.command == "original")
        return engine.fetchOriginal(*inv.messageId);
    if (const auto contact = QueueContactCommand(engine, inv))
        return *contact;
    cli::MarkOnItsWay(cli::OnItsWay::OneAction);
    if (inv.labelChange)
        return engine.labelChange(*inv.labelChange, inv.label, inv.newLabel);
    return engine.threadAction(inv.action, inv.threadId);
}

// Every thread in order, one request each; the last one's id stands for the command.
OperationId QueueOnThreads(engine::Engine& engine, const Invocation& inv, std::map<OperationId, std::string>& threads)
{
    cli::MarkOnItsWay(inv.threadIds.size() == 1 ? cli::OnItsWay::OneAction : cli::OnItsWay::Actions);
    OperationId last = 0;
    for (const std::string& thread : inv.threadIds) {
        last = engine.threadAction(inv.action, thread, inv.label);
        // An outcome carries only its id, so the map is how Execute finds the thread for the JSON
        // line. A thread named twice is requested twice.
        threads[last] = thread;
    }
    return last;
}

int Execute(Invocation& inv, CliIo io)
{
    const core::CodePage codePage = core::CodePage::system();
    Context context{inv.settings ? *inv.settings : core::SettingsPath(), std::nullopt};
    engine::EngineConfig config;
    config.service = core::ServiceConfig::load(core::IniFile(context.settingsFile));
    config.codePage = codePage;
    if (inv.passwordStdin) {
        context.password = ReadPasswordLine(io.in);
        config.credentials = engine::SettingsCredentials(context.settingsFile, *context.password);
    } else {
        config.credentials = engine::SettingsCredentials(context.settingsFile);
    }

    std::optional<protocol::MailMessage> message;
    if (inv.command == "send") {
        const std::string body{std::istreambuf_iterator<char>(io.in), {}};
        message.emplace();
        message->Body = Utf16Of(WithCrLf(body), "the message body");
        message->Subject = Utf16Of(*inv.subject, "the subject");
        message->To = *inv.to;
        message->Cc = inv.cc.value_or("");
        message->Bcc = inv.bcc.value_or("");
    }

    const ArmSignals armed;
    std::optional<ScratchFolder> scratch; // outlives the engine, so a send in flight still has its file
    if (!inv.attach.empty()) {
        scratch.emplace();
        message->Attachments = SendFiles(inv, scratch->path());
    }

    CliListener listener(codePage);
    listener.showCards(inv.command == "show" && !inv.messageId);
    listener.quiet(inv.command == "save" || inv.command == "counts");
    listener.pageLines(inv.listing && inv.command != "counts");
    std::map<OperationId, std::string> actionThreads; // the actions on several threads
    bool allConfirmed = true;
    bool saving = false; // save: the conversation has been read, the download asked for
    ProgressLine progress(io.err, io.progress);
    engine::Engine engine(std::move(config), listener);
    const OperationId signIn = engine.signIn();
    // The command goes in once the sign-in is confirmed: queued at once, it would still run after a
    // failed sign-in (a thread action is then posted without a session) before the engine is gone.
    std::optional<OperationId> command;
    if (inv.command == "signin")
        command = signIn;
    for (;;) {
        CliListener::News news = listener.wait(signIn, command.value_or(signIn), std::chrono::milliseconds(100));
        switch (cli::TakeSignal()) {
        case cli::SignalNews::None:
            break;
        case cli::SignalNews::Stop:
            progress.clear();
            return FailureLine(io.err, "interrupted", "");
        case cli::SignalNews::Waiting:
            progress.clear();
            io.err << cli::WaitingText();
            io.err.flush();
            break;
        }
        for (const auto& [id, outcome] : news.ended) {
            if (const auto it = actionThreads.find(id); it != actionThreads.end()) {
                news.output += ActionJsonLine(it->second, outcome.ok(), outcome.message, codePage);
                allConfirmed = allConfirmed && outcome.ok();
            }
        }
        if (!news.output.empty()) {
            progress.clear();
            io.out << news.output;
            io.out.flush();
            if (!io.out)
                return FailureLine(io.err, "failed", "cannot write to standard output");
        }
        if (news.progress)
            progress.show(core::ProgressLabelText(news.progress->first, news.progress->second));
        if (news.signIn && !news.signIn->ok()) {
            progress.clear();
            return Report(*news.signIn, context, codePage, io.err);
        }
        if (!command && news.signIn) {
            command = inv.threadIds.empty() ? Queue(engine, inv, message) : QueueOnThreads(engine, inv, actionThreads);
        } else if (command && news.command) {
            progress.clear();
            if (!inv.threadIds.empty())
                return allConfirmed ? 0 : 1; // each thread's line says how it went
            if (inv.listing && news.command->ok()) {
                const cli::PageRead page = listener.pageRead(*command);
                if (inv.command == "counts") {
                    io.out << cli::FactLines(page);
                    io.out.flush();
                    if (!io.out)
                        return FailureLine(io.err, "failed", "cannot write to standard output");
                } else if (inv.all) {
                    const cli::NextPage next = cli::AfterPage(inv.start, page);
                    if (next.kind == cli::NextPage::Kind::Fault)
                        return FailureLine(io.err, "failed", next.why);
                    if (next.kind == cli::NextPage::Kind::Read) {
                        inv.start = next.start;
                        command = engine.list(*inv.listing, inv.start);
                        continue;
                    }
                }
            }
            if (inv.command == "save" && !saving && news.command->ok()) {
                const auto found = FindAttachment(listener.cards(), inv.attachmentId);
                if (!found)
                    return FailureLine(io.err, "failed",
                                       "thread " + inv.threadId + " has no attachment " + inv.attachmentId);
                command =
                    engine.saveAttachment(found->first, inv.attachmentId, SaveTarget(inv.file, found->second.name));
                saving = true;
                continue;
            }
            return Report(*news.command, context, codePage, io.err);
        }
    }
}

} // namespace

int RunCli(const std::vector<std::string>& args, CliIo io)
{
    Invocation inv;
    try {
        inv = cli::ParseArgs(args);
    } catch (const UsageError& e) {
        io.err << "tarnbox-cli: " << e.what() << '\n' << cli::kUsage;
        return 2;
    }
    if (inv.help) {
        io.out << cli::kUsage;
        io.out.flush();
        return io.out ? 0 : 1;
    }
    try {
        if (inv.offline)
            return cli::RunOffline(inv, io, inv.settings ? *inv.settings : core::SettingsPath());
        return Execute(inv, io);
    } catch (const std::exception& e) {
        return FailureLine(io.err, "failed", e.what());
    }
}

} // namespace tarnbox::tools
