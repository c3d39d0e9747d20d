// Paging through large folders. (a) Every page of a 10,000-thread inbox through the engine, one
// listing after another, against the curl program fetching the same pages one after another with
// the same TLS settings and session cookie (one curl run for all of them, so it keeps its
// connection). (b) The window with the inbox of a 134,000-thread mailbox (about 100,000 rows)
// loaded page by page (1,000 a page) after End: the longest stall of its event loop and the memory the rows add
// to the idle window, each run in a fresh child process (this executable again).
// Every figure: min, median and max of the runs.
#include "EngineRuns.h"
#include "WindowProbes.h"
#include "core/Transfer.h"
#include "engine/Engine.h"
#include "protocol/Listing.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace tarnbox;
using tarnbox::testing::ServiceProcess;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEngineThreads = 10000;
constexpr int kEngineRounds = 7;
constexpr int kWindowThreads = 134000; // about 100,000 of them in the inbox
constexpr int kWindowRuns = 3;
constexpr int kWindowPageSizes[] = {1000, 50}; // big batches, and the service's default page
constexpr double kMiB = 1024.0 * 1024.0;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread
{
    std::vector<double> runs;
    void add(double v) { runs.push_back(v); }
    double at(double q) const
    {
        std::vector<double> v = runs;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
    }
    double min() const { return at(0); }
    double median() const { return at(0.5); }
    double max() const { return at(1); }
};

// ---- (a) the engine against curl ----

// One listing's page at a time: its rows, its summary, its end.
class PageWaiter final : public engine::Listener
{
public:
    struct Page
    {
        bool ok = false;
        std::size_t rows = 0;
        std::optional<protocol::ListSummary> summary;
        std::string failure;
    };
    void deliver(engine::OperationId id, engine::Report report) override
    {
        namespace r = engine::report;
        std::lock_guard lock(mutex_);
        std::visit(engine::Handlers{
                       [&](r::ThreadRows& rows) { page_.rows += rows.rows.size(); },
                       [&](r::ListPage& p) { page_.summary = p.summary; },
                       [&](r::Finished& f) {
                           page_.ok = f.outcome.ok();
                           page_.failure = f.outcome.message;
                           ended_ = id;
                           done_.notify_all();
                       },
                       [](auto&) {},
                   },
                   report);
    }
    Page wait(engine::OperationId id)
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return ended_ == id; });
        return std::exchange(page_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    engine::OperationId ended_ = 0;
    Page page_;
};

ServiceProcess& engineService()
{
    static const std::unique_ptr<ServiceProcess> s = [] {
        ServiceProcess::Options o;
        o.demoThreads = kEngineThreads * 100 / 75; // about 10,000 of them in the inbox
        o.weakHash = true;
        return std::make_unique<ServiceProcess>(o);
    }();
    return *s;
}

// Every page of the inbox through a signed-in engine, in ms; the starts of the pages in *starts.
double engineAllPages(engine::Engine& e, PageWaiter& waiter, std::vector<std::int64_t>* starts)
{
    const auto begin = Clock::now();
    std::int64_t start = 0;
    for (;;) {
        starts->push_back(start);
        const PageWaiter::Page page = waiter.wait(e.list("inbox", start));
        if (!page.ok || !page.summary || !page.summary->total || page.rows == 0) {
            std::fprintf(stderr, "engine page at %lld: %s\n", static_cast<long long>(start), page.failure.c_str());
            return 0;
        }
        start += static_cast<std::int64_t>(page.rows);
        if (start >= *page.summary->total)
            return msSince(begin);
    }
}

// The same pages by one run of the curl program, in ms; 0 unless every page answered 200.
double curlAllPages(const std::vector<std::string>& urls, const std::string& caBundle, const std::string& cookie)
{
    std::string command = "curl --silent --show-error --cacert '" + caBundle + "' --header 'Cookie: " + cookie +
                          "' --write-out '%{http_code}\\n'";
    for (const std::string& url : urls)
        command += " --output /dev/null '" + url + "'";
    const auto begin = Clock::now();
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return 0;
    int ok = 0, code = 0;
    while (std::fscanf(out, "%d", &code) == 1)
        ok += code == 200 ? 1 : 0;
    const int rc = pclose(out);
    const double ms = msSince(begin);
    return rc == 0 && ok == static_cast<int>(urls.size()) ? ms : 0;
}

