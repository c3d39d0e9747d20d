#pragma once
// The engine's lanes and the rules that order, drop and cut off its operations. Internal to the
// engine; it knows nothing of the session or the network, so it runs fake bodies as well as real ones.

#include "Listener.h"
#include "core/tbDM.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarnbox::engine::detail {

// What the rules tell operations apart by: their kind, with the listings split in two.
enum class Job : std::uint8_t {
    SignIn,
    FolderListing,  // a folder's page
    FindingListing, // a label's or a search's page
    Conversation,
    Message,
    ThreadAction,
    Send,
    Disconnect,
    Download,
    Original,
    InvitePage,
    InvitePoll,
    HistoryPage,
    Contacts,
    ContactEdit,
    StoredListing,      // a listing answered from the kept mail
    StoredConversation, // a conversation answered from the kept mail
    StoreInfo,          // the kept mail's state, or its removal
    Prefetch,           // one conversation kept for offline reading
    Flush,
};

// Each lane is one worker taking its operations in order. The outside sites never wait behind the
// session, nor the session behind them: a site that hangs holds up only its own requests.
enum class Lane : std::uint8_t {
    Session,
    Invite, // the invitation service
    Site,   // the maker's site
    Store,  // the mail kept on this computer: its one store, never touched by another thread
    Every,  // a barrier: queued on each of the above
};
inline constexpr std::size_t kLanes = 4;

class Jobs
{
public:
    constexpr Jobs() = default;
    constexpr Jobs(std::initializer_list<Job> jobs)
    {
        for (Job job : jobs)
            bits_ |= Bit(job);
    }
    constexpr bool has(Job job) const { return (bits_ & Bit(job)) != 0; }

private:
    static constexpr std::uint32_t Bit(Job job) { return std::uint32_t{1} << static_cast<unsigned>(job); }
    std::uint32_t bits_ = 0;
};

struct Rule
{
    Job job;
    OperationKind kind; // what its reports call it
    Lane lane;
    // A newer one of these drops it while it waits and cuts it off in flight.
    Jobs supersededBy;
    bool droppedOnDisconnect; // the same, by a Disconnect
    // Whether a cancel, a newer operation or the engine's end may stop it once it has begun; one
    // that may not runs to its end, though a cancel still drops it while it waits.
    bool mayBeCutOff;
    bool bringsCounts; // its run reads the unread counts anew
    // Taken only when nothing else waits before a barrier on its lane: it never goes in front of
    // the user's work.
    bool background;
};

// The one table of rules.
// clang-format off
inline constexpr Rule kRules[] = {
    // job                    reported as                        lane           superseded by                      disconnect cut off counts  background
    {Job::SignIn,             OperationKind::SignIn,             Lane::Session, {},                                false,     true,   false,  false},
    {Job::FolderListing,      OperationKind::List,               Lane::Session, {},                                false,     true,   true,   false},
    {Job::FindingListing,     OperationKind::List,               Lane::Session, {Job::FindingListing},             false,     true,   true,   false},
    {Job::Conversation,       OperationKind::OpenConversation,   Lane::Session, {Job::Conversation},               true,      true,   false,  false},
    {Job::Message,            OperationKind::OpenMessage,        Lane::Session, {Job::Conversation, Job::Message}, true,      true,   false,  false},
    {Job::ThreadAction,       OperationKind::ThreadAction,       Lane::Session, {},                                false,     false,  true,   false},
    {Job::Send,               OperationKind::Send,               Lane::Session, {},                                false,     false,  false,  false},
    {Job::Disconnect,         OperationKind::Disconnect,         Lane::Session, {},                                false,     true,   false,  false},
    {Job::Download,           OperationKind::Download,           Lane::Session, {},                                false,     true,   false,  false},
    {Job::Original,           OperationKind::Original,           Lane::Session, {},                                false,     true,   false,  false},
    {Job::InvitePage,         OperationKind::InvitePage,         Lane::Invite,  {},                                false,     true,   false,  false},
    {Job::InvitePoll,         OperationKind::InvitePoll,         Lane::Invite,  {},                                false,     true,   false,  false},
    {Job::HistoryPage,        OperationKind::HistoryPage,        Lane::Site,    {},                                false,     true,   false,  false},
    {Job::Contacts,           OperationKind::Contacts,           Lane::Session, {},                                true,      true,   false,  false},
    {Job::ContactEdit,        OperationKind::ContactEdit,        Lane::Session, {},                                false,     false,  false,  false},
    {Job::StoredListing,      OperationKind::StoredList,         Lane::Store,   {Job::StoredListing},              false,     true,   false,  false},
    {Job::StoredConversation, OperationKind::StoredConversation, Lane::Store,   {Job::StoredConversation},         false,     true,   false,  false},
    {Job::StoreInfo,          OperationKind::StoreInfo,          Lane::Store,   {},                                false,     false,  false,  false},
    {Job::Prefetch,           OperationKind::Prefetch,           Lane::Session, {},                                true,      true,   false,  true},
    {Job::Flush,              OperationKind::Flush,              Lane::Every,   {},                                false,     false,  false,  false},
};
// clang-format on

constexpr bool RulesInJobOrder()
{
    for (std::size_t i = 0; i < std::size(kRules); ++i)
        if (static_cast<std::size_t>(kRules[i].job) != i)
            return false;
    return std::size(kRules) == static_cast<std::size_t>(Job::Flush) + 1;
}
static_assert(RulesInJobOrder(), "one rule per job, in the order of Job");

