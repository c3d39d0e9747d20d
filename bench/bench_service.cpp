// tarnbox-service throughput: sign-in plus inbox listing with 1 and 16 loopback clients, listings and
// conversations of signed-in readers with 1 and 16 clients, and listings of a 10,000- and a 100,000-thread
// folder against the same bytes served as a static file by the same server: the first page at the default
// page size (does listing cost grow with the folder?) and a page of 10,000 rows (the cost of each row).
// The benchmark pins itself and the services it starts to two cores (the first two it may use), so
// the 16-to-1 figures are read on two cores, as they are meant; it prints how many it had. The
// listing and the static file are both fetched over one kept connection each round.
#include "KeptConnection.h"
#include "Medians.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <stdexcept>

using namespace tarnbox::testing;

namespace {

// Guards the map below. The client threads of one benchmark call record() at about the same time,
// and main holds this lock while it computes a ratio.
std::mutex figuresMutex;
// benchmark -> iterations per thread in one run -> (iterations of all threads, longest thread's time)
std::map<std::string, std::map<double, std::pair<double, double>>> runs;

// The library tries growing iteration counts until a run is long enough, and keying by that count
// keeps the trial runs apart. If 16 threads do 50 iterations each and the slowest takes 3.3 s, the
// entry holds 800 and 3.3, about 242 per second.
void record(const std::string& name, double iterations, double seconds)
{
    std::lock_guard lock(figuresMutex);
    auto& [count, longest] = runs[name][iterations];
    count += iterations;
    longest = std::max(longest, seconds);
}

// The rate of the benchmark's final (longest) run: all threads' iterations over its time.
double rate(const std::string& name)
{
    // Takes no lock itself: the caller must hold figuresMutex. A benchmark that did not run gives
    // 0.
    const auto found = runs.find(name);
    if (found == runs.end() || found->second.empty()) {
        return 0.0;
    }
    // The map is ordered by iteration count, so its last entry is the run with the most
    // iterations.
    const auto& [count, longest] = found->second.rbegin()->second;
    return longest > 0 ? count / longest : 0.0;
}

ServiceProcess& session(bool weakHash)
{
    // The clients of a many-client run all ask at once; the service starts once.
    static std::mutex starting;
    // Held while the service starts, so the other clients wait here and then find it ready.
    std::lock_guard lock(starting);
    static std::unique_ptr<ServiceProcess> weak;
    static std::unique_ptr<ServiceProcess> strong;
    auto& slot = weakHash ? weak : strong;
    // Each of the two services starts only when a benchmark asks for it, and is then kept to the
    // end of the program, so the returned reference stays valid.
    if (!slot) {
        ServiceProcess::Options o;
        o.demoThreads = 300;
        o.weakHash = weakHash;
        o.enableFaults = false;
        slot = std::make_unique<ServiceProcess>(o);
    }
    return *slot;
}

// Each client thread has its own connection object and signs in anew in every iteration, so the
// cost of the password hash is in every item. weakHash picks the service and with it the name of
// the record.
void signInAndList(benchmark::State& state, bool weakHash)
{
    ServiceProcess& service = session(weakHash);
    TestHttp http(service.caBundle());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const MailLogin login = signInDirect(http, service.accountHost(), service.mailHost(), ServiceProcess::kDemoUser,
                                             ServiceProcess::kDemoPassword);
        const HttpResult page =
            http.get("https://" + service.mailHost() + "/gmail?search=inbox&view=tl&start=0", login.cookie);
        if (page.status != 200) {
            state.SkipWithError("listing failed");
            break;
        }
        benchmark::DoNotOptimize(page.body.size());
    }
    // Timed here as well as by the library, because main compares runs with different thread
    // counts and needs the raw figures for that.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    // Gives names such as "weak/16"; main looks the figures up by exactly these strings.
    record(std::string(weakHash ? "weak" : "interactive") + "/" + std::to_string(state.threads()),
           static_cast<double>(state.iterations()), seconds);
}

