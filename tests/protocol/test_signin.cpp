#include "protocol/SignIn.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include "FakeTransport.h"

#include "core/PasswordStore.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <utility>

namespace tarnbox::protocol {
namespace {

using testing::FakeTransport;
using testing::HttpAnswer;

// One row for the string-cutting tests: the text passed in and the exact string that must come
// back. GoogleTest appends the name to the test's name, so it must be unique within its table and
// made of letters and digits.
struct TextCase
{
    const char* name;
    std::string input;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it a failing test would print the raw bytes of the struct instead of the case
// name.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<TextCase>& info)
{
    return info.param.name;
}

// ---- CollectCookies -------------------------------------------------------------------------

class CollectCookiesTest : public ::testing::TestWithParam<TextCase>
{
};

// A value starts 12 characters after the start of the header name, the length of "Set-Cookie: ",
// and ends at the first semicolon after that name. "Set-Cookie:AB=1; x" therefore gives "B=1":
// with the blank missing, A is the twelfth character skipped. Values are joined with a semicolon,
// and an empty value adds no separator.
TEST_P(CollectCookiesTest, CutsEachValueAtItsSemicolon)
{
    EXPECT_EQ(CollectCookies(GetParam().input), GetParam().expected);
}

// The inputs have no line breaks between headers, so a cookie without attributes runs into the
// next header until a semicolon turns up, as in "A=1Content-Type: text/html". The search is
// case-sensitive and covers the body as well as the headers. A cookie with no semicolon after it,
// or with one as the very last character of the text, is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectCookiesTest,
    ::testing::Values(
        TextCase{"None", "HTTP/1.1 200 OKContent-Type: text/html<html></html>", ""},
        TextCase{"One", "HTTP/1.1 200 OKSet-Cookie: SID=abc; Path=/; SecureContent-Type: text/html<p>", "SID=abc"},
        TextCase{"SameNameTwiceInRedirectChain",
                 "HTTP/1.1 302 FoundSet-Cookie: S=1; Path=/Location: /xHTTP/1.1 200 OKSet-Cookie: S=2; Path=/<p>",
                 "S=1;S=2"},
        TextCase{"ValueRunsAcrossJoinedHeaders", "Set-Cookie: A=1Content-Type: text/html; charset=UTF-8<p>",
                 "A=1Content-Type: text/html"},
        TextCase{"FoundInTheBodyToo", "HTTP/1.1 200 OK<p>Set-Cookie: X=9; here</p>", "X=9"},
        TextCase{"NoSemicolonStops", "Set-Cookie: A=1; Set-Cookie: B=2", "A=1"},
        TextCase{"SemicolonAsLastCharacterIsLost", "Set-Cookie: A=1;", ""},
        TextCase{"OtherLetterCaseIgnored", "set-cookie: A=1; x", ""},
        TextCase{"NoBlankAfterColonLosesFirstCharacter", "Set-Cookie:AB=1; x", "B=1"},
        TextCase{"ShortHeaderGivesEmptyValue", "Set-Cookie;x Set-Cookie: B=2; y; z", "B=2"}, TextCase{"Empty", "", ""}),
    CaseName);

// ---- ExtractActionToken ---------------------------------------------------------------------

class ActionTokenTest : public ::testing::TestWithParam<TextCase>
{
};

// "GMAIL_AT=one;GMAIL_AT=two" gives "one", because no semicolon ends the last token. The time-zone
// part appended to the session cookies supplies that semicolon when the token stands last, as in
// "GMAIL_AT=tok9;TZ=660".
TEST_P(ActionTokenTest, TakesLastTokenFollowedBySemicolon)
{
    EXPECT_EQ(ExtractActionToken(GetParam().input), GetParam().expected);
}

// The name is matched inside longer names too, so "XGMAIL_AT=v;" yields "v". An empty value and a
// missing token both come back as an empty string, so this form cannot tell them apart.
INSTANTIATE_TEST_SUITE_P(Cases, ActionTokenTest,
                         ::testing::Values(TextCase{"Plain", "SID=1;GMAIL_AT=abc;TZ=-480", "abc"},
                                           TextCase{"TwoTokensTakesSecond", "GMAIL_AT=one;S=1;GMAIL_AT=two;T=2", "two"},
                                           TextCase{"LastWithoutSemicolonSkipped", "GMAIL_AT=one;GMAIL_AT=two", "one"},
                                           TextCase{"None", "SID=1;TZ=-480", ""},
                                           TextCase{"EmptyValue", "GMAIL_AT=;TZ=0", ""},
                                           TextCase{"SuffixOfLongerName", "XGMAIL_AT=v;TZ=0", "v"},
                                           TextCase{"OnlyTimeZone", ";TZ=-480", ""}),
                         CaseName);

// The two-argument form writes into the caller's string and leaves it untouched when nothing
// matches. A caller that reuses the string and needs an empty result for a missing token has to
// clear it first.
TEST(ActionToken, NoMatchKeepsWhatTheTokenHeld)
{
    std::string token = "earlier";
    ExtractActionToken("SID=1;TZ=0", token);
    EXPECT_EQ(token, "earlier");
    ExtractActionToken("GMAIL_AT=new;TZ=0", token);
    EXPECT_EQ(token, "new");
}

// ---- The "_sgh" cuts --------------------------------------------------------------------------

class SessionCodeTest : public ::testing::TestWithParam<TextCase>
{
};

// The cut narrows the text in two steps: first to what lies between the opening quote of
// top.location and the next semicolon, then to what lies between "_sgh%3D" and the next ampersand.
// From "x%3F_sgh%3DABC&service=mail" that leaves "ABC". The value is not percent-decoded.
TEST_P(SessionCodeTest, CutsTheValue)
{
    EXPECT_EQ(CutSessionCode(GetParam().input), GetParam().expected);
}

// The rows with an empty result show what the cut depends on: the script marker, a later semicolon
// that is not the final character, and an ampersand closing the value. A semicolon ahead of the
// key ends the searched text before the key is reached. If the key is missing, six characters are
// skipped instead, so "abcdefgh&ij" leaves "gh".
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionCodeTest,
    ::testing::Values(
        TextCase{"OrdinaryPage",
                 "HTTP/1.1 200 OKSet-Cookie: SID=1; Path=/<html><script>top.location = "
                 "\"CheckCookie?continue=https%3A%2F%2Fmail.test%2Fgmail%3F_sgh%3D0123abcd&service=mail&chtml="
                 "LoginDoneHtml\";</script></html>",
                 "0123abcd"},
        TextCase{"ShortScript", "top.location = \"x%3F_sgh%3DABC&service=mail\";</script>", "ABC"},
        TextCase{"SemicolonAsLastCharacterIsCutAway", "top.location = \"x%3F_sgh%3DABC&service=mail\";", ""},
        TextCase{"NoScriptLeavesEmpty", "HTTP/1.1 200 OKSet-Cookie: SID=abc; Path=/<html></html>", ""},
        TextCase{"NoSemicolonAfterMarker", "top.location = \"x%3F_sgh%3DABC&service=mail\"</script>", ""},
        TextCase{"SemicolonRightAfterMarker", "top.location = \";_sgh%3DABC&x;", ""},
        TextCase{"NoAmpersandAfterValue", "top.location = \"x%3F_sgh%3DABC\";x", ""},
        TextCase{"WithoutKeySkipsSixCharacters", "top.location = \"abcdefgh&ij\";x", "gh"},
        TextCase{"ValueLeftPercentEncoded", "top.location = \"a_sgh%3DA%2FB&s=m\";x", "A%2FB"},
        TextCase{"Empty", "", ""}),
    CaseName);

// ---- Form body and time-zone cookie -----------------------------------------------------------

TEST(SignInForm, EncodesUserAndPasswordAndContinueAddress)
{
    // The ampersand and equals sign in the password must be encoded, or they would end the Passwd
    // field and start another one. A blank becomes %20 rather than a plus sign.
    EXPECT_EQ(SignInFormBody("ann lee", "p&%=x", "https://mail.test/gmail"),
              "service=mail&Email=ann%20lee&Passwd=p%26%25%3Dx&null=Sign%20in&continue="
              "https%3A%2F%2Fmail.test%2Fgmail");
    // Encoding works byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9. The characters - . _ *
    // pass unchanged while ~ becomes %7E. A typed plus has to become %2B, since form decoding
    // reads a bare plus as a blank.
    EXPECT_EQ(SignInFormBody("\xC3\xA9-._*~", "+", "h:/"),
              "service=mail&Email=%C3%A9-._*%7E&Passwd=%2B&null=Sign%20in&continue=h%3A%2F");
}

// The cookie holds the hours times -60, so zones east of Greenwich come out negative: 8 gives -480
// and -11 gives 660. The leading semicolon lets the result be appended directly to the collected
// cookies.
TEST(SignInForm, TimeZoneCookieIsMinutesWest)
{
    EXPECT_EQ(TimeZoneCookie(8), ";TZ=-480");
    EXPECT_EQ(TimeZoneCookie(-5), ";TZ=300");
    EXPECT_EQ(TimeZoneCookie(0), ";TZ=0");
    EXPECT_EQ(TimeZoneCookie(-11), ";TZ=660");
    // Built from the same conversion the settings reader checks, so it refuses what the reader refuses.
    EXPECT_THROW(TimeZoneCookie(INT_MAX), core::SettingsError);
}

// A saved zone replaces the session's time-zone cookie, and only that one.
TEST(SignInForm, ReplacesTheTimeZoneCookieAtTheEnd)
{
    const std::pair<std::string, std::string> cases[] = {
        {"SID=s1;GMAIL_AT=tok;TZ=-480", "SID=s1;GMAIL_AT=tok;TZ=-330"},
        {";TZ=-480", ";TZ=-330"},
        {"SID=s1", "SID=s1;TZ=-330"},
        {"", ";TZ=-330"},
        {"SID=s1;TZ=0;GMAIL_AT=tok", "SID=s1;TZ=0;GMAIL_AT=tok;TZ=-330"}, // a service's own TZ stays
    };
    for (auto [cookies, expected] : cases) {
        const std::string before = cookies;
        ReplaceTimeZoneCookie(cookies, -330);
        EXPECT_EQ(cookies, expected) << before;
    }
}

// ---- The whole sign-in against a recording transport ------------------------------------------

const std::string kScript = "<script>top.location = \"CheckCookie?continue=https%3A%2F%2Fmail.test%2Fgmail%3F_sgh%"
                            "3DABC123&service=mail&chtml=LoginDoneHtml\";</script>";

// Answers the form post. It carries the ACC cookie for the follow-up request and the script from
// which the code ABC123 is cut.
std::string FirstAnswer()
{
    return HttpAnswer({"Set-Cookie: ACC=a1; Path=/; Secure", "Content-Type: text/html"},
                      "<html>" + kScript + "</html>");
}

// Answers the follow-up request. Its cookies make up the session: without their attributes they
// join to "SID=s1;GMAIL_AT=tok9".
std::string SecondAnswer()
{
    return HttpAnswer({"Set-Cookie: SID=s1; Path=/; Secure; HttpOnly", "Set-Cookie: GMAIL_AT=tok9; Path=/",
                       "Content-Type: text/html"},
                      "<html>mail</html>");
}

// Runs SignIn without a network. The test keeps its own shared pointer to the transport behind the
// TDM, so it can queue answers beforehand and inspect the recorded exchanges afterwards.
class SignInFlow : public ::testing::Test
{
protected:
    // Members are initialised in declaration order, so transport must stay declared before dm,
    // which is built from it.
    SignInFlow() : transport(std::make_shared<FakeTransport>()), dm(testing::MakeFakeTDM(transport))
    {
        // The first call returns first and later calls return second, as if the user had edited
        // the account between two readings.
        hooks.readCredentials = [this] {
            ++reads;
            return reads == 1 ? first : second;
        };
        hooks.openAccountWindow = [this] { ++accountWindows; };
        hooks.status = [this](const std::string& text) { statuses.push_back(text); };
    }

    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<core::TDM> dm;
    SignInHooks hooks;
    // The two zones differ, so the time-zone cookie tells which reading supplied it: -11 gives
    // TZ=660, while 3 would give TZ=-180.
    SignInCredentials first{"ann", "p&ss", -11};
    SignInCredentials second{"ann", "p&ss", 3};
    int reads = 0;
    int accountWindows = 0;
    std::vector<std::string> statuses;
};

// The ACC cookie from the first answer travels with the second request but does not enter the
// final CookieString. That string holds the second answer's cookies followed by the time zone.
TEST_F(SignInFlow, PostsFormFollowsScriptAndCollectsCookies)
{
    transport->answer(FirstAnswer()).answer(SecondAnswer());
    const SignInOutcome outcome = SignIn(*dm, hooks);

    ASSERT_EQ(transport->exchanges.size(), 2u);
    const core::TransferRequest& post = transport->exchanges[0].request;
    EXPECT_EQ(post.url, "https://accounts.test/accounts/ServiceLoginBoxAuth");
    EXPECT_TRUE(post.post);
    EXPECT_TRUE(post.includeHeaders);
    EXPECT_EQ(post.postFields, "service=mail&Email=ann&Passwd=p%26ss&null=Sign%20in&continue="
                               "https%3A%2F%2Fmail.test%2Fgmail");
    EXPECT_EQ(post.referer, dm->LoginBoxURL);
    EXPECT_EQ(post.cookie, "");
    EXPECT_EQ(post.userAgent, "");

    const core::TransferRequest& get = transport->exchanges[1].request;
    EXPECT_EQ(get.url, "https://mail.test/gmail?_sgh=ABC123");
    EXPECT_FALSE(get.post);
    EXPECT_TRUE(get.includeHeaders);
    EXPECT_EQ(get.referer, dm->LoginBoxURL);
    EXPECT_EQ(get.cookie, "ACC=a1");

    EXPECT_EQ(outcome.kind, SignInOutcome::Kind::Connected);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Start Connecting!", "Processing the Cookie",
                                                  "Processing the Server Cookie", "Connected!"}));
    EXPECT_EQ(outcome.status, "Connected!");
    EXPECT_EQ(dm->CookieString, "SID=s1;GMAIL_AT=tok9;TZ=660");
    EXPECT_EQ(outcome.cookieBuffer, dm->CookieString);
    EXPECT_TRUE(dm->Connected);
    EXPECT_EQ(ExtractActionToken(dm->CookieString), "tok9");
    EXPECT_EQ(accountWindows, 0);
    EXPECT_EQ(reads, 1);
}