constexpr const Rule& RuleOf(Job job)
{
    return kRules[static_cast<std::size_t>(job)];
}

// One running operation's way to the listener. Nothing is delivered once it is cancelled.
class Run
{
public:
    Run(Listener& listener, OperationId id, std::stop_token stop, std::size_t batchRows)
        : listener_(listener), id_(id), stop_(std::move(stop)), batchRows_(batchRows)
    {}

    OperationId id() const { return id_; }
    const std::stop_token& stop() const { return stop_; }
    bool cancelled() const { return stop_.stop_requested(); }
    std::size_t batchRows() const { return batchRows_; }

    // Transfers stop with the operation and report their progress to the listener.
    core::TransferControl control() const;
    // The same without the stop: for requests that must run to their end once begun.
    core::TransferControl unstoppable() const;

    void deliver(Report report) const;
    // Sees every report this run delivers, just before the listener does: what the store keeps of it.
    void setTap(std::function<void(const Report&)> tap) { tap_ = std::move(tap); }
    void status(const std::string& text) const { deliver(report::StatusText{text}); }
    // What a thread-list page says beside its rows: one report per pack the page holds.
    void listFacts(const protocol::ListFacts& facts) const;

private:
    Listener& listener_;
    OperationId id_;
    std::stop_token stop_;
    std::size_t batchRows_;
    std::function<void(const Report&)> tap_;
};

// Every call of the listener, whichever lane makes it, one at a time.
class SerialListener final : public Listener
{
public:
    explicit SerialListener(Listener& inner) : inner_(inner) {}
    void deliver(OperationId id, Report report) override
    {
        std::lock_guard lock(mutex_);
        inner_.deliver(id, std::move(report));
    }

private:
    Listener& inner_;
    std::mutex mutex_;
};

// Runs each operation on its lane in the order asked, applying the rules. Operations dropped
// before they ran (superseded, disconnected, cancelled, shut down) report only their Finished,
// Cancelled; so does one cut off, whatever its body returns.
class Scheduler
{
public:
    using Body = std::function<Outcome(Run&)>;
    // Called on the lane's worker after an operation's body, before its Finished.
    using AfterBody = std::function<void(OperationId, Lane)>;

    // The workers start at once; the listener must outlive the scheduler.
    Scheduler(Listener& listener, std::size_t batchRows, AfterBody afterBody = {});
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    OperationId enqueue(Job job, Body body);
    // Runs task on the lane's worker ahead of what waits there, reporting nothing, and returns once it
    // has run: false when the lane has ended and it never ran. Never called from that lane itself.
    bool runOn(Lane lane, std::function<void()> task);
    // The same without waiting for it: it runs after the hand-offs already there (runOn's and
    // post's, in the order handed), before anything queued on the lane after it. False when the
    // lane has ended.
    bool post(Lane lane, std::function<void()> task);
    // Work of the lane's own, taken as a background job is: only when nothing else waits before a
    // barrier, so whatever comes waits for at most the one in flight. Keep each one short. False,
    // never run, once the scheduler is shutting down (none is run at the end).
    bool postBackground(Lane lane, std::function<void()> task);
    // A barrier on every lane: it ends Done once every operation queued before it has reported
    // its end, and holds up nothing queued after it.
    OperationId flush();
    // Drops the operation if it waits on one of these lanes, cuts it off if it runs there and may be.
    void cancel(OperationId id,
                std::initializer_list<Lane> lanes = {Lane::Session, Lane::Invite, Lane::Site, Lane::Store});
    // Whether the operation waits (not dropped) or runs on some lane.
    bool waiting(OperationId id) const;
    // Whether an operation waiting on the session lane will read the counts anew.
    bool countsComing() const;
    // Drops what waits and cuts off what may be; the rest ends first. Every queued operation
    // still reports its end. The store lane ends last, so what the others hand it in their last
    // moments is kept; lastOnStore runs on it just before it ends. Called again, does nothing.
    void shutdown(std::function<void()> lastOnStore = {});

    // The listener, one call at a time: for reports made outside a Run.
    Listener& listener() { return listener_; }

private:
    struct Operation;
    struct Queue
    {
        std::deque<std::shared_ptr<Operation>> pending;
        std::shared_ptr<Operation> current;
        std::condition_variable_any wake;
        std::jthread worker;
        bool ended = false; // its worker has returned
    };

    // The next one to take, mutex held: a background job only when nothing else waits before the
    // next barrier.
    static std::shared_ptr<Operation> take(Queue& q);
    // A hand-off into the lane's queue, mutex held: after those handed before it.
    static void handOff(Queue& q, std::shared_ptr<Operation> op);
    static bool background(const Operation& op);

    void run(Lane lane, std::stop_token shutdown);
    void execute(Operation& op, Lane lane);
    void pass(Operation& barrier);
    void supersede(Job newcomer); // mutex held

    SerialListener listener_;
    const std::size_t batchRows_;
    const AfterBody afterBody_;
    mutable std::mutex mutex_; // guards what follows
    std::array<Queue, kLanes> queues_;
    OperationId lastId_ = 0;
    bool shutDown_ = false;
};

} // namespace tarnbox::engine::detail
