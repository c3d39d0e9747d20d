/*
 * Checks the form body of a thread action, the reading of an answer pack out of a page, and the
 * outcome that PostThreadAction derives from what a fake transport returns. The first two are
 * plain functions tested with text in and a value out. The posts go through a fixture in which the
 * session uses a transport that the test scripts, so an answer has to be queued before the call
 * and the recorded request is read after it. Tables drive the pack and outcome cases, and a row's
 * name becomes part of its test name.
 */
#include "protocol/AnswerPack.h"
#include "protocol/SignIn.h"
#include "protocol/ThreadActions.h"

#include "FakeTransport.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tarnbox::protocol {
namespace {

using testing::FakeTransport;
using testing::HttpAnswer;

// The whole string is compared, so the order of the fields counts too, as does vp, which is
// present but empty.
TEST(ThreadActionForm, FourCodesWithThreadAndToken)
{
    EXPECT_EQ(ThreadActionForm(ThreadAction::Trash, "fa01b2c3d4e5f607", "tok"), "act=tr&t=fa01b2c3d4e5f607&vp=&at=tok");
    EXPECT_EQ(ThreadActionForm(ThreadAction::MarkRead, "1", "tok"), "act=rd&t=1&vp=&at=tok");
    EXPECT_EQ(ThreadActionForm(ThreadAction::MarkUnread, "1", "tok"), "act=ur&t=1&vp=&at=tok");
    EXPECT_EQ(ThreadActionForm(ThreadAction::Star, "1", "tok"), "act=st&t=1&vp=&at=tok");
}

// The id is percent-encoded before it joins the form: & becomes %26, = becomes %3D and the space
// %20, so the text stays one t value and no second act field appears. With an empty token the at
// field is still written.
TEST(ThreadActionForm, HostileThreadIdCannotAddFields)
{
    EXPECT_EQ(ThreadActionForm(ThreadAction::Star, "ab&act=dl&t=x y", ""),
              "act=st&t=ab%26act%3Ddl%26t%3Dx%20y&vp=&at=");
}

struct PackCase
{
    const char* name;
    std::string page;
    // nullopt means that the page has no such pack, while an empty vector means that the pack is
    // there with nothing after its type.
    std::optional<std::vector<std::string>> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing row prints its name
// instead of its raw bytes.
void PrintTo(const PackCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerPackTest : public ::testing::TestWithParam<PackCase>
{
};

TEST_P(AnswerPackTest, ReadsFlatScalars)
{
    EXPECT_EQ(FindAnswerPack(GetParam().page, "ar"), GetParam().expected);
}

using Elements = std::vector<std::string>;

// The type is not among the elements: ["ar",1,"Done."] yields "1" and "Done.". Numbers come back
// as text, and either kind of quote may enclose a string. Row names must be unique and hold only
// letters, digits or underscores, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerPackTest,
    ::testing::Values(PackCase{"Success", "<script><!--D([\"v\",\"1\"]);D([\"ar\",1,\"Done.\"]);//--></script>",
                               Elements{"1", "Done."}},
                      PackCase{"EscapesAndBlanks", "D([\"ar\" , 0 ,\"say \\\"no\\\" \\\\ here\\n\" ])",
                               Elements{"0", "say \"no\" \\ here\n"}},
                      PackCase{"SingleQuotes", "D([\"ar\",0,'it\\'s']);", Elements{"0", "it's"}},
                      PackCase{"TypeOnly", "D([\"ar\"]);", Elements{}},
                      PackCase{"Absent", "D([\"sr\",\"1\",1,\"x\"]);", std::nullopt},
                      PackCase{"OtherTypeWithSamePrefix", "D([\"arx\",1]);", std::nullopt}),
    [](const ::testing::TestParamInfo<PackCase>& row) { return std::string(row.param.name); });

// A damaged pack of the wanted type throws instead of giving nullopt, which keeps a broken answer
// apart from a page without one.
TEST(AnswerPack, PresentButUnreadableThrows)
{
    for (const char* page :
         {"D([\"ar\",[1],\"x\"]);", "D([\"ar\",1,\"unterminated", "D([\"ar\",1", "D([\"ar\",,1]);", "D([\"ar\" 1]);"})
        EXPECT_THROW(FindAnswerPack(page, "ar"), std::runtime_error) << page;
}

class ThreadActionPost : public ::testing::Test
{
protected:
    ThreadActionPost() : transport(std::make_shared<FakeTransport>()), dm(testing::MakeFakeTDM(transport))
    {
        // The form's token is taken from this text: GMAIL_AT=tok9 becomes at=tok9. It stands
        // between two other cookies, so neither the first nor the last entry would do.
        dm->CookieString = "SID=s1;GMAIL_AT=tok9;TZ=-480";
    }
    // Has to stay declared before dm, because members are initialized in declaration order and the
    // initializer of dm uses transport.
    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<core::TDM> dm;
};

TEST_F(ThreadActionPost, SendsFormWithSessionCookieAndToken)
{
    transport->answer(HttpAnswer({}, "D([\"ar\",1,\"The conversation has been moved to the Trash.\"]);"));
    const ThreadActionOutcome outcome = PostThreadAction(*dm, ThreadAction::Trash, "fa01b2c3d4e5f607");
    // An ASSERT, since indexing exchanges[0] below would be undefined if nothing had been sent.
    ASSERT_EQ(transport->exchanges.size(), 1u);
    const core::TransferRequest& r = transport->exchanges[0].request;
    EXPECT_EQ(r.url, "https://mail.test/gmail?search=query&q=&viewtl&start=0");
    EXPECT_TRUE(r.post);
    EXPECT_TRUE(r.includeHeaders);
    EXPECT_EQ(r.postFields, "act=tr&t=fa01b2c3d4e5f607&vp=&at=tok9");
    EXPECT_EQ(r.referer, dm->LoginBoxURL);
    EXPECT_EQ(r.cookie, "SID=s1;GMAIL_AT=tok9;TZ=-480");
    EXPECT_TRUE(outcome.applied());
    EXPECT_EQ(outcome.status, 200);
}

TEST_F(ThreadActionPost, WithoutTokenFormEndsWithEmptyAt)
{
    // Without a GMAIL_AT cookie the request still goes out.
    dm->CookieString = "";
    transport->answer(HttpAnswer({}, "<html></html>"));
    PostThreadAction(*dm, ThreadAction::MarkUnread, "abc");
    ASSERT_EQ(transport->exchanges.size(), 1u);
    EXPECT_EQ(transport->exchanges[0].request.postFields, "act=ur&t=abc&vp=&at=");
}

// The row changes only when the request reached the service and its answer does not refuse.
struct OutcomeCase
{
    const char* name;
    std::function<void(FakeTransport&)> script;
    ThreadActionOutcome::Kind kind;
    // Has to occur in the outcome's message. An empty text is found in any string, so such a row
    // checks nothing about the message.
    std::string messagePart;
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second
// ::testing::Test base.
class ThreadActionOutcomeTest : public ThreadActionPost, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(ThreadActionOutcomeTest, TellsWhetherToChangeTheRow)
{
    GetParam().script(*transport);
    const ThreadActionOutcome outcome = PostThreadAction(*dm, ThreadAction::Star, "abc");
    // The failing rows check this too: neither a connection that was not made nor one dropped
    // mid-answer leads to a second request.
    EXPECT_EQ(transport->exchanges.size(), 1u) << "an action is never posted twice";
    EXPECT_EQ(outcome.kind, GetParam().kind) << outcome.message;
    EXPECT_NE(outcome.message.find(GetParam().messagePart), std::string::npos) << outcome.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadActionOutcomeTest,
    ::testing::Values(
        OutcomeCase{"AnswerSaysDone", [](FakeTransport& fake) { fake.answer(HttpAnswer({}, "D([\"ar\",1,\"ok\"]);")); },
                    ThreadActionOutcome::Kind::Applied, ""},
        // Only the service's own "ar" answer says the thread changed; any other page does not.
        OutcomeCase{"NoAnswerPack", [](FakeTransport& fake) { fake.answer(HttpAnswer({}, "<html></html>")); },
                    ThreadActionOutcome::Kind::Failed, "gave no answer"},
        OutcomeCase{"RedirectedToTheSignInBox",
                    [](FakeTransport& fake) {
                        // Like the NoAnswerPack row this page has no pack. What makes it SignedOut
                        // instead of Failed is the address the answer came from.
                        fake.answerFrom("https://accounts.test/accounts/ServiceLoginBox?service=mail",
                                        HttpAnswer({}, "<form>Sign in</form>"));
                    },
                    ThreadActionOutcome::Kind::SignedOut, "Session expired"},
        OutcomeCase{"SessionRefused",
                    [](FakeTransport& fake) {
                        // A 401 outranks the pack: this one is readable and refuses, yet the
                        // outcome is SignedOut.
                        fake.answer(HttpAnswer({}, "D([\"ar\",0,\"expired\"]);", "HTTP/1.1 401 U"), 401);
                    },
                    ThreadActionOutcome::Kind::SignedOut, "Session expired"},
        OutcomeCase{
            "AnswerRefuses",
            [](FakeTransport& fake) { fake.answer(HttpAnswer({}, "D([\"ar\",0,\"No such conversation.\"]);")); },
            ThreadActionOutcome::Kind::Refused, "No such conversation."},
        OutcomeCase{"RefusedWithErrorStatus",
                    [](FakeTransport& fake) {
                        // At 403 the pack outranks the status, so the service's own words reach
                        // the message. The HttpError row has the same status without a pack and
                        // ends as Failed.
                        fake.answer(HttpAnswer({}, "D([\"ar\",0,\"Bad token.\"]);", "HTTP/1.1 403 Forbidden"), 403);
                    },
                    ThreadActionOutcome::Kind::Refused, "Bad token."},
        OutcomeCase{"HttpError",
                    [](FakeTransport& fake) { fake.answer(HttpAnswer({}, "", "HTTP/1.1 403 Forbidden"), 403); },
                    ThreadActionOutcome::Kind::Failed, "HTTP 403"},
        OutcomeCase{"NoConnection", [](FakeTransport& fake) { fake.fail("Could not resolve host", true, 6); },
                    ThreadActionOutcome::Kind::Failed, "Could not resolve host"},
        OutcomeCase{"DroppedMidAnswer", [](FakeTransport& fake) { fake.fail("Connection reset", false, 56); },
                    ThreadActionOutcome::Kind::Failed, "Connection reset"},
        OutcomeCase{"AnswerNotUtf8", [](FakeTransport& fake) { fake.answer("HTTP/1.1 200 OK\r\n\r\n\xC3"); },
                    ThreadActionOutcome::Kind::Failed, "UTF-8"},
        OutcomeCase{"AnswerPackUnreadable",
                    [](FakeTransport& fake) { fake.answer(HttpAnswer({}, "D([\"ar\",[1]]);")); },
                    ThreadActionOutcome::Kind::Failed, "cannot be read"}),
    [](const ::testing::TestParamInfo<OutcomeCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace tarnbox::protocol
