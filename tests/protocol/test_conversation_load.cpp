/*
 * Plays canned pages through FakeTransport into the conversation loaders and checks both the
 * request that went out and what reached CollectingSinks. Answers are queued before a load,
 * because the fake hands them out in order and throws when none is left. getconv is expected to
 * deliver message rows and body lines, getconv2 body lines only, and both read the same fixture
 * page so the difference shows. The failure tests look at the sinks after the exception, which
 * pins how much a load delivers before it gives up.
 */
#include "FakeTransport.h"
#include "protocol/ConversationLoad.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

using namespace tarnbox::protocol;
using tarnbox::testing::FakeTransport;
using tarnbox::testing::MakeFakeTDM;
using tarnbox::testing::ReadPageFixture;

namespace {

// The body lines both loaders must deliver from conversation.htm, compared byte for byte, the two
// spaces after "div" included.
const std::vector<std::string> fixtureBody = {R"(<div  class="m">See you at <b>noon</b>.</div>)", "<p>Cy</p>"};

TEST(ConversationAddressTest, IdsEncodedAndEmptyMessageLeftOut)
{
    const std::string base = "https://mail.test/gmail";
    EXPECT_EQ(ConversationAddress(base, "fa01", ""), base + "?search=inbox&view=cv&th=fa01");
    EXPECT_EQ(ConversationAddress(base, "fa01", "m2"), base + "?search=inbox&view=cv&th=fa01&msgs=m2");
    // An id is data, not part of the query: "x&act=tr" goes out as x%26act%3Dtr, so it cannot add
    // an act parameter of its own. A space becomes %20.
    EXPECT_EQ(ConversationAddress(base, "x&act=tr", "m 1"), base + "?search=inbox&view=cv&th=x%26act%3Dtr&msgs=m%201");
}

TEST(Getconv, FillsMessageRowsAndBodyLines)
{
    auto transport = std::make_shared<FakeTransport>();
    transport->answer(ReadPageFixture("conversation.htm"));
    auto dm = MakeFakeTDM(transport);
    CollectingSinks sinks;
    getconv(*dm, "fa01000000000001", "", "SID=1", sinks.loadSinks());

    ASSERT_EQ(transport->exchanges.size(), 1u);
    const auto& request = transport->exchanges[0].request;
    EXPECT_EQ(request.url, "https://mail.test/gmail?search=inbox&view=cv&th=fa01000000000001");
    EXPECT_FALSE(request.post);
    EXPECT_FALSE(request.includeHeaders);
    EXPECT_EQ(request.cookie, "SID=1");
    // getconv sends no user agent and asks for progress; getconv2 below does the opposite on both
    // counts.
    EXPECT_EQ(request.userAgent, "");
    EXPECT_TRUE(request.reportProgress);

    // Entities such as &hellip; stay as the page wrote them; the loader does not decode them.
    const std::vector<MessageRow> expected = {
        {u"Ann", u"to me", "Lunch?", "Still on for &hellip;", "m1", "Nov 1", true, false, false, false},
        {u"Bob", u"to Ann, me", "Re: Lunch?", "Yes &hellip;", "m2", "Nov 2", true, false, true, true},
        {u"Cy", u"to me", "Re: Lunch?", "See you", "m3", "Nov 3", true, false, false, false},
    };
    EXPECT_EQ(sinks.messages, expected);
    EXPECT_EQ(sinks.body, fixtureBody);
    EXPECT_TRUE(sinks.threads.empty());
    EXPECT_EQ(sinks.statusTexts, std::vector<std::string>{"Save to Temp4.htm"});
}

TEST(Getconv2, OwnTransferWithUserAgentAndOnlyBodyPacks)
{
    auto transport = std::make_shared<FakeTransport>();
    // The second answer waits for the second getconv2 call at the end of this test.
    transport->answer(ReadPageFixture("conversation.htm"), 200).answer("<html>gone</html>", 404);
    auto dm = MakeFakeTDM(transport);
    CollectingSinks sinks;
    getconv2(*dm, "fa01000000000001", "m2", "SID=1", &sinks, &sinks);

    ASSERT_EQ(transport->exchanges.size(), 1u);
    const auto& request = transport->exchanges[0].request;
    EXPECT_EQ(request.url, "https://mail.test/gmail?search=inbox&view=cv&th=fa01000000000001&msgs=m2");
    EXPECT_FALSE(request.post);
    EXPECT_FALSE(request.includeHeaders);
    EXPECT_EQ(request.cookie, "SID=1");
    EXPECT_EQ(request.referer, "");
    EXPECT_EQ(request.userAgent, dm->UserAgent);
    EXPECT_FALSE(request.userAgent.empty());
    EXPECT_FALSE(request.reportProgress);
    // The page does hold message packs, as the getconv test shows; this load passes over them.
    EXPECT_TRUE(sinks.messages.empty());
    EXPECT_EQ(sinks.body, fixtureBody);

    // An error status is not judged: a page without packs simply adds no lines.
    CollectingSinks empty;
    getconv2(*dm, "fa01000000000001", "", "SID=1", &empty, &empty);
    EXPECT_EQ(transport->exchanges[1].request.url, "https://mail.test/gmail?search=inbox&view=cv&th=fa01000000000001");
    EXPECT_TRUE(empty.body.empty());
}

TEST(Getconv, ShortMessagePackEndsTheLoadKeepingEarlierRows)
{
    // A complete message pack. Its closing 0 is never delivered as an element, since the tokenizer
    // hands over only what a comma follows.
    const std::string mi = R"(D(["mi",0,1,"m1","0","","Ann","a","to me","Nov 1","","","","","","S","snip",[],1,0]);)";
    auto transport = std::make_shared<FakeTransport>();
    // The middle pack delivers just two elements, "0" and "2", so reading the message's fields
    // runs off the list. Everything behind it is lost: the second full row and the line "two"
    // never arrive.
    transport->answer(mi + R"(D(["mb","one",0]);D(["mi",0,2,"m2"]);)" + mi + R"(D(["mb","two",0]);)");
    auto dm = MakeFakeTDM(transport);
    CollectingSinks sinks;
    // The page has no header pack either, but the short pack throws first, so the error is
    // ListIndexError and not PageError.
    EXPECT_THROW(getconv(*dm, "th", "", "", sinks.loadSinks()), ListIndexError);
    EXPECT_EQ(sinks.messages.size(), 1u);
    EXPECT_EQ(sinks.body, std::vector<std::string>{"one"});
}

// Message packs without the conversation's header are a cut or foreign page, for the whole
// conversation and for one message's body alike.
TEST(Getconv, PageWithoutHeaderIsAFailure)
{
    const std::string mi = R"(D(["mi",0,1,"m1","0","","Ann","a","to me","Nov 1","","","","","","S","snip",[],1,0]);)";
    const std::string cs = R"(D(["cs","th","S","<b>S</b>","1 message",[],["",""],0,1,"","m1",0]);)";
    // The header is demanded only of a page that has packs: a lone version pack already fails,
    // while a page with none, such as a sign-in page, loads as empty.
    const struct
    {
        const char* name;
        std::string page;
        bool fails;
    } cases[] = {
        {"version_only", R"(D(["v","0123456789abcdef"]);)", true},
        {"messages_without_header", mi + R"(D(["mb","one",0]);D(["ce"]);)", true},
        {"header_and_messages", cs + mi + R"(D(["mb","one",0]);D(["ce"]);)", false},
        {"no_packs_at_all", "<html>Sign in</html>", false},
    };
    for (const auto& c : cases) {
        for (const bool bodyOnly : {false, true}) {
            CollectingSinks sinks;
            try {
                if (bodyOnly)
                    LoadConversationBodyPage(c.page, &sinks, &sinks);
                else
                    LoadConversationPage(c.page, sinks.loadSinks());
                // Reached only when the load did not throw, so a case that should fail and does
                // not is caught here.
                EXPECT_FALSE(c.fails) << c.name << bodyOnly;
            } catch (const PageError& e) {
                EXPECT_TRUE(c.fails) << c.name << bodyOnly;
                EXPECT_STREQ(e.what(), "The mail service sent a page without its conversation.");
            }
        }
    }
}

TEST(Getconv, UndecodableAnswerDeliversNothing)
{
    auto transport = std::make_shared<FakeTransport>();
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so the text is
    // invalid. It is queued twice, once for each loader.
    transport->answer("D([\"mb\",\"\xc3\x28\",0]);").answer("D([\"mb\",\"\xc3\x28\",0]);");
    auto dm = MakeFakeTDM(transport);
    CollectingSinks sinks;
    EXPECT_THROW(getconv(*dm, "th", "", "", sinks.loadSinks()), tarnbox::core::EncodingError);
    EXPECT_THROW(getconv2(*dm, "th", "", "", &sinks, &sinks), tarnbox::core::EncodingError);
    EXPECT_TRUE(sinks.body.empty());
    // Not even the status text is sent, so decoding has to come before any call to a sink.
    EXPECT_TRUE(sinks.statusTexts.empty());
}

} // namespace
