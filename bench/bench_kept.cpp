// The mail kept on this computer, through the window and the engine's store lane:
// 1. start over a store of 100,000 threads: launch to the inbox rows painted, against launch to the
//    first painted frame of a window with nothing stored (a child process per start);
// 2. a kept label and folder of 10,000 threads opened, and a kept 200-message conversation to its
//    first card, Work Offline (no request leaves);
// 3. a search of the kept mail against the kept inbox's first page, through storedList;
// 4. the longest GUI stall while 100,000 listed rows are written to the store and shown, against the
//    same window keeping nothing;
// 5. a user's conversation request while 500 conversations are kept in the background, against the
//    same request with nothing kept in the background, over the real local service;
// 6. the store's size after that, and with a listing of 100,000 threads over it.
// Every figure is printed as min-median-max of its rounds, with its ratio to its comparison.
#include "EngineRuns.h"
#include "KeptMailRows.h"
#include "Medians.h"
#include "WindowListing.h"
#include "WindowProbes.h"
#include "core/Transfer.h"
#include "engine/Engine.h"
#include "store/Store.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "ui/account/tbAccount.h"
#include "ui/main/ConversationCards.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tarnbox;
using tarnbox::testing::ServiceProcess;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStoreThreads = 100000;
constexpr std::int64_t kViewThreads = 10000;
constexpr std::size_t kMessages = 200;
constexpr int kKeep = 500;
constexpr double kFrameMs = 16.0;

const protocol::ListTarget kInbox{protocol::ListTarget::Kind::Folder, "inbox"};
const protocol::ListTarget kWork{protocol::ListTarget::Kind::Label, "work"};
const protocol::ListTarget kSent{protocol::ListTarget::Kind::Folder, "sent"};

double Ms(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}
double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- frames ----

// Every event of the GUI thread passes here: a frame has been painted when the outermost event
// that painted widgets of the window has been handled (the expose at show, an update request later).
class FrameClock final : public QApplication
{
public:
    using QApplication::QApplication;

    // The first frame after now in which `mustPaint` (or, when null, anything) was painted while
    // ready() held; its end is at().
    void arm(QWidget* mustPaint, std::function<bool()> ready)
    {
        mustPaint_ = mustPaint;
        ready_ = std::move(ready);
        at_.reset();
    }
    std::optional<Clock::time_point> at() const { return at_; }
    std::optional<Clock::time_point> firstFrame() const { return first_; }

    // Runs the event loop until the armed frame is painted; false when it is not within the guard.
    bool waitForFrame(int guardMs = 20000)
    {
        const auto begin = Clock::now();
        while (!at_ && MsSince(begin) < guardMs) {
            QEventLoop loop;
            waiting_ = &loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
            waiting_ = nullptr;
        }
        return at_.has_value();
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && receiver->isWidgetType()) {
            painted_ = true;
            if (receiver == mustPaint_)
                watchedPainted_ = true;
        }
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        if (depth_ == 0 && painted_) {
            const auto now = Clock::now();
            if (!first_)
                first_ = now;
            if (ready_ && !at_ && (mustPaint_ == nullptr || watchedPainted_) && ready_()) {
                at_ = now;
                if (waiting_)
                    waiting_->quit();
            }
            painted_ = watchedPainted_ = false;
        }
        return handled;
    }

private:
    int depth_ = 0;
    bool painted_ = false, watchedPainted_ = false;
    QWidget* mustPaint_ = nullptr;
    std::function<bool()> ready_;
    std::optional<Clock::time_point> at_, first_;
    QEventLoop* waiting_ = nullptr;
};

FrameClock& frames()
{
    return *static_cast<FrameClock*>(QCoreApplication::instance());
}

// ---- the service and the store ----

ServiceProcess& service()
{
    static const std::unique_ptr<ServiceProcess> s = [] {
        ServiceProcess::Options o;
        o.demoThreads = 900; // about 630 in the inbox: 500 kept in the background, the user reads below them
        o.weakHash = true;
        return std::make_unique<ServiceProcess>(o);
    }();
    return *s;
}

