// tarnbox-cli signed in by the real account service, with a mail host of our own that sends
// pages without their mail data, or without end: a failure said plainly, never an empty folder.
#include "tests/support/HostileServer.h"
#include "tests/tools/CliFixture.h"

#include <mutex>

#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace tarnbox::testing;

namespace {

class CliHostile : public CliFixture
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 1;
        service = std::make_unique<ServiceProcess>(options);
    }
};

TEST_F(CliHostile, PageWithoutMailDataIsAFailureNotAnEmptyFolder)
{
    std::mutex pagesMutex;
    std::string listPage, conversationPage; // what the mail host answers; set per case
    HostileServer mail([&](const HostileRequest& r) {
        if (r.target.starts_with("/gmail?_sgh="))
            return HostileReply::ok("", {"Set-Cookie: SID=s; Path=/", "Set-Cookie: GMAIL_AT=t; Path=/"});
        const std::lock_guard lock(pagesMutex);
        if (listPage == "flood")
            return HostileReply::doing(HostileReply::Act::Flood);
        return HostileReply::ok(r.target.find("view=cv") != std::string::npos ? conversationPage : listPage);
    });
    const std::string kNoThreads = "The mail service sent a page without its list of threads.";
    const std::string kNoConversation = "The mail service sent a page without its conversation.";
    const std::string version = R"(<script>D(["v","0123456789abcdef"]);)";
    const struct
    {
        const char* name;
        std::vector<std::string> command;
        std::string list, conversation;
        std::string said; // empty: a success
    } cases[] = {
        {"listing cut after its first pack", {"list"}, version, "", kNoThreads},
        {"listing of unknown packs", {"list"}, R"(D(["zz",1]);D(["T",["a",1]]);)", "", kNoThreads},
        {"conversation without its header", {"show", "fa01"}, "", version, kNoConversation},
        {"listing without end", {"list"}, "flood", "", "The mail service sent more than 64 MB."},
        {"empty folder", {"list"}, version + R"(D(["ts",0,50,0,0,"Inbox","",0]);D(["te"]);)", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::lock_guard lock(pagesMutex);
            listPage = c.list;
            conversationPage = c.conversation;
        }
        const std::filesystem::path ini = settings("demo", "tarnbox", mail.hostPort("mail.localhost"));
        std::vector<std::string> args = {"--settings", ini.string()};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const CliRun run = this->run(args);
        if (c.said.empty()) {
            EXPECT_EQ(run.rc, 0) << run.err;
            for (const auto& line : run.lines())
                EXPECT_NE(line.at("kind"), "thread");
            continue;
        }
        EXPECT_EQ(run.rc, 1) << run.out;
        const std::vector<std::string> lines = run.errLines();
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    }
}

// The CLI reads a password, so no core file may hold it: a SIGQUIT while it waits on the mail host
// dumps nothing, where a process left dumpable would leave its memory on disk.
TEST_F(CliHostile, ProcessLeavesNoCoreFile)
{
    // Core files allowed, and written to the test's own folder; both put back however the test ends.
    struct Dumps
    {
        struct rlimit before = {};
        std::filesystem::path folder = std::filesystem::current_path();
        explicit Dumps(const std::filesystem::path& where)
        {
            ::getrlimit(RLIMIT_CORE, &before);
            struct rlimit all = before;
            all.rlim_cur = all.rlim_max;
            ::setrlimit(RLIMIT_CORE, &all);
            std::filesystem::current_path(where);
        }
        ~Dumps()
        {
            std::filesystem::current_path(folder);
            ::setrlimit(RLIMIT_CORE, &before);
        }
        Dumps(const Dumps&) = delete;
        Dumps& operator=(const Dumps&) = delete;
    };
    const Dumps dumps(tmp.path());
    auto quit = [](pid_t pid) {
        ::kill(pid, SIGQUIT);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    };
    // A control: an ordinary program does dump here, or the machine writes no core files at all.
    pid_t sleeper = -1;
    char sleep[] = "sleep", forever[] = "1000";
    char* sleepArgs[] = {sleep, forever, nullptr};
    ASSERT_EQ(::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, sleepArgs, environ), 0);
    const bool machineDumps = WCOREDUMP(quit(sleeper));

    HostileServer mail([](const HostileRequest& r) {
        if (r.target.starts_with("/gmail?_sgh="))
            return HostileReply::ok("", {"Set-Cookie: SID=s; Path=/", "Set-Cookie: GMAIL_AT=t; Path=/"});
        return HostileReply::doing(HostileReply::Act::Trickle);
    });
    const std::filesystem::path ini = settings("demo", "tarnbox", mail.hostPort("mail.localhost"));
    const pid_t cli = start({"--settings", ini.string(), "list"});
    mail.waitForRequests(2); // signed in, and waiting on the listing
    const int status = quit(cli);

    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        if (entry.path().filename().string().starts_with("core"))
            std::filesystem::remove(entry.path());
    if (!machineDumps)
        GTEST_SKIP() << "this machine writes no core files, so there is nothing to keep the CLI from";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(status)) << "tarnbox-cli left a core file";
}

} // namespace