// With no script to cut from, the code is empty and the second request still goes out with nothing
// after "_sgh=". Neither answer sets a cookie, so CookieString is just the time-zone part with its
// leading semicolon.
TEST_F(SignInFlow, AnswerWithoutScriptStillConnects)
{
    transport->answer(HttpAnswer({"Content-Type: text/html"}, "<html>changed page</html>"))
        .answer(HttpAnswer({}, "<html></html>"));
    const SignInOutcome outcome = SignIn(*dm, hooks);
    ASSERT_EQ(transport->exchanges.size(), 2u);
    EXPECT_EQ(transport->exchanges[1].request.url, "https://mail.test/gmail?_sgh=");
    EXPECT_EQ(outcome.kind, SignInOutcome::Kind::Connected);
    EXPECT_EQ(dm->CookieString, ";TZ=660");
    EXPECT_EQ(statuses.back(), "Connected!");
}

// The rejection is reported in the page body, so it has to be recognised from the text. It clears
// Connected but keeps the old CookieString, and the ACC cookie that came with the page is not
// passed on in cookieBuffer.
TEST_F(SignInFlow, RejectedCredentialsStopAfterFirstAnswer)
{
    dm->Connected = true;
    dm->CookieString = "OLD=1";
    transport->answer(HttpAnswer({"Set-Cookie: ACC=a1; Path=/"},
                                 "<div id=\"errormsg_0_Passwd\">Username and password do not match.</div>"));
    const SignInOutcome outcome = SignIn(*dm, hooks);
    EXPECT_EQ(transport->exchanges.size(), 1u);
    EXPECT_EQ(outcome.kind, SignInOutcome::Kind::Rejected);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Start Connecting!",
                                                  "Login Failed. Please check your username and password."}));
    EXPECT_FALSE(dm->Connected);
    EXPECT_EQ(dm->CookieString, "OLD=1");
    EXPECT_FALSE(outcome.cookieBuffer.has_value());
}

