// tarnbox-service search over a 100,000-thread mailbox: the first page of a two-word query and
// of a from: query against the first page of the inbox, on the same service and connection,
// taken in turn round after round. Prints the median milliseconds and the ratios.
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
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

// One kept-alive connection, so that every page is timed without a TLS handshake.
class Connection
{
public:
    Connection(const std::string& caBundle, const std::string& cookie) : curl_(curl_easy_init())
    {
        if (!curl_) {
            throw std::runtime_error("curl_easy_init failed");
        }
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caBundle.c_str());
        curl_easy_setopt(curl_, CURLOPT_COOKIE, cookie.c_str());
        curl_easy_setopt(curl_, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Connection::write);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    }
    ~Connection() { curl_easy_cleanup(curl_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The page's body; throws unless a whole 200 listing came back.
    const std::string& get(const std::string& url)
    {
        body_.clear();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        long status = 0;
        if (curl_easy_perform(curl_) != CURLE_OK ||
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200 ||
            body_.find("D([\"te\"") == std::string::npos) {
            throw std::runtime_error("no listing from " + url);
        }
        return body_;
    }

private:
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* out)
    {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    CURL* curl_;
    std::string body_;
};

struct Figures
{
    std::map<std::string, std::vector<double>> ms;     // page -> milliseconds, one per round
    std::map<std::string, std::vector<double>> ratios; // query -> its time over the inbox's, per round
    std::map<std::string, std::vector<double>> later;  // query -> milliseconds of its pages after the first
    std::map<std::string, double> second;              // query -> milliseconds of its second page
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Figures figures;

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
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"inbox", base + "inbox"},
        {"two words (budget review)", base + "query&q=budget+review"},
        {"two words (hope well)", base + "query&q=hope+well"},
        {"from:priya", base + "query&q=from%3Apriya"},
    };
    for (const auto& [name, url] : pages) {
        conn.get(url); // warm: statements prepared, pages in the cache
        if (name != "inbox" && conn.get(url).find("D([\"t\",") == std::string::npos) {
            state.SkipWithError(("no rows for " + name).c_str());
            return;
        }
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
        // Later pages, after the first pages were timed: the second page keeps what the search
        // found on the service, and the pages after it read from there.
        for (const auto& [name, url] : pages) {
            const std::string at = url.substr(0, url.find("&start=")) + "&start=";
            const std::string rest = url.substr(url.find("&search="));
            const auto pageAt = [&](int start) {
                const auto begin = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(conn.get(at + std::to_string(start) + rest).size());
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
            };
            figures.second[name] = pageAt(50);
            for (int start = 100; start <= 2000; start += 50) {
                figures.later[name].push_back(pageAt(start));
            }
        }
    }
}
BENCHMARK(BM_SearchFirstPage100000Threads)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.ms.empty()) {
        return 0;
    }
    std::printf("\nfirst page over %d threads, median of %d rounds:\n", kThreads, kRounds);
    for (const auto& [name, ms] : figures.ms) {
        std::printf("  %-28s %7.1f ms\n", name.c_str(), median(ms));
    }
    std::printf("search first page / inbox first page (per round: min, median, max; target at most 2):\n");
    for (const auto& [name, r] : figures.ratios) {
        std::printf("  %-28s %.2f  %.2f  %.2f\n", name.c_str(), *std::min_element(r.begin(), r.end()), median(r),
                    *std::max_element(r.begin(), r.end()));
    }
    std::printf("later pages (second page; median of pages 3-41):\n");
    for (const auto& [name, ms] : figures.later) {
        std::printf("  %-28s %7.1f ms  %7.1f ms\n", name.c_str(), figures.second[name], median(ms));
    }
    return 0;
}
