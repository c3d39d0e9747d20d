// The local store on this machine's disk: a 50-row inbox page written into a store that holds a
// 10,000-thread inbox (aim: 2 ms), that inbox's first 50 rows read back (aim: 16 ms to rows
// visible, of which this is the store's part), a 200-message conversation read (aim: 16 ms), and
// opening a store of 100,000 threads with its integrity check. "x_aim" is the time over the aim.
// Offline search: the first page of each query of a table over a 100,000-thread store against the
// first page of its inbox, taken in turn round after round (aim: 1.5 times the inbox's).
#include "KeptMailRows.h"
#include "store/Store.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>

using namespace tarnbox;

namespace {

const store::Account kAccount{"bench", "mail.localhost:47443"};
const protocol::ListTarget kInbox{protocol::ListTarget::Kind::Folder, "inbox"};

// A store whose inbox holds threads 0..count-1, newest (highest) first.
std::unique_ptr<store::Store> Filled(const std::filesystem::path& folder, std::int64_t count)
{
    auto opened = store::OpenStore(folder, kAccount);
    if (!opened.store)
        throw std::runtime_error(opened.error);
    store::ListedPage page;
    page.target = kInbox;
    for (std::int64_t n = count - 1; n >= 0; --n)
        page.rows.push_back(bench::KeptRow(n));
    page.facts.summary = protocol::ListSummary{0, count, count, false};
    opened.store->writePage(page);
    return std::move(opened.store);
}

// Time per iteration over the aim, from the seconds the timed part took.
void Aim(benchmark::State& state, double seconds, double aimSeconds)
{
    state.counters["x_aim"] = seconds / static_cast<double>(state.iterations()) / aimSeconds;
}

template <typename F> double Timed(F&& work)
{
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The background refresh: one new thread on top, the inbox's first page written again.
void BM_WriteInboxPage(benchmark::State& state)
{
    testing::TempFolder tmp;
    auto s = Filled(tmp, 10000);
    std::deque<std::int64_t> top;
    for (std::int64_t n = 9999; n > 9949; --n)
        top.push_back(n);
    std::int64_t next = 10000;
    double seconds = 0;
    store::ListedPage page;
    page.target = kInbox;
    page.facts.summary = protocol::ListSummary{0, 50, 10000, false};
    page.facts.counts = protocol::UnreadCounts{120, 2, 0};
    for (auto _ : state) {
        state.PauseTiming();
        top.push_front(next++);
        top.pop_back();
        page.rows.clear();
        for (auto n : top)
            page.rows.push_back(bench::KeptRow(n));
        state.ResumeTiming();
        seconds += Timed([&] { s->writePage(page); });
    }
    Aim(state, seconds, 0.002);
}
BENCHMARK(BM_WriteInboxPage)->UseRealTime()->Unit(benchmark::kMillisecond);

// The next page while the user pages down the inbox.
void BM_WriteFollowingPage(benchmark::State& state)
{
    testing::TempFolder tmp;
    auto s = Filled(tmp, 10000);
    store::ListedPage page;
    page.target = kInbox;
    std::int64_t start = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (start + 50 > 10000)
            start = 0;
        page.start = start;
        page.rows.clear();
        for (std::int64_t n = 9999 - start; n > 9999 - start - 50; --n)
            page.rows.push_back(bench::KeptRow(n));
        page.facts.summary = protocol::ListSummary{start, 50, 10000, false};
        start += 50;
        state.ResumeTiming();
        seconds += Timed([&] { s->writePage(page); });
    }
    Aim(state, seconds, 0.002);
}
BENCHMARK(BM_WriteFollowingPage)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg: the threads the inbox holds (10,000; 100,000 as at the start over a large store).
void BM_ReadInboxFirstRows(benchmark::State& state)
{
    testing::TempFolder tmp;
    auto s = Filled(tmp, state.range(0));
    double seconds = 0;
    for (auto _ : state)
        seconds += Timed([&] { benchmark::DoNotOptimize(s->rows(kInbox, 0, 50)); });
    Aim(state, seconds, 0.016);
}
BENCHMARK(BM_ReadInboxFirstRows)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadConversation200(benchmark::State& state)
{
    testing::TempFolder tmp;
    auto s = Filled(tmp, 10);
    const auto cards = bench::KeptCards(200);
    s->writeConversation(bench::KeptRow(1).ThreadId, cards, std::nullopt);
    double seconds = 0;
    for (auto _ : state)
        seconds += Timed([&] { benchmark::DoNotOptimize(s->conversation(bench::KeptRow(1).ThreadId)); });
    Aim(state, seconds, 0.016);
}
BENCHMARK(BM_ReadConversation200)->UseRealTime()->Unit(benchmark::kMillisecond);

// A conversation opened: written on the worker as its cards arrive.
void BM_WriteConversation200(benchmark::State& state)
{
    testing::TempFolder tmp;
    auto s = Filled(tmp, 10);
    const auto cards = bench::KeptCards(200);
    double seconds = 0;
    for (auto _ : state)
        seconds += Timed([&] { s->writeConversation(bench::KeptRow(1).ThreadId, cards, std::nullopt); });
    Aim(state, seconds, 0.016);
}
BENCHMARK(BM_WriteConversation200)->UseRealTime()->Unit(benchmark::kMillisecond);

// The size the note reports: 100,000 threads listed and 500 conversations of 4 messages held.
void BM_StoreSize100kWith500Conversations(benchmark::State& state)
{
    testing::TempFolder tmp;
    std::int64_t size = 0;
    for (auto _ : state) {
        auto s = Filled(tmp, 100000);
        const auto cards = bench::KeptCards(4);
        for (std::int64_t n = 0; n < 500; ++n)
            s->writeConversation(bench::KeptRow(99999 - n).ThreadId, cards, std::nullopt);
        s.reset(); // folds the log into the file
        size = static_cast<std::int64_t>(std::filesystem::file_size(store::StorePath(tmp, kAccount)));
    }
    state.counters["MiB"] = static_cast<double>(size) / (1 << 20);
}
BENCHMARK(BM_StoreSize100kWith500Conversations)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// At start, on the worker: the integrity check reads the whole file.
void BM_OpenStore100k(benchmark::State& state)
{
    testing::TempFolder tmp;
    Filled(tmp, 100000).reset();
    std::int64_t size = 0;
    for (auto _ : state) {
        auto opened = store::OpenStore(tmp, kAccount);
        size = opened.store->sizeOnDisk();
    }
    state.counters["MiB"] = static_cast<double>(size) / (1 << 20);
}
BENCHMARK(BM_OpenStore100k)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A mailbox of 100,000 threads over ten years, newest first: words from common ("figures", every
// other thread) to rare ("zebra", one in a thousand), six senders, a tenth labelled work, some
// starred, unread, with attachments, in Spam or Trash; 500 conversations of 4 messages opened.
std::unique_ptr<store::Store> Mailbox(const std::filesystem::path& folder)
{
    auto opened = store::OpenStore(folder, kAccount);
    if (!opened.store)
        throw std::runtime_error(opened.error);
    auto& s = *opened.store;
    static const char* const kSenders[] = {"Ann Lee", "Bob Martin", "Priya Sharma", "me, Ann", "Marta", "Kim Park"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto at = store::Time(std::chrono::seconds(1798966800)); // 2027-01-03 09:00 UTC
    auto row = [&](std::int64_t n) {
        protocol::ThreadRow r;
        r.ThreadId = "1" + std::to_string(100000000 + n);
        r.From = core::CodePage::system().toUtf16(kSenders[n % 6]);
        std::string subject = n % 2 == 0 ? "Quarterly figures" : "Weekend plans";
        if (n % 10 == 3)
            subject += " budget";
        if (n % 1000 == 7)
            subject += " zebra";
        r.Subject = subject + " " + std::to_string(n);
        r.Snippet = n % 3 == 0 ? "Here are the numbers we talked about on Tuesday" : "Shall we meet at noon";
        // 27 threads a day back from 2027-01-03.
        const std::int64_t day = 20821 - n / 27;
        if (n < 27) {
            r.Date = std::to_string(1 + n % 12) + ":" + std::to_string(10 + n % 50) + "am";
        } else {
            const std::time_t t = static_cast<std::time_t>(day) * 86400;
            std::tm tm{};
            ::gmtime_r(&t, &tm);
            r.Date = tm.tm_year == 127 ? std::string(kMonths[tm.tm_mon]) + " " + std::to_string(tm.tm_mday)
                                       : std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" +
                                             std::to_string(tm.tm_year % 100);
        }
        r.Unread = n % 7 == 0;
        r.Starred = n % 50 == 1;
        r.HasAttachments = n % 9 == 0;
        if (n % 10 == 5)
            r.Labels = {"work"};
        r.Filled = true;
        return r;
    };
    auto list = [&](const char* name, std::int64_t count, auto keep) {
        std::int64_t place = 0;
        for (std::int64_t start = 0; start < count; start += 5000) {
            store::ListedPage page;
            page.target = {protocol::ListTarget::Kind::Folder, name};
            page.start = place;
            page.at = at;
            for (std::int64_t n = start; n < std::min(count, start + 5000); ++n)
                if (keep(n))
                    page.rows.push_back(row(n));
            page.facts.summary = protocol::ListSummary{place, 5000, std::nullopt, false};
            place += static_cast<std::int64_t>(page.rows.size());
            s.writePage(page);
        }
    };
    list("all", 100000, [](std::int64_t n) { return n % 100 != 11 && n % 100 != 12; });
    list("inbox", 100000, [](std::int64_t n) { return n % 4 != 0 && n % 100 != 11 && n % 100 != 12; });
    list("spam", 100000, [](std::int64_t n) { return n % 100 == 11; });
    list("trash", 100000, [](std::int64_t n) { return n % 100 == 12; });
    const auto cards = bench::KeptCards(4);
    for (std::int64_t n = 0; n < 500; ++n)
        s.writeConversation(row(n * 3).ThreadId, cards, std::nullopt, at);
    return std::move(opened.store);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each round times the inbox's first page, then each query's, in turn: the ratio is to the inbox
// of the same round, so the machine's load at the time counts on both sides.
void BM_OfflineSearchFirstPage100k(benchmark::State& state)
{
    testing::TempFolder tmp;
    const double built = Timed([&] { Mailbox(tmp).reset(); });
    auto s = store::OpenStore(tmp, kAccount).store;
    static const char* const kQueries[] = {
        "",
        "figures",
        "budget",
        "zebra",
        "\"quarterly figures\"",
        "-figures",
        "zebra OR budget",
        "from:priya",
        "subject:plans",
        "label:work",
        "in:inbox",
        "in:spam",
        "is:starred",
        "is:unread",
        "has:attachment",
        "before:2020/01/01",
        "after:2026/12/01",
        "label:work budget", // none: every budget thread read
        "label:work plans",
        "figures -in:inbox",
        "Regards", // in the kept conversations' bodies only
    };
    constexpr int kRounds = 21;
    std::map<std::string, std::vector<double>> ms;
    std::map<std::string, std::vector<double>> ratios;
    std::map<std::string, std::size_t> rows;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double inbox = 0;
            inbox = Timed([&] { benchmark::DoNotOptimize(s->rows(kInbox, 0, 50)); }) * 1000;
            ms["(inbox)"].push_back(inbox);
            for (const char* q : kQueries) {
                store::StoredSearch found;
                const double took = Timed([&] { found = s->search(q, 0, 50, -480); }) * 1000;
                rows[q] = found.rows.size();
                ms[q].push_back(took);
                ratios[q].push_back(took / inbox);
            }
        }
    }
    state.counters["build_s"] = built;
    state.counters["MiB"] = static_cast<double>(s->sizeOnDisk()) / (1 << 20);
    std::printf("\n%-26s %5s %24s %26s\n", "query", "rows", "ms min/median/max", "x inbox min/median/max");
    for (const auto& [q, v] : ms) {
        const auto& r = ratios[q];
        std::printf("%-26s %5zu %7.3f %7.3f %7.3f", ("\"" + q + "\"").c_str(), q == "(inbox)" ? 50 : rows[q],
                    *std::min_element(v.begin(), v.end()), Median(v), *std::max_element(v.begin(), v.end()));
        if (!r.empty())
            std::printf("   %7.2f %7.2f %7.2f", *std::min_element(r.begin(), r.end()), Median(r),
                        *std::max_element(r.begin(), r.end()));
        std::printf("\n");
    }
}
BENCHMARK(BM_OfflineSearchFirstPage100k)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
