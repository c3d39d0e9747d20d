// The engine with mail kept on this computer, working without the service: actions queue and are
// replayed once when Work Offline ends, sends wait in the Outbox and go after the next sign-in,
// and a send whose answer is lost waits there too, asked about rather than posted again.
#include "EngineFixture.h"
#include "tests/support/TempFolder.h"

#include <algorithm>

namespace tarnbox::testing {
namespace {

using engine::Outcome;
using protocol::ThreadAction;

class EngineWaiting : public EngineTest
{
protected:
    engine::EngineConfig KeepingConfig()
    {
        engine::EngineConfig config = Config();
        config.store.folder = folder.path();
        config.store.account = {ServiceProcess::kDemoUser, service->mailHost()};
        config.store.keepNewest = 0; // no background fetches between the steps
        return config;
    }

    static std::size_t Delivered(const std::string& subject)
    {
        const std::string stored = service->stored("do=messages&sent=0&user=friend&subject=" + subject);
        std::size_t count = 0;
        for (std::size_t at = 0; (at = stored.find("message\nbody ", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }

    static protocol::MailMessage Message(const std::string& subject)
    {
        protocol::MailMessage m;
        m.To = "friend";
        m.Subject = std::u16string(subject.begin(), subject.end());
        m.Body = u"Written on the train.";
        return m;
    }

    static std::size_t Said(const RecordingListener& l, const std::string& text)
    {
        const auto events = l.events();
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
            return e.kind == Event::Kind::Status && e.text == text;
        }));
    }

    static bool Listed(engine::Engine& e, RecordingListener& l, const std::string& folder, const std::string& thread)
    {
        const auto id = e.list(folder);
        EXPECT_TRUE(l.wait(id).ok());
        const auto rows = l.threads(id);
        return std::any_of(rows.begin(), rows.end(),
                           [&](const protocol::ThreadRow& r) { return r.ThreadId == thread; });
    }

