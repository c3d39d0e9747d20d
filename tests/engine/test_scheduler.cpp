// The scheduler's rules with fake operation bodies: no session, no network, no clock. A body held
// at a gate is "in flight" until the test opens the gate or the scheduler stops it.

#include "RecordingListener.h"
#include "core/Transfer.h"
#include "engine/Scheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

namespace tarnbox {
namespace {

using engine::Outcome;
using engine::detail::Job;
using engine::detail::Lane;
using OperationRun = engine::detail::Run; // gtest has a Run of its own
using engine::detail::Scheduler;
using Event = testing::RecordingListener::Event;

// Holds every body made from it until opened or stopped; a body let through delivers one row.
class Gate
{
public:
    Scheduler::Body body()
    {
        return [this](OperationRun& run) {
            {
                std::unique_lock lock(mutex_);
                ++entered_;
                changed_.notify_all();
                changed_.wait(lock, run.stop(), [this] { return open_; });
            }
            run.deliver(engine::report::ThreadRows{{protocol::ThreadRow{}}});
            return Outcome{};
        };
    }
    void waitEntered(int count = 1)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int entered_ = 0;
    bool open_ = false;
};

Scheduler::Body Quick()
{
    return [](OperationRun& run) {
        run.deliver(engine::report::ThreadRows{{protocol::ThreadRow{}}});
        return Outcome{};
    };
}

constexpr Job kEveryJob[] = {Job::SignIn,
                             Job::FolderListing,
                             Job::FindingListing,
                             Job::Conversation,
                             Job::Message,
                             Job::ThreadAction,
                             Job::Send,
                             Job::Disconnect,
                             Job::Download,
                             Job::Original,
                             Job::InvitePage,
                             Job::InvitePoll,
                             Job::HistoryPage,
                             Job::Contacts,
                             Job::ContactEdit,
                             Job::StoredListing,
                             Job::StoredConversation,
                             Job::StoreInfo,
                             Job::Prefetch};

bool Dropped(const testing::RecordingListener& l, engine::OperationId id)
{
    return l.count(Event::Kind::Started, id) == 0 && l.count(Event::Kind::Finished, id) == 1;
}

// One in flight, one waiting behind it on its lane, then a newcomer: who is stopped.
struct Supersession
{
    const char* name;
    Job inFlight, waiting, newcomer;
    bool inFlightCut, waitingDropped;
};

// The waiting one never stops the one in flight itself, so the newcomer's effect shows alone.
const Supersession kSupersessions[] = {
    {"conversation_cuts_a_conversation_and_drops_a_message", Job::Conversation, Job::Message, Job::Conversation, true,
     true},
    {"conversation_cuts_a_message", Job::Message, Job::Download, Job::Conversation, true, false},
    {"message_cuts_a_message", Job::Message, Job::Download, Job::Message, true, false},
    {"message_drops_messages_but_no_conversation", Job::Conversation, Job::Message, Job::Message, false, true},
    {"disconnect_cuts_and_drops_loads", Job::Conversation, Job::Message, Job::Disconnect, true, true},
    {"disconnect_leaves_actions_and_sends", Job::ThreadAction, Job::Send, Job::Disconnect, false, false},
    {"disconnect_leaves_sign_in_and_folders", Job::SignIn, Job::FolderListing, Job::Disconnect, false, false},
    {"disconnect_leaves_findings_and_downloads", Job::FindingListing, Job::Download, Job::Disconnect, false, false},
    {"finding_cuts_a_finding", Job::FindingListing, Job::FolderListing, Job::FindingListing, true, false},
    {"finding_drops_a_finding", Job::FolderListing, Job::FindingListing, Job::FindingListing, false, true},
    {"finding_leaves_folders", Job::FolderListing, Job::FolderListing, Job::FindingListing, false, false},
    {"folder_leaves_findings", Job::FindingListing, Job::FolderListing, Job::FolderListing, false, false},
    {"conversation_leaves_downloads_and_sources", Job::Download, Job::Original, Job::Conversation, false, false},
    {"conversation_leaves_actions", Job::ThreadAction, Job::ThreadAction, Job::Conversation, false, false},
    {"nothing_drops_site_requests", Job::InvitePage, Job::InvitePoll, Job::Disconnect, false, false},
    {"message_leaves_the_history_page", Job::HistoryPage, Job::HistoryPage, Job::Message, false, false},
    {"stored_listing_cuts_and_drops_stored_listings", Job::StoredListing, Job::StoredListing, Job::StoredListing, true,
     true},
    {"stored_conversation_cuts_a_stored_conversation", Job::StoredConversation, Job::StoredListing,
     Job::StoredConversation, true, false},
    {"stored_conversation_drops_stored_conversations", Job::StoredListing, Job::StoredConversation,
     Job::StoredConversation, false, true},
    {"store_info_stops_nothing", Job::StoredListing, Job::StoredConversation, Job::StoreInfo, false, false},
    {"disconnect_leaves_the_stored_mail", Job::StoredConversation, Job::StoredListing, Job::Disconnect, false, false},
    {"conversation_leaves_stored_reads", Job::StoredConversation, Job::StoredListing, Job::Conversation, false, false},
    {"disconnect_cuts_a_prefetch", Job::Prefetch, Job::SignIn, Job::Disconnect, true, false},
    {"disconnect_drops_a_prefetch", Job::SignIn, Job::Prefetch, Job::Disconnect, false, true},
    {"conversation_leaves_a_prefetch", Job::Prefetch, Job::Prefetch, Job::Conversation, false, false},
};

void PrintTo(const Supersession& c, std::ostream* os)
{
    *os << c.name;
}

class SchedulerSupersession : public ::testing::TestWithParam<Supersession>
{
};

TEST_P(SchedulerSupersession, StopsExactlyWhatTheRulesSay)
{
    const Supersession& c = GetParam();
    testing::RecordingListener l;
    Gate gate; // outlives the scheduler's workers
    Scheduler s(l, 10);
    const auto inFlight = s.enqueue(c.inFlight, gate.body());
    gate.waitEntered();
    const auto waiting = s.enqueue(c.waiting, Quick());
    const auto newcomer = s.enqueue(c.newcomer, Quick());
    gate.open();

    EXPECT_EQ(l.wait(inFlight).kind, c.inFlightCut ? Outcome::Kind::Cancelled : Outcome::Kind::Done);
    EXPECT_EQ(l.wait(waiting).kind, c.waitingDropped ? Outcome::Kind::Cancelled : Outcome::Kind::Done);
    EXPECT_EQ(Dropped(l, waiting), c.waitingDropped);
    EXPECT_TRUE(l.wait(newcomer).ok());
    // A cut-off body's row, delivered after its stop, never arrives.
    EXPECT_EQ(l.count(Event::Kind::Threads, inFlight), c.inFlightCut ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Rules, SchedulerSupersession, ::testing::ValuesIn(kSupersessions),
                         [](const auto& row) { return std::string(row.param.name); });

// A cancel drops any operation that waits; it cuts off one in flight unless it is a thread action,
// a send, a contact edit or the store's removal, which run to their end once begun.
TEST(Scheduler, CancelDropsWhatWaitsAndCutsOffAllButActionsAndSends)
{
    for (const Job job : kEveryJob) {
        SCOPED_TRACE(static_cast<int>(job));
        testing::RecordingListener l;
        Gate gate;
        Scheduler s(l, 10);
        const auto inFlight = s.enqueue(job, gate.body());
        gate.waitEntered();
        // Behind it on its lane, a job that supersedes nothing.
        const Lane lane = engine::detail::RuleOf(job).lane;
        const Job behind = lane == Lane::Session  ? Job::SignIn
                           : lane == Lane::Invite ? Job::InvitePoll
                           : lane == Lane::Store  ? Job::StoreInfo
                                                  : Job::HistoryPage;
        const auto waiting = s.enqueue(behind, Quick());
        s.cancel(waiting);
        s.cancel(inFlight);
        gate.open();
        const bool runsToItsEnd =
            job == Job::ThreadAction || job == Job::Send || job == Job::ContactEdit || job == Job::StoreInfo;
        EXPECT_EQ(l.wait(inFlight).kind, runsToItsEnd ? Outcome::Kind::Done : Outcome::Kind::Cancelled);
        EXPECT_EQ(l.wait(waiting).kind, Outcome::Kind::Cancelled);
        EXPECT_TRUE(Dropped(l, waiting));
    }
}

TEST(Scheduler, ASiteCancelLeavesTheSessionAlone)
{
    testing::RecordingListener l;
    Gate gate, site;
    Scheduler s(l, 10);
    const auto load = s.enqueue(Job::Conversation, gate.body());
    const auto page = s.enqueue(Job::InvitePage, site.body()); // dropped or cut off: Cancelled either way
    gate.waitEntered();
    s.cancel(load, {Lane::Invite, Lane::Site});
    s.cancel(page, {Lane::Invite, Lane::Site});
    gate.open();
    EXPECT_TRUE(l.wait(load).ok());
    EXPECT_EQ(l.wait(page).kind, Outcome::Kind::Cancelled);
}

// Each lane takes its own operations in order; one held on a lane holds up no other lane.
TEST(Scheduler, ALaneHeldHoldsUpOnlyItself)
{
    testing::RecordingListener l;
    Gate session, invite;
    Scheduler s(l, 10);
    const auto signIn = s.enqueue(Job::SignIn, session.body());
    const auto page = s.enqueue(Job::InvitePage, invite.body());
    const auto poll = s.enqueue(Job::InvitePoll, Quick());
    const auto queued = s.enqueue(Job::FolderListing, Quick());
    const auto history = s.enqueue(Job::HistoryPage, Quick());
    session.waitEntered();
    invite.waitEntered();
    EXPECT_TRUE(l.wait(history).ok());
    EXPECT_FALSE(l.ended(signIn) || l.ended(page));
    EXPECT_EQ(l.count(Event::Kind::Started, poll) + l.count(Event::Kind::Started, queued), 0u);

    invite.open();
    EXPECT_TRUE(l.wait(poll).ok());
    EXPECT_FALSE(l.ended(signIn) || l.ended(queued));
    session.open();
    EXPECT_TRUE(l.wait(queued).ok());

    // Each lane's reports in the order asked.
    std::vector<engine::OperationId> sessionEnds;
    for (const Event& e : l.events())
        if (e.kind == Event::Kind::Finished && (e.id == signIn || e.id == queued))
            sessionEnds.push_back(e.id);
    EXPECT_EQ(sessionEnds, (std::vector<engine::OperationId>{signIn, queued}));
}

// The barrier ends once everything before it on every lane has ended, after their ends, and holds
// up nothing queued after it.
TEST(Scheduler, FlushEndsAfterEveryEarlierOperationOnEveryLane)
{
    testing::RecordingListener l;
    Gate site, held;
    Scheduler s(l, 10);
    const auto listing = s.enqueue(Job::FolderListing, Quick());
    const auto history = s.enqueue(Job::HistoryPage, site.body());
    const auto poll = s.enqueue(Job::InvitePoll, Quick());
    const auto flush = s.flush();
    const auto after = s.enqueue(Job::Conversation, Quick());
    site.waitEntered();
    EXPECT_TRUE(l.wait(after).ok());
    EXPECT_TRUE(l.wait(poll).ok());
    EXPECT_FALSE(l.ended(flush)) << "ended while the history page was still in flight";

    site.open();
    EXPECT_TRUE(l.wait(flush).ok());
    const auto events = l.events();
    std::vector<engine::OperationId> ends;
    std::size_t flushStarted = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == Event::Kind::Finished)
            ends.push_back(events[i].id);
        if (events[i].kind == Event::Kind::Started && events[i].id == flush)
            flushStarted = i;
    }
    ASSERT_EQ(ends.size(), 5u);
    EXPECT_EQ(ends.back(), flush);
    ASSERT_LT(flushStarted + 1, events.size());
    EXPECT_EQ(events[flushStarted + 1].kind, Event::Kind::Finished);
    EXPECT_EQ(events[flushStarted + 1].id, flush);
    EXPECT_TRUE(l.wait(listing).ok());
    EXPECT_TRUE(l.wait(history).ok());