void BM_SignInAndInbox(benchmark::State& state)
{
    signInAndList(state, true);
}
// Real time, because the work happens in the service's process and the clients' CPU time would not
// show it.
BENCHMARK(BM_SignInAndInbox)->Threads(1)->Threads(16)->UseRealTime()->MinTime(3.0);

void BM_SignInAndInboxInteractiveHash(benchmark::State& state)
{
    signInAndList(state, false);
}
BENCHMARK(BM_SignInAndInboxInteractiveHash)->Threads(1)->Threads(16)->UseRealTime()->MinTime(3.0);

// Signed-in readers: each client signs in once, outside the measure, then lists its inbox and
// opens one of its conversations, over and over. An answer that is not a whole page is lost.
std::atomic<long> lostAnswers{0};

bool wholePage(const HttpResult& r)
{
    static const std::string end = "D(['e'])\n//--></script></body></html>\n";
    return r.status == 200 && r.body.size() >= end.size() &&
           r.body.compare(r.body.size() - end.size(), end.size(), end) == 0;
}

// Picks the ids out of the listing's text without parsing it. In ,["00000000fa01000a" the id
// starts 3 characters after the comma and its closing quote is at 19. Other nested arrays, such as
// a list of labels, fail the test for 16 hex digits.
std::vector<std::string> threadIds(const std::string& listing)
{
    std::vector<std::string> ids;
    for (std::size_t at = listing.find(",[\""); at != std::string::npos; at = listing.find(",[\"", at + 1)) {
        const std::string id = listing.substr(at + 3, 16);
        // The length is tested first: near the end of the text substr returns less than 16
        // characters, and the comparison at 19 is then not reached.
        if (id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos &&
            listing.compare(at + 19, 1, "\"") == 0) {
            ids.push_back(id);
        }
    }
    return ids;
}