void engineAgainstCurl()
{
    ServiceProcess& s = engineService();
    const core::ServiceConfig config = bench::ServiceConfigOf(s);
    PageWaiter waiter;
    engine::Engine e(bench::DemoEngineConfig(config), waiter);
    if (!waiter.wait(e.signIn()).ok) {
        std::fprintf(stderr, "engine sign-in failed\n");
        return;
    }
    const tarnbox::testing::TestHttp http(s.caBundle());
    const auto login = tarnbox::testing::signInDirect(http, s.accountHost(), s.mailHost(), ServiceProcess::kDemoUser,
                                                      ServiceProcess::kDemoPassword);
    Spread engineMs, curlMs, ratio;
    std::size_t pages = 0;
    for (int round = 0; round < kEngineRounds; ++round) { // in turn, so that a busy moment weighs on both
        std::vector<std::int64_t> starts;
        const double ems = engineAllPages(e, waiter, &starts);
        std::vector<std::string> urls;
        for (const std::int64_t start : starts)
            urls.push_back(protocol::ListAddress("https://" + s.mailHost() + "/gmail",
                                                 {protocol::ListTarget::Kind::Folder, "inbox"}, start));
        const double cms = curlAllPages(urls, s.caBundle(), login.cookie);
        if (ems == 0 || cms == 0) {
            std::fprintf(stderr, "a round failed (engine %.0f ms, curl %.0f ms)\n", ems, cms);
            return;
        }
        engineMs.add(ems);
        curlMs.add(cms);
        ratio.add(ems / cms);
        pages = starts.size();
    }
    std::printf("Every page of a 10,000-thread inbox (%zu pages), %d rounds: engine %.0f/%.0f/%.0f ms, curl "
                "%.0f/%.0f/%.0f ms (min/median/max); ratio engine/curl %.2f/%.2f/%.2f (aim <= 1.3)\n",
                pages, kEngineRounds, engineMs.min(), engineMs.median(), engineMs.max(), curlMs.min(), curlMs.median(),
                curlMs.max(), ratio.min(), ratio.median(), ratio.max());
}

// ---- (b) the window, in the child ----

// Connect, then End on the thread list once the first page is in: the window follows every page.
// Prints the rows, the longest stall and the memory lines; 1 when the rows never all came.
int measureWindow(const core::ServiceConfig& config)
{
    ui::TfmMain window(bench::DemoEngineConfig(config));
    window.show();
    bench::Idle(500);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak (VmHWM) restarts from here
    const double idleRss = bench::StatusBytes("VmRSS");
    auto* list = window.findChild<QTreeView*>(QStringLiteral("ListMsg"));
    auto* model = window.findChild<ui::ThreadListModel*>();
    std::optional<std::int64_t> total;
    QObject::connect(&window.bridge(), &ui::EngineBridge::listPage, &window,
                     [&](engine::OperationId, const protocol::ListSummary& s) { total = s.total; });

    QEventLoop loop;
    bool ended = false, pressed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (!pressed && total && model->rowCount() > 0) {
            pressed = true;
            list->setFocus();
            QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
            QCoreApplication::sendEvent(list, &end);
        }
        if (total && model->rowCount() >= *total) {
            ended = true;
            loop.quit();
        }
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    const auto begin = Clock::now();
    bench::StallProbe probe;
    watch.start(20);
    window.Connect();
    loop.exec();
    const bench::StallProbe::Stall stall = probe.stop();
    const double ms = msSince(begin);
    if (!ended) {
        std::fprintf(stderr, "rows: %d of %lld\n", model->rowCount(), static_cast<long long>(total.value_or(-1)));
        return 1;
    }
    const double peak = bench::StatusBytes("VmHWM"), held = bench::StatusBytes("VmRSS");
    malloc_trim(0);
    std::printf("rows %d\nms %.1f\nstall_ms %.2f\nbusy_ms %.2f\nstall_waits %ld\nstall_preempted %ld\nidle_rss "
                "%.0f\npeak_growth %.0f\nheld_growth %.0f\n"
                "trimmed_growth %.0f\n",
                model->rowCount(), ms, stall.wallMs, stall.busyMs, stall.waited, stall.preempted, idleRss,
                peak - idleRss, held - idleRss, bench::StatusBytes("VmRSS") - idleRss);
    return 0;
}

