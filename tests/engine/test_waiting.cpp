// Work made offline reaches the real service once: queued actions in the order made (an undo takes
// its action back out of the queue, a thread the service no longer has is dropped with a line),
// and the Outbox one message at a time, asked about rather than posted again when an answer is lost.
#include "tests/engine/WaitingSession.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tarnbox {
namespace {

using protocol::ThreadAction;
using protocol::ThreadRow;
using testing::ServiceProcess;
using testing::WaitingSession;

std::unique_ptr<ServiceProcess> service;

class Waiting : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 40;
        service = std::make_unique<ServiceProcess>(options);
    }
    static void TearDownTestSuite() { service.reset(); }
    void TearDown() override { service->clearFaults(); }

    std::unique_ptr<WaitingSession> session(const std::string& user = ServiceProcess::kDemoUser)
    {
        return std::make_unique<WaitingSession>(testing::ServiceConfigOf(*service), folder.path(), user,
                                                ServiceProcess::kDemoPassword);
    }

    testing::TempFolder folder{"tarnbox-waiting"};
};

struct Step
{
    ThreadAction action;
    const char* label = "";
};

struct Expect
{
    std::optional<bool> starred;
    std::optional<bool> unread;
    const char* where = nullptr; // "inbox", "archive", "trash" or "spam"
    const char* withLabel = nullptr;
    const char* withoutLabel = nullptr;
};

struct Sequence
{
    const char* name;
    std::vector<Step> steps;
    int posts; // what reaches the service
    Expect after;
};

// Where a thread is on the service now, and its row there.
struct Found
{
    std::string where;
    ThreadRow row;
};

std::optional<Found> Locate(WaitingSession& s, const std::string& threadId)
{
    const auto in = [&](const char* folder) -> std::optional<ThreadRow> {
        for (ThreadRow& row : s.list({protocol::ListTarget::Kind::Folder, folder}))
            if (row.ThreadId == threadId)
                return row;
        return std::nullopt;
    };
    for (const char* folder : {"inbox", "trash", "spam"})
        if (auto row = in(folder))
            return Found{folder, *row};
    if (auto row = in("all"))
        return Found{"archive", *row};
    return std::nullopt;
}

TEST_F(Waiting, QueuedActionsReachTheServiceOnceInOrder)
{
    const std::vector<Sequence> table = {
        {"star", {{ThreadAction::Star}}, 1, {true, {}, "inbox"}},
        {"star, then its undo", {{ThreadAction::Star}, {ThreadAction::Unstar}}, 0, {false, {}, "inbox"}},
        {"archive, label, star",
         {{ThreadAction::Archive}, {ThreadAction::AddLabel, "Offline"}, {ThreadAction::Star}},
         3,
         {true, {}, "archive", "Offline"}},
        {"trash, its undo, spam",
         {{ThreadAction::Trash}, {ThreadAction::Untrash}, {ThreadAction::Spam}},
         1,
         {{}, {}, "spam"}},
        {"read, its undo, unread again",
         {{ThreadAction::MarkRead}, {ThreadAction::MarkUnread}, {ThreadAction::MarkUnread}},
         1,
         {{}, true, "inbox"}},
        {"label, its undo, another label",
         {{ThreadAction::AddLabel, "Trip"}, {ThreadAction::RemoveLabel, "Trip"}, {ThreadAction::AddLabel, "Work"}},
         1,
         {{}, {}, "inbox", "Work", "Trip"}},
        // Only the thread's newest action is taken back: star, archive, unstar sends all three.
        {"unstar behind another action is no undo",
         {{ThreadAction::Star}, {ThreadAction::Archive}, {ThreadAction::Unstar}},
         3,
         {false, {}, "archive"}},
    };

    auto s = session();
    std::vector<ThreadRow> inbox = s->listAndKeep("inbox");
    std::erase_if(inbox, [](const ThreadRow& r) { return r.Starred || !r.Labels.empty(); });
    ASSERT_GT(inbox.size(), table.size() + 1);

    // The queue as made offline: one sequence after another, a thread the service then forgets in
    // the middle, its action refused while those after it still go.
    const ThreadRow& gone = inbox[table.size()];
    int queued = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (const Step& step : table[i].steps)
            queued += engine::QueueAction(s->store(), step.action, inbox[i].ThreadId, step.label).tookBack ? -1 : 1;
        if (i == table.size() / 2)
            engine::QueueAction(s->store(), ThreadAction::Star, gone.ThreadId, "");
    }
    ASSERT_EQ(s->store().queuedActions().size(), static_cast<std::size_t>(queued + 1));
    service->forgetThread(gone.ThreadId);

    const engine::Replayed replayed = engine::ReplayWaiting(s->hooks());
    EXPECT_EQ(replayed.end, engine::Replayed::End::Done) << replayed.message;
    EXPECT_EQ(replayed.actionsDropped, 1);
    EXPECT_EQ(s->said, (std::vector<std::string>{"Not applied: '" + gone.Subject + "' no longer exists."}));
    EXPECT_TRUE(s->store().queuedActions().empty());

    int posts = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Sequence& c = table[i];
        posts += c.posts;
        const auto found = Locate(*s, inbox[i].ThreadId);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->where, c.after.where) << c.name;
        if (c.after.starred) {
            EXPECT_EQ(found->row.Starred, *c.after.starred) << c.name;
        }
        if (c.after.unread) {
            EXPECT_EQ(found->row.Unread, *c.after.unread) << c.name;
        }
        const auto has = [&](const char* label) {
            return std::find(found->row.Labels.begin(), found->row.Labels.end(), label) != found->row.Labels.end();
        };
        if (c.after.withLabel) {
            EXPECT_TRUE(has(c.after.withLabel)) << c.name;
        }
        if (c.after.withoutLabel) {
            EXPECT_FALSE(has(c.after.withoutLabel)) << c.name;
        }
    }
    EXPECT_EQ(s->posts, posts + 1);
    EXPECT_EQ(replayed.actionsSent, posts);

    // Nothing is left to send twice.
    EXPECT_EQ(engine::ReplayWaiting(s->hooks()).actionsSent, 0);
    EXPECT_EQ(s->posts, posts + 1);
}

