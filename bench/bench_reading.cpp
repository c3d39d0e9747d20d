// Reading and acting in the main window against the engine alone, on the same service:
// 1. a 200-message conversation: the first card shown, against the engine's delivery of the page;
// 2. archiving 100 selected threads, against 100 archive requests of one engine session (what
//    `tarnbox-cli archive` with 100 threads sends), and against that command itself (its start and
//    sign-in included);
// and the longest GUI stall during each.
#include "EngineRuns.h"
#include "Medians.h"
#include "WindowProbes.h"
#include "core/Transfer.h"
#include "engine/Engine.h"
#include "tests/support/ServiceProcess.h"
#include "ui/main/ConversationCards.h"
#include "ui/main/ThreadCommands.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <time.h>
#include <vector>

using namespace tarnbox;
using tarnbox::testing::ServiceProcess;
using Clock = std::chrono::steady_clock;

namespace {

// The existing message counts as one of these, so longThread() adds one fewer.
constexpr int kMessages = 200;
// The check of the status text in BM_ArchiveHundredSelected spells this number out as 100, so the
// two have to change together.
constexpr int kArchived = 100;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Started at the first call and shared by both benchmarks until the program ends. What sql()
// changes in its database, such as the page size or the long conversation, therefore stays for
// everything that runs later.
ServiceProcess& service()
{
    static const std::unique_ptr<ServiceProcess> s = [] {
        ServiceProcess::Options o;
        o.weakHash = true;
        return std::make_unique<ServiceProcess>(o);
    }();
    return *s;
}

engine::EngineConfig config()
{
    return bench::DemoEngineConfig(bench::ServiceConfigOf(service()));
}

// One statement on the service's database; the running service sees it at its next read.
void sql(const std::string& statement)
{
    // Every call opens and closes its own connection. The service works on the same file, so a
    // lock it holds is waited for, up to 10 seconds, instead of failing at once. An error is
    // printed and the caller goes on.
    sqlite3* db = nullptr;
    sqlite3_open(service().dbPath().c_str(), &db);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sql: %s\n", error ? error : "?");
        // sqlite3_exec allocates the message, and the caller has to release it with SQLite's own
        // function.
        sqlite3_free(error);
    }
    sqlite3_close(db);
}

// Waits for operations' ends on the engine's worker.
class Waiter final : public engine::Listener
{
public:
    void deliver(engine::OperationId id, engine::Report report) override
    {
        std::lock_guard lock(mutex_);
        if (const auto* end = std::get_if<engine::report::Finished>(&report)) {
            done_[id] = end->outcome.ok();
            changed_.notify_all();
        }
        // The last of a conversation page's deliveries; after it the engine may still read the
        // counts the page changed, which is not the page.
        if (std::holds_alternative<engine::report::ConversationLabels>(report))
            pageDelivered_ = Clock::now();
    }
    Clock::time_point pageDelivered()
    {
        std::lock_guard lock(mutex_);
        return pageDelivered_;
    }
    bool wait(engine::OperationId id)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_.count(id) != 0; });
        return done_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<engine::OperationId, bool> done_;
    Clock::time_point pageDelivered_{};
};

