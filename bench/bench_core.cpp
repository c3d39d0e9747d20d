// Read-back of a large answer against a plain copy, and FetchPage of 50 MB over loopback TLS against
// the curl command-line tool fetching the same address.
#include "Medians.h"
#include "core/tbDM.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace tarnbox::core;

namespace {

// 50 × 1,048,576 = 52,428,800 bytes. The page, the length the server announces and the throughput
// figures all rest on this one value.
constexpr std::size_t kSize = 50u << 20;

// Page-like bytes: short lines with CR LF, mostly ASCII, some two- and three-byte characters.
const std::string& bigPage()
{
    static const std::string page = [] {
        const std::string line =
            "D([\"t\",[\"fa01c0ffee\",1,0,\"<b>9:41am</b>\",\"Ren\xC3\xA9\",\"caf\xC3\xA9 \xE2\x80\x94 "
            "lunch at noon?\"]\r\n";
        std::string s;
        // The loop overshoots by less than one line, so this reserve spares the string any
        // reallocation while it grows.
        s.reserve(kSize + line.size());
        while (s.size() < kSize)
            s += line;
        // Cuts the overshoot, even in mid-line or mid-character: the server promises exactly kSize
        // bytes and reads them from this string.
        s.resize(kSize);
        return s;
    }();
    return page;
}

void BM_PlainCopy(benchmark::State& state)
{
    const std::string& page = bigPage();
    for (auto _ : state) {
        // Allocated anew in each iteration, so that the baseline pays for a fresh result string as
        // the read-back does.
        std::string copy(page.size(), '\0');
        std::memcpy(copy.data(), page.data(), page.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_ReadBack(benchmark::State& state)
{
    const std::string& page = bigPage();
    const CodePage cp = CodePage::system();
    for (auto _ : state) {
        std::string text = ResponseToText(page, cp);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond);

class Server
{
public:
    Server() : server_((certs() + "/server.pem").c_str(), (certs() + "/server.key").c_str())
    {
        // Served from the one copy, so the server's cost is the same small share for both clients.
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // The library calls the provider again with a higher offset until kSize bytes are out.
            // At no more than 65,536 bytes a call, that takes at least 800 calls.
            res.set_content_provider(
                kSize, "text/html", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(bigPage().data() + offset, std::min<std::size_t>(length, 1u << 16));
                });
        });
        // Bound before the thread starts, so port_ is set by the time url() can be called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server()
    {
        // stop() makes listen_after_bind return; without it join() would wait forever, and
        // destroying a thread still joinable would end the program.
        server_.stop();
        thread_.join();
    }
    static std::string certs() { return TARNBOX_CERT_DIR; }
    std::string url() const { return "https://localhost:" + std::to_string(port_) + "/big"; }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

Server& server()
{
    // Built on first use, so a run filtered to the copy benchmarks starts no server.
    static Server s;
    return s;
}

void BM_FetchPage(benchmark::State& state)
{
    const std::string url = server().url();
    // CurlTransport, verifying the server against the local CA.
    TDM dm(ServiceConfig{"localhost", "localhost", "localhost", Server::certs() + "/ca.pem"});
    // Declared after dm, so it starts once the setup is done and records before dm is destroyed.
    tarnbox::bench::RunTimer timer(state, "FetchPage");
    for (auto _ : state) {
        std::string text = dm.FetchPage(url, false, false, "", "", "");
        // The converted text may differ in length from the page, so anything from 47,185,920 bytes
        // up passes. An error also keeps this run out of the medians.
        if (text.size() < kSize * 9 / 10)
            state.SkipWithError("short page");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
// Real time, because the server's threads do part of the work and this thread's CPU time would
// miss it.
BENCHMARK(BM_FetchPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_CurlCommandLine(benchmark::State& state)
{
    // The whole command: process start, TLS handshake, transfer into /dev/null.
    const std::string command =
        "curl -s -f -4 -o /dev/null --cacert '" + Server::certs() + "/ca.pem' '" + server().url() + "'";
    tarnbox::bench::RunTimer timer(state, "curl");
    for (auto _ : state) {
        // With -f an HTTP error status also gives a nonzero exit. -4 matches the server, which
        // listens on the IPv4 loopback only.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Needs the finished runs; prints nothing when a filter left out either side.
    tarnbox::bench::medians().printRatio("50 MB over loopback TLS", "FetchPage", "curl");
    return 0;
}
