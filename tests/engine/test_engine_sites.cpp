// The engine's lanes for the outside sites (the invitation service, the maker's site) against a
// real tarnbox-service: their answers, their failures, and that a hanging site never holds up the
// session.

#include "EngineFixture.h"
#include "tests/support/ClosedPort.h"

#include <gtest/gtest.h>

namespace tarnbox {
namespace {

using engine::Outcome;
using Event = testing::RecordingListener::Event;
using Engine = testing::EngineTest;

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
    EXPECT_EQ(l.count(Event::Kind::Session), 2u); // the sign-in and the disconnect, nothing else
    EXPECT_EQ(l.count(Event::Kind::Session, disconnect), 1u);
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

// The outside sites hanging in front of a Connect hold up nothing of the session: their requests
// are held unanswered, yet Connect and the inbox arrive; a cancelled one ends without an answer.
TEST_F(Engine, HangingOutsideSitesNeverDelayTheSession)
{
    engine::EngineConfig config = Config();
    const auto hold = testing::HoldRequests(config);
    hold->hold("/gmailomatic.php", 0);
    hold->hold("/history.htm", 0);
    testing::RecordingListener l;
    engine::Engine e(config, l);

    // The invitation service and the history page asked first, as the invite window and the
    // start-up update check do.
    const auto page = e.fetchInvitePage();
    const auto poll = e.pollInvite("gmo=1", "a@example.com");
    const auto history = e.fetchHistoryPage();
    hold->waitHeld(2); // the page and the history in flight, the poll queued behind the page
    const auto signIn = e.signIn();
    const auto inbox = e.list("inbox");
    EXPECT_TRUE(l.wait(signIn).ok());
    EXPECT_TRUE(l.wait(inbox).ok());
    EXPECT_EQ(l.threads(inbox).size(), 50u);
    EXPECT_FALSE(l.ended(page) || l.ended(poll) || l.ended(history));

    // Cancelling the poll before it started, then the request in flight: both end, and the lane
    // takes the next request.
    e.cancelSiteRequest(poll);
    e.cancelSiteRequest(page);
    EXPECT_EQ(l.wait(page).kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(l.wait(poll).kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(l.count(Event::Kind::Started, poll), 0u);
    EXPECT_TRUE(l.page(page).empty());
    EXPECT_FALSE(l.ended(history));
    e.cancelSiteRequest(history);
    EXPECT_EQ(l.wait(history).kind, Outcome::Kind::Cancelled);
    hold->releaseAll();
    EXPECT_TRUE(l.wait(e.fetchInvitePage()).ok());
    EXPECT_EQ(hold->heldUrls().size(), 2u);
    ASSERT_TRUE(l.wait(e.flush()).ok());
    ExpectDataOnlyWhileRunning(l.events());
}

} // namespace
} // namespace tarnbox