    // An idle engine's barrier ends at once; a cancelled one ends Cancelled without starting.
    EXPECT_TRUE(l.wait(s.flush()).ok());
    const auto load = s.enqueue(Job::Download, held.body());
    held.waitEntered();
    const auto dropped = s.flush();
    s.cancel(dropped);
    held.open();
    EXPECT_TRUE(l.wait(load).ok());
    EXPECT_EQ(l.wait(dropped).kind, Outcome::Kind::Cancelled);
    EXPECT_TRUE(Dropped(l, dropped));
}

// The end drops what waits and cuts off what may be, lets a send in flight finish, and every
// operation has reported its end once it returns. The end has begun once the held invitation page
// is cut off: only then is the send let through.
TEST(Scheduler, ShutdownLetsASendFinishAndReportsEveryOperation)
{
    testing::RecordingListener l;
    Gate send, invite, load;
    engine::OperationId sending = 0, page = 0, conversation = 0, queued = 0, barrier = 0;
    std::jthread releaser;
    {
        Scheduler s(l, 10);
        sending = s.enqueue(Job::Send, send.body());
        page = s.enqueue(Job::InvitePage, invite.body());
        conversation = s.enqueue(Job::Conversation, load.body());
        queued = s.enqueue(Job::ThreadAction, Quick());
        barrier = s.flush();
        send.waitEntered();
        invite.waitEntered();
        releaser = std::jthread([&] {
            try {
                l.wait(page);
            } catch (const std::runtime_error&) {
                // never cut off: the checks below say so
            }
            send.open();
        });
        s.shutdown();
        for (const auto id : {sending, page, conversation, queued, barrier})
            EXPECT_TRUE(l.ended(id)) << id;
        s.shutdown(); // again: nothing
    }
    EXPECT_TRUE(l.wait(sending).ok());
    EXPECT_EQ(l.count(Event::Kind::Threads, sending), 1u);
    EXPECT_EQ(l.wait(page).kind, Outcome::Kind::Cancelled);
    for (const auto id : {conversation, queued, barrier}) {
        EXPECT_EQ(l.wait(id).kind, Outcome::Kind::Cancelled) << id;
        EXPECT_TRUE(Dropped(l, id)) << id;
    }
}

// What a body throws becomes its outcome; the hook after each body runs on its lane before the
// end is reported, and never for an operation dropped before it ran.
TEST(Scheduler, OutcomesOfThrowingBodiesAndTheHookAfterEachBody)
{
    testing::RecordingListener l;
    std::vector<std::pair<engine::OperationId, Lane>> hooked; // the session lane's worker only
    Gate gate;
    Scheduler* scheduler = nullptr;
    Scheduler s(l, 10, [&](engine::OperationId id, Lane lane) {
        if (lane == Lane::Session) {
            hooked.emplace_back(id, lane);
            scheduler->listener().deliver(id, engine::report::SessionChanged{{true}});
        }
    });
    scheduler = &s;

    const auto cancelled =
        s.enqueue(Job::SignIn, [](OperationRun&) -> Outcome { throw core::TransferCancelled("mail.localhost"); });
    const auto failed =
        s.enqueue(Job::FolderListing, [](OperationRun&) -> Outcome { throw std::runtime_error("bad page"); });
    const auto held = s.enqueue(Job::Conversation, gate.body());
    gate.waitEntered();
    const auto dropped = s.enqueue(Job::Message, Quick());
    const auto newest = s.enqueue(Job::Conversation, Quick());
    EXPECT_EQ(l.wait(cancelled).kind, Outcome::Kind::Cancelled);
    const Outcome failure = l.wait(failed);
    EXPECT_EQ(failure.kind, Outcome::Kind::Failed);
    EXPECT_EQ(failure.reason, Outcome::Reason::Unreadable);
    EXPECT_EQ(failure.message, "bad page");
    EXPECT_EQ(l.wait(held).kind, Outcome::Kind::Cancelled);
    EXPECT_TRUE(l.wait(newest).ok());
    EXPECT_TRUE(Dropped(l, dropped));

    // The hook's report comes just before each end, dropped ones aside.
    std::vector<engine::OperationId> sessionBeforeEnd;
    const auto events = l.events();
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        if (events[i].kind == Event::Kind::Session && events[i + 1].kind == Event::Kind::Finished &&
            events[i + 1].id == events[i].id)
            sessionBeforeEnd.push_back(events[i].id);
    EXPECT_EQ(sessionBeforeEnd, (std::vector<engine::OperationId>{cancelled, failed, held, newest}));
    EXPECT_EQ(l.count(Event::Kind::Session), 4u);
    EXPECT_EQ(hooked.size(), 4u);
}

TEST(Scheduler, CountsComeWhenAListingOrAnActionWaits)
{
    testing::RecordingListener l;
    Gate gate;
    Scheduler s(l, 10);
    const auto signIn = s.enqueue(Job::SignIn, gate.body());
    gate.waitEntered();
    EXPECT_FALSE(s.countsComing());
    s.enqueue(Job::Conversation, Quick());
    s.enqueue(Job::InvitePage, Quick());
    EXPECT_FALSE(s.countsComing());
    const auto listing = s.enqueue(Job::FindingListing, Quick());
    EXPECT_TRUE(s.countsComing());
    s.cancel(listing);
    EXPECT_FALSE(s.countsComing()); // a dropped one brings nothing
    s.enqueue(Job::ThreadAction, Quick());
    EXPECT_TRUE(s.countsComing());
    gate.open();
    EXPECT_TRUE(l.wait(signIn).ok());
    EXPECT_TRUE(l.wait(s.flush()).ok());
    EXPECT_FALSE(s.countsComing());
}

} // namespace
} // namespace tarnbox

