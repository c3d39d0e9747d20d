// Progress shown while a transfer runs, and a transfer ended early: stopped, refused or thrown out of.
#include "core/tbDM.h"
#include "tests/core/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

using namespace tarnbox::core;
using tarnbox::testing::kCerts;
using tarnbox::testing::Transfer;

namespace {

struct RecordingProgress : ProgressBar, ProgressLabel
{
    void setRange(std::int64_t max, std::int64_t pos) override { bars.emplace_back(max, pos); }
    void setText(const std::string& text) override { labels.push_back(text); }
    std::vector<std::pair<std::int64_t, std::int64_t>> bars;
    std::vector<std::string> labels;
};

TEST_F(Transfer, ProgressFigures)
{
    struct Case
    {
        TransferProgress in;
        std::int64_t max, pos;
        std::string label;
    } cases[] = {
        {{20000, 5000, 0, 0}, 20000, 5000, "(5/20)  25.00%"},
        {{40000, 12345, 0, 0}, 40000, 12345, "(12/40)  30.86%"},
        {{40000, 40000, 999, 999}, 999, 999, "(0/0)  100.00%"}, // uploading: upload figures win
        {{0, 1500, 0, 0}, 0, 1500, "(1/0)"},                    // size not known yet
    };
    TDM dm = makeDM();
    for (const Case& c : cases) {
        auto rec = std::make_shared<RecordingProgress>();
        dm.BindProgress(rec, rec);
        dm.ShowTransferProgress(c.in);
        ASSERT_EQ(rec->bars.size(), 1u);
        EXPECT_EQ(rec->bars[0], std::make_pair(c.max, c.pos));
        EXPECT_EQ(rec->labels.at(0), c.label);
    }

    // A real transfer reports through whatever is bound, ending at the full size; unbound, nothing.
    auto rec = std::make_shared<RecordingProgress>();
    dm.BindProgress(rec, rec);
    dm.FetchPage(server_->url("/big"), false, false, "", "", "");
    ASSERT_FALSE(rec->bars.empty());
    EXPECT_EQ(rec->bars.back(), std::make_pair(std::int64_t{200000}, std::int64_t{200000}));
    EXPECT_EQ(rec->labels.back(), "(200/200)  100.00%");
    dm.UnbindProgress();
    const auto calls = rec->bars.size();
    dm.FetchPage(server_->url("/big"), false, false, "", "", "");
    EXPECT_EQ(rec->bars.size(), calls);
}

TEST(ProgressThrottleTest, FirstLastAndOnePerInterval)
{
    using namespace std::chrono_literals;
    ProgressThrottle throttle(40ms);
    const auto t0 = std::chrono::steady_clock::time_point{};
    EXPECT_TRUE(throttle.due(1000, 10, t0));
    EXPECT_FALSE(throttle.due(1000, 20, t0 + 10ms));
    EXPECT_FALSE(throttle.due(1000, 30, t0 + 39ms));
    EXPECT_TRUE(throttle.due(1000, 40, t0 + 41ms));
    EXPECT_FALSE(throttle.due(1000, 40, t0 + 200ms));  // nothing new
    EXPECT_TRUE(throttle.due(1000, 1000, t0 + 201ms)); // the end always shows
    // 100,000 reports within a second give at most a few dozen.
    ProgressThrottle busy(40ms);
    int shown = 0;
    for (int i = 1; i <= 100000; ++i)
        shown += busy.due(100000, i, t0 + std::chrono::microseconds(i * 10)) ? 1 : 0;
    EXPECT_LE(shown, 27);
    EXPECT_GE(shown, 2);
}

// A display that forwards with a blocking call (as a GUI's blocking queued call would) must not
// hold up an Unbind from the thread it waits for.
TEST_F(Transfer, ProgressIsShownOutsideTheBindingLock)
{
    struct Blocking : ProgressBar
    {
        TDM* dm = nullptr;
        void setRange(std::int64_t, std::int64_t) override
        {
            std::thread other([this] { dm->UnbindProgress(); }); // would deadlock under the lock
            other.join();
        }
    };
    TDM dm = makeDM();
    auto bar = std::make_shared<Blocking>();
    bar->dm = &dm;
    dm.BindProgress(bar, nullptr);
    dm.ShowTransferProgress(TransferProgress{10, 5, 0, 0});
    dm.ShowTransferProgress(TransferProgress{10, 6, 0, 0}); // unbound by now: nothing, no crash
}

TEST_F(Transfer, StopEndsAStalledTransferPromptly)
{
    TDM dm = makeDM();
    std::stop_source stop;
    TransferRequest r;
    r.url = server_->url("/stall");
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(dm.Fetch(r, TransferControl{stop.get_token(), {}}), TransferCancelled);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
}

// An exception thrown inside libcurl's callbacks aborts the transfer and reaches the caller.
TEST_F(Transfer, CallbackExceptionsPassOnAfterTheTransfer)
{
    CurlTransport transport(TlsSettings{kCerts + "/ca.pem", 5, 10});
    TransferRequest r;
    r.url = server_->url("/big");
    int calls = 0;
    const ProgressCallback throwing = [&](const TransferProgress&) -> bool {
        ++calls;
        throw std::runtime_error("display gone");
    };
    try {
        transport.perform(r, throwing, {});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "display gone");
    }
    EXPECT_EQ(calls, 1); // aborted at once
    const ProgressCallback refusing = [](const TransferProgress&) { return false; };
    EXPECT_THROW(transport.perform(r, refusing, {}), TransferCancelled);
}

} // namespace