store::OutboxMessage Kept(const std::string& subject, const std::string& to = "friend")
{
    store::OutboxMessage m;
    m.composeId = protocol::NewComposeId();
    m.to = to;
    m.subject = std::u16string(subject.begin(), subject.end());
    m.body = u"Kept while offline.";
    return m;
}

// Copies of the subject in friend's mail, in the service's own database.
std::size_t Delivered(const std::string& subject)
{
    const std::string stored = service->stored("do=messages&sent=0&user=friend&subject=" + subject);
    std::size_t count = 0;
    for (std::size_t at = 0; (at = stored.find("message\nbody ", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

TEST_F(Waiting, OutboxSendsEachOnceThroughALostAnswerAndKeepsARefusal)
{
    auto s = session();
    store::OutboxMessage withFile = Kept("Outbox-plan");
    withFile.attachmentName = "plan.txt";
    withFile.attachmentType = "text/plain";
    withFile.attachment = "the plan";
    s->store().keepInOutbox(Kept("Outbox-lunch"));
    s->store().keepInOutbox(Kept("Outbox-nobody", ""));
    s->store().keepInOutbox(withFile);
    s->store().keepInOutbox(Kept("Outbox-last"));

    service->setFault("cut-after-send", 1); // the first post is taken and its answer lost
    const engine::Replayed replayed = engine::ReplayWaiting(s->hooks());
    EXPECT_EQ(replayed.end, engine::Replayed::End::Done) << replayed.message;
    EXPECT_EQ(s->said, (std::vector<std::string>{
                           "Sent from the Outbox: 'Outbox-lunch'",
                           "Not sent from the Outbox: 'Outbox-nobody': Please specify at least one recipient.",
                           "Sent from the Outbox: 'Outbox-plan'", "Sent from the Outbox: 'Outbox-last'"}));
    EXPECT_EQ(s->sends, 4) << "the lost answer was asked about, not posted again";
    EXPECT_EQ(s->asks, 1);
    for (const char* subject : {"Outbox-lunch", "Outbox-plan", "Outbox-last"})
        EXPECT_EQ(Delivered(subject), 1u) << subject;
    EXPECT_NE(service->stored("do=messages&sent=0&user=friend&subject=Outbox-plan").find("the plan"),
              std::string::npos);

    const auto left = s->store().outbox();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].state, store::OutboxMessage::State::Refused);
    EXPECT_EQ(left[0].reason, "Please specify at least one recipient.");
    EXPECT_FALSE(std::filesystem::exists(folder / "sending" / withFile.composeId));

    // Again: the refused one waits for the user, nothing is posted.
    EXPECT_EQ(engine::ReplayWaiting(s->hooks()).messagesSent, 0);
    EXPECT_EQ(s->sends, 4);
}

// A message left in Posting (the program ended between its post and the answer) is asked about
// first: delivered once whether the post had reached the service or not.
TEST_F(Waiting, PostingMessageIsAskedAboutBeforeAnyPost)
{
    auto s = session();
    const store::OutboxMessage taken = Kept("Posting-taken");
    const store::OutboxMessage never = Kept("Posting-never");
    const std::int64_t takenSeq = s->store().keepInOutbox(taken);
    const std::int64_t neverSeq = s->store().keepInOutbox(never);
    s->store().markPosting(takenSeq);
    s->store().markPosting(neverSeq);
    // The first reached the service before the program ended.
    ASSERT_TRUE(
        protocol::SendMail(s->dm(), engine::OutboxMailMessage(s->store().outbox()[0], folder / "x")).completed());

    const engine::Replayed replayed = engine::ReplayWaiting(s->hooks());
    EXPECT_EQ(replayed.messagesSent, 2) << replayed.message;
    EXPECT_EQ(s->asks, 2);
    EXPECT_EQ(s->sends, 1);
    EXPECT_EQ(Delivered("Posting-taken"), 1u);
    EXPECT_EQ(Delivered("Posting-never"), 1u);
    EXPECT_TRUE(s->store().outbox().empty());
}

// The service cannot be reached: everything stays, in order, for the next sign-in.
TEST_F(Waiting, UnreachableServiceKeepsEverything)
{
    auto s = session();
    const auto inbox = s->listAndKeep("inbox");
    engine::QueueAction(s->store(), ThreadAction::MarkRead, inbox[0].ThreadId, "");
    s->store().keepInOutbox(Kept("Unreached"));
    service->setFault("http-500", 0, 503);
    const engine::Replayed replayed = engine::ReplayWaiting(s->hooks());
    EXPECT_EQ(replayed.end, engine::Replayed::End::Stopped);
    EXPECT_EQ(s->sends, 0) << "the Outbox waits behind the queue";
    EXPECT_EQ(s->store().queuedActions().size(), 1u);
    EXPECT_EQ(s->store().outbox().size(), 1u);
    service->clearFaults();
    EXPECT_EQ(engine::ReplayWaiting(s->hooks()).end, engine::Replayed::End::Done);
    EXPECT_EQ(Delivered("Unreached"), 1u);
}

} // namespace
} // namespace tarnbox