void sql(const std::string& statement)
{
    sqlite3* db = nullptr;
    sqlite3_open(service().dbPath().c_str(), &db);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sql: %s\n", error ? error : "?");
        sqlite3_free(error);
    }
    sqlite3_close(db);
}

store::Account Demo()
{
    return {ServiceProcess::kDemoUser, service().mailHost()};
}

// Threads n..m-1 of a list, newest (highest) first, as one whole listing.
void WriteList(store::Store& s, const protocol::ListTarget& target, std::int64_t from, std::int64_t to)
{
    store::ListedPage page;
    page.target = target;
    for (std::int64_t n = to - 1; n >= from; --n)
        page.rows.push_back(bench::KeptRow(n));
    page.facts.summary = protocol::ListSummary{0, to - from, to - from, false};
    page.facts.labels = std::vector<protocol::LabelCount>{{kWork.name, 0}};
    s.writePage(page);
}

// The demo account's store as a last run left it: an inbox of 100,000 threads, a label and a
// folder of 10,000 of them, the two newest threads' 200-message conversations.
struct KeptStore
{
    testing::TempFolder home{"tarnbox-bench-kept"};
    fs::path data() const { return home / "data"; }
    fs::path folder() const { return data() / "tarnbox"; }

    KeptStore()
    {
        auto opened = store::OpenStore(folder(), Demo());
        if (!opened.store)
            throw std::runtime_error(opened.error);
        WriteList(*opened.store, kInbox, 0, kStoreThreads);
        WriteList(*opened.store, kWork, 0, kViewThreads);
        WriteList(*opened.store, kSent, kViewThreads, 2 * kViewThreads);
        for (std::int64_t n : {kStoreThreads - 1, kStoreThreads - 2})
            opened.store->writeConversation(bench::KeptRow(n).ThreadId, bench::KeptCards(kMessages), std::nullopt);
    }
};

KeptStore& kept()
{
    static KeptStore k;
    return k;
}

// A setting.ini of the demo account, the store on or off.
fs::path Ini(const fs::path& folder, bool keepMail)
{
    const fs::path file = folder / (keepMail ? "keep.ini" : "plain.ini");
    std::ofstream(file) << "[Login]\nUsername=demo\n[Options]\nKeepMail=" << (keepMail ? 1 : 0) << "\nKeepNewest=0\n";
    return file;
}

engine::EngineConfig Config()
{
    return bench::DemoEngineConfig(bench::ServiceConfigOf(service()));
}

QTreeView* ThreadView(ui::TfmMain& w)
{
    return w.findChild<QTreeView*>(QStringLiteral("ListMsg"));
}
ui::ThreadListModel* Threads(ui::TfmMain& w)
{
    return static_cast<ui::ThreadListModel*>(ThreadView(w)->model());
}
// The thread list shows this thread on top.
std::function<bool()> TopIs(ui::TfmMain& w, std::string id)
{
    return [&w, id = std::move(id)] { return Threads(w)->rowCount() > 0 && Threads(w)->rowAt(0)->ThreadId == id; };
}

// ---- 1. start (the child) ----

// Constructs the window and prints when its first frame and its first frame with inbox rows ended
// (steady clock, ms; the parent took its own time before starting this process).
int MeasureStart(const engine::EngineConfig& config, const fs::path& ini, bool expectRows)
{
    const auto constructed = Clock::now();
    ui::TfmMain window(config, ui::WindowSettings(ini, ui::DefaultPasswordStores()));
    const auto built = Clock::now();
    QTreeView* list = ThreadView(window);
    Clock::time_point arrived{};
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, [&] {
        if (arrived == Clock::time_point{})
            arrived = Clock::now();
    });
    frames().arm(list->viewport(), [&] { return !expectRows || Threads(window)->rowCount() > 0; });
    window.show();
    const auto shown = Clock::now();
    if (!frames().waitForFrame())
        return 1;
    std::printf("construct %.3f\nbuilt %.3f\nshown %.3f\narrived %.3f\nfirst_frame %.3f\nrows %.3f\nrows_in_first %d\n",
                Ms(constructed), Ms(built), Ms(shown), arrived == Clock::time_point{} ? 0.0 : Ms(arrived),
                Ms(*frames().firstFrame()), Ms(*frames().at()), *frames().firstFrame() == *frames().at() ? 1 : 0);
    return 0;
}