// The newest inbox thread, made a conversation of 200 unread messages (every one expanded).
std::string longThread()
{
    // Runs once per process: a second call returns the same id and does not insert the copies
    // again.
    static const std::string id = [] {
        // A window of its own finds the thread, so the one chosen is the one the list shows in its
        // first row. It is gone before the measured windows are made.
        ui::TfmMain probe(config());
        probe.Connect();
        auto* list = probe.findChild<QTreeView*>(QStringLiteral("ListMsg"));
        while (list->model()->rowCount() == 0)
            bench::Idle(20);
        const std::string thread = static_cast<ui::ThreadListModel*>(list->model())->rowAt(0)->ThreadId;
        // The recursive part counts from 1 to 199, and the join with the thread's oldest message
        // by id gives one copy per number. Copy 5 gets the key suffix ".5", a random public id of
        // 16 hex digits and a date 5 less than the original's. The copies are unread, and not
        // starred, sent or drafts.
        sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kMessages - 1) +
            ") INSERT INTO messages(thread_id, public_id, msg_key, from_name, from_addr, to_line, cc_line, bcc_line, "
            "reply_to, subject, body, is_html, date, unread, starred, is_sent, is_draft) "
            "SELECT m.thread_id, lower(hex(randomblob(8))), m.msg_key || '.' || n.i, m.from_name, m.from_addr, "
            "m.to_line, m.cc_line, m.bcc_line, m.reply_to, m.subject, m.body, m.is_html, m.date - n.i, 1, 0, 0, 0 "
            "FROM messages m, n WHERE m.id = (SELECT min(id) FROM messages WHERE thread_id = "
            "(SELECT id FROM threads WHERE public_id = '" +
            thread + "'))");
        return thread;
    }();
    return id;
}

// Called before the engine's half and again before the window's half, so that both open the
// conversation with the same messages unread.
void unreadAgain(const std::string& thread)
{
    sql("UPDATE messages SET unread=1 WHERE thread_id=(SELECT id FROM threads WHERE public_id='" + thread + "')");
}

// Each iteration measures the engine and then the window on the same conversation. The ratio is
// taken within the iteration, so a slow moment of the machine weighs less than it would between
// separate runs.
void BM_FirstCardOfALongConversation(benchmark::State& state)
{
    const std::string thread = longThread();
    for (auto _ : state) {
        unreadAgain(thread);
        // Declared before the engine, so it is destroyed after it: the engine reports to this
        // object and must not outlive it.
        Waiter waiter;
        engine::Engine e(config(), waiter);
        waiter.wait(e.signIn());
        const auto start = Clock::now();
        const bool whole = waiter.wait(e.openConversation(thread));
        // Ends at the page's last delivery and not when the wait returns, because the operation
        // may go on with work that is not the page.
        const double engineMs = std::chrono::duration<double, std::milli>(waiter.pageDelivered() - start).count();

        unreadAgain(thread);
        ui::TfmMain window(config());
        window.show();
        window.Connect();
        auto* list = window.findChild<QTreeView*>(QStringLiteral("ListMsg"));
        auto* threads = static_cast<ui::ThreadListModel*>(list->model());
        // The thread has to be in the list before its row can be selected. rowOf is negative until
        // then.
        while (threads->rowOf(thread) < 0)
            bench::Idle(20);
        bench::Idle(100);
        // Zero also means that the signal never came, which the check below treats as a failure.
        double firstMs = 0;
        // The start time is captured here, when the connection is made, just before the row is
        // selected. Creating the stall probe falls within the measured time.
        QObject::connect(&window.cards(), &ui::ConversationCards::firstCardShown, &window,
                         [&, begin = Clock::now()] { firstMs = millisecondsSince(begin); });
        bench::StallProbe probe;
        // Making the row current is what opens the conversation, as a click in the list would.
        list->setCurrentIndex(threads->index(threads->rowOf(thread), 3));
        // Waits for all cards and not just the first, so that the stall probe also covers the
        // building of the rest. The first card's time was already taken by the signal.
        while (window.cards().shown() < kMessages || static_cast<int>(window.cards().cards().size()) < kMessages)
            bench::Idle(5);
        const bench::StallProbe::Stall stall = probe.stop();
        if (!whole || firstMs == 0) {
            state.SkipWithError("the conversation did not load");
            break;
        }
        bench::medians().record("card engine", engineMs);
        bench::medians().record("card window", firstMs);
        // With 40 ms for the engine and 46 ms for the first card the ratio is 1.15, within the
        // printed aim of 1.2.
        bench::medians().record("card ratio", firstMs / engineMs);
        bench::medians().record("card stall", stall.wallMs);
        bench::medians().record("card busy", stall.busyMs);
    }
    state.counters["engine_ms"] = bench::medians().median("card engine");
    state.counters["first_card_ms"] = bench::medians().median("card window");
    state.counters["stall_ms"] = bench::medians().median("card stall");
}
// The iteration count is fixed because each one signs in twice and builds a window. The library's
// own time column contains all that; the figures to read are the counters and the summary. An odd
// count has a middle value.
BENCHMARK(BM_FirstCardOfALongConversation)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first kArchived inbox threads, back in the inbox.
std::vector<std::string> inboxThreads()
{
    // Up to 150 of the newest threads are put back, more than the 100 needed, because those in the
    // trash or in spam are passed over. Archiving takes threads out of the inbox, so this runs
    // before each measurement.
    sql("UPDATE threads SET in_inbox=1 WHERE in_trash=0 AND in_spam=0 AND id IN (SELECT id FROM threads "
        "ORDER BY last_date DESC LIMIT 150)");
    // All of them on the window's first page (by default a page holds 50).
    sql("INSERT OR REPLACE INTO settings(key, value) VALUES ('page-size', '200')");
    // Created after the page size is stored, so that its first page can hold all the threads. The
    // ids are read in the order of the window's rows, which are the rows the benchmark selects
    // later.
    ui::TfmMain probe(config());
    probe.Connect();
    auto* model = static_cast<ui::ThreadListModel*>(probe.findChild<QTreeView*>(QStringLiteral("ListMsg"))->model());
    while (model->rowCount() < kArchived)
        bench::Idle(20);
    std::vector<std::string> ids;
    for (int r = 0; r < kArchived; ++r)
        ids.push_back(model->rowAt(r)->ThreadId);
    return ids;
}

