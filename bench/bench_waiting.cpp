// An action made offline, from the engine call to its Finished (the kept thread changed and the
// action queued, synced to the disk): the engine's part of the 16 ms from the key to the row.
// 100 thread actions made offline, replayed after sign-in from the store's queue (each dropped
// from the queue once the service took it), against the same 100 actions posted online one after
// another on the same session. Aim: replay <= 1.2x online.
#include "Medians.h"
#include "engine/Engine.h"
#include "tests/engine/WaitingSession.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace tarnbox;

namespace {

// Has to stay even: actions() makes two actions for each thread, so 100 actions take 100 / 2 = 50
// threads, which is the least Setup accepts.
constexpr int kActions = 100;

// The order of the members is part of the design: service is built first because session takes its
// configuration from it, and on the way out session goes before the folder and the service it was
// given.
struct Setup
{
    Setup() : service(Options()), folder("tarnbox-bench-waiting")
    {
        session = std::make_unique<testing::WaitingSession>(testing::ServiceConfigOf(service), folder.path(),
                                                            testing::ServiceProcess::kDemoUser,
                                                            testing::ServiceProcess::kDemoPassword);
        for (const protocol::ThreadRow& row : session->listAndKeep("inbox"))
            threads.push_back(row.ThreadId);
        // actions() reads threads up to index 99 / 2 = 49 without a check of its own, so a shorter
        // list has to stop the bench here.
        if (threads.size() < kActions / 2)
            throw std::runtime_error("too few inbox threads");
    }
    static testing::ServiceProcess::Options Options()
    {
        testing::ServiceProcess::Options o;
        o.demoThreads = 200;
        return o;
    }
    // Star and Mark as Read on each of 50 threads: neither takes the other back, so all 100 are
    // queued and posted.
    std::vector<std::pair<protocol::ThreadAction, std::string>> actions() const
    {
        std::vector<std::pair<protocol::ThreadAction, std::string>> out;
        // i = 0 and i = 1 give Star and MarkRead on threads[0]; i = 98 and i = 99 give the same
        // pair on threads[49].
        for (int i = 0; i < kActions; ++i)
            out.emplace_back(i % 2 == 0 ? protocol::ThreadAction::Star : protocol::ThreadAction::MarkRead,
                             threads[static_cast<std::size_t>(i / 2)]);
        return out;
    }