// ---- 1. start (the parent) ----

std::string self;

// One start in a child process: launch (before the process is started) and construction to the
// armed frame, in ms; none when the child failed.
struct Start
{
    double fromLaunch = 0, fromConstruction = 0, firstFrame = 0;
    double built = 0, shown = 0, arrived = 0; // from construction
    bool rowsInFirst = false;
};
std::optional<Start> StartChild(const std::string& mode)
{
    ServiceProcess& s = service();
    const bool keep = mode != "plain";
    const fs::path ini = Ini(kept().home, keep);
    // "empty": the store on, with no mail kept yet.
    const fs::path data = mode == "empty" ? kept().home / "empty-data" : kept().data();
    fs::remove_all(kept().home / "empty-data");
    const std::string command = "XDG_DATA_HOME='" + data.string() + "' exec '" + self + "' --start " + mode + " '" +
                                ini.string() + "' " + s.accountHost() + " " + s.mailHost() + " " + s.siteHost() + " '" +
                                s.caBundle() + "'";
    const auto launch = Clock::now();
    const auto figures = bench::FiguresOfChild(command);
    if (figures.empty())
        return std::nullopt;
    Start start;
    start.fromLaunch = figures.at("rows") - Ms(launch);
    start.fromConstruction = figures.at("rows") - figures.at("construct");
    start.firstFrame = figures.at("first_frame") - Ms(launch);
    start.rowsInFirst = figures.at("rows_in_first") != 0;
    start.built = figures.at("built") - figures.at("construct");
    start.shown = figures.at("shown") - figures.at("construct");
    if (figures.at("arrived") > 0)
        start.arrived = figures.at("arrived") - figures.at("construct");
    return start;
}

// Rounds of three starts in turn: nothing kept (the store off), the store on with nothing kept,
// the store of 100,000 threads.
void BM_StartWithKeptInbox(benchmark::State& state)
{
    kept();
    int rowsInFirst = 0, stored = 0;
    for (auto _ : state) {
        for (const std::string mode : {"plain", "empty", "stored"}) {
            const auto start = StartChild(mode);
            if (!start) {
                state.SkipWithError(("the start failed: " + mode).c_str());
                return;
            }
            bench::medians().record("start launch " + mode, start->fromLaunch);
            bench::medians().record("start construct " + mode, start->fromConstruction);
            bench::medians().record("start built " + mode, start->built);
            bench::medians().record("start shown " + mode, start->shown);
            if (mode == "stored") {
                bench::medians().record("start arrived stored", start->arrived);
                bench::medians().record("start first frame stored", start->firstFrame);
                ++stored;
                rowsInFirst += start->rowsInFirst ? 1 : 0;
            }
        }
    }
    state.counters["rows_in_first_frame"] = stored ? static_cast<double>(rowsInFirst) / stored : 0;
    bench::medians().record("start rows in first", rowsInFirst);
    bench::medians().record("start runs", stored);
}
BENCHMARK(BM_StartWithKeptInbox)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 2. kept views in the window, Work Offline ----

std::unique_ptr<ui::TfmMain> OfflineWindow()
{
    setenv("XDG_DATA_HOME", kept().data().c_str(), 1);
    auto w = std::make_unique<ui::TfmMain>(Config(),
                                           ui::WindowSettings(Ini(kept().home, true), ui::DefaultPasswordStores()));
    w->setWorkOffline(true);
    frames().arm(ThreadView(*w)->viewport(), TopIs(*w, bench::KeptRow(kStoreThreads - 1).ThreadId));
    w->show();
    return frames().waitForFrame() ? std::move(w) : nullptr;
}

// From the call to the end of the frame that painted the view's rows, in ms; 0 when they never came.
double OpenView(ui::TfmMain& w, const protocol::ListTarget& target, const std::string& top)
{
    frames().arm(ThreadView(w)->viewport(), TopIs(w, top));
    const auto start = Clock::now();
    w.threadList().open(target);
    return frames().waitForFrame() ? std::chrono::duration<double, std::milli>(*frames().at() - start).count() : 0;
}

