// Password guessing is slowed per account and per client address, and a stranger cannot keep the
// owner out for longer than one wait after the stranger's last checked guess.
#include "service/SignInThrottle.h"
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

using namespace tarnbox::testing;
using tarnbox::service::SignInThrottle;

namespace {

struct ThrottleClock
{
    std::int64_t now = 1'000'000;
    SignInThrottle throttle{SignInThrottle::Policy{}, [this] { return now; }};
};

// The waits grow 1, 2, 4, 8, 16 s and stay at 16 s; inside each, nothing is checked.
TEST(SignInThrottlePolicy, WaitsDoubleUpToTheLongestAfterTheFreeFailures)
{
    ThrottleClock c;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.throttle.mayCheck("demo", "a")) << i;
        c.throttle.failed("demo", "a");
    }
    for (const std::int64_t wait : {1000, 2000, 4000, 8000, 16000, 16000}) {
        ASSERT_TRUE(c.throttle.mayCheck("demo", "a")) << wait;
        c.throttle.failed("demo", "a");
        c.now += wait - 1;
        EXPECT_FALSE(c.throttle.mayCheck("demo", "a")) << wait;
        EXPECT_TRUE(c.throttle.mayCheck("friend", "b")) << "another account elsewhere is not slowed";
        c.now += 1;
    }
    EXPECT_TRUE(c.throttle.mayCheck("demo", "a"));
}

TEST(SignInThrottlePolicy, RefusalsInsideAWaitNeitherCountNorLengthenIt)
{
    ThrottleClock c;
    for (int i = 0; i < 4; ++i) {
        c.throttle.failed("demo", "a");
    }
    for (int i = 0; i < 500; ++i) { // a stranger hammering through the wait
        ASSERT_FALSE(c.throttle.mayCheck("demo", "a"));
        c.now += 1;
    }
    c.now += 500;
    EXPECT_TRUE(c.throttle.mayCheck("demo", "a")) << "the owner gets in once the 1 s wait is over";
}

TEST(SignInThrottlePolicy, SuccessClearsTheAccountAndOldFailuresAreForgotten)
{
    ThrottleClock c;
    for (int i = 0; i < 4; ++i) {
        c.throttle.failed("demo", "a");
    }
    c.throttle.succeeded("demo");
    EXPECT_TRUE(c.throttle.mayCheck("demo", "b"));
    c.throttle.failed("demo", "b");
    EXPECT_TRUE(c.throttle.mayCheck("demo", "b")) << "counting starts again after a success";

    for (int i = 0; i < 12; ++i) {
        c.throttle.failed("name" + std::to_string(i), "c");
    }
    EXPECT_FALSE(c.throttle.mayCheck("someone", "c")) << "the address is slowed after 10 failures";
    c.now += 15 * 60 * 1000;
    EXPECT_TRUE(c.throttle.mayCheck("someone", "c"));
}

TEST(SignInThrottlePolicy, AFloodOfMadeUpNamesKeepsARealAccountsRecord)
{
    ThrottleClock c;
    for (int i = 0; i < 8; ++i) {
        c.throttle.failed("demo", "a");
    }
    for (int i = 0; i < 20000; ++i) {
        c.throttle.failed("made-up-" + std::to_string(i), "b");
    }
    EXPECT_FALSE(c.throttle.mayCheck("demo", "d"));
}

// Through the real service: a refusal for the wait is the ordinary wrong-password page.
TEST(SignInThrottleService, RepeatedWrongPasswordsRefuseEvenTheRightOneForAWhile)
{
    ServiceProcess::Options o;
    o.demoThreads = 2;
    ServiceProcess service(o);
    service.setFault("signin-wait", 0, 600000); // a wait that no slow machine outlasts
    TestHttp http(service.caBundle());
    const auto post = [&](const std::string& email, const std::string& password) {
        return http.post("https://" + service.accountHost() + "/accounts/ServiceLoginBoxAuth",
                         "service=mail&Email=" + TestHttp::escape(email) + "&Passwd=" + TestHttp::escape(password) +
                             "&null=Sign%20in");
    };
    const auto refusedAsWrong = [](const HttpResult& r) {
        return r.status == 200 && r.body.find("errormsg_0_Passwd") != std::string::npos &&
               r.body.find("Username and password do not match.") != std::string::npos && r.cookie("LSID").empty();
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(refusedAsWrong(post("demo", "guess" + std::to_string(i))));
    }
    EXPECT_TRUE(refusedAsWrong(post("DEMO@mail.localhost", ServiceProcess::kDemoPassword)));
    const HttpResult other = post(ServiceProcess::kOtherUser, ServiceProcess::kOtherPassword);
    EXPECT_FALSE(refusedAsWrong(other));
    EXPECT_FALSE(other.cookie("LSID").empty());

    // Ten failures from one address slow every account signed in from it.
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(refusedAsWrong(post("nobody" + std::to_string(i), "x")));
    }
    EXPECT_TRUE(refusedAsWrong(post(ServiceProcess::kOtherUser, ServiceProcess::kOtherPassword)));
}

} // namespace