    testing::ServiceProcess service;
    testing::TempFolder folder;
    std::unique_ptr<testing::WaitingSession> session;
    std::vector<std::string> threads;
};

// Takes the time at the call, so it must come directly after the measured work. The value is kept
// in seconds, and the name has to match the one main() asks for, letter by letter.
void Record(const char* name, std::chrono::steady_clock::time_point begin)
{
    bench::medians().record(name, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
}

// Built by the first benchmark that asks for it and then shared, so one service process serves
// them all and what one benchmark changes there is still changed for the next.
Setup& setup()
{
    static Setup s;
    return s;
}

void BM_OnlineBatch(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        // The list is built before the clock starts, so the time covers the posts and the check of
        // each answer.
        const auto actions = s.actions();
        const auto begin = std::chrono::steady_clock::now();
        for (const auto& [action, thread] : actions)
            if (!protocol::PostThreadAction(s.session->dm(), action, thread).applied())
                state.SkipWithError("an action was not applied");
        Record("online", begin);
    }
}
// A fixed count of one iteration keeps the library from making trial runs, so seven repetitions
// record seven samples. Real time is used because the wait for another process would not show in
// this process's CPU time.
BENCHMARK(BM_OnlineBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

void BM_ReplayQueue(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        // Filling the queue stays out of both measurements: the library's timer is paused and
        // begin is taken after the loop.
        for (const auto& [action, thread] : s.actions())
            engine::QueueAction(s.session->store(), action, thread, "");
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        const engine::Replayed replayed = engine::ReplayWaiting(s.session->hooks());
        Record("replay", begin);
        // Any count but 100 means the replay did not do the same work as the online batch, and the
        // ratio would compare unlike things.
        if (replayed.actionsSent != kActions)
            state.SkipWithError(("replayed " + std::to_string(replayed.actionsSent) + ": " + replayed.message).c_str());
    }
}
BENCHMARK(BM_ReplayQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

// Wakes the bench when an operation has finished.
class Finishes : public engine::Listener
{
public:
    // Keeps the id as well as waking the waiters, so an operation that finishes before wait() is
    // called for it is not missed.
    void deliver(engine::OperationId id, engine::Report report) override
    {
        if (!std::holds_alternative<engine::report::Finished>(report))
            return;
        std::lock_guard lock(mutex_);
        done_.insert(id);
        changed_.notify_all();
    }
    void wait(engine::OperationId id)
    {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first sleep and again after each wake-up, so an id
        // already in done_ returns at once and another operation's Finished does not end the wait.
        // There is no time limit.
        changed_.wait(lock, [&] { return done_.count(id) != 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<engine::OperationId> done_;
};

void BM_OfflineActionToDone(benchmark::State& state)
{
    Setup& s = setup();
    testing::TempFolder folder("tarnbox-bench-offline");
    engine::EngineConfig config = testing::EngineConfigFor(s.service);
    config.store.folder = folder.path();
    config.store.account = {testing::ServiceProcess::kDemoUser, s.service.mailHost()};
    config.store.keepNewest = 0;
    // Declared before the engine that reports to it, so it is destroyed after that engine.
    Finishes finishes;
    engine::Engine e(config, finishes);
    finishes.wait(e.signIn());
    finishes.wait(e.list("inbox"));
    // Turned on only after the sign-in and the listing have finished, as both need the service.
    e.setWorkOffline(true);
    std::size_t n = 0;
    for (auto _ : state) {
        const auto& [action, thread] = s.actions()[n++ % kActions];
        const auto begin = std::chrono::steady_clock::now();
        finishes.wait(e.threadAction(action, thread));
        Record("offline action", begin);
    }
}
// The same through the engine: 100 actions asked online (each posted, applied to the store, the
// counts read once after the last), against the same 100 queued with Work Offline on and replayed
// when it is turned off.
struct EngineSetup
{
    explicit EngineSetup(Setup& s) : folder("tarnbox-bench-engine")
    {
        config = testing::EngineConfigFor(s.service);
        config.store.folder = folder.path();
        config.store.account = {testing::ServiceProcess::kDemoUser, s.service.mailHost()};
        config.store.keepNewest = 0;
        engine = std::make_unique<engine::Engine>(config, finishes);
        finishes.wait(engine->signIn());
        finishes.wait(engine->list("inbox"));
    }
    testing::TempFolder folder;
    engine::EngineConfig config;
    Finishes finishes;
    // Declared last so that it is destroyed first, while the listener and the store's folder it
    // was given still exist.
    std::unique_ptr<engine::Engine> engine;
};

void BM_EngineOnline(benchmark::State& state)
{
    Setup& s = setup();
    EngineSetup es(s);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (const auto& [action, thread] : s.actions())
            es.engine->threadAction(action, thread);
        // The ids of the 100 actions are not waited for one by one; the clock stops at the
        // Finished of a flush asked after the last of them.
        es.finishes.wait(es.engine->flush());
        Record("engine online", begin);
    }
}
BENCHMARK(BM_EngineOnline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

void BM_EngineReplay(benchmark::State& state)
{
    Setup& s = setup();
    EngineSetup es(s);
    for (auto _ : state) {
        state.PauseTiming();
        es.engine->setWorkOffline(true);
        for (const auto& [action, thread] : s.actions())
            es.engine->threadAction(action, thread);
        // Waiting here keeps the queuing out of the timed part, which then begins with the switch
        // back to online.
        es.finishes.wait(es.engine->flush());
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        es.engine->setWorkOffline(false);
        es.finishes.wait(es.engine->flush());
        Record("engine replay", begin);
    }
}
BENCHMARK(BM_EngineReplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

// Fifty iterations in three repetitions record 150 samples, as each iteration calls Record once.
BENCHMARK(BM_OfflineActionToDone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::medians().printRatio("100 queued actions replayed against the same posted online", "replay", "online");
    bench::medians().printRatio("the same through the engine", "engine replay", "engine online");
    const double median = bench::medians().median("offline action");
    // The median is in seconds: 0.004 would print as 4.00 ms and 0.250x.
    std::printf("an action made offline, engine call to Finished: median %.2f ms, %.3fx of the 16 ms aim\n",
                median * 1e3, median / 0.016);
    return 0;
}
