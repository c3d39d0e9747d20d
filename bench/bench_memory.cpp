// Peak memory of a 100,000-thread listing held as rows. Each run measures in a fresh child process
// (this executable again), so that nothing another run allocated and kept hides or adds to the peak.
// The service is a process of its own and not counted.
#include "EngineRuns.h"
#include "engine/Engine.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using namespace tarnbox;
using tarnbox::testing::ServiceProcess;

namespace {

constexpr int kThreads = 100000;
constexpr double kMiB = 1024.0 * 1024.0;

// ---- the child: one measurement ----

// Sets the peak (VmHWM) back to the current resident size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// Keeps every row of the listing, as a thread-list model would.
class RowCollector final : public engine::Listener
{
public:
    std::vector<protocol::ThreadRow> rows;
    std::int64_t pageBytes = 0;

    void deliver(engine::OperationId, engine::Report report) override
    {
        namespace r = engine::report;
        std::visit(engine::Handlers{
                       [&](r::ThreadRows& batch) {
                           rows.insert(rows.end(), std::make_move_iterator(batch.rows.begin()),
                                       std::make_move_iterator(batch.rows.end()));
                       },
                       [&](r::Progress& p) { pageBytes = p.now; },
                       [&](r::Finished& f) { finished(f.outcome); },
                       [](auto&) {},
                   },
                   report);
    }
    void finished(const engine::Outcome& outcome)
    {
        std::lock_guard lock(mutex_);
        if (!outcome.ok())
            std::fprintf(stderr, "operation failed: %s\n", outcome.message.c_str());
        ok_ = ok_ && outcome.ok();
        ++finished_;
        done_.notify_all();
    }
    bool waitFor(int operations)
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_ >= operations; });
        return ok_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int finished_ = 0;
    bool ok_ = true;
};

// Signs in, then measures the listing from its request to the last row held.
int measureRows(const core::ServiceConfig& service)
{
    const engine::EngineConfig config = bench::DemoEngineConfig(service);
    RowCollector collector;
    engine::Engine engine(config, collector);
    engine.signIn();
    if (!collector.waitFor(1))
        return 1;
    resetPeak();
    const double peak0 = bench::StatusBytes("VmHWM"), rss0 = bench::StatusBytes("VmRSS"), heap0 = heapInUse();
    engine.list("inbox");
    if (!collector.waitFor(2) || collector.rows.size() != kThreads) {
        std::fprintf(stderr, "%zu rows\n", collector.rows.size());
        return 1;
    }
    std::printf("peak %.0f\nrows_heap %.0f\nrss_held %.0f\npage %lld\n", bench::StatusBytes("VmHWM") - peak0,
                heapInUse() - heap0, bench::StatusBytes("VmRSS") - rss0, static_cast<long long>(collector.pageBytes));
    return 0;
}

// The page alone: one fetch and read-back of the same listing, no rows.
int measurePage(const core::ServiceConfig& service)
{
    const tarnbox::testing::TestHttp http(service.caBundle);
    const auto login = tarnbox::testing::signInDirect(http, service.accountHost, service.mailHost,
                                                      ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    core::TDM dm(service);
    core::TransferRequest request;
    request.url = "https://" + service.mailHost + "/gmail?search=inbox&view=tl&start=0&zx=5000000";
    request.cookie = login.cookie;
    resetPeak();
    const double peak0 = bench::StatusBytes("VmHWM");
    const core::FetchedPage page = dm.Fetch(request);
    std::printf("peak %.0f\npage %zu\n", bench::StatusBytes("VmHWM") - peak0, page.text.size());
    return page.status == 200 ? 0 : 1;
}

// ---- the benchmarks: one child per run ----

// A demo inbox of realistic threads (three in four demo threads are in the inbox), one page of
// exactly 100,000 of them.
ServiceProcess& service()
{
    static const std::unique_ptr<ServiceProcess> s = [] {
        ServiceProcess::Options o;
        o.demoThreads = 135000;
        o.weakHash = true;
        o.enableFaults = false;
        auto p = std::make_unique<ServiceProcess>(o);
        p->runTool({"set", "page-size", std::to_string(kThreads)});
        return p;
    }();
    return *s;
}

std::string self;

// Runs this executable in the given mode and reads its "name value" lines.
std::map<std::string, double> measureInChild(const std::string& mode)
{
    ServiceProcess& s = service();
    const std::string command = "'" + self + "' --measure " + mode + " " + s.accountHost() + " " + s.mailHost() + " " +
                                s.siteHost() + " '" + s.caBundle() + "'";
    return bench::FiguresOfChild(command);
}

void report(benchmark::State& state, const std::string& mode)
{
    for (auto _ : state) {
        const auto figures = measureInChild(mode);
        if (figures.empty()) {
            state.SkipWithError("the measuring process failed");
            break;
        }
        for (const auto& [name, value] : figures)
            state.counters[name + "_MiB"] = value / kMiB;
    }
}

void BM_Listing100000HeldAsRows(benchmark::State& state)
{
    report(state, "rows");
}
BENCHMARK(BM_Listing100000HeldAsRows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Listing100000PageOnly(benchmark::State& state)
{
    report(state, "page");
}
BENCHMARK(BM_Listing100000PageOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string(argv[1]) == "--measure") {
        const core::ServiceConfig config{argv[3], argv[4], argv[5], argv[6]};
        return std::string(argv[2]) == "rows" ? measureRows(config) : measurePage(config);
    }
    self = std::filesystem::read_symlink("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
