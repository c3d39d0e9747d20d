// The whole sign-in over TLS: refused credentials, the code the reader cuts out, one-time use.
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

using namespace tarnbox::testing;

namespace {

// Holds the one running service that the tests of a suite share, so sign-ins, used codes and armed
// faults carry over from one test to the next. It is null outside the span between SetUpTestSuite
// and TearDownTestSuite.
std::unique_ptr<ServiceProcess> service;

// GoogleTest runs the static set-up once for this suite and again for RefusedSignIn, which
// inherits it, so each suite starts a service of its own.
class SignIn : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 20;
        service = std::make_unique<ServiceProcess>(options);
    }
    static void TearDownTestSuite() { service.reset(); }

    // Built anew for each test. The initializer dereferences service, which works because
    // SetUpTestSuite runs before the first fixture object is made.
    TestHttp http{service->caBundle()};

    // Email and password are escaped here, so callers pass them raw; the continue address is
    // already percent-encoded apart from the host.
    HttpResult post(const std::string& email, const std::string& password) const
    {
        return http.post("https://" + service->accountHost() + "/accounts/ServiceLoginBoxAuth",
                         "service=mail&Email=" + TestHttp::escape(email) + "&Passwd=" + TestHttp::escape(password) +
                             "&null=Sign%20in&continue=https%3A%2F%2F" + service->mailHost() + "%2Fgmail");
    }
};

// The answer as the reader sees it: headers and body with every line break removed.
std::string joined(const HttpResult& r)
{
    // Without line breaks the headers run into one another and into the body, so only a ";" can
    // mark where a cookie ends.
    std::string out;
    for (char ch : r.headers + r.body) {
        if (ch != '\r' && ch != '\n') {
            out += ch;
        }
    }
    return out;
}

// The reader's text cuts for the continuation code, 0-based.
std::string cutCode(const std::string& r)
{
    // The marker is 16 characters long, which is where the 16 and 17 below come from: the address
    // starts at offset 16 and must hold at least one character before the ";".
    const std::string marker = "top.location = \"";
    const auto p = r.find(marker);
    // Each cut of the form size - 1 - p also drops the last character of the text, so a ";" at the
    // very end of the answer would not be found.
    const std::string a = p == std::string::npos ? r : r.substr(p, r.size() - 1 - p);
    const auto q = a.find(';');
    const std::string b = (q == std::string::npos || q < 17) ? "" : a.substr(16, q - 16);
    const auto s = b.find("_sgh%3D");
    // Skips the 7 characters of "_sgh%3D" and drops the closing quote. With b as x?_sgh%3Dab&y"
    // the match is at 2, c becomes ab&y and the result is ab. A code with no "&" after it gives an
    // empty string.
    const std::string c = s == std::string::npos ? "" : b.substr(s + 7, b.size() - 1 - (s + 7));
    const auto amp = c.find('&');
    return amp == std::string::npos ? "" : c.substr(0, amp);
}

// The reader's cookie collection: each "Set-Cookie: " up to the next ";".
std::string collectCookies(std::string t)
{
    std::string result;
    std::size_t at;
    while ((at = t.find("Set-Cookie")) != std::string::npos) {
        // Every pass cuts t past the cookie just read, so the loop ends. Each of the two cuts also
        // loses one character at the end of t, which the body behind the headers has to absorb.
        t = t.substr(at, t.size() - 1 - at);
        const auto p = t.find(';');
        if (p == std::string::npos) {
            break;
        }
        // "Set-Cookie: " is 12 characters, so "Set-Cookie: LSID=ab; Path=/" yields LSID=ab;
        // attributes after the first ";" are passed over by the next search.
        result += (result.empty() ? "" : ";") + t.substr(12, p - 12);
        t = t.substr(p, t.size() - 1 - p);
    }
    return result;
}

struct Refused
{
    // Becomes the last part of the test's name, so it must be unique among the rows and free of
    // spaces and punctuation.
    const char* name;
    std::string email;
    std::string password;
};

class RefusedSignIn : public SignIn, public ::testing::WithParamInterface<Refused>
{
};