void BM_ListAndReadSignedIn(benchmark::State& state)
{
    ServiceProcess& service = session(true);
    TestHttp http(service.caBundle());
    const MailLogin login = signInDirect(http, service.accountHost(), service.mailHost(), ServiceProcess::kDemoUser,
                                         ServiceProcess::kDemoPassword);
    const std::string base = "https://" + service.mailHost() + "/gmail?";
    const std::string inbox = base + "search=inbox&view=tl&start=0";
    const std::vector<std::string> ids = threadIds(http.get(inbox, login.cookie).body);
    // Without this the remainder by ids.size() in the loop would divide by zero.
    if (ids.empty()) {
        state.SkipWithError("the inbox lists no conversation");
        return;
    }
    // Spreads the clients over the conversations: client 0 begins at position 0, client 3 at 21,
    // wrapped around the number of ids.
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * 7;
    std::chrono::steady_clock::time_point start;
    bool first = true;
    for (auto _ : state) {
        // The clients meet at the start of the loop, so the clock is set inside it; before it, a
        // client would also count its wait for slower ones.
        if (first) {
            start = std::chrono::steady_clock::now(); // after every client has signed in
            first = false;
        }
        const HttpResult list = http.get(inbox, login.cookie);
        const HttpResult read = http.get(base + "view=cv&search=inbox&th=" + ids[next++ % ids.size()], login.cookie);
        // Adds 0, 1 or 2. A lost answer does not stop the run; main prints the total beside the
        // ratio.
        lostAnswers += (wholePage(list) ? 0 : 1) + (wholePage(read) ? 0 : 1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Two requests make one iteration. The record below counts iterations instead, which makes no
    // difference to the ratio of two such records.
    state.SetItemsProcessed(state.iterations() * 2);
    record("reading/" + std::to_string(state.threads()), static_cast<double>(state.iterations()), seconds);
}
BENCHMARK(BM_ListAndReadSignedIn)->Threads(1)->Threads(16)->UseRealTime()->MinTime(3.0);

// A service with a large folder, and its first page saved as a file that the same service hands
// out. Both ways then send the same bytes over the same kind of connection, and the difference is
// the cost of making the page.
struct BigListing
{
    static constexpr int kWholePage = 10000;
    static constexpr int kDefaultPage = 50;
    std::string staticDir;
    std::unique_ptr<ServiceProcess> service;
    MailLogin login;
    std::map<int, std::size_t> bytes; // page size -> bytes of the first page
    // Zero stands for not set yet, so the first use() does store a size.
    int pageSize = 0;

    explicit BigListing(int threads)
    {
        // mkdtemp writes the name it chose over the X characters, so the string must be its own
        // writable copy.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnbox-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        staticDir = pattern;
        ServiceProcess::Options o;
        o.demoThreads = threads;
        o.enableFaults = false;
        o.serveArgs = {"--static-dir", staticDir};
        service = std::make_unique<ServiceProcess>(o);
        TestHttp http(service->caBundle());
        login = signInDirect(http, service->accountHost(), service->mailHost(), ServiceProcess::kDemoUser,
                             ServiceProcess::kDemoPassword);
        // Fetches the page at each size and keeps the exact body. The temporary stream is closed
        // at the end of its statement, so the file is complete before anyone requests it.
        for (const int size : {kDefaultPage, kWholePage}) {
            use(size);
            const HttpResult page = http.get(listingUrl(), login.cookie);
            bytes[size] = page.body.size();
            std::ofstream(staticDir + "/" + fileName(size), std::ios::binary) << page.body;
        }
    }
    ~BigListing() { std::filesystem::remove_all(staticDir); }
    // The service reads its page size at each request.
    void use(int size)
    {
        // Running the tool starts a process, so it is skipped when the size is already in force.
        // If it fails, the exception leaves pageSize at the value that still holds.
        if (size != pageSize && service->runTool({"set", "page-size", std::to_string(size)}) != 0) {
            throw std::runtime_error("cannot set the page size");
        }
        pageSize = size;
    }
    static std::string fileName(int size) { return "listing-" + std::to_string(size) + ".htm"; }
    // The address does not name a page size: the service's setting decides it, so use() has to
    // come first. staticUrl() follows the same pageSize.
    std::string listingUrl() const { return "https://" + service->mailHost() + "/gmail?search=all&view=tl&start=0"; }
    std::string staticUrl() const { return "https://" + service->mailHost() + "/files/" + fileName(pageSize); }
};

// The first page of a folder of so many threads, as one page of 10,000 rows.
BigListing& bigListing(int threads)
{
    // Each folder is made at its first use and kept to the end. Asking for the large one also
    // makes the small one, and any count other than 10000 gets the large one.
    static BigListing ten(10000);
    if (threads == 10000) {
        return ten;
    }
    static BigListing hundred(100000);
    return hundred;
}

void fetchLoop(benchmark::State& state, const std::string& name, bool dynamic, int threads)
{
    BigListing& big = bigListing(threads);
    big.use(BigListing::kWholePage);
    const std::size_t bytes = big.bytes[big.pageSize];
    tarnbox::bench::KeptConnection kept(big.service->caBundle(), big.login.cookie);
    kept.get(dynamic ? big.listingUrl() : big.staticUrl()); // the handshake, before the clock
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (kept.get(dynamic ? big.listingUrl() : big.staticUrl()).size() < bytes / 2) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["page_bytes"] = static_cast<double>(bytes);
    record(name, static_cast<double>(state.iterations()), seconds);
}

void BM_Listing10000Threads(benchmark::State& state)
{
    fetchLoop(state, "listing/10000", true, 10000);
}
BENCHMARK(BM_Listing10000Threads)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_SameBytesAsStaticFile(benchmark::State& state)
{
    fetchLoop(state, "static/10000", false, 10000);
}
BENCHMARK(BM_SameBytesAsStaticFile)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_Listing100000Threads(benchmark::State& state)
{
    fetchLoop(state, "listing/100000", true, 100000);
}
BENCHMARK(BM_Listing100000Threads)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_SameBytesAsStaticFile100000(benchmark::State& state)
{
    fetchLoop(state, "static/100000", false, 100000);
}
BENCHMARK(BM_SameBytesAsStaticFile100000)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

// Listing against static, interleaved in rounds so that both see the same load; each round gives one
// ratio of times, and the rounds' min-median-max is printed.
tarnbox::bench::Medians roundRatios;

double secondsPerFetch(tarnbox::bench::KeptConnection& kept, const std::string& url, int fetches, std::size_t bytes)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < fetches; ++i) {
        if (kept.get(url).size() != bytes) {
            throw std::runtime_error("fetch failed: " + url);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / fetches;
}

void BM_ListingVsStaticRounds(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int pageSize = static_cast<int>(state.range(1));
    BigListing& big = bigListing(threads);
    big.use(pageSize);
    const std::size_t bytes = big.bytes[pageSize];
    tarnbox::bench::KeptConnection kept(big.service->caBundle(), big.login.cookie);
    const std::string name = std::to_string(threads) + "/" + std::to_string(pageSize);
    for (auto _ : state) {
        // About a quarter of a second of listings a round, after one of each to warm the connection.
        secondsPerFetch(kept, big.staticUrl(), 1, bytes);
        const double once = secondsPerFetch(kept, big.listingUrl(), 3, bytes);
        const int fetches = std::max(3, static_cast<int>(0.25 / once));
        for (int round = 0; round < 9; ++round) {
            const bool listingFirst = round % 2 == 0;
            const double a = secondsPerFetch(kept, listingFirst ? big.listingUrl() : big.staticUrl(), fetches, bytes);
            const double b = secondsPerFetch(kept, listingFirst ? big.staticUrl() : big.listingUrl(), fetches, bytes);
            roundRatios.record(name, listingFirst ? a / b : b / a);
            roundRatios.record(name + "/listing_ms", (listingFirst ? a : b) * 1e3);
        }
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListingVsStaticRounds)
    ->Args({10000, BigListing::kDefaultPage})
    ->Args({100000, BigListing::kDefaultPage})
    ->Args({10000, BigListing::kWholePage})
    ->Args({100000, BigListing::kWholePage})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// The cores this process, and the service it starts, may run on.
int usableCores()
{
    // Reads the process's affinity mask, so a start under taskset shows the reduced number and not
    // all cores of the machine. A failed call gives 0.
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// Keeps this process (and the services it starts after) to the first two cores it may use.
void pinToTwoCores()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return;
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof two, &two);
}

int main(int argc, char** argv)
{
    pinToTwoCores();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const int cores = usableCores();
    auto ratio = [](const char* a, const char* b) {
        std::lock_guard lock(figuresMutex);
        return rate(b) > 0 ? rate(a) / rate(b) : 0.0;
    };
    std::printf("\nsign-in + inbox, 16 clients vs 1 client (throughput ratio, minimal hash, %d cores): %.2f\n", cores,
                ratio("weak/16", "weak/1"));
    std::printf("sign-in + inbox, 16 clients vs 1 client (throughput ratio, interactive hash, %d cores): %.2f\n", cores,
                ratio("interactive/16", "interactive/1"));
    std::printf("sign-in + inbox at 16 clients, interactive vs minimal hash (throughput ratio): %.3f\n",
                ratio("interactive/16", "weak/16"));
    std::printf("signed in, inbox + conversation, 16 clients vs 1 client (throughput ratio, %d cores): %.2f; answers "
                "not whole: %ld\n",
                cores, ratio("reading/16", "reading/1"), lostAnswers.load());
    for (const char* threads : {"10000", "100000"}) {
        std::printf("%s-thread folder, first page: time to serve it / time to serve the same bytes as a static "
                    "file: %.2f\n",
                    threads,
                    ratio((std::string("static/") + threads).c_str(), (std::string("listing/") + threads).c_str()));
    }
    for (const int size : {BigListing::kDefaultPage, BigListing::kWholePage}) {
        for (const char* threads : {"10000", "100000"}) {
            const std::string name = std::string(threads) + "/" + std::to_string(size);
            if (roundRatios.median(name) > 0) {
                std::printf("%s-thread folder, first page of %d threads (%s): listing / static file, min-median-max "
                            "of 9 rounds: %s (listing %s ms)\n",
                            threads, size, size == BigListing::kDefaultPage ? "default page size" : "whole page",
                            roundRatios.spread(name).c_str(), roundRatios.spread(name + "/listing_ms", "%.3f").c_str());
            }
        }
    }
    return 0;
}