    TempFolder folder{"tarnbox-engine-waiting"};
};

TEST_F(EngineWaiting, WorkOfflineQueuesActionsAndEndingItSendsThemOnce)
{
    RecordingListener l;
    engine::Engine e(KeepingConfig(), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const auto inbox = InboxIds(e, l, 3);
    ASSERT_EQ(inbox.size(), 3u);

    e.setWorkOffline(true);
    const auto archived = e.threadAction(ThreadAction::Archive, inbox[0]);
    const auto starred = e.threadAction(ThreadAction::Star, inbox[1]);
    const auto undone = e.threadAction(ThreadAction::Unstar, inbox[1]); // the window's Undo
    const auto forever = e.threadAction(ThreadAction::DeleteForever, inbox[2]);
    EXPECT_TRUE(l.wait(archived).ok());
    EXPECT_TRUE(l.wait(starred).ok());
    EXPECT_TRUE(l.wait(undone).ok());
    const Outcome refused = l.wait(forever);
    EXPECT_EQ(refused.reason, Outcome::Reason::Offline);
    EXPECT_EQ(refused.message, "Delete Forever needs the mail service. Connect and try again.");
    EXPECT_EQ(l.count(Event::Kind::Queued, archived), 1u);
    EXPECT_EQ(l.count(Event::Kind::Queued, undone), 1u);
    ASSERT_FALSE(l.waiting().empty());
    const engine::report::Waiting waiting = l.waiting().back();
    EXPECT_EQ(waiting.actions, 1);
    EXPECT_EQ(waiting.threads, std::vector<std::string>{inbox[0]});

    // The kept inbox shows the archive at once; nothing has reached the service.
    const auto kept = e.storedList({protocol::ListTarget::Kind::Folder, "inbox"});
    ASSERT_TRUE(l.wait(kept).ok());
    const auto keptRows = l.threads(kept);
    EXPECT_TRUE(std::none_of(keptRows.begin(), keptRows.end(),
                             [&](const protocol::ThreadRow& r) { return r.ThreadId == inbox[0]; }));

    e.setWorkOffline(false);
    ASSERT_TRUE(l.wait(e.flush()).ok());
    EXPECT_EQ(l.waiting().back().actions, 0);
    EXPECT_FALSE(Listed(e, l, "inbox", inbox[0]));
    EXPECT_FALSE(Listed(e, l, "starred", inbox[1]));
    EXPECT_TRUE(Listed(e, l, "inbox", inbox[2]));
}

// Signed in, the service gone for a moment: the action waits, and the next listing sends it before
// its rows replace the kept ones.
TEST_F(EngineWaiting, ActionThatCannotReachTheServiceGoesBeforeTheNextListing)
{
    RecordingListener l;
    engine::Engine e(KeepingConfig(), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const auto inbox = InboxIds(e, l, 1);
    ASSERT_EQ(inbox.size(), 1u);
    ASSERT_FALSE(Listed(e, l, "starred", inbox[0]));

    service->stop();
    const auto starred = e.threadAction(ThreadAction::Star, inbox[0]);
    EXPECT_TRUE(l.wait(starred).ok());
    EXPECT_EQ(l.count(Event::Kind::Queued, starred), 1u);
    EXPECT_EQ(l.waiting().back().actions, 1);
    service->restart();

    const auto listed = e.list("starred");
    ASSERT_TRUE(l.wait(listed).ok());
    const auto rows = l.threads(listed);
    EXPECT_TRUE(
        std::any_of(rows.begin(), rows.end(), [&](const protocol::ThreadRow& r) { return r.ThreadId == inbox[0]; }));
    EXPECT_EQ(l.waiting().back().actions, 0);
}

TEST_F(EngineWaiting, SendNotConnectedWaitsInTheOutboxUntilTheNextSignIn)
{
    RecordingListener l;
    engine::Engine e(KeepingConfig(), l);
    const Outcome kept = l.wait(e.send(Message("Outbox-engine")));
    EXPECT_TRUE(kept.ok()) << kept.message;
    EXPECT_EQ(kept.caption, "Kept in the Outbox");
    EXPECT_EQ(kept.message, "Kept in the Outbox; it will be sent when Tarnbox is connected.");
    ASSERT_FALSE(l.waiting().empty());
    EXPECT_EQ(l.waiting().back().outbox, 1);
    EXPECT_EQ(Delivered("Outbox-engine"), 0u);

    service->setFault("cut-after-send", 1); // taken, its answer lost: asked about, not posted again
    const auto signIn = e.signIn();
    ASSERT_TRUE(l.wait(signIn).ok());
    EXPECT_EQ(Said(l, "Sent from the Outbox: 'Outbox-engine'"), 1u);
    EXPECT_EQ(l.waiting().back().outbox, 0);
    EXPECT_EQ(Delivered("Outbox-engine"), 1u);
}

// A send whose answer is lost is asked about at once: taken, it was sent, and nothing is posted again.
TEST_F(EngineWaiting, SendWhoseAnswerIsLostIsAskedAboutNotPostedTwice)
{
    RecordingListener l;
    engine::Engine e(KeepingConfig(), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    service->setFault("cut-after-send", 1);
    const Outcome sent = l.wait(e.send(Message("Lost-answer")));
    EXPECT_TRUE(sent.ok()) << sent.message;
    EXPECT_EQ(sent.caption, "Completed");
    EXPECT_EQ(Delivered("Lost-answer"), 1u);
    EXPECT_TRUE(l.waiting().empty() || l.waiting().back().outbox == 0);

    ASSERT_TRUE(l.wait(e.disconnect()).ok());
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    EXPECT_EQ(Delivered("Lost-answer"), 1u);
}

// Signed in, the service gone: the send waits in the Outbox, asked about first (nobody could say
// whether it arrived), and goes once the service answers.
TEST_F(EngineWaiting, SendThatFindsNoServiceWaitsAndGoesOnce)
{
    RecordingListener l;
    engine::Engine e(KeepingConfig(), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    service->stop();
    const Outcome kept = l.wait(e.send(Message("No-service")));
    EXPECT_EQ(kept.caption, "Kept in the Outbox") << kept.message;
    service->restart();
    ASSERT_TRUE(l.wait(e.list("inbox")).ok());
    EXPECT_EQ(Said(l, "Sent from the Outbox: 'No-service'"), 1u);
    EXPECT_EQ(Delivered("No-service"), 1u);
}

// A refusal keeps the message with the service's reason and opens nothing; the user edits it and
// sends it again, or deletes it.
TEST_F(EngineWaiting, RefusedMessageStaysToBeEditedAndSentAgainOrDeleted)
{
    RecordingListener l;
    engine::Engine e(KeepingConfig(), l);
    protocol::MailMessage nobody = Message("Refused-first");
    nobody.To.clear();
    ASSERT_TRUE(l.wait(e.send(nobody)).ok());
    ASSERT_TRUE(l.wait(e.send(Message("Deleted-unsent"))).ok());
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    EXPECT_EQ(Said(l, "Not sent from the Outbox: 'Refused-first': Please specify at least one recipient."), 1u);
    EXPECT_EQ(Delivered("Deleted-unsent"), 1u);

    auto listed = e.outbox();
    ASSERT_TRUE(l.wait(listed).ok());
    auto kept = l.outbox(listed);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].state, store::OutboxMessage::State::Refused);
    EXPECT_EQ(kept[0].reason, "Please specify at least one recipient.");

    kept[0].to = "friend";
    const Outcome again = l.wait(e.sendFromOutbox(kept[0]));
    EXPECT_TRUE(again.ok()) << again.message;
    EXPECT_EQ(Said(l, "Sent from the Outbox: 'Refused-first'"), 1u);
    EXPECT_EQ(Delivered("Refused-first"), 1u);

    ASSERT_TRUE(l.wait(e.disconnect()).ok());
    ASSERT_TRUE(l.wait(e.send(Message("Never-sent"))).ok());
    listed = e.outbox();
    ASSERT_TRUE(l.wait(listed).ok());
    ASSERT_EQ(l.outbox(listed).size(), 1u);
    EXPECT_TRUE(l.wait(e.removeFromOutbox(l.outbox(listed)[0].seq)).ok());
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    EXPECT_EQ(Delivered("Never-sent"), 0u);
    EXPECT_EQ(l.waiting().back().outbox, 0);
}

} // namespace
} // namespace tarnbox::testing
