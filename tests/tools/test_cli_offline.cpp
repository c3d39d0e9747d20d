// tarnbox-cli --offline: the kept mail read with the lines the service's answers print, and not one
// request made. The store is written as the engine writes it, from a real tarnbox-service.
#include "CliFixture.h"
#include "engine/Engine.h"
#include "store/Store.h"
#include "tests/engine/RecordingListener.h"
#include "tests/support/ServiceConfigs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace tarnbox;
using protocol::ListTarget;
using tarnbox::testing::CliFixture;
using tarnbox::testing::CliRun;
using tarnbox::testing::ServiceProcess;

// A loopback port that listens and never accepts: any connection made to it waits in its queue.
class ListeningPort
{
public:
    // Port zero in the zero-filled address lets the kernel pick a free port, and getsockname then
    // reads back which one, so the bind has to come before it. The checks are EXPECTs because an
    // ASSERT returns from its function, which a constructor does not allow.
    ListeningPort()
    {
        // Non-blocking, so that accept in connected() comes back with -1 at once when the queue is
        // empty instead of hanging the test.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ListeningPort() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;

    // The part before the port number is ten characters long, and MakesNoRequestAtAll cuts the
    // number out with substr(10); change both together.
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Whether anything connected since the last look (the program has ended: what it did waits in
    // the queue).
    bool connected() const
    {
        // Each look takes one connection at most off the queue, so two waiting connections would
        // make two looks in a row true.
        const int fd = ::accept(fd_, nullptr, nullptr);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The tests share one running service. keepMail copies part of its mail into the store under home,
// where the program run by cli() looks for it, and leaves the inbox rows behind for tests that
// need a conversation's id.
class CliOffline : public CliFixture
{
protected:
    static void SetUpTestSuite()
    {
        ::unsetenv("XDG_DATA_HOME"); // the runs' stores are under their HOME
        ServiceProcess::Options options;
        options.demoThreads = 80;
        service = std::make_unique<ServiceProcess>(options);
    }

    fs::path storeFolder() const { return home / ".local/share/tarnbox"; }

    // The inbox, the label work and two conversations, kept as the engine keeps them.
    void keepMail()
    {
        // Declared before the engine that is given it, so it is destroyed after the engine.
        tarnbox::testing::RecordingListener listener;
        engine::Engine engine(tarnbox::testing::EngineConfigFor(*service), listener);
        ASSERT_TRUE(listener.wait(engine.signIn()).ok());
        // User and mail host name the store together: they have to match the settings file the
        // program is run with, or it would look for another store.
        auto opened = store::OpenStore(storeFolder(), {ServiceProcess::kDemoUser, service->mailHost()});
        ASSERT_TRUE(opened.store) << opened.error;
        for (const ListTarget& target :
             {ListTarget{ListTarget::Kind::Folder, "all"}, ListTarget{ListTarget::Kind::Folder, "inbox"},
              ListTarget{ListTarget::Kind::Label, "work"}}) {
            // Pages are asked for by row offset until the total is reached. With a total of 80 and
            // pages of, say, 50 rows, start goes 0, 50, 80 and the third request is never made.
            // The end is tested after the page is written, so an empty listing is kept too.
            for (std::int64_t start = 0;;) {
                const auto id = engine.list(target, start);
                ASSERT_TRUE(listener.wait(id).ok());
                store::ListedPage page;
                page.target = target;
                page.start = start;
                page.rows = listener.threads(id);
                page.facts = listener.facts(id);
                opened.store->writePage(page);
                // Only the inbox's rows are collected, in listing order across its pages, so
                // inbox[0] is the first row the service lists.
                if (target.name == "inbox")
                    inbox.insert(inbox.end(), page.rows.begin(), page.rows.end());
                start += static_cast<std::int64_t>(page.rows.size());
                const auto& total = page.facts.summary->total;
                // An empty page has to end the loop even when the total promises more, since start
                // would no longer move.
                if (page.rows.empty() || !total || start >= *total)
                    break;
            }
        }
        // Needs the inbox listing above to have given at least two rows.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto id = engine.openConversation(inbox[i].ThreadId);
            ASSERT_TRUE(listener.wait(id).ok());
            opened.store->writeConversation(inbox[i].ThreadId, listener.cards(id), std::nullopt);
        }
    }

    CliRun cli(const fs::path& file, std::vector<std::string> args)
    {
        // The settings option goes ahead of whatever the caller passes, so {"--offline", "list"}
        // runs as --settings FILE --offline list.
        args.insert(args.begin(), {"--settings", file.string()});
        return run(args);
    }

    // Written anew for each test's fixture object, which is made after SetUpTestSuite has started
    // the service.
    const fs::path ini = settings(ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    std::vector<protocol::ThreadRow> inbox;
};

// What a message line of show holds that the store does not keep: the page's recipients line ("me,
// Ann") and the subject and snippet with the page's entities as sent. Offline they are the card's
// To, subject and snippet, entities read.
std::vector<json> WithoutUnkept(std::vector<json> lines)
{
    // The lines are the caller's copy and may be edited. Erasing a key that is absent does
    // nothing, and lines of other kinds stay whole, so bodies are still compared in full.
    for (json& line : lines)
        if (line.at("kind") == "message")
            for (const char* key : {"receiver", "subject", "snippet"})
                line.erase(key);
    return lines;
}

// Each command runs twice with the same settings, first against the service and then from the
// store, and the service's own output is the expected value.
TEST_F(CliOffline, PrintsTheLinesTheServicesAnswersPrint)
{
    keepMail();
    // Listings and searches line for line; show too but for what its message lines hold unkept.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"list", "inbox"},
                                                    {"label", "work"},
                                                    {"search", "subject:report OR subject:lunch"},
                                                    {"search", "label:work -is:starred"},
                                                    {"list", "inbox", "--all"}}) {
        SCOPED_TRACE(::testing::PrintToString(command));
        const CliRun online = cli(ini, command);
        std::vector<std::string> offline = command;
        // The option stands before the command word: {"list", "inbox"} becomes {"--offline",
        // "list", "inbox"}.
        offline.insert(offline.begin(), "--offline");
        const CliRun kept = cli(ini, offline);
        // Stops here if the service's run failed, as there would be nothing valid to compare with.
        ASSERT_EQ(online.rc, 0) << online.err;
        EXPECT_EQ(kept.rc, 0) << kept.err;
        EXPECT_EQ(kept.err, "");
        // Without a least number of lines, two equally empty outputs would pass as equal.
        EXPECT_GT(online.lines().size(), 2u);
        EXPECT_EQ(kept.out, online.out);
    }
    const CliRun online = cli(ini, {"show", inbox[0].ThreadId});
    const CliRun kept = cli(ini, {"--offline", "show", inbox[0].ThreadId});
    ASSERT_EQ(online.rc, 0) << online.err;
    EXPECT_EQ(kept.rc, 0) << kept.err;
    EXPECT_EQ(WithoutUnkept(kept.lines()), WithoutUnkept(online.lines()));
}

// The port is first shown to notice a connection; only then does its silence after each offline
// run prove anything.
TEST_F(CliOffline, MakesNoRequestAtAll)
{
    // Both services' hosts a port that takes no connection: the kept mail is all there is.
    ListeningPort port;
    {
        // The port sees a connection when one is made.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port.host().substr(10))));
        // Succeeds although nobody accepts: the kernel completes the connection and leaves it in
        // the listening queue.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        // The first look removes the trial connection and the second finds the queue empty, so a
        // later true can only come from a run of the program.
        EXPECT_TRUE(port.connected());
        EXPECT_FALSE(port.connected());
    }
    const fs::path file = home / "unreachable.ini";
    tarnbox::testing::WriteFileBytes(
        file, "[Login]\nUsername=demo\nPassword=tarnbox\nTZ=+8\n[Service]\nAccountHost=" + port.host() +
                  "\nMailHost=" + port.host() + "\nSiteHost=" + port.host() + "\n");
    {
        // The scope closes the store before the program opens it. The pair repeats the Username
        // and MailHost written to the settings file above.
        auto opened = store::OpenStore(storeFolder(), {"demo", port.host()});
        ASSERT_TRUE(opened.store) << opened.error;
        store::ListedPage page;
        page.target = {ListTarget::Kind::Folder, "inbox"};
        protocol::ThreadRow row;
        row.ThreadId = "0123456789abcdef";
        row.From = u"Ann Lee";
        row.Subject = "Lunch on Friday?";
        row.Date = "Jan 2";
        row.Filled = true;
        page.rows = {row};
        opened.store->writePage(page);
        protocol::MessageCard card;
        card.messageId = "fedcba9876543210";
        card.fromName = "Ann Lee";
        card.subject = row.Subject;
        card.body = {"Noon at the caf&eacute;?"};
        opened.store->writeConversation(row.ThreadId, {card}, std::nullopt);
    }
    // The last command asks for a label whose listing was never written, and for a password from
    // standard input; it must still succeed, print something and stay off the network.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"--offline", "list"},
                                                    {"--offline", "search", "lunch"},
                                                    {"--offline", "show", "0123456789abcdef"},
                                                    {"--offline", "--password-stdin", "label", "work", "--all"}}) {
        SCOPED_TRACE(::testing::PrintToString(command));
        const CliRun kept = cli(file, command);
        EXPECT_EQ(kept.rc, 0) << kept.err;
        EXPECT_EQ(kept.err, "");
        EXPECT_FALSE(kept.lines().empty());
        // Looked at after every command, so a connection is blamed on the command that made it.
        EXPECT_FALSE(port.connected());
    }
}

