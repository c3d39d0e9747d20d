// 100 thread actions made offline, replayed after sign-in from the store's queue (each dropped
// from the queue once the service took it), against the same 100 actions posted online one after
// another on the same session. Aim: replay <= 1.2x online.
#include "Medians.h"
#include "tests/engine/WaitingSession.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace tarnbox;

namespace {

constexpr int kActions = 100;

struct Setup
{
    Setup() : service(Options()), folder("tarnbox-bench-waiting")
    {
        session = std::make_unique<testing::WaitingSession>(testing::ServiceConfigOf(service), folder.path(),
                                                            testing::ServiceProcess::kDemoUser,
                                                            testing::ServiceProcess::kDemoPassword);
        for (const protocol::ThreadRow& row : session->listAndKeep("inbox"))
            threads.push_back(row.ThreadId);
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

void Record(const char* name, std::chrono::steady_clock::time_point begin)
{
    bench::medians().record(name, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
}

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_OnlineBatch(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        const auto actions = s.actions();
        const auto begin = std::chrono::steady_clock::now();
        for (const auto& [action, thread] : actions)
            if (!protocol::PostThreadAction(s.session->dm(), action, thread).applied())
                state.SkipWithError("an action was not applied");
        Record("online", begin);
    }
}
BENCHMARK(BM_OnlineBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

void BM_ReplayQueue(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& [action, thread] : s.actions())
            engine::QueueAction(s.session->store(), action, thread, "");
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        const engine::Replayed replayed = engine::ReplayWaiting(s.session->hooks());
        Record("replay", begin);
        if (replayed.actionsSent != kActions)
            state.SkipWithError(("replayed " + std::to_string(replayed.actionsSent) + ": " + replayed.message).c_str());
    }
}
BENCHMARK(BM_ReplayQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::medians().printRatio("100 queued actions replayed against the same posted online", "replay", "online");
    return 0;
}
