// tarnbox-service search over a 100,000-thread mailbox: the first page of each query of a table
// (common and rare words, a phrase, a negation, OR, each operator alone and with words) against
// the first page of the inbox, on the same service and kept connection, taken in turn round after
// round; then the later pages of each, and each total the service sent against the exact count.
// Prints min/median/max of the milliseconds and of the ratios to the inbox of the same round.
#include "KeptConnection.h"
#include "search/SearchQuery.h"
#include "service/Store.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarnbox::testing;

namespace {

constexpr int kThreads = 100000;
constexpr int kRounds = 21;

// One kept-alive connection for every page; each must be a whole listing.
class Connection
{
public:
    Connection(const std::string& caBundle, const std::string& cookie) : kept_(caBundle, cookie) {}
    const std::string& get(const std::string& url)
    {
        const std::string& body = kept_.get(url);
        if (body.find("D([\"te\"") == std::string::npos) {
            throw std::runtime_error("no listing from " + url);
        }
        return body;
    }

private:
    tarnbox::bench::KeptConnection kept_;
};

struct Figures
{
    std::map<std::string, std::vector<double>> ms;     // page -> milliseconds, one per round
    std::map<std::string, std::vector<double>> ratios; // query -> its time over the inbox's, per round
    std::map<std::string, std::vector<double>> later;  // query -> milliseconds of its pages after the first
    std::map<std::string, std::string> total;          // query -> the total the first page said
    std::map<std::string, double> error;               // query -> that total against the exact count, in %
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Figures figures;
std::vector<std::string> order; // the table's queries as listed

// The query table: the corpus's words by how often they come (init-demo's vocabulary is
// deterministic), each operator alone and with words.
const char* const kQueries[] = {
    "hope well",
    "meeting",
    "the",
    "dorabcri",
    "abzilcri",
    "\"the meeting\"",
    "meeting -budget",
    "invoice OR contract",
    "from:priya",
    "to:ann",
    "subject:budget",
    "filename:pdf",
    "label:work",
    "in:sent",
    "is:unread",
    "is:starred",
    "has:attachment",
    "before:2024/01/01",
    "after:2026/06/01",
    "from:priya meeting",
    "to:ann report",
    "subject:budget review",
    "filename:pdf invoice",
    "label:work budget",
    "in:sent thanks",
    "is:unread hope",
    "is:starred meeting",
    "has:attachment report",
    "before:2024/01/01 meeting",
    "after:2026/06/01 meeting",
};

std::string escaped(const std::string& q)
{
    std::string out;
    char buf[4];
    for (unsigned char ch : q) {
        if (std::isalnum(ch) || ch == '-' || ch == '.') {
            out += static_cast<char>(ch);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", ch);
            out += buf;
        }
    }
    return out;
}

// ts's total and estimate flag, as the page wrote them.
std::pair<long long, int> totalOf(const std::string& page)
{
    const std::size_t at = page.find("D([\"ts\",");
    long long start = 0, size = 0, total = -1;
    int flag = -1;
    if (at != std::string::npos) {
        std::sscanf(page.c_str() + at, "D([\"ts\",%lld,%lld,%lld,%d", &start, &size, &total, &flag);
    }
    return {total, flag};
}

void BM_SearchFirstPage100000Threads(benchmark::State& state)
{
    ServiceProcess::Options o;
    o.demoThreads = kThreads;
    o.enableFaults = false;
    ServiceProcess service(o);
    TestHttp http(service.caBundle());
    const MailLogin login = signInDirect(http, service.accountHost(), service.mailHost(), ServiceProcess::kDemoUser,
                                         ServiceProcess::kDemoPassword);
    Connection conn(service.caBundle(), login.cookie);
    const std::string base = "https://" + service.mailHost() + "/gmail?view=tl&start=0&search=";
    std::vector<std::pair<std::string, std::string>> pages = {{"inbox", base + "inbox"}};
    for (const char* q : kQueries) {
        pages.emplace_back(q, base + "query&q=" + escaped(q));
        order.emplace_back(q);
    }
    // The exact totals, counted in the service's database beside it.
    tarnbox::service::Connection db(service.dbPath());
    tarnbox::service::Store store(db);
    const auto demo = store.findAccount(ServiceProcess::kDemoUser);
    for (const auto& [name, url] : pages) {
        const std::string& page = conn.get(url); // warm: statements prepared, pages in the cache
        if (name == "inbox") {
            continue;
        }
        if (page.find("D([\"t\",") == std::string::npos) {
            state.SkipWithError(("no rows for " + name).c_str());
            return;
        }
        const auto [total, flag] = totalOf(page);
        tarnbox::service::Folder folder{tarnbox::service::Folder::Kind::Query, name};
        folder.query = tarnbox::service::parseSearch(name).query;
        const auto exact = static_cast<double>(store.countByScan(demo->id, folder, false));
        figures.total[name] = std::to_string(total) + (flag == 1 ? " about" : " exact");
        figures.error[name] = (static_cast<double>(total) - exact) / exact * 100.0;
    }
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::map<std::string, double> took;
            for (const auto& [name, url] : pages) {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(conn.get(url).size());
                took[name] =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                figures.ms[name].push_back(took[name]);
            }
            for (const auto& [name, url] : pages) {
                if (name != "inbox") {
                    figures.ratios[name].push_back(took[name] / took["inbox"]);
                }
            }
        }
        // Later pages, after the first pages were timed: each page follows on from the one
        // before it on the same connection.
        for (const auto& [name, url] : pages) {
            const std::string at = url.substr(0, url.find("&start=")) + "&start=";
            const std::string rest = url.substr(url.find("&search="));
            conn.get(url); // the first page, untimed: the second follows on from it, as a reader's does
            for (int start = 50; start <= 2000; start += 50) {
                const auto begin = std::chrono::steady_clock::now();
                const std::string& page = conn.get(at + std::to_string(start) + rest);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
                if (page.find("D([\"t\",") == std::string::npos) {
                    break; // the list ended
                }
                figures.later[name].push_back(ms);
            }
        }
    }
}
BENCHMARK(BM_SearchFirstPage100000Threads)->Iterations(1)->Unit(benchmark::kSecond);

void spread(const std::vector<double>& v, const char* format)
{
    if (v.empty()) {
        std::printf(format, 0.0, 0.0, 0.0);
        return;
    }
    std::printf(format, *std::min_element(v.begin(), v.end()), median(v), *std::max_element(v.begin(), v.end()));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.ms.empty()) {
        return 0;
    }
    std::printf("\nfirst pages over %d threads, %d rounds (min / median / max); aim: each at most 1.5x the inbox\n",
                kThreads, kRounds);
    std::printf("  %-28s %-22s %-20s %-14s %-8s %s\n", "query", "first page ms", "x inbox", "total", "error",
                "later pages ms (x inbox)");
    spread(figures.ms["inbox"], "  inbox                        %5.2f %5.2f %5.2f     ");
    std::printf("%-20s %-14s %-8s", "", "", "");
    const double inboxLater = median(figures.later["inbox"]);
    std::printf(" %5.2f\n", inboxLater);
    for (const std::string& name : order) {
        std::printf("  %-28s", name.c_str());
        spread(figures.ms[name], " %5.2f %5.2f %5.2f     ");
        spread(figures.ratios[name], " %4.2f %4.2f %4.2f     ");
        std::printf(" %-14s %+6.1f%%", figures.total[name].c_str(), figures.error[name]);
        const double later = median(figures.later[name]);
        std::printf("  %5.2f (%.2f)\n", later, inboxLater > 0 ? later / inboxLater : 0.0);
    }
    return 0;
}