// From the thread's row focused to its first card shown and to the end of the frame that painted it.
std::optional<std::pair<double, double>> OpenKeptConversation(ui::TfmMain& w, const std::string& id)
{
    QTreeView* list = ThreadView(w);
    const int row = Threads(w)->rowOf(id);
    if (row < 0)
        return std::nullopt;
    bool shown = false;
    double shownMs = 0;
    const auto start = Clock::now();
    const auto c = QObject::connect(&w.cards(), &ui::ConversationCards::firstCardShown, &w, [&] {
        shown = true;
        shownMs = MsSince(start);
    });
    frames().arm(nullptr, [&] { return shown; });
    list->setCurrentIndex(Threads(w)->index(row, 3));
    const bool painted = frames().waitForFrame();
    QObject::disconnect(c);
    // The first card is painted before the rest have come; then all of them.
    for (int guard = 0; painted && w.cards().shown() < static_cast<int>(kMessages) && guard < 2000; ++guard)
        bench::Idle(5);
    if (!painted || w.cards().cards().size() != kMessages)
        return std::nullopt;
    return std::pair{shownMs, std::chrono::duration<double, std::milli>(*frames().at() - start).count()};
}

void BM_KeptViewsOffline(benchmark::State& state)
{
    const auto w = OfflineWindow();
    if (!w) {
        state.SkipWithError("the kept inbox did not show");
        return;
    }
    bench::Idle(200);
    int turn = 0;
    for (auto _ : state) {
        // A pause between the views, as between a user's clicks: the thread list paints at most once a
        // frame (FramePacer), so a view opened within the frame of the one before waits for its end.
        const double label = OpenView(*w, kWork, bench::KeptRow(kViewThreads - 1).ThreadId);
        bench::Idle(20);
        const double folder = OpenView(*w, kSent, bench::KeptRow(2 * kViewThreads - 1).ThreadId);
        bench::Idle(20);
        const double inbox = OpenView(*w, kInbox, bench::KeptRow(kStoreThreads - 1).ThreadId);
        bench::Idle(20);
        const auto card = OpenKeptConversation(*w, bench::KeptRow(kStoreThreads - 1 - (turn++ % 2)).ThreadId);
        if (label == 0 || folder == 0 || inbox == 0 || !card) {
            state.SkipWithError("a kept view did not show");
            return;
        }
        bench::medians().record("view label", label);
        bench::medians().record("view folder", folder);
        bench::medians().record("view inbox", inbox);
        bench::medians().record("card shown", card->first);
        bench::medians().record("card painted", card->second);
        bench::Idle(20);
    }
}
BENCHMARK(BM_KeptViewsOffline)->Iterations(21)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 3. search of the kept mail through storedList ----

// Waits for an operation's end and counts its rows.
class Ends final : public engine::Listener
{
public:
    void deliver(engine::OperationId id, engine::Report report) override
    {
        std::lock_guard lock(mutex_);
        if (const auto* rows = std::get_if<engine::report::ThreadRows>(&report)) {
            rows_[id] += rows->rows.size();
            for (const auto& r : rows->rows)
                ids_[id].push_back(r.ThreadId);
        }
        if (const auto* k = std::get_if<engine::report::Keeping>(&report)) {
            keepDone_ = k->done;
            keepOf_ = k->of;
            keepStopped_ = k->stopped;
        }
        if (const auto* s = std::get_if<engine::report::StoreState>(&report))
            bytes_ = s->bytes;
        if (const auto* end = std::get_if<engine::report::Finished>(&report)) {
            done_[id] = end->outcome.ok();
            if (!end->outcome.ok() && end->outcome.kind != engine::Outcome::Kind::Cancelled)
                std::fprintf(stderr, "operation failed (kind %d, reason %d): %s\n", static_cast<int>(end->outcome.kind),
                             static_cast<int>(end->outcome.reason), end->outcome.message.c_str());
        }
        changed_.notify_all();
    }
    bool wait(engine::OperationId id)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_.count(id) != 0; });
        return done_[id];
    }
    std::size_t rows(engine::OperationId id)
    {
        std::lock_guard lock(mutex_);
        return rows_[id];
    }
    std::vector<std::string> ids(engine::OperationId id)
    {
        std::lock_guard lock(mutex_);
        return ids_[id];
    }
    // Waits until the background keeping has reached `done` (or ended); the times of its reports.
    void waitKept(std::int64_t done)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return keepDone_ >= done || keepStopped_ || (keepOf_ > 0 && keepDone_ >= keepOf_); });
    }
    std::int64_t bytes()
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<engine::OperationId, bool> done_;
    std::map<engine::OperationId, std::size_t> rows_;
    std::map<engine::OperationId, std::vector<std::string>> ids_;
    std::int64_t keepDone_ = 0, keepOf_ = 0, bytes_ = 0;
    bool keepStopped_ = false;
};

