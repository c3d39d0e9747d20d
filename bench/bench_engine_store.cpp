// What keeping mail costs the engine and what it gives back, against the local service: an inbox
// first page and a conversation through the engine with the store on (the write before the end)
// against the same with it off, and a stored inbox page against the service's. Rounds interleave
// the two sides; each figure is min-median-max of the rounds.
#include "Medians.h"
#include "engine/Engine.h"
#include "tests/engine/RecordingListener.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

using namespace tarnbox;
using testing::ServiceProcess;

namespace {

constexpr int kRounds = 40;

double Millis(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_engine_store: %s failed\n", what);
        std::exit(1);
    }
}

} // namespace

int main()
{
    core::CurlGlobal curl;
    ServiceProcess service;
    testing::TempFolder folder;
    testing::RecordingListener offL, onL;
    engine::EngineConfig off = testing::EngineConfigFor(service);
    engine::EngineConfig on = off;
    on.store.folder = folder;
    on.store.keepNewest = 0; // the prefetch would share the lane with what is measured
    engine::Engine plain(off, offL), keeping(on, onL);
    Expect(offL.wait(plain.signIn()).ok() && onL.wait(keeping.signIn()).ok(), "sign-in");
    const auto listing = plain.list("inbox");
    Expect(offL.wait(listing).ok(), "listing");
    const std::string thread = offL.threads(listing).at(3).ThreadId; // read already: opening writes nothing there

    bench::Medians m;
    const protocol::ListTarget inbox{protocol::ListTarget::Kind::Folder, "inbox"};
    for (int round = 0; round < kRounds; ++round) {
        m.record("list, store off", Millis([&] { Expect(offL.wait(plain.list("inbox")).ok(), "list"); }));
        m.record("list, store on", Millis([&] { Expect(onL.wait(keeping.list("inbox")).ok(), "list"); }));
        m.record("open, store off", Millis([&] { Expect(offL.wait(plain.openConversation(thread)).ok(), "open"); }));
        m.record("open, store on", Millis([&] { Expect(onL.wait(keeping.openConversation(thread)).ok(), "open"); }));
        m.record("stored inbox page", Millis([&] { Expect(onL.wait(keeping.storedList(inbox)).ok(), "stored"); }));
        m.record("stored conversation",
                 Millis([&] { Expect(onL.wait(keeping.storedConversation(thread)).ok(), "stored"); }));
    }
    for (const char* name : {"list, store off", "list, store on", "open, store off", "open, store on",
                             "stored inbox page", "stored conversation"})
        std::printf("%-22s %s ms\n", name, m.spread(name, "%.2f").c_str());
    auto ratio = [&](const char* a, const char* b) { std::printf("%s / %s: %.2f\n", a, b, m.median(a) / m.median(b)); };
    ratio("list, store on", "list, store off");
    ratio("open, store on", "open, store off");
    ratio("stored inbox page", "list, store off");
    ratio("stored conversation", "open, store off");
    return 0;
}
