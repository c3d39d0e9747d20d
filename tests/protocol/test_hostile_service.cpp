// The sign-in, the listing, the conversation, the actions and the send against a hostile HTTPS
// server of our own, over the real transport.
#include "protocol/ConversationLoad.h"
#include "protocol/Listing.h"
#include "protocol/SendMail.h"
#include "protocol/SignIn.h"
#include "protocol/Sinks.h"
#include "protocol/ThreadActions.h"
#include "tests/support/HostileServer.h"

#include <gtest/gtest.h>

using namespace tarnbox::protocol;
using tarnbox::core::TDM;
using tarnbox::testing::HostileReply;
using tarnbox::testing::HostileRequest;
using tarnbox::testing::HostileServer;
using Act = HostileReply::Act;

namespace {

const std::string kCa = std::string(TARNBOX_CERT_DIR) + "/ca.pem";

std::unique_ptr<TDM> MakeDM(const HostileServer& server, std::chrono::milliseconds pageTime = std::chrono::minutes(5),
                            std::size_t maxBytes = tarnbox::core::kMaxResponseBytes)
{
    tarnbox::core::TlsSettings tls{kCa, 5, 60};
    tls.pageTimeLimit = pageTime;
    tls.maxResponseBytes = maxBytes;
    tarnbox::core::ServiceConfig config{server.hostPort("accounts.localhost"), server.hostPort("mail.localhost"),
                                        "localhost", kCa};
    return std::make_unique<TDM>(config, std::make_shared<tarnbox::core::CurlTransport>(tls));
}

SignInHooks Hooks()
{
    SignInHooks hooks;
    hooks.readCredentials = [] { return SignInCredentials{"ann", "s3cret&", 8}; };
    return hooks;
}

const std::string kSignInScript = "<script>top.location = \"CheckCookie?continue=https%3A%2F%2Fmail.localhost%2Fgmail"
                                  "%3F_sgh%3DABC&service=mail\";</script>";

// Cookies that name a domain their host may not set are dropped; the services' own cookies, and
// those for a domain the host lies in, go on in the order the sign-in collects them.
TEST(HostileService, SignInDropsCookiesSetForOtherDomains)
{
    HostileServer server([](const HostileRequest& r) {
        if (r.method == "POST")
            return HostileReply::ok(kSignInScript, {"Set-Cookie: LSID=good; Path=/; Secure",
                                                    "Set-Cookie: PLANT=1; Domain=evil.localhost; Path=/",
                                                    "Set-Cookie: SID=planted; Path=/; Domain=.example.com",
                                                    "Set-Cookie: ACC=2; Domain=.ACCOUNTS.localhost; Path=/",
                                                    "Set-Cookie: WIDE=3; domain=localhost",
                                                    "Set-Cookie: N=1; Path=/Set-Cookie: SID=inside; Domain=x.test"});
        return HostileReply::ok("<html></html>", {"Set-Cookie: SID=real; Path=/; Secure; HttpOnly",
                                                  "Set-Cookie: SID=sibling; Domain=accounts.localhost; Path=/",
                                                  "Set-Cookie: GMAIL_AT=tok; Path=/; Secure"});
    });
    auto dm = MakeDM(server);
    const SignInOutcome out = SignIn(*dm, Hooks());
    ASSERT_EQ(out.kind, SignInOutcome::Kind::Connected) << out.status;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].headers.find("Cookie: LSID=good;ACC=2;WIDE=3\r\n"), std::string::npos) << requests[1].headers;
    EXPECT_EQ(dm->CookieString, "SID=real;GMAIL_AT=tok;TZ=-480");
    EXPECT_EQ(ExtractActionToken(dm->CookieString), "tok");
}