engine::EngineConfig KeptConfig(const fs::path& folder, int keepNewest)
{
    engine::EngineConfig c = Config();
    c.store.folder = folder;
    c.store.account = Demo();
    c.store.keepNewest = keepNewest;
    return c;
}

// The searches: every thread matches, by a word and by the sender; one thread matches; none does
// (a label's threads against a phrase only another thread holds: the whole label is looked at).
const std::vector<std::pair<std::string, std::string>> kSearches = {
    {"every", "quarterly"}, {"sender", "from:rene"}, {"one", "\"draft 4242\""}, {"none", "label:work \"draft 99999\""}};

void BM_StoredSearch(benchmark::State& state)
{
    Ends ends;
    engine::Engine e(KeptConfig(kept().folder(), 0), ends);
    ends.wait(e.storeInfo());        // opened
    ends.wait(e.storedList(kInbox)); // takes the page read ahead at start: every round reads
    for (auto _ : state) {
        auto start = Clock::now();
        auto id = e.storedList(kInbox);
        if (!ends.wait(id) || ends.rows(id) != 50) {
            state.SkipWithError("the kept inbox's first page did not come");
            return;
        }
        const double inbox = MsSince(start);
        bench::medians().record("search inbox", inbox);
        for (const auto& [name, query] : kSearches) {
            start = Clock::now();
            id = e.storedList({protocol::ListTarget::Kind::Search, query});
            const bool ok = ends.wait(id);
            const double ms = MsSince(start);
            if (!ok) {
                state.SkipWithError("a stored search failed");
                return;
            }
            bench::medians().record("search " + name, ms);
            bench::medians().record("search " + name + " ratio", ms / inbox);
            bench::medians().record("search " + name + " rows", static_cast<double>(ends.rows(id)));
        }
    }
}
BENCHMARK(BM_StoredSearch)->Iterations(21)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 4. the GUI while 100,000 listed rows are kept and shown ----

