#include "Cli.h"

#include "JsonLines.h"

#include "core/CodePage.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/Transfer.h"
#include "engine/Engine.h"
#include "protocol/ZipAttachment.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tarnbox::tools {

namespace {

namespace fs = std::filesystem;
using engine::OperationId;
using engine::Outcome;

constexpr const char* kUsage =
    "usage: tarnbox-cli [--settings FILE] [--password-stdin] COMMAND [ARGS]\n"
    "  signin\n"
    "  list [FOLDER]                     inbox (default), starred, sent, drafts, all, spam, trash\n"
    "  show THREAD [MESSAGE]\n"
    "  star|read|unread|trash THREAD\n"
    "  send --to ADDRESS [--cc ADDRESS] --subject TEXT [--attach FILE]     (body on standard input)\n"
    "Every command signs in first. list and show print JSON lines.\n"
    "  --settings FILE    the setting.ini to use (default: the program's own)\n"
    "  --password-stdin   the password is the first line of standard input\n";

constexpr const char* kFolders[] = {"inbox", "starred", "sent", "drafts", "all", "spam", "trash"};

volatile std::sig_atomic_t g_armed = 0;
volatile std::sig_atomic_t g_caught = 0;

void OnCliSignal(int sig)
{
    if (g_armed == 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_caught = sig;
}

// From here on a signal stops RunCli instead of the program, so that the cleanup runs.
class ArmSignals
{
public:
    ArmSignals() { g_armed = 1; }
    ~ArmSignals() { g_armed = 0; }
    ArmSignals(const ArmSignals&) = delete;
    ArmSignals& operator=(const ArmSignals&) = delete;
};

class UsageError : public std::runtime_error
{
    using runtime_error::runtime_error;
};

struct Invocation
{
    bool help = false;
    std::optional<fs::path> settings;
    bool passwordStdin = false;
    std::string command;
    std::string folder = "inbox";
    std::string threadId;
    std::optional<std::string> messageId;
    protocol::ThreadAction action = protocol::ThreadAction::Star;
    std::optional<std::string> to, cc, subject, attach;
};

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
    } else {
        throw UsageError("unknown command " + inv.command);
    }
    return inv;
}