namespace tarnbox {
namespace {

// A background job goes after every other job waiting before the next barrier on its lane; a
// barrier still waits for the background jobs queued before it.
TEST(Scheduler, BackgroundJobsGoBehindWorkButNotPastABarrier)
{
    testing::RecordingListener l;
    Gate gate;
    Scheduler s(l, 10);
    const auto signIn = s.enqueue(Job::SignIn, gate.body());
    gate.waitEntered();
    const auto prefetch = s.enqueue(Job::Prefetch, Quick());
    const auto conversation = s.enqueue(Job::Conversation, Quick());
    const auto barrier = s.flush();
    const auto later = s.enqueue(Job::FolderListing, Quick());
    gate.open();
    EXPECT_TRUE(l.wait(later).ok());
    EXPECT_TRUE(l.wait(barrier).ok());
    // The session lane's order; the barrier, reported by the last lane to reach it, ends after the
    // prefetch before it.
    std::vector<engine::OperationId> starts;
    std::size_t prefetchEnd = 0, barrierEnd = 0;
    const auto events = l.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == Event::Kind::Started && events[i].id != barrier)
            starts.push_back(events[i].id);
        if (events[i].kind == Event::Kind::Finished && events[i].id == prefetch)
            prefetchEnd = i;
        if (events[i].kind == Event::Kind::Finished && events[i].id == barrier)
            barrierEnd = i;
    }
    EXPECT_EQ(starts, (std::vector<engine::OperationId>{signIn, conversation, prefetch, later}));
    EXPECT_LT(prefetchEnd, barrierEnd);
}