void windowPaging(const std::string& self)
{
    ServiceProcess::Options o;
    o.demoThreads = kWindowThreads;
    o.weakHash = true;
    ServiceProcess s(o);
    // Pages of 1,000 rows, each batch the window takes in twenty times a default page's; then
    // the default's 2,000 listings, each of which the window follows at once.
    for (const int pageSize : kWindowPageSizes) {
        if (s.runTool({"set", "page-size", std::to_string(pageSize)}) != 0) {
            std::fprintf(stderr, "cannot set the page size\n");
            return;
        }
        std::map<std::string, Spread> figures;
        for (int run = 0; run < kWindowRuns; ++run) {
            const std::string command = "'" + self + "' --measure " + s.accountHost() + " " + s.mailHost() + " " +
                                        s.siteHost() + " '" + s.caBundle() + "'";
            const auto child = bench::FiguresOfChild(command);
            if (child.empty()) {
                std::fprintf(stderr, "the measuring process failed\n");
                return;
            }
            for (const auto& [name, value] : child)
                figures[name].add(value);
        }
        auto mib = [&](const char* name, double q) { return figures[name].at(q) / kMiB; };
        std::printf(
            "The window paging through %.0f inbox rows, %d a page (%.0f ms median), %d runs, min/median/max:\n"
            "  longest GUI stall %.1f/%.1f/%.1f ms (busy %.1f/%.1f/%.1f ms; in it the thread slept %.0f/%.0f/%.0f "
            "times, was preempted %.0f/%.0f/%.0f times) (aim < 50 ms)\n"
            "  memory above the idle window (%.0f MiB): peak +%.0f/%.0f/%.0f MiB, held +%.0f/%.0f/%.0f MiB, "
            "+%.0f/%.0f/%.0f MiB after malloc_trim (aim < 150 MB)\n",
            figures["rows"].median(), pageSize, figures["ms"].median(), kWindowRuns, figures["stall_ms"].min(),
            figures["stall_ms"].median(), figures["stall_ms"].max(), figures["busy_ms"].min(),
            figures["busy_ms"].median(), figures["busy_ms"].max(), figures["stall_waits"].min(),
            figures["stall_waits"].median(), figures["stall_waits"].max(), figures["stall_preempted"].min(),
            figures["stall_preempted"].median(), figures["stall_preempted"].max(), mib("idle_rss", 0.5),
            mib("peak_growth", 0), mib("peak_growth", 0.5), mib("peak_growth", 1), mib("held_growth", 0),
            mib("held_growth", 0.5), mib("held_growth", 1), mib("trimmed_growth", 0), mib("trimmed_growth", 0.5),
            mib("trimmed_growth", 1));
    }
}

} // namespace

// Not a Google Benchmark run: each figure is a whole walk through the pages, taken a few times.
// --engine or --window runs one half only.
int main(int argc, char** argv)
{
    bench::QuietOffscreen();
    core::CurlGlobal curl;
    QApplication app(argc, argv);
    if (argc == 6 && std::string(argv[1]) == "--measure")
        return measureWindow(core::ServiceConfig{argv[2], argv[3], argv[4], argv[5]});
    const std::string only = argc > 1 ? argv[1] : "";
    if (only != "--window")
        engineAgainstCurl();
    if (only != "--engine")
        windowPaging(std::filesystem::read_symlink("/proc/self/exe").string());
    return 0;
}