// `tarnbox-cli archive` over the threads: one process, one session; its wall time, or none when it
// did not confirm every thread.
std::optional<double> cliArchiveMs(const std::vector<std::string>& ids)
{
    QTemporaryDir home;
    const QString ini = home.filePath(QStringLiteral("setting.ini"));
    {
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly))
            return std::nullopt;
        file.write(QByteArray::fromStdString(
            "[Login]\nUsername=" + std::string(ServiceProcess::kDemoUser) +
            "\n[Service]\nAccountHost=" + service().accountHost() + "\nMailHost=" + service().mailHost() +
            "\nSiteHost=" + service().siteHost() + "\nCABundle=" + service().caBundle() + "\n"));
    }
    QStringList args = {QStringLiteral("--settings"), ini, QStringLiteral("--password-stdin"),
                        QStringLiteral("archive")};
    for (const std::string& id : ids)
        args << QString::fromStdString(id);
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    cli.setProcessEnvironment(env);
    const auto start = Clock::now();
    cli.start(QStringLiteral(TARNBOX_CLI_EXE), args);
    cli.write(QByteArray(ServiceProcess::kDemoPassword) + '\n');
    cli.closeWriteChannel();
    cli.waitForFinished(-1);
    const double ms = millisecondsSince(start);
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        std::fprintf(stderr, "tarnbox-cli archive: %s\n", cli.readAllStandardError().constData());
        return std::nullopt;
    }
    return ms;
}

