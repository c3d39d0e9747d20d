// A replay killed with SIGKILL at any step, then run again to its end, applies the queued action
// and delivers each Outbox message exactly once, as the service's database shows.
#include "tests/engine/WaitingSession.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// POSIX leaves the declaration of environ to the program. RunAndKill hands it to posix_spawn, so
// the probe runs with the test's own environment.
extern char** environ;

namespace tarnbox {
namespace {

using testing::ServiceProcess;
using testing::WaitingSession;

// One service process serves the whole suite, so its database outlives each case. Subjects carry
// the case name to keep one case's messages from being counted in another.
std::unique_ptr<ServiceProcess> service;

struct KillPoint
{
    const char* name;
    const char* step;
    int nth;          // its nth time
    bool cut = false; // the first send's answer is lost (cut-after-send)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KillPoint.
inline void PrintTo(const KillPoint& row, std::ostream* os)
{
    *os << row.name;
}

// A step can come once per message, so nth picks the message: with {"posting-marked", 2} the probe
// lets the first posting-marked pass and stops at the second, when the first message is already
// through. The names become test names and parts of subjects, so they must be unique and hold only
// letters and digits.
const KillPoint kKillPoints[] = {
    {"ActionPostedNotDropped", "action-posted", 1},
    {"ActionDone", "action-done", 1},
    {"PostingMarkedNotPosted", "posting-marked", 1},
    {"PostedNotDropped", "posted", 1},
    {"AnswerLostNotAsked", "posted", 1, true},
    {"AskedTakenNotDropped", "asked", 1, true},
    {"SentAndDropped", "sent", 1},
    {"SecondMessagePostingMarked", "posting-marked", 2},
    {"SecondMessagePosted", "posted", 2},
};

class WaitingKill : public ::testing::TestWithParam<KillPoint>
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        // Each case stars one more inbox thread in the shared service and needs one that is still
        // unstarred, so the supply must outlast the nine rows.
        options.demoThreads = 30;
        service = std::make_unique<ServiceProcess>(options);
    }
    static void TearDownTestSuite() { service.reset(); }
    // Runs even when a fatal assertion ends the body early, so a fault that was set cannot reach
    // the next case.
    void TearDown() override { service->clearFaults(); }

    // Each call opens the same folder again, which is how the second session finds what the killed
    // probe left.
    std::unique_ptr<WaitingSession> session()
    {
        return std::make_unique<WaitingSession>(testing::ServiceConfigOf(*service), folder.path(),
                                                ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    }

    testing::TempFolder folder{"tarnbox-waiting-kill"};
};

// Runs the probe until it stands at the step, then kills it.
void RunAndKill(const std::filesystem::path& storeFolder, const KillPoint& at)
{
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {
        TARNBOX_WAITING_PROBE, service->accountHost(),    service->mailHost(),           service->caBundle(),
        storeFolder.string(),  ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword, at.step,
        std::to_string(at.nth)};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn has
    // returned.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    FILE* lines = ::fdopen(out[0], "r");
    char line[256];
    std::string said;
    bool stopped = false;
    // Ends at the probe's "at " line or at end of file. End of file can come only because the
    // parent has closed its own write end above; otherwise a probe that quit early would leave
    // this read hanging.
    while (!stopped && std::fgets(line, sizeof line, lines) != nullptr) {
        said += line;
        stopped = std::string(line).rfind("at ", 0) == 0;
    }
    std::fclose(lines);
    if (stopped) {
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
    }
    int status = 0;
    // Reaped before the check on stopped, so a probe that ended by itself leaves no zombie either.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(stopped) << "the probe ended before its kill point: " << said;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

std::size_t Delivered(const std::string& subject)
{
    const std::string stored = service->stored("do=messages&sent=0&user=friend&subject=" + subject);
    std::size_t count = 0;
    // Stepping one past each match start lets find go on to the next message.
    for (std::size_t at = 0; (at = stored.find("message\nbody ", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

store::OutboxMessage Kept(const std::string& subject)
{
    store::OutboxMessage m;
    m.composeId = protocol::NewComposeId();
    m.to = "friend";
    // Widens char by char, which is right for ASCII subjects only.
    m.subject = std::u16string(subject.begin(), subject.end());
    m.body = u"Kept while offline.";
    return m;
}

TEST_P(WaitingKill, EachActionAndMessageReachesTheServiceOnce)
{
    const KillPoint& at = GetParam();
    const std::string first = std::string("Kill-") + at.name + "-1";
    const std::string second = std::string("Kill-") + at.name + "-2";
    std::string threadId;
    {
        auto s = session();
        const auto inbox = s->listAndKeep("inbox");
        // Only a thread that starts unstarred lets the last check show that the queued action was
        // applied.
        const auto unstarred =
            std::find_if(inbox.begin(), inbox.end(), [](const protocol::ThreadRow& r) { return !r.Starred; });
        ASSERT_NE(unstarred, inbox.end());
        threadId = unstarred->ThreadId;
        engine::QueueAction(s->store(), protocol::ThreadAction::Star, threadId, "");
        s->store().keepInOutbox(Kept(first));
        s->store().keepInOutbox(Kept(second));
    } // the store is closed: the probe opens it
    // Set after the preparing session is closed, so the cut falls on the probe's first send.
    if (at.cut)
        service->setFault("cut-after-send", 1);

    RunAndKill(folder.path(), at);
    // A fault the probe did not use up must not cut the second replay.
    service->clearFaults();

    auto s = session();
    const engine::Replayed replayed = engine::ReplayWaiting(s->hooks());
    EXPECT_EQ(replayed.end, engine::Replayed::End::Done) << replayed.message;
    EXPECT_EQ(Delivered(first), 1u);
    EXPECT_EQ(Delivered(second), 1u);
    EXPECT_TRUE(s->store().queuedActions().empty());
    EXPECT_TRUE(s->store().outbox().empty());
    bool starred = false;
    for (const protocol::ThreadRow& row : s->list({protocol::ListTarget::Kind::Folder, "starred"}))
        starred = starred || row.ThreadId == threadId;
    EXPECT_TRUE(starred);
}

INSTANTIATE_TEST_SUITE_P(Steps, WaitingKill, ::testing::ValuesIn(kKillPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& row) { return std::string(row.param.name); });

} // namespace
} // namespace tarnbox