// A hand-off runs on the lane's own worker, reports nothing, and returns once it has run; once the
// lane has ended it never runs.
TEST(Scheduler, RunOnRunsOnTheLanesWorker)
{
    testing::RecordingListener l;
    std::thread::id storeWorker, ranOn;
    {
        Scheduler s(l, 10);
        const auto read = s.enqueue(Job::StoredListing, [&](OperationRun&) {
            storeWorker = std::this_thread::get_id();
            return Outcome{};
        });
        EXPECT_TRUE(l.wait(read).ok());
        const auto events = l.events().size();
        EXPECT_TRUE(s.runOn(Lane::Store, [&] { ranOn = std::this_thread::get_id(); }));
        EXPECT_EQ(ranOn, storeWorker);
        EXPECT_EQ(l.events().size(), events);
        EXPECT_THROW(s.runOn(Lane::Store, [] { throw std::runtime_error("passed on"); }), std::runtime_error);
        s.shutdown();
        bool ran = false;
        EXPECT_FALSE(s.runOn(Lane::Store, [&] { ran = true; }));
        EXPECT_FALSE(ran);
    }
}

// Posted hand-offs run in the order posted, ahead of the operations waiting; the lane's background
// work goes after all of them, and none is taken once the scheduler shuts down.
TEST(Scheduler, PostedWorkKeepsItsOrderAndBackgroundWorkGoesLast)
{
    testing::RecordingListener l;
    Gate gate;
    std::vector<std::string> order; // the store lane's alone until it has ended
    {
        Scheduler s(l, 10);
        const auto held = s.enqueue(Job::StoredListing, gate.body());
        gate.waitEntered();
        EXPECT_TRUE(s.postBackground(Lane::Store, [&] { order.push_back("background"); }));
        const auto read = s.enqueue(Job::StoredConversation, [&](OperationRun&) {
            order.push_back("read");
            return Outcome{};
        });
        EXPECT_TRUE(s.post(Lane::Store, [&] { order.push_back("first"); }));
        EXPECT_TRUE(s.post(Lane::Store, [&] { order.push_back("second"); }));
        gate.open();
        EXPECT_TRUE(l.wait(held).ok());
        EXPECT_TRUE(l.wait(read).ok());
        EXPECT_TRUE(l.wait(s.flush()).ok()); // after the background work queued before it
        EXPECT_TRUE(s.runOn(Lane::Store, [&] { order.push_back("waited"); }));
        s.shutdown();
        EXPECT_FALSE(s.postBackground(Lane::Store, [&] { order.push_back("too late"); }));
        EXPECT_FALSE(s.post(Lane::Store, [&] { order.push_back("too late"); }));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "read", "background", "waited"}));
}

} // namespace
} // namespace tarnbox
