// The engine's lanes for the outside sites (the invitation service, the maker's site) against a
// real tarnbox-service: their answers, their failures, and that a hanging site never holds up the
// session.

#include "EngineFixture.h"
#include "tests/support/ClosedPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tarnbox {
namespace {

using engine::Outcome;
using Event = testing::RecordingListener::Event;
using Engine = testing::EngineTest;
using namespace std::chrono_literals;

// The invitation service and the maker's site: their answers come as page text, they leave the
// session alone, and nothing in the session's queue drops them or is dropped by them.
TEST_F(Engine, OutsideSitesRunBesideTheSession)
{
    ASSERT_EQ(service->runTool({"set", "invite-interval", "0"}), 0);
    ASSERT_EQ(service->runTool({"invites", "--free", "1"}), 0);
    testing::RecordingListener l;
    engine::Engine e(Config(), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());

    const auto page = e.fetchInvitePage();
    const auto conversation = e.openConversation("0123456789abcdef");
    const auto history = e.fetchHistoryPage();
    const auto disconnect = e.disconnect(); // drops the conversation load, never the sites' requests
    ASSERT_TRUE(l.wait(page).ok());
    EXPECT_TRUE(l.wait(history).ok());
    EXPECT_TRUE(l.wait(disconnect).ok());
    l.wait(conversation);

    // Headers first, nothing followed, the answer as it came.
    const std::string invitePage = l.page(page);
    EXPECT_EQ(invitePage.rfind("HTTP/1.1 200", 0), 0u) << invitePage;
    const std::string cookie = protocol::CollectCookies(invitePage);
    EXPECT_EQ(cookie.rfind("gmo=", 0), 0u) << invitePage;
    EXPECT_NE(invitePage.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(l.page(history).rfind("Brisklet 0.5 Build 22, Released: 11.25.2004 <br>\n", 0), 0u) << l.page(history);

    // "+" and "&" arrive as typed.
    const auto poll = e.pollInvite(cookie, "ann+tag&co@example.com");
    ASSERT_TRUE(l.wait(poll).ok());
    EXPECT_NE(l.page(poll).find("Invitation sent"), std::string::npos) << l.page(poll);
    std::string served;
    ASSERT_EQ(service->runTool({"invites", "--list"}, &served), 0);
    EXPECT_NE(served.find("served ann+tag&co@example.com"), std::string::npos) << served;
    EXPECT_EQ(l.count(Event::Kind::Session, 0), 2u); // the sign-in and the disconnect, nothing else
    ExpectDataOnlyWhileRunning(l.events());
}

TEST_F(Engine, OutsideSitesThatGiveNoAnswerFail)
{
    testing::RecordingListener l;
    {
        engine::EngineConfig config = Config();
        config.service.siteHost = "localhost:" + std::to_string(testing::ClosedLoopbackPort());
        engine::Engine e(config, l);
        for (const auto id : {e.fetchInvitePage(), e.pollInvite("gmo=1", "a@example.com"), e.fetchHistoryPage()}) {
            const Outcome failed = l.wait(id);
            EXPECT_EQ(failed.kind, Outcome::Kind::Failed) << failed.message;
            EXPECT_EQ(failed.reason, Outcome::Reason::Unreachable);
            EXPECT_FALSE(failed.message.empty());
            EXPECT_TRUE(l.page(id).empty());
        }
    }
    // An error page is no history page and no answer about invitations; the window still gets to
    // show what the invitation service said.
    testing::RecordingListener sl; // ids start again with a new engine
    engine::Engine e(Config(), sl);
    service->setFault("http-500", 1, 0, "/history.htm");
    const Outcome history = sl.wait(e.fetchHistoryPage());
    EXPECT_EQ(history.kind, Outcome::Kind::Failed);
    EXPECT_EQ(history.reason, Outcome::Reason::HttpStatus);
    EXPECT_EQ(history.httpStatus, 500);
    service->setFault("http-500", 2, 503, "/gmailomatic.php");
    for (const auto id : {e.fetchInvitePage(), e.pollInvite("gmo=1", "a@example.com")}) {
        const Outcome failed = sl.wait(id);
        EXPECT_EQ(failed.kind, Outcome::Kind::Failed) << failed.message;
        EXPECT_EQ(failed.reason, Outcome::Reason::HttpStatus);
        EXPECT_EQ(failed.httpStatus, 503);
        EXPECT_EQ(sl.page(id).rfind("HTTP/1.1 503", 0), 0u) << sl.page(id);
    }
}

// Connect and the inbox, timed from the sign-in's request to the listing's end.
std::chrono::steady_clock::duration TimeConnectAndInbox(engine::Engine& e, testing::RecordingListener& l)
{
    const auto begun = std::chrono::steady_clock::now();
    const auto signIn = e.signIn();
    const auto inbox = e.list("inbox");
    EXPECT_TRUE(l.wait(signIn).ok());
    EXPECT_TRUE(l.wait(inbox).ok());
    EXPECT_EQ(l.threads(inbox).size(), 50u);
    return std::chrono::steady_clock::now() - begun;
}

// The outside sites hanging in front of a Connect hold up nothing of the session: Connect and the
// inbox arrive about as fast as with the sites idle, while the sites' requests still hang; a
// cancelled one ends at once.
TEST_F(Engine, HangingOutsideSitesNeverDelayTheSession)
{
    using Duration = std::chrono::steady_clock::duration;
    const auto median = [](std::vector<Duration> runs) {
        std::sort(runs.begin(), runs.end());
        return std::chrono::duration<double>(runs[runs.size() / 2]);
    };
    std::vector<Duration> idle, slow;
    for (int i = 0; i < 3; ++i) {
        testing::RecordingListener l;
        engine::Engine e(Config(), l);
        idle.push_back(TimeConnectAndInbox(e, l));
    }
    // Long beside a Connect, whatever this machine's speed.
    const auto hang = std::max<Duration>(std::chrono::duration_cast<Duration>(40 * median(idle)), 4s);
    const auto hangMs = std::chrono::duration_cast<std::chrono::milliseconds>(hang).count();
    service->setFault("slow", 0, hangMs, "/gmailomatic.php");
    service->setFault("slow-history", 0, hangMs);

    // The invitation service and the history page asked first, as the invite window and the
    // start-up update check do; the engine's end cancels what still hangs.
    for (int i = 0; i < 3; ++i) {
        testing::RecordingListener l;
        engine::Engine e(Config(), l);
        const auto page = e.fetchInvitePage();
        e.pollInvite("gmo=1", "a@example.com");
        const auto history = e.fetchHistoryPage();
        WaitStarted(l, page);
        WaitStarted(l, history);
        slow.push_back(TimeConnectAndInbox(e, l));
        ASSERT_EQ(l.count(Event::Kind::Finished, page) + l.count(Event::Kind::Finished, history), 0u)
            << "the sites answered before the inbox arrived: nothing was compared";
    }
    const double ratio = median(slow) / median(idle);
    EXPECT_LT(ratio, 10.0) << "Connect and the inbox took " << ratio << " times as long with the outside sites hanging";

    // Cancelling a poll before it started, then the request in flight: both end at once, and the
    // lane takes the next request.
    testing::RecordingListener l;
    engine::Engine e(Config(), l);
    const auto page = e.fetchInvitePage();
    const auto poll = e.pollInvite("gmo=1", "a@example.com");
    const auto history = e.fetchHistoryPage();
    WaitStarted(l, page);
    const auto cancelledAt = std::chrono::steady_clock::now();
    e.cancelSiteRequest(poll);
    e.cancelSiteRequest(page);
    EXPECT_EQ(l.wait(page).kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(l.wait(poll).kind, Outcome::Kind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, hang / 4);
    EXPECT_EQ(l.count(Event::Kind::Started, poll), 0u);
    EXPECT_TRUE(l.page(page).empty());
    service->clearFaults();
    EXPECT_TRUE(l.wait(e.fetchInvitePage()).ok());
    e.cancelSiteRequest(history);
    EXPECT_EQ(l.wait(history).kind, Outcome::Kind::Cancelled);
    ExpectDataOnlyWhileRunning(l.events());
}

} // namespace
} // namespace tarnbox