// The first reading lacks the password and the second lacks the user name. The two are not merged:
// "ann" and "pw" together would be complete, yet the sign-in stops. The window opens once, between
// the two readings.
TEST_F(SignInFlow, MissingCredentialsOpenAccountWindowAndSendNothing)
{
    first = {"ann", "", 8};
    second = {"", "pw", 8};
    const SignInOutcome outcome = SignIn(*dm, hooks);
    EXPECT_TRUE(transport->exchanges.empty());
    EXPECT_EQ(outcome.kind, SignInOutcome::Kind::MissingCredentials);
    EXPECT_EQ(accountWindows, 1);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Start Connecting!", "Login Failed."}));
}

// User and password come from the second reading, but the zone stays with the first: -5 gives
// TZ=300, where the second reading's 7 would give TZ=-420.
TEST_F(SignInFlow, SecondReadingCompletesCredentialsButKeepsFirstTimeZone)
{
    first = {"", "", -5};
    second = {"bob", "pw", 7};
    transport->answer(FirstAnswer()).answer(SecondAnswer());
    const SignInOutcome outcome = SignIn(*dm, hooks);
    EXPECT_EQ(outcome.kind, SignInOutcome::Kind::Connected);
    EXPECT_EQ(accountWindows, 1);
    ASSERT_EQ(transport->exchanges.size(), 2u);
    EXPECT_NE(transport->exchanges[0].request.postFields.find("Email=bob&Passwd=pw&"), std::string::npos);
    EXPECT_EQ(dm->CookieString, "SID=s1;GMAIL_AT=tok9;TZ=300");
}

