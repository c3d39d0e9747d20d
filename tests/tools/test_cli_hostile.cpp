// tarnbox-cli signed in by the real account service, with a mail host of our own that sends
// pages without their mail data, or without end: a failure said plainly, never an empty folder.
#include "tests/support/HostileServer.h"
#include "tests/tools/CliFixture.h"

#include <mutex>

using namespace tarnbox::testing;

namespace {

// Signs in at a real service but points the client at a mail host run by the test, so the pages it
// gets can be broken at will. The service's own demo mail plays no part in the checks.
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
    // Declared after the mutex and the two pages, which its handler captures by reference, so it
    // is destroyed before them. The sign-in request is answered with the session cookies first;
    // after that the view parameter decides which page is sent.
    HostileServer mail([&](const HostileRequest& r) {
        if (r.target.starts_with("/gmail?_sgh="))
            return HostileReply::ok("", {"Set-Cookie: SID=s; Path=/", "Set-Cookie: GMAIL_AT=t; Path=/"});
        const std::lock_guard lock(pagesMutex);
        // The word flood is a marker, not page content: it asks for a reply without end.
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
            // The lock is released before the client runs. The handler takes the same lock, so
            // holding it longer would leave the client waiting for an answer that can't come.
            const std::lock_guard lock(pagesMutex);
            listPage = c.list;
            conversationPage = c.conversation;
        }
        const std::filesystem::path ini = settings("demo", "tarnbox", mail.hostPort("mail.localhost"));
        std::vector<std::string> args = {"--settings", ini.string()};
        args.insert(args.end(), c.command.begin(), c.command.end());
        // The new variable hides the member function of the same name even in its own initializer,
        // hence the explicit this.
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

} // namespace