// Strict UTF-8 to UTF-16, as the compose window holds its text.
std::u16string Utf16Of(std::string_view utf8, const std::string& what)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const std::size_t n = core::DecodeUtf8(utf8, i, cp);
        if (n == 0)
            throw std::runtime_error(what + " is not valid UTF-8");
        if (cp >= 0x10000) {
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
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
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
        std::string pattern = (fs::temp_directory_path() / "tarnbox-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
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
        if (text.size() < shown_)
            err_ << std::string(shown_ - text.size(), ' ');
        shown_ = std::max(shown_, text.size());
        err_.flush();
    }
    void clear()
    {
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

// Runs on the engine's worker: formats what arrives and hands it to the waiting thread, never
// waiting itself. Body lines are held until their operation ends, so they follow its rows.
class CliListener final : public engine::Listener
{
public:
    explicit CliListener(const core::CodePage& codePage) : codePage_(codePage) {}

    struct News
    {
        std::string output;
        std::optional<std::pair<std::int64_t, std::int64_t>> progress;
        std::optional<Outcome> signIn;
        std::optional<Outcome> command;
    };

    // What arrived since the last call, once something did or the timeout passed.
    News wait(OperationId signIn, OperationId command, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, timeout, [&] { return std::exchange(changed_, false); });
        News news{std::exchange(output_, {}), std::exchange(progress_, {}), {}, {}};
        if (const auto it = finished_.find(signIn); it != finished_.end())
            news.signIn = it->second;
        if (const auto it = finished_.find(command); it != finished_.end())
            news.command = it->second;
        return news;
    }

    void operationFinished(OperationId id, engine::OperationKind, const Outcome& outcome) override
    {
        std::lock_guard lock(mutex_);
        output_ += std::exchange(heldBody_, {});
        finished_.emplace(id, outcome);
        changed_ = true;
        wake_.notify_one();
    }
    void threadRows(OperationId, std::vector<protocol::ThreadRow> rows) override
    {
        std::string text;
        for (const auto& row : rows)
            text += ThreadJsonLine(row, codePage_);
        append(output_, text);
    }
    void messageRows(OperationId, std::vector<protocol::MessageRow> rows) override
    {
        std::string text;
        for (const auto& row : rows)
            text += MessageJsonLine(row, codePage_);
        append(output_, text);
    }
    void bodyLines(OperationId, std::vector<std::string> lines) override
    {
        std::string text;
        for (const auto& line : lines)
            text += BodyJsonLine(line, codePage_);
        append(heldBody_, text);
    }
    void progress(OperationId, std::int64_t total, std::int64_t now) override
    {
        std::lock_guard lock(mutex_);
        progress_.emplace(total, now);
        changed_ = true;
        wake_.notify_one();
    }

private:
    void append(std::string& to, const std::string& text)
    {
        std::lock_guard lock(mutex_);
        to += text;
        changed_ = true;
        wake_.notify_one();
    }

    const core::CodePage& codePage_;
    std::mutex mutex_; // guards everything below
    std::condition_variable wake_;
    std::string output_;
    std::string heldBody_;
    std::optional<std::pair<std::int64_t, std::int64_t>> progress_;
    std::map<OperationId, Outcome> finished_;
    bool changed_ = false; // something arrived since the last wait
};

// The failure line's text on one line, even when a service's message has line breaks.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

int FailureLine(std::ostream& err, std::string_view kind, const std::string& why)
{
    err << "tarnbox-cli: " << kind;
    if (!why.empty())
        err << ": " << OneLine(why);
    err << '\n';
    return 1;
}

struct Context
{
    fs::path settingsFile;
    std::optional<std::string> password; // from standard input
};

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
        why = "HTTP " + std::to_string(outcome.httpStatus);
    }
    return FailureLine(err, "failed", why);
}

std::string ReadPasswordLine(std::istream& in)
{
    std::string line;
    if (!std::getline(in, line))
        return {};
    if (line.ends_with('\r'))
        line.pop_back();
    return line;
}

OperationId Queue(engine::Engine& engine, Invocation& inv, std::optional<protocol::MailMessage>& message)
{
    if (inv.command == "list")
        return engine.list(inv.folder);
    if (inv.command == "show")
        return inv.messageId ? engine.openMessage(inv.threadId, *inv.messageId) : engine.openConversation(inv.threadId);
    if (inv.command == "send")
        return engine.send(std::move(*message));
    return engine.threadAction(inv.action, inv.threadId);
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
    }

    const ArmSignals armed;
    std::optional<ScratchFolder> scratch; // outlives the engine, so a send in flight still has its file
    if (inv.attach) {
        scratch.emplace();
        const fs::path packed = protocol::PackAttachment(*inv.attach, scratch->path());
        message->Attachment = protocol::MailAttachment{packed.string(), "image/png"};
    }

    CliListener listener(codePage);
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
            command = Queue(engine, inv, message);
        } else if (command && news.command) {
            progress.clear();
            return Report(*news.command, context, codePage, io.err);
        }
        if (g_caught != 0) {
            progress.clear();
            return FailureLine(io.err, "interrupted", "");
        }
    }
}

} // namespace

int RunCli(const std::vector<std::string>& args, CliIo io)
{
    Invocation inv;
    try {
        inv = ParseArgs(args);
    } catch (const UsageError& e) {
        io.err << "tarnbox-cli: " << e.what() << '\n' << kUsage;
        return 2;
    }
    if (inv.help) {
        io.out << kUsage;
        io.out.flush();
        return io.out ? 0 : 1;
    }
    try {
        return Execute(inv, io);
    } catch (const std::exception& e) {
        return FailureLine(io.err, "failed", e.what());
    }
}

void InstallCliSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnCliSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

int CaughtCliSignal()
{
    return g_caught;
}

} // namespace tarnbox::tools