// An exception from the credentials hook passes through SignIn to the caller instead of becoming a
// Failed outcome. The first status is already out by then, and no closing status follows it.
TEST_F(SignInFlow, UnreadableSettingsStopBeforeAnythingIsSent)
{
    hooks.readCredentials = []() -> SignInCredentials { throw std::runtime_error("'x' is not a valid integer value"); };
    EXPECT_THROW(SignIn(*dm, hooks), std::runtime_error);
    EXPECT_TRUE(transport->exchanges.empty());
    EXPECT_EQ(statuses, std::vector<std::string>{"Start Connecting!"});
}

// A request that fails never ends in "Connected!"; the reason follows "Login Failed.".
struct FailureCase
{
    const char* name;
    std::function<void(FakeTransport&)> script;
    std::size_t requests;
    std::string reasonPart;
    // True where the first answer was processed before the failure, so the outcome already carries
    // a cookieBuffer even though the TDM's own CookieString is unchanged.
    bool cookieBufferChanged;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignInFailure : public SignInFlow, public ::testing::WithParamInterface<FailureCase>
{
};

// Unlike a rejection, a failed request leaves both Connected and CookieString as they were, so an
// existing session survives a failed attempt.
TEST_P(SignInFailure, EndsLoginFailedWithReason)
{
    dm->Connected = true;
    dm->CookieString = "OLD=1";
    GetParam().script(*transport);
    const SignInOutcome outcome = SignIn(*dm, hooks);

    EXPECT_EQ(transport->exchanges.size(), GetParam().requests);
    EXPECT_EQ(outcome.kind, SignInOutcome::Kind::Failed);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(outcome.status.rfind("Login Failed. ", 0), 0u) << outcome.status;
    EXPECT_NE(outcome.status.find(GetParam().reasonPart), std::string::npos) << outcome.status;
    EXPECT_EQ(statuses.back(), outcome.status);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Connected!"), 0);
    EXPECT_TRUE(dm->Connected) << "an earlier session's state stays";
    EXPECT_EQ(dm->CookieString, "OLD=1");
    EXPECT_EQ(outcome.cookieBuffer.has_value(), GetParam().cookieBufferChanged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignInFailure,
    ::testing::Values(
        FailureCase{"FirstRequestCannotConnect", [](FakeTransport& fake) { fake.fail("Connection refused", true); }, 1,
                    "Connection refused", false},
        FailureCase{"FirstAnswerHttpError",
                    [](FakeTransport& fake) { fake.answer(HttpAnswer({}, "oops", "HTTP/1.1 500 Internal"), 500); }, 1,
                    "HTTP 500", false},
        FailureCase{"FirstAnswerNotUtf8", [](FakeTransport& fake) { fake.answer("HTTP/1.1 200 OK\r\n\r\n\xFF\xFE"); },
                    1, "UTF-8", false},
        FailureCase{"SecondRequestDropped",
                    [](FakeTransport& fake) { fake.answer(FirstAnswer()).fail("Connection reset by peer", false, 56); },
                    2, "Connection reset by peer", true},
        FailureCase{"SecondAnswerHttpError",
                    [](FakeTransport& fake) {
                        fake.answer(FirstAnswer()).answer(HttpAnswer({}, "busy", "HTTP/1.1 503 Busy"), 503);
                    },
                    2, "HTTP 503", true}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

// ---- Credentials from setting.ini ------------------------------------------------------------

class SignInSettings : public SignInFlow
{
protected:
    SignInSettings()
    {
        // Replaces the counting hook of SignInFlow, so reads, first and second play no part in
        // these tests. The lambda uses ini and store, which are constructed after this body's base
        // class but before the body runs.
        hooks.readCredentials = [this] { return ReadSignInCredentials(ini, store); };
    }

    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next read. Opening it discards the previous contents.
    void writeSettings(const std::string& text) { std::ofstream(folder / "setting.ini") << text; }

    // Must stay declared before ini and store, whose initialisers build their paths from it.
    tarnbox::testing::TempFolder folder{"tarnbox-signin"};
    core::IniFile ini{folder / "setting.ini"};
    core::PasswordStore store{std::make_unique<core::KeyFileStorage>(folder / "password.key")};
};

TEST_F(SignInSettings, ReadsUserPasswordAndZone)
{
    writeSettings("[Login]\nUsername=ann\nPassword=plain pw\nTZ=-5\n");
    const SignInCredentials credentials = ReadSignInCredentials(ini, store);
    EXPECT_EQ(credentials.Username, "ann");
    EXPECT_EQ(credentials.Password, "plain pw");
    EXPECT_EQ(credentials.TimeZoneHours, -5);

    // The same ini object has to deliver the rewritten file: the -5 from the first text must not
    // linger once the TZ key is gone.
    writeSettings("[Login]\nUsername=ann\nPassword=pw\n");
    EXPECT_EQ(ReadSignInCredentials(ini, store).TimeZoneHours, 8) << "the zone defaults to +8";
}

// With "Use this computer's time zone" the cookie carries this computer's minutes, half hours
// included, in place of the file's whole hours.
TEST_F(SignInSettings, LocalZoneSendsThisComputersMinutes)
{
    const tarnbox::testing::ScopedEnv zone("TZ", "IST-5:30");
    writeSettings("[Login]\nUsername=ann\nPassword=pw\nTZ=+8\n[Options]\nLocalTimeZone=1\n");
    transport->answer(FirstAnswer()).answer(SecondAnswer());
    const SignInOutcome outcome = SignIn(*dm, hooks);
    ASSERT_EQ(outcome.kind, SignInOutcome::Kind::Connected);
    EXPECT_TRUE(dm->CookieString.ends_with(";TZ=-330")) << dm->CookieString;

    writeSettings("[Login]\nUsername=ann\nPassword=pw\nTZ=+8\n[Options]\nLocalTimeZone=0\n");
    EXPECT_FALSE(ReadSignInCredentials(ini, store).TimeZoneMinutesWest) << "the file's hours, as before";
}

// No setting.ini is written here, so a missing file has to read as empty credentials rather than
// as an error.
TEST_F(SignInSettings, FreshFolderOpensAccountWindowAndSendsNothing)
{
    const SignInOutcome outcome = SignIn(*dm, hooks);
    EXPECT_EQ(outcome.kind, SignInOutcome::Kind::MissingCredentials);
    EXPECT_EQ(accountWindows, 1);
    EXPECT_TRUE(transport->exchanges.empty());
    EXPECT_EQ(statuses, (std::vector<std::string>{"Start Connecting!", "Login Failed."}));
}

// A TZ key that is present but empty is an error, whereas a missing key falls back to 8. The empty
// quotes in the message are the empty value.
TEST_F(SignInSettings, ZoneThatIsNoNumberStopsWithItsMessage)
{
    writeSettings("[Login]\nUsername=ann\nPassword=pw\nTZ=\n");
    try {
        SignIn(*dm, hooks);
        // Reached only if SignIn returns normally; without it the test would skip the message
        // check unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const core::SettingsError& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
    EXPECT_TRUE(transport->exchanges.empty());
    EXPECT_EQ(statuses, std::vector<std::string>{"Start Connecting!"});
}

} // namespace
} // namespace tarnbox::protocol

namespace {

// A short password lives inside the credentials themselves; once they go, it is gone from there.
TEST(SignInCredentialsTest, LeaveNoPasswordBehind)
{
    alignas(tarnbox::protocol::SignInCredentials) unsigned char storage[sizeof(tarnbox::protocol::SignInCredentials)];
    auto* credentials = new (storage) tarnbox::protocol::SignInCredentials{"ann", "hunter2", 8};
    const std::string password = "hunter2";
    auto holds = [&] {
        return std::search(storage, storage + sizeof storage, password.begin(), password.end()) !=
               storage + sizeof storage;
    };
    ASSERT_TRUE(holds());
    credentials->~SignInCredentials();
    EXPECT_FALSE(holds());
}

} // namespace