// A refusal also answers 200, so the status alone cannot tell it from success; the errormsg text,
// the missing LSID and the missing code do.
TEST_P(RefusedSignIn, AnswersErrormsgAndNoSession)
{
    const HttpResult r = post(GetParam().email, GetParam().password);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("errormsg"), std::string::npos);
    EXPECT_EQ(r.cookie("LSID"), "");
    EXPECT_EQ(r.body.find("_sgh"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedSignIn,
                         ::testing::Values(Refused{"WrongPassword", "demo", "Tarnbox"},
                                           Refused{"UnknownUser", "nobody", "tarnbox"},
                                           Refused{"OtherDomain", "demo@example.com", "tarnbox"},
                                           Refused{"EmptyPassword", "demo", ""},
                                           Refused{"PasswordOfOtherAccount", "demo", "tarnbox-friend"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SignIn, AcceptedByNameOrAddressGivesACodeTheReaderCanCut)
{
    for (const char* user : {"demo", "DEMO@mail.localhost", "friend"}) {
        const HttpResult first = post(user, "tarnbox");
        ASSERT_EQ(first.status, 200) << user;
        const std::string page = joined(first);
        EXPECT_EQ(page.find("errormsg"), std::string::npos);
        const std::string code = cutCode(page);
        EXPECT_EQ(code.size(), 32u) << user << ": " << page;
        // Every cookie ends at ";", so the collected string holds name=value only.
        const std::string cookies = collectCookies(page);
        EXPECT_EQ(cookies, "LSID=" + first.cookie("LSID"));

        const HttpResult second = http.get("https://" + service->mailHost() + "/gmail?_sgh=" + code, cookies);
        ASSERT_EQ(second.status, 200);
        const std::string mailCookies = collectCookies(joined(second));
        EXPECT_EQ(mailCookies, "GV=" + second.cookie("GV") + ";SID=" + second.cookie("SID") +
                                   ";GMAIL_AT=" + second.cookie("GMAIL_AT"));
        EXPECT_EQ(second.cookie("SID").size(), 32u);
        EXPECT_NE(second.headers.find("Secure; HttpOnly"), std::string::npos);
    }
}

TEST_F(SignIn, CodeIsOneTimeAndBoundToItsAccountSession)
{
    const HttpResult first = post("demo", "tarnbox");
    const std::string code = cutCode(joined(first));
    const std::string url = "https://" + service->mailHost() + "/gmail?_sgh=" + code;
    // A second sign-in to the same account, so the refusal below shows that the code belongs to
    // one LSID and not merely to the account.
    const HttpResult otherSession = post("demo", "tarnbox");

    const HttpResult wrongCookie = http.get(url, "LSID=" + otherSession.cookie("LSID"));
    EXPECT_EQ(wrongCookie.status, 403);
    EXPECT_TRUE(wrongCookie.cookies().empty());

    // Has to come after the wrong-cookie request: it shows that a refused attempt does not use up
    // the code, and neither does the newer sign-in.
    const HttpResult used = http.get(url, "LSID=" + first.cookie("LSID"));
    EXPECT_EQ(used.status, 200);
    EXPECT_NE(used.cookie("GMAIL_AT"), "");

    const HttpResult reused = http.get(url, "LSID=" + first.cookie("LSID"));
    EXPECT_EQ(reused.status, 403);
    EXPECT_TRUE(reused.cookies().empty());

    // The value decodes to "zz;x", which was never issued as a code; it gets the same 403 as a
    // used one.
    EXPECT_EQ(http.get("https://" + service->mailHost() + "/gmail?_sgh=zz%3Bx", "LSID=" + first.cookie("LSID")).status,
              403);
}

TEST_F(SignIn, RefuseFaultRefusesGoodCredentialsOnce)
{
    // The count of 1 is spent by the first post, so the second, with the same credentials,
    // succeeds and later tests find no fault left.
    service->setFault("refuse-signin", 1);
    EXPECT_NE(post("demo", "tarnbox").body.find("errormsg"), std::string::npos);
    EXPECT_EQ(post("demo", "tarnbox").body.find("errormsg"), std::string::npos);
}

// A page without a session goes to the sign-in box; a form without one is refused with 401 and
// the refusal pack of its kind, so that it can never pass for a success.
TEST_F(SignIn, RequestsWithoutSessionGoToTheSignInBox)
{
    // No cookie at all, a SID of the right 32-character length that was never issued, and a SID
    // with a quote and dashes in it.
    for (const char* cookie : {"", "SID=00112233445566778899aabbccddeeff;TZ=0", "SID=x'--;TZ=0"}) {
        SCOPED_TRACE(cookie);
        const std::string mail = "https://" + service->mailHost() + "/gmail";
        const HttpResult r = http.get(mail + "?search=inbox&view=tl&start=0", cookie);
        EXPECT_EQ(r.status, 302);
        EXPECT_NE(r.headers.find("Location: https://accounts.localhost:" + std::to_string(service->httpsPort()) +
                                 "/accounts/ServiceLoginBox?service=mail&continue="),
                  std::string::npos)
            << r.headers;

        const HttpResult action = http.post(mail + "?search=query&q=&viewtl&start=0", "act=st&t=1&vp=&at=x", cookie);
        EXPECT_EQ(action.status, 401);
        EXPECT_NE(action.body.find("D([\"ar\",0,\"Your session has expired."), std::string::npos) << action.body;

        const HttpResult send =
            http.multipart(mail, {{"view", "sm", "", ""}, {"to", "friend", "", ""}, {"at", "x", "", ""}}, cookie);
        EXPECT_EQ(send.status, 401);
        EXPECT_NE(send.body.find("D([\"sr\",\"1\",0,\"Your session has expired."), std::string::npos) << send.body;
    }
}

TEST_F(SignIn, AccessLogHoldsNoCodeCookieOrPassword)
{
    const HttpResult first = post("demo", "tarnbox");
    const std::string code = cutCode(joined(first));
    http.get("https://" + service->mailHost() + "/gmail?_sgh=" + code, "LSID=" + first.cookie("LSID"));
    std::ifstream in(service->logPath());
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked first because an empty or unreadable log would pass all the absence checks below.
    EXPECT_NE(log.find("POST /accounts/ServiceLoginBoxAuth 200"), std::string::npos) << log;
    // An empty code or cookie fails too, since find on an empty string returns 0 and not npos.
    // Looking for "_sgh" itself shows that the query string is left out of the log.
    for (const std::string& secret : {code, first.cookie("LSID"), std::string("tarnbox"), std::string("_sgh")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(SignIn, AccountAndMailHostsServeOnlyTheirOwnPaths)
{
    EXPECT_EQ(http.get("https://" + service->accountHost() + "/gmail").status, 404);
    EXPECT_EQ(http.get("https://" + service->mailHost() + "/accounts/ServiceLoginBox").status, 404);
    // The same path that gave 404 on the mail host answers here, so it is the host that decides.
    EXPECT_EQ(http.get("https://" + service->accountHost() + "/accounts/ServiceLoginBox").status, 200);
}

} // namespace
