#include "Scheduler.h"

#include "core/Transfer.h"

#include <algorithm>
#include <exception>

namespace tarnbox::engine::detail {

struct Scheduler::Operation
{
    OperationId id;
    Job job;
    Body body;
    std::stop_source stop;       // requested: superseded, disconnected, cancelled or shut down
    std::size_t lanesLeft;       // a barrier: the lanes that have not reached it yet
    std::function<void()> task;  // set: a hand-off between lanes (runOn), no operation of its own
    bool backgroundTask = false; // a task of postBackground
};

namespace {

const Outcome kCancelled{Outcome::Kind::Cancelled, Outcome::Reason::None, 0, {}, {}};

bool DroppedBy(Job job, Job newcomer)
{
    const Rule& rule = RuleOf(job);
    return rule.supersededBy.has(newcomer) || (newcomer == Job::Disconnect && rule.droppedOnDisconnect);
}

} // namespace

core::TransferControl Run::control() const
{
    core::TransferControl control = unstoppable();
    control.stop = stop_;
    return control;
}

core::TransferControl Run::unstoppable() const
{
    core::TransferControl control;
    control.progress = [this](std::int64_t total, std::int64_t now) { deliver(report::Progress{total, now}); };
    return control;
}

void Run::deliver(Report report) const
{
    if (cancelled())
        return;
    if (tap_)
        tap_(report);
    listener_.deliver(id_, std::move(report));
}

void Run::listFacts(const protocol::ListFacts& facts) const
{
    if (facts.summary)
        deliver(report::ListPage{*facts.summary});
    if (facts.counts)
        deliver(report::UnreadCounts{*facts.counts});
    if (facts.labels)
        deliver(report::Labels{*facts.labels});
    if (facts.quota)
        deliver(report::Quota{*facts.quota});
}

Scheduler::Scheduler(Listener& listener, std::size_t batchRows, AfterBody afterBody)
    : listener_(listener), batchRows_(batchRows), afterBody_(std::move(afterBody))
{
    for (std::size_t i = 0; i < kLanes; ++i)
        queues_[i].worker =
            std::jthread([this, lane = static_cast<Lane>(i)](std::stop_token stop) { run(lane, std::move(stop)); });
}

Scheduler::~Scheduler()
{
    shutdown();
}

OperationId Scheduler::enqueue(Job job, Body body)
{
    std::lock_guard lock(mutex_);
    auto op = std::make_shared<Operation>(Operation{++lastId_, job, std::move(body), {}, 1, {}, false});
    supersede(job);
    const Lane lane = RuleOf(job).lane;
    if (lane == Lane::Every) {
        op->lanesLeft = kLanes;
        for (Queue& q : queues_) {
            q.pending.push_back(op);
            q.wake.notify_one();
        }
    } else {
        Queue& q = queues_[static_cast<std::size_t>(lane)];
        q.pending.push_back(op);
        q.wake.notify_one();
    }
    return op->id;
}

bool Scheduler::runOn(Lane lane, std::function<void()> task)
{
    struct Handoff
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::exception_ptr error;
    };
    auto handoff = std::make_shared<Handoff>();
    {
        std::lock_guard lock(mutex_);
        Queue& q = queues_[static_cast<std::size_t>(lane)];
        if (q.ended)
            return false;
        auto op = std::make_shared<Operation>(Operation{0, Job::Flush, {}, {}, 1, {}, false});
        op->task = [handoff, task = std::move(task)] {
            std::exception_ptr error;
            try {
                task();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard done(handoff->mutex);
            handoff->done = true;
            handoff->error = error;
            handoff->ended.notify_all();
        };
        // Ahead of what waits: the lane that hands it over is held until it has run.
        handOff(q, std::move(op));
    }
    std::unique_lock lock(handoff->mutex);
    handoff->ended.wait(lock, [&] { return handoff->done; });
    if (handoff->error)
        std::rethrow_exception(handoff->error);
    return true;
}

bool Scheduler::post(Lane lane, std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    Queue& q = queues_[static_cast<std::size_t>(lane)];
    if (q.ended)
        return false;
    auto op = std::make_shared<Operation>(Operation{0, Job::Flush, {}, {}, 1, std::move(task), false});
    handOff(q, std::move(op));
    return true;
}

bool Scheduler::postBackground(Lane lane, std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    Queue& q = queues_[static_cast<std::size_t>(lane)];
    if (q.ended || shutDown_)
        return false;
    auto op = std::make_shared<Operation>(Operation{0, Job::Flush, {}, {}, 1, std::move(task), false});
    op->backgroundTask = true;
    q.pending.push_back(std::move(op));
    q.wake.notify_one();
    return true;
}

void Scheduler::handOff(Queue& q, std::shared_ptr<Operation> op)
{
    // Hand-offs keep their order: a stored read handed over after a write sees it.
    auto at = q.pending.begin();
    while (at != q.pending.end() && (*at)->task && !(*at)->backgroundTask)
        ++at;
    q.pending.insert(at, std::move(op));
    q.wake.notify_one();
}

bool Scheduler::background(const Operation& op)
{
    return op.task ? op.backgroundTask : RuleOf(op.job).background;
}

std::shared_ptr<Scheduler::Operation> Scheduler::take(Queue& q)
{
    std::size_t pick = 0;
    for (std::size_t i = 0; i < q.pending.size(); ++i) {
        const Operation& op = *q.pending[i];
        // A barrier waits for the background jobs before it: the first of them (or it) goes.
        if (!op.task && RuleOf(op.job).lane == Lane::Every)
            break;
        if (!background(op)) {
            pick = i;
            break;
        }
    }
    auto op = std::move(q.pending[pick]);
    q.pending.erase(q.pending.begin() + static_cast<std::ptrdiff_t>(pick));
    return op;
}

OperationId Scheduler::flush()
{
    return enqueue(Job::Flush, {});
}

// Pending ones are dropped when their worker reaches them; the one in flight stops at its next check.
void Scheduler::supersede(Job newcomer)
{
    for (Queue& q : queues_) {
        for (const auto& op : q.pending)
            if (DroppedBy(op->job, newcomer))
                op->stop.request_stop();
        if (q.current && DroppedBy(q.current->job, newcomer) && RuleOf(q.current->job).mayBeCutOff)
            q.current->stop.request_stop();
    }
}

void Scheduler::cancel(OperationId id, std::initializer_list<Lane> lanes)
{
    std::lock_guard lock(mutex_);
    for (Lane lane : lanes) {
        Queue& q = queues_[static_cast<std::size_t>(lane)];
        for (const auto& op : q.pending)
            if (op->id == id)
                op->stop.request_stop();
        if (q.current && q.current->id == id && RuleOf(q.current->job).mayBeCutOff)
            q.current->stop.request_stop();
    }
}

bool Scheduler::waiting(OperationId id) const
{
    std::lock_guard lock(mutex_);
    for (const Queue& q : queues_) {
        if (q.current && q.current->id == id)
            return true;
        for (const auto& op : q.pending)
            if (op->id == id && !op->task && !op->stop.stop_requested())
                return true;
    }
    return false;
}

bool Scheduler::countsComing() const
{
    std::lock_guard lock(mutex_);
    const auto& pending = queues_[static_cast<std::size_t>(Lane::Session)].pending;
    return std::any_of(pending.begin(), pending.end(),
                       [](const auto& op) { return !op->stop.stop_requested() && RuleOf(op->job).bringsCounts; });
}

void Scheduler::shutdown(std::function<void()> lastOnStore)
{
    {
        std::lock_guard lock(mutex_);
        if (shutDown_)
            return;
        shutDown_ = true;
        for (Queue& q : queues_) {
            // The lane's own background work is left for another time (it reports to nobody).
            std::erase_if(q.pending, [](const auto& op) { return op->task && op->backgroundTask; });
            for (const auto& op : q.pending)
                op->stop.request_stop();
            if (q.current && RuleOf(q.current->job).mayBeCutOff)
                q.current->stop.request_stop();
        }
    }
    auto end = [this](Queue& q) {
        q.worker.request_stop();
        q.wake.notify_all();
    };
    Queue& store = queues_[static_cast<std::size_t>(Lane::Store)];
    for (Queue& q : queues_)
        if (&q != &store)
            end(q);
    for (Queue& q : queues_)
        if (&q != &store && q.worker.joinable())
            q.worker.join();
    if (lastOnStore)
        runOn(Lane::Store, std::move(lastOnStore));
    end(store);
    if (store.worker.joinable())
        store.worker.join();
}

void Scheduler::run(Lane lane, std::stop_token shutdown)
{
    Queue& q = queues_[static_cast<std::size_t>(lane)];
    for (;;) {
        std::shared_ptr<Operation> op;
        {
            std::unique_lock lock(mutex_);
            if (!q.wake.wait(lock, shutdown, [&q] { return !q.pending.empty(); })) {
                q.ended = true;
                return; // shut down with nothing left to report
            }
            op = take(q);
            if (op->task) {
                lock.unlock();
                op->task();
                continue;
            }
            if (RuleOf(op->job).lane == Lane::Every) {
                if (--op->lanesLeft != 0)
                    continue; // another lane reports it
            } else {
                q.current = op;
            }
        }
        if (RuleOf(op->job).lane == Lane::Every) {
            pass(*op);
            continue;
        }
        execute(*op, lane);
        std::lock_guard lock(mutex_);
        q.current.reset();
    }
}

// The last lane to reach a barrier reports it: by then every lane has reported the ends of
// everything queued before it.
void Scheduler::pass(Operation& barrier)
{
    const OperationKind kind = RuleOf(barrier.job).kind;
    if (barrier.stop.stop_requested()) {
        listener_.deliver(barrier.id, report::Finished{kind, kCancelled});
        return;
    }
    listener_.deliver(barrier.id, report::Started{kind});
    listener_.deliver(barrier.id, report::Finished{kind, Outcome{}});
}

void Scheduler::execute(Operation& op, Lane lane)
{
    const OperationKind kind = RuleOf(op.job).kind;
    if (op.stop.stop_requested()) {
        listener_.deliver(op.id, report::Finished{kind, kCancelled});
        return;
    }
    listener_.deliver(op.id, report::Started{kind});
    Run run(listener_, op.id, op.stop.get_token(), batchRows_);
    Outcome outcome;
    try {
        outcome = op.body(run);
    } catch (const core::TransferCancelled&) {
        outcome = kCancelled;
    } catch (const std::exception& e) {
        // Every expected failure is an outcome already; this is the net under them.
        outcome = Outcome{Outcome::Kind::Failed, Outcome::Reason::Unreadable, 0, e.what(), {}};
    }
    if (run.cancelled())
        outcome = kCancelled;
    if (afterBody_)
        afterBody_(op.id, lane);
    listener_.deliver(op.id, report::Finished{kind, std::move(outcome)});
}

} // namespace tarnbox::engine::detail