// Connect, then Get New Message, each under a stall probe; the store on (a fresh one) or off.
void BM_StallWhileKeeping100k(benchmark::State& state)
{
    constexpr int threads = 100000;
    service().setFault("huge-list", 0, threads, "/gmail");
    for (auto _ : state) {
        for (const bool keep : {false, true}) {
            testing::TempFolder home("tarnbox-bench-stall");
            setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            ui::TfmMain window(Config(), ui::WindowSettings(Ini(home, keep), ui::DefaultPasswordStores()));
            window.show();
            bench::Idle(100);
            const std::string name = keep ? " kept" : " plain";
            const auto start = Clock::now();
            bench::StallProbe connecting;
            const bool connected = bench::RunUntilListed(
                window, threads, [&] { window.Connect(); }, 180000);
            const auto connectStall = connecting.stop();
            const double connectMs = MsSince(start);
            bench::StallProbe refreshing;
            const bool refreshed = bench::RunUntilListed(
                window, threads, [&] { window.GetNewMessage(); }, 180000);
            const auto refreshStall = refreshing.stop();
            if (!connected || !refreshed) {
                state.SkipWithError("the listing failed");
                service().clearFault("huge-list");
                return;
            }
            bench::medians().record("stall connect" + name, connectStall.wallMs);
            bench::medians().record("busy connect" + name, connectStall.busyMs);
            bench::medians().record("stall refresh" + name, refreshStall.wallMs);
            bench::medians().record("busy refresh" + name, refreshStall.busyMs);
            bench::medians().record("connect ms" + name, connectMs);
        }
    }
    service().clearFault("huge-list");
}
BENCHMARK(BM_StallWhileKeeping100k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 5. a user's request while conversations are kept in the background ----

constexpr int kUserRequests = 12;

// One engine over the demo inbox (about 630 threads on one page); keeping, the newest 500
// conversations are fetched in the background after the listing, one request at a time. The user
// opens threads below them, so both runs fetch the same pages, a few ms apart, out of step with the
// background requests (Keeping's reports come a few times a second: they tell no request's start).
void UserRequests(bool keep, int round, bool measureSize)
{
    testing::TempFolder home("tarnbox-bench-prefetch");
    Ends ends;
    engine::Engine e(KeptConfig(home / "tarnbox", keep ? kKeep : 0), ends);
    ends.wait(e.signIn());
    const auto listing = e.list("inbox");
    ends.wait(listing);
    const std::vector<std::string> ids = ends.ids(listing);
    if (ids.size() < kKeep + kUserRequests)
        throw std::runtime_error("the demo inbox is too short: " + std::to_string(ids.size()));
    const std::string name = keep ? "user keeping" : "user alone";
    const auto began = Clock::now();
    for (int i = 0; i < kUserRequests; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(7000 + 130 * i)); // a bench's pause
        const auto start = Clock::now();
        const auto id = e.openConversation(ids[kKeep + (i + round * kUserRequests) % (ids.size() - kKeep)]);
        if (!ends.wait(id))
            throw std::runtime_error("a conversation failed");
        bench::medians().record(name, MsSince(start));
    }
    if (!keep)
        return;
    ends.waitKept(kKeep);
    const double all = MsSince(began);
    bench::medians().record("all kept", all);
    // The user's requests and their pauses out, what one background request took on average.
    double user = 0;
    for (int i = 0; i < kUserRequests; ++i)
        user += 7.0 + 0.13 * i;
    bench::medians().record("one kept", (all - user) / kKeep);
    if (!measureSize)
        return;
    ends.wait(e.storeInfo());
    bench::medians().record("size demo", static_cast<double>(ends.bytes()) / (1 << 20));
    // The 100,000-thread inbox listed over the same store.
    e.setKeepNewest(0);
    service().setFault("huge-list", 0, kStoreThreads, "/gmail");
    ends.wait(e.list("inbox"));
    service().clearFault("huge-list");
    // A search makes the search rows the large page still owes: the size is the whole store's.
    ends.wait(e.storedList({protocol::ListTarget::Kind::Search, ""}, 0));
    ends.wait(e.storeInfo());
    bench::medians().record("size 100k", static_cast<double>(ends.bytes()) / (1 << 20));
}

