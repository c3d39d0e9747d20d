// Data-pack throughput on a generated 100,000-thread page:
//  (a) the tokenizer of ParseDataPack alone, against simdjson and nlohmann::json parsing the same
//      payload as JSON;
//  (b) page to rows: split, line pattern, tokenizer, thread records and StripTags.
// Ratios are printed after the table, with the heap allocations per row of (b): an operator new
// of this program counts them.
#include "protocol/DataPack.h"
#include "protocol/Listing.h"
#include "protocol/Sinks.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#if defined(TARNBOX_BENCH_SIMDJSON)
#include <simdjson.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>

namespace {
// This counts calls, not bytes, and never goes down, so a reader takes the difference of two
// readings. The relaxed increments are enough because no other data depends on the counter's
// order.
std::atomic<std::size_t> g_allocations{0};
}

// The replacements below pair malloc with free; GCC cannot see that through the inlined calls.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// The standard array and nothrow forms forward to this one unless they are replaced themselves, so
// their allocations are counted too. Over-aligned allocations go through another overload and stay
// out of the count.
void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may answer a request for zero bytes with null, but operator new has to return a
    // usable pointer even then, so zero is raised to one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
// The compiler may call this sized form instead of the one above. The size is ignored because free
// needs only the pointer.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace tarnbox::protocol;
// BM_PageToRows sets this. It stays at -1 when that benchmark did not run, and main then leaves
// out the line that prints it.
double g_allocationsPerRow = -1;

// The tokenizer and the page benchmark check their totals against this number times the
// iterations.
constexpr int kThreads = 100000;

// One thread array as the mail service writes it; strings use only escapes that JSON shares.
std::string threadArray(std::mt19937& rng, int i)
{
    static const char* names[] = {"Ann Lee", "Bob Stone", "Cy Young", "Dee Marsh", "Eve Holt", "Flo Park"};
    static const char* words[] = {"quarterly", "numbers", "lunch", "plans", "the",  "review",  "notes",
                                  "draft",     "ticket",  "for",   "next",  "week", "meeting", "budget"};
    // The distribution includes both bounds, hence n - 1: pick(4) gives 0 to 3. Every call
    // advances the shared generator, so adding, removing or moving one changes all the data
    // generated after it.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Sixteen hex digits and the closing zero. For i = 10 the text is 00000000fa01000a.
    char id[17];
    std::snprintf(id, sizeof id, "%016x", 0xfa010000 + i);
    const bool unread = pick(4) == 0;
    const std::string name = names[pick(6)];
    // The part of the name before the space, put in lower case below: "Ann Lee" gives "ann".
    std::string user = name.substr(0, name.find(' '));
    for (auto& c : user)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string subject = "Re: ";
    for (int w = 0; w < 4; ++w)
        subject += std::string(words[pick(14)]) + (w < 3 ? " " : "");
    std::string snippet;
    for (int w = 0; w < 16; ++w)
        snippet += std::string(words[pick(14)]) + " ";
    // The C++ escapes leave a backslash before each quote in the payload, so about a third of the
    // snippets make the parsers handle escaped characters.
    snippet += pick(3) == 0 ? "\\\"quoted\\\" &hellip;" : "&hellip;";
    auto bold = [&](const std::string& s) { return unread ? "<b>" + s + "</b>" : s; };

    std::string a = "[\"";
    a += id;
    a += "\",";
    a += unread ? "1" : "0";
    a += ",";
    a += pick(5) == 0 ? "1" : "0";
    a += ",\"" + bold(pick(2) ? "9:41am" : "Nov 2") + "\"";
    a += ",\"<span id='_user_" + user + std::to_string(i % 97) + "@example.com'>" + bold(name) + "</span> (" +
         std::to_string(1 + pick(5)) + ")\"";
    a += ",\"<b>&raquo;</b>&nbsp;\"";
    a += ",\"" + bold(subject) + "\"";
    a += ",\"" + snippet + "\"";
    // A nested array, with two strings or empty, so the parsers also meet a second level of
    // brackets.
    a += pick(2) ? ",[\"^i\",\"work\"]" : ",[]";
    a += pick(4) == 0 ? ",\"menu.pdf,map.png\"" : ",\"\"";
    a += ",\"";
    a += id;
    a += "\",0]";
    return a;
}

// The same thread arrays in the form each benchmark needs. The texts differ in length, so each
// benchmark reports its throughput over the text it reads itself.
struct Fixture
{
    std::string payload;  // the "t" pack's payload: thread arrays separated by commas
    std::string dataText; // as the thread list hands it to ParseDataPack
    std::string json;     // the same payload as one JSON document
    std::string page;     // a whole fetched page, line breaks already removed
};

const Fixture& fixture()
{
    // Built once, at the first call. The benchmarks call fixture() before their loops, so neither
    // the time nor the allocations of this work enter their figures. The fixed seed repeats the
    // same data from run to run with the same standard library.
    static const Fixture f = [] {
        Fixture x;
        std::mt19937 rng(2004);
        for (int i = 0; i < kThreads; ++i) {
            // The comma goes before every array but the first, because JSON refuses a trailing
            // one.
            if (i)
                x.payload += ',';
            x.payload += threadArray(rng, i);
        }
        x.dataText = WrapPayload(x.payload, true);
        x.json = "[" + x.payload + "]";
        x.page = "<html><head><script><!--D([\"v\",\"0123456789abcdef\"]);D([\"ds\",1,0,0,0,0,0]);"
                 "D([\"ts\",0,50,100000,0,\"Inbox\",\"\",250000]);D([\"t\"," +
                 x.payload + "]);D([\"te\"]);//--></script></head><body>Loading...</body></html>";
        return x;
    }();
    return f;
}