void BM_ArchiveHundredSelected(benchmark::State& state)
{
    for (auto _ : state) {
        const std::vector<std::string> ids = inboxThreads();
        Waiter waiter;
        engine::Engine e(config(), waiter);
        waiter.wait(e.signIn());
        const auto start = Clock::now();
        engine::OperationId last = 0;
        for (const std::string& id : ids)
            last = e.threadAction(protocol::ThreadAction::Archive, id); // one after another on the worker
        waiter.wait(last);
        const double engineMs = millisecondsSince(start);
        const std::optional<double> cliMs = cliArchiveMs(inboxThreads());

        inboxThreads();
        ui::TfmMain window(config());
        window.show();
        window.Connect();
        auto* list = window.findChild<QTreeView*>(QStringLiteral("ListMsg"));
        auto* threads = static_cast<ui::ThreadListModel*>(list->model());
        while (threads->rowCount() < kArchived)
            bench::Idle(20);
        bench::Idle(100);
        list->selectionModel()->select(QItemSelection(threads->index(0, 0), threads->index(kArchived - 1, 7)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        auto* status = window.findChild<QLabel*>(QStringLiteral("StatusText"));
        bench::StallProbe probe;
        // The summary is written by the last answer's handler (the window's, connected before this
        // one): the clock stops there, not at the next turn of a polling loop (2 ms apart).
        QEventLoop summarised;
        Clock::time_point end;
        QObject::connect(&window.bridge(), &ui::EngineBridge::operationFinished, &summarised, [&] {
            if (status->text().contains(QStringLiteral("archived")) && end == Clock::time_point()) {
                end = Clock::now();
                summarised.quit();
            }
        });
        QTimer::singleShot(60000, &summarised, &QEventLoop::quit);
        const double cpuBefore = threadCpuMs();
        const auto begin = Clock::now();
        window.commands().run(protocol::ThreadAction::Archive);
        summarised.exec();
        const double windowMs = std::chrono::duration<double, std::milli>(end - begin).count();
        const double guiCpuMs = threadCpuMs() - cpuBefore;
        const bench::StallProbe::Stall stall = probe.stop();
        if (!status->text().startsWith(QStringLiteral("100 conversations archived"))) {
            std::fprintf(stderr, "%s\n", qPrintable(status->text()));
            state.SkipWithError("not every thread was archived");
            break;
        }
        if (cliMs) {
            bench::medians().record("archive cli", *cliMs);
            bench::medians().record("archive cli ratio", windowMs / *cliMs);
        }
        bench::medians().record("archive engine", engineMs);
        bench::medians().record("archive window", windowMs);
        bench::medians().record("archive ratio", windowMs / engineMs);
        bench::medians().record("archive stall", stall.wallMs);
        bench::medians().record("archive busy", stall.busyMs);
        bench::medians().record("archive gui cpu", guiCpuMs);
    }
    state.counters["engine_ms"] = bench::medians().median("archive engine");
    state.counters["window_ms"] = bench::medians().median("archive window");
    state.counters["stall_ms"] = bench::medians().median("archive stall");
}
BENCHMARK(BM_ArchiveHundredSelected)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void printSummary()
{
    const bench::Medians& m = bench::medians();
    if (m.median("card engine") > 0)
        std::printf(
            "First card of a %d-message conversation (min-median-max of the runs): window %s ms, engine's whole "
            "page %s ms, ratio %s (aim <= 1.2); longest GUI stall %s ms, busy %s ms (aim < 50 ms)\n",
            kMessages, m.spread("card window", "%.1f").c_str(), m.spread("card engine", "%.1f").c_str(),
            m.spread("card ratio").c_str(), m.spread("card stall", "%.1f").c_str(),
            m.spread("card busy", "%.1f").c_str());
    if (m.median("archive engine") > 0)
        std::printf("Archiving %d selected threads (min-median-max): window %s ms, %d archive requests of one engine "
                    "session %s ms, ratio %s (aim <= 1.2); longest GUI stall %s ms, busy %s ms (aim < 50 ms)\n",
                    kArchived, m.spread("archive window", "%.1f").c_str(), kArchived,
                    m.spread("archive engine", "%.1f").c_str(), m.spread("archive ratio").c_str(),
                    m.spread("archive stall", "%.1f").c_str(), m.spread("archive busy", "%.1f").c_str());
    if (m.median("archive engine") > 0)
        std::printf("  the GUI thread's CPU time meanwhile (its 1 ms stall probe included): %s ms\n",
                    m.spread("archive gui cpu", "%.1f").c_str());
    if (m.median("archive cli") > 0)
        std::printf("  the same against one `tarnbox-cli archive` of %d threads (its start and sign-in included): "
                    "%s ms, ratio %s\n",
                    kArchived, m.spread("archive cli", "%.1f").c_str(), m.spread("archive cli ratio").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Both variables have to be set before QApplication is created, because it picks its platform
    // plugin then. The last argument replaces a value that the user has set.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    core::CurlGlobal curl;
    // Comes before the library's Initialize, so Qt takes its own options out of argv first.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