// Rounds of the two, in turn from a different one each round.
void BM_UserRequestWhileKeeping(benchmark::State& state)
{
    sql("INSERT OR REPLACE INTO settings(key, value) VALUES ('page-size', '1000')");
    int round = 0;
    for (auto _ : state) {
        try {
            UserRequests(round % 2 == 0, round, true);
            UserRequests(round % 2 != 0, round, true);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        ++round;
    }
    sql("DELETE FROM settings WHERE key = 'page-size'");
}
BENCHMARK(BM_UserRequestWhileKeeping)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the figures ----

void Line(const char* what, const std::string& figure, const std::string& against, double aim)
{
    const bench::Medians& m = bench::medians();
    if (m.median(figure) == 0)
        return;
    const double ratio = against.empty() ? m.median(figure) / aim : m.median(figure) / m.median(against);
    char aimText[48] = "";
    if (aim > 0)
        std::snprintf(aimText, sizeof aimText, " (aim <= %.2f)", against.empty() ? 1.0 : aim);
    std::printf("%s: %s ms%s%s, ratio %.2f%s\n", what, m.spread(figure, "%.1f").c_str(),
                against.empty() ? "" : " against ", against.empty() ? "" : (m.spread(against, "%.1f") + " ms").c_str(),
                ratio, aimText);
}

void PrintSummary()
{
    const bench::Medians& m = bench::medians();
    std::printf("\nThe mail kept on this computer (min-median-max of the rounds; ratios of medians)\n");
    Line("Start, launch (process start) to inbox rows painted, 100,000 kept, vs first frame with the store off",
         "start launch stored", "start launch plain", 1.1);
    Line("  the same vs first frame with the store on and nothing kept", "start launch stored", "start launch empty",
         1.1);
    Line("  from the window's construction instead", "start construct stored", "start construct plain", 1.1);
    if (m.median("start runs") > 0)
        std::printf("  inbox rows in the window's first painted frame: %.0f of %.0f starts; first frame %s ms\n",
                    m.median("start rows in first"), m.median("start runs"),
                    m.spread("start first frame stored", "%.1f").c_str());
    if (m.median("start built plain") > 0)
        std::printf(
            "  from construction: built %s ms (store off) / %s ms (100,000 kept), shown %s / %s ms, kept rows in "
            "the model %s ms\n",
            m.spread("start built plain", "%.1f").c_str(), m.spread("start built stored", "%.1f").c_str(),
            m.spread("start shown plain", "%.1f").c_str(), m.spread("start shown stored", "%.1f").c_str(),
            m.spread("start arrived stored", "%.1f").c_str());
    Line("Kept label of 10,000 opened to rows painted (Work Offline), against 16 ms", "view label", "", kFrameMs);
    Line("Kept folder of 10,000 opened to rows painted (Work Offline), against 16 ms", "view folder", "", kFrameMs);
    Line("  the kept inbox of 100,000, against 16 ms", "view inbox", "", kFrameMs);
    Line("Kept 200-message conversation to its first card shown, against 16 ms", "card shown", "", kFrameMs);
    Line("  to the end of the frame that painted it, against 16 ms", "card painted", "", kFrameMs);
    for (const auto& [name, query] : kSearches)
        if (m.median("search " + name) > 0)
            std::printf("Search of 100,000 kept threads, %s (%.0f rows), storedList to its end: %s ms against the kept "
                        "inbox's first page %s ms, ratio %s (aim <= 1.5)\n",
                        query.c_str(), m.median("search " + name + " rows"), m.spread("search " + name, "%.2f").c_str(),
                        m.spread("search inbox", "%.2f").c_str(), m.spread("search " + name + " ratio").c_str());
    for (const char* phase : {"connect", "refresh"})
        if (m.median(std::string("stall ") + phase + " kept") > 0)
            std::printf("Longest GUI stall, 100,000 rows listed (%s), kept: %s ms (busy %s) against the store off: "
                        "%s ms (busy %s) (aim < 50 ms)\n",
                        phase, m.spread(std::string("stall ") + phase + " kept", "%.1f").c_str(),
                        m.spread(std::string("busy ") + phase + " kept", "%.1f").c_str(),
                        m.spread(std::string("stall ") + phase + " plain", "%.1f").c_str(),
                        m.spread(std::string("busy ") + phase + " plain", "%.1f").c_str());
    Line("  Connect to 100,000 rows listed and kept, against the store off", "connect ms kept", "connect ms plain", 0);
    Line("A user's conversation request while 500 are kept in the background, against none kept", "user keeping",
         "user alone", 1.5);
    if (m.median("one kept") > 0)
        std::printf(
            "  one background conversation request (fetch and write, on average): %s ms; all %d kept in %s ms\n",
            m.spread("one kept", "%.2f").c_str(), kKeep, m.spread("all kept", "%.0f").c_str());
    if (m.median("size demo") > 0)
        std::printf("Store size: the demo inbox listed (about 630 threads), 500 conversations kept: %s MiB; the "
                    "100,000-thread inbox listed over it: %s MiB\n",
                    m.spread("size demo", "%.1f").c_str(), m.spread("size 100k", "%.1f").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    bench::QuietOffscreen();
    core::CurlGlobal curl;
    FrameClock app(argc, argv);
    if (argc == 8 && std::string(argv[1]) == "--start")
        return MeasureStart(bench::DemoEngineConfig(core::ServiceConfig{argv[4], argv[5], argv[6], argv[7]}), argv[3],
                            std::string(argv[2]) == "stored");
    self = fs::read_symlink("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