// The order matters: the first half needs a home without a store, the second needs the one
// keepMail writes.
TEST_F(CliOffline, SaysWhyWhenTheStoreCannotAnswer)
{
    // The expected text stops at the opening bracket and is matched as a prefix; the rest of the
    // message is left open.
    const struct
    {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--offline", "list"}, "tarnbox-cli: failed: No mail is kept on this computer for demo ("},
    };
    for (const auto& c : cases) {
        const CliRun kept = cli(ini, c.args);
        EXPECT_EQ(kept.rc, 1);
        EXPECT_EQ(kept.out, "");
        EXPECT_TRUE(kept.err.starts_with(c.line)) << kept.err;
    }
    // No store was made by asking.
    EXPECT_FALSE(fs::exists(storeFolder()));

    keepMail();
    // Here the whole error text must match. For in:nowhere it is taken from an online run of the
    // same search while this array is built, so both ways must refuse in the same words.
    const struct
    {
        std::vector<std::string> args;
        std::string line;
    } kept[] = {
        {{"--offline", "show", "0000000000000000"},
         "tarnbox-cli: failed: This conversation is not on this computer yet. Connect to read it.\n"},
        {{"--offline", "search", "\"lunch"},
         "tarnbox-cli: refused: Search could not be understood: the quote before \u201Clunch\u201D is never "
         "closed.\n"},
        {{"--offline", "search", "in:nowhere"}, cli(ini, {"search", "in:nowhere"}).err},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CliRun run = cli(ini, c.args);
        EXPECT_EQ(run.rc, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.line);
    }
}

// These are errors of usage, with status 2 and the usage text, where a store that cannot answer
// gives 1. The cases are commands that need the service, a second id after show, and the option
// given twice.
TEST_F(CliOffline, OnlyWhatTheKeptMailCanAnswer)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--offline", "counts"},
                                                 {"--offline", "star", "0123456789abcdef"},
                                                 {"--offline", "show", "0123456789abcdef", "fedcba9876543210"},
                                                 {"--offline", "signin"},
                                                 {"--offline", "--offline", "list"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const CliRun usage = cli(ini, args);
        EXPECT_EQ(usage.rc, 2);
        EXPECT_EQ(usage.out, "");
        EXPECT_TRUE(usage.err.starts_with("tarnbox-cli: ")) << usage.err;
        EXPECT_NE(usage.err.find("usage: tarnbox-cli"), std::string::npos);
    }
}

} // namespace