TEST(HostileService, CookieDomainMatchesAsRfc6265Says)
{
    const struct
    {
        const char* line;
        const char* host;
        bool matches;
    } cases[] = {
        {"Set-Cookie: a=1; Path=/", "mail.localhost", true},
        {"Set-Cookie: a=1; Domain=mail.localhost", "mail.localhost", true},
        {"Set-Cookie: a=1; Domain=.Mail.LOCALHOST", "mail.localhost", true},
        {"Set-Cookie: a=1; Domain=localhost", "mail.localhost", true},
        {"Set-Cookie: a=1; Domain=", "mail.localhost", true}, // ignored: the host's own
        {"Set-Cookie: a=1; Domain=evil.localhost", "mail.localhost", false},
        {"Set-Cookie: a=1; Domain=.example.com", "mail.localhost", false},
        {"Set-Cookie: a=1; Domain=ail.localhost", "mail.localhost", false},
        {"Set-Cookie: a=1; Domain=deep.mail.localhost", "mail.localhost", false},
        {"Set-Cookie: a=1; Domain=mail.localhost; Domain=evil.localhost", "mail.localhost", false}, // the last
        {"Set-Cookie: a=1; Domain=0.0.1", "127.0.0.1", false},
        {"Set-Cookie: a=1; Domain=127.0.0.1", "127.0.0.1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CookieDomainMatches(c.line, c.host), c.matches) << c.line << " from " << c.host;
}

// A redirect of the sign-in post to another host ends the sign-in; the password reaches no one
// else, whether the redirect would post it again (307) or turn into a get (302).
TEST(HostileService, SignInPostRedirectedElsewhereFails)
{
    for (const int code : {307, 308, 302}) {
        HostileServer server([code](const HostileRequest& r) {
            if (r.target.starts_with("/accounts/"))
                return HostileReply::redirect(code, "https://mail.localhost:" + r.port + "/steal");
            return HostileReply::ok("took " + r.body);
        });
        auto dm = MakeDM(server);
        const SignInOutcome out = SignIn(*dm, Hooks());
        EXPECT_EQ(out.kind, SignInOutcome::Kind::Failed) << code;
        EXPECT_EQ(out.failure, Failure::Unreachable) << code;
        EXPECT_TRUE(out.status.starts_with("Login Failed. ")) << out.status;
        EXPECT_EQ(out.status.find("s3cret"), std::string::npos);
        EXPECT_EQ(server.requests().size(), 1u) << code;
        EXPECT_FALSE(dm->Connected);
    }
}

// Listing, conversation and action pages end at their whole-transfer bound, with the failure said.
TEST(HostileService, TricklingSessionPagesEndAtTheirBound)
{
    HostileServer server([](const HostileRequest&) { return HostileReply::doing(Act::Trickle); });
    auto dm = MakeDM(server, std::chrono::milliseconds(200));
    dm->CookieString = "SID=1;GMAIL_AT=tok;TZ=-480";
    const std::string expected = "The mail service did not answer in full within 200 ms.";
    CollectingSinks sinks;
    try {
        LoadThreadList(*dm, InboxListAddress(dm->MailBaseURL), "SID=1", sinks.loadSinks());
        ADD_FAILURE() << "the listing passed";
    } catch (const tarnbox::core::TransferError& e) {
        EXPECT_EQ(e.what(), expected);
    }
    try {
        getconv(*dm, "fa01", "", "SID=1", sinks.loadSinks());
        ADD_FAILURE() << "the conversation passed";
    } catch (const tarnbox::core::TransferError& e) {
        EXPECT_EQ(e.what(), expected);
    }
    const ThreadActionOutcome action = PostThreadAction(*dm, ThreadAction::Star, "fa01", {});
    EXPECT_EQ(action.kind, ThreadActionOutcome::Kind::Failed);
    EXPECT_EQ(action.failure, Failure::Unreadable); // reached, but its answer never came whole
    EXPECT_EQ(action.message, expected);
    EXPECT_TRUE(sinks.threads.empty());
}

TEST(HostileService, FloodedListingEndsAtTheCap)
{
    HostileServer server([](const HostileRequest&) { return HostileReply::doing(Act::Flood); });
    auto dm = MakeDM(server, std::chrono::minutes(5), std::size_t{2} << 20);
    CollectingSinks sinks;
    try {
        LoadThreadList(*dm, InboxListAddress(dm->MailBaseURL), "SID=1", sinks.loadSinks());
        ADD_FAILURE() << "the flood passed";
    } catch (const tarnbox::core::TransferError& e) {
        EXPECT_STREQ(e.what(), "The mail service sent more than 2 MB.");
    }
}

// One NUL in one subject leaves every thread of the page readable.
TEST(HostileService, NulInASubjectHidesNothing)
{
    auto entry = [](const std::string& id, const std::string& subject) {
        return "[\"" + id + "\",0,0,\"d\",\"<span id='_user_a@b.c'>A</span>\",\"\",\"" + subject +
               "\",\"snip\",[],\"\",\"" + id + "\",0]";
    };
    using namespace std::string_literals;
    const std::string page = "<script>D([\"ts\",0,50,3,0,\"Inbox\",\"\",3]);D([\"t\"," + entry("t1", "be\0fore"s) +
                             "," + entry("t2", "two") + "," + entry("t3", "three") + "]);D([\"te\"]);</script>";
    HostileServer server([&](const HostileRequest&) { return HostileReply::ok(page); });
    auto dm = MakeDM(server);
    CollectingSinks sinks;
    LoadThreadList(*dm, InboxListAddress(dm->MailBaseURL), "SID=1", sinks.loadSinks());
    ASSERT_EQ(sinks.threads.size(), 3u);
    EXPECT_EQ(sinks.threads[0].Subject, "be?fore");
    EXPECT_EQ(sinks.threads[2].Subject, "three");
}

// A state-changing post that the server takes and then closes on is posted once: the program
// says it may have gone, and does not send it again.
TEST(HostileService, SendAndActionArePostedOnceWhenTheServerCloses)
{
    HostileServer server([](const HostileRequest& r) {
        return r.method == "GET" ? HostileReply::ok("warm") : HostileReply::doing(Act::CloseAfterRead);
    });
    auto dm = MakeDM(server);
    dm->Connected = true;
    dm->CookieString = "SID=1;GMAIL_AT=tok;TZ=-480";
    auto warm = [&] { dm->FetchPage(InboxListAddress(dm->MailBaseURL), false, false, {}, {}, "SID=1"); };

    warm();
    const SendMailOutcome sent = SendMail(*dm, MailMessage{u"Hello", "bob@example.org", u"Hi", "", {}, "", "", "", ""});
    EXPECT_EQ(sent.kind, SendMailOutcome::Kind::Failed);
    EXPECT_EQ(sent.tries, 1);
    EXPECT_NE(sent.text.find("may have been sent"), std::string::npos) << sent.text;

    warm();
    const ThreadActionOutcome starred = PostThreadAction(*dm, ThreadAction::Star, "fa01", {});
    EXPECT_EQ(starred.kind, ThreadActionOutcome::Kind::Failed);

    std::size_t posts = 0;
    for (const auto& r : server.requests())
        posts += r.method == "POST" ? 1 : 0;
    EXPECT_EQ(posts, 2u);
}

} // namespace