// Reads only the size of each entry, so that the time measured is the tokenizer's. The totals grow
// over all iterations of a run.
struct CountEntries final : EntryHandler
{
    std::size_t entries = 0, elements = 0;
    void onEntry(ElementList& list) override
    {
        ++entries;
        elements += list.size();
    }
};

void BM_ParseDataPack_Tokenizer(benchmark::State& state)
{
    const auto& f = fixture();
    DataPackTokenizer tokenizer;
    CountEntries counter;
    for (auto _ : state) {
        tokenizer.run(f.dataText, CurrentAfterEntry::Empty, counter);
        benchmark::DoNotOptimize(counter.entries);
    }
    // One thread array has to arrive as one entry: 3 iterations must give 300,000. A tokenizer
    // that is fast because it drops entries is reported as an error.
    if (counter.entries != static_cast<std::size_t>(kThreads) * state.iterations())
        state.SkipWithError("wrong entry count");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.dataText.size()));
}

#if defined(TARNBOX_BENCH_SIMDJSON)
void BM_Simdjson_Dom(benchmark::State& state)
{
    const auto& f = fixture();
    // simdjson reads in blocks that may pass the end of the text, so it needs padding after it.
    // The padded copy is made before the loop and is not timed.
    const simdjson::padded_string padded(f.json);
    // Kept outside the loop so that its buffers are reused from one parse to the next.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson refused the payload");
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.json.size()));
}
BENCHMARK(BM_Simdjson_Dom)->Unit(benchmark::kMillisecond);
#endif

void BM_NlohmannJson(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        // The document is destroyed at the end of each iteration, so freeing its nodes is part of
        // the time.
        auto doc = nlohmann::json::parse(f.json);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.json.size()));
}

// Takes each row by value and drops it: building a row is measured, keeping it is not.
struct CountRows final : ThreadRowSink
{
    std::size_t rows = 0;
    void appendThreadRow(ThreadRow) override { ++rows; }
};

void BM_PageToRows(benchmark::State& state)
{
    const auto& f = fixture();
    CountRows sink;
    const std::size_t allocationsBefore = g_allocations.load();
    for (auto _ : state)
        LoadThreadListPage(f.page, LoadSinks{&sink, nullptr, nullptr, nullptr});
    // The guard avoids a division by zero. The library may call this function several times with
    // growing iteration counts; the last call's figure stays.
    if (sink.rows > 0)
        g_allocationsPerRow =
            static_cast<double>(g_allocations.load() - allocationsBefore) / static_cast<double>(sink.rows);
    if (sink.rows != static_cast<std::size_t>(kThreads) * state.iterations())
        state.SkipWithError("wrong row count");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.page.size()));
    state.SetItemsProcessed(static_cast<int64_t>(sink.rows));
}

BENCHMARK(BM_ParseDataPack_Tokenizer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageToRows)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's bytes per second so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Keyed by benchmark name. A later report under the same name replaces the earlier one.
    std::map<std::string, double> bytesPerSecond;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            // SetBytesProcessed makes the library add this counter. A run that ended in an error
            // is left out, so main prints no ratio from it. The base class still prints the usual
            // table.
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && !run.error_occurred)
                bytesPerSecond[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& f = fixture();
    // Gives 0 for a benchmark that was filtered out, failed or is not in this build; the prints
    // below test for that before they divide.
    auto mbps = [&](const std::string& name) {
        const auto it = reporter.bytesPerSecond.find(name);
        return it == reporter.bytesPerSecond.end() ? 0.0 : it->second / 1e6;
    };
    // The names equal the function names because the registrations add no arguments or other
    // options that would extend them.
    const double tokenizer = mbps("BM_ParseDataPack_Tokenizer");
    const double simd = mbps("BM_Simdjson_Dom");
    const double nlohmann = mbps("BM_NlohmannJson");
    const double page = mbps("BM_PageToRows");
    std::printf("\npage %.1f MB, %d threads; data text %.1f MB\n", f.page.size() / 1e6, kThreads,
                f.dataText.size() / 1e6);
    if (tokenizer > 0)
        std::printf("(a) ParseDataPack tokenizer: %.0f MB/s (aim: >= 1000)\n", tokenizer);
    if (tokenizer > 0 && simd > 0)
        std::printf("    tokenizer / simdjson   = %.2f (simdjson %.0f MB/s; aim: >= 0.80)\n", tokenizer / simd, simd);
    else if (tokenizer > 0)
        std::printf("    simdjson not linked into this build: no ratio\n");
    if (tokenizer > 0 && nlohmann > 0)
        std::printf("    tokenizer / nlohmann   = %.2f (nlohmann %.0f MB/s)\n", tokenizer / nlohmann, nlohmann);
    // Bytes per second over the page's size gives pages per second, and each page has kThreads
    // rows. A 40 MB page at 400 MB/s is 10 pages, or 1.00 M rows, per second.
    if (page > 0)
        std::printf("(b) page to rows: %.0f MB/s, %.2f M rows/s, %.2f heap allocations per row (aim: >= 400 MB/s)\n",
                    page, page * 1e6 / static_cast<double>(f.page.size()) * kThreads / 1e6, g_allocationsPerRow);
    return 0;
}
