// Pages of the time escaped "<", ">" and "'" in their strings with a backslash and left no "D("
// or ");" inside one (D\( and )\;). The reader gives the same rows, body lines and facts for a
// page written either way.
#include "protocol/ConversationLoad.h"
#include "protocol/ListFacts.h"
#include "protocol/Listing.h"
#include "protocol/Sinks.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarnbox::protocol;

namespace {

// The page as fetched: its lines joined.
std::string page(const std::string& packs)
{
    return "<html><body><script><!--" + packs + "D(['e'])//--></script></body></html>";
}

struct Forms
{
    const char* name;
    std::string plain;
    std::string escaped;
};

const Forms kListings[] = {
    {"sender_span_and_bold",
     R"p(D(["t",["fa01",1,0,"<b>9:41am</b>","<span id='_user_ann@example.com'><b>Ann</b></span> (2)","<b>&raquo;</b>&nbsp;","<b>Lunch?</b>","It's on &hellip;",["^i","work"],"menu.pdf","fa02",0]]);)p",
     R"p(D(["t",["fa01",1,0,"\<b\>9:41am\</b\>","\<span id=\'_user_ann@example.com\'\>\<b\>Ann\</b\>\</span\> (2)","\<b\>&raquo;\</b\>&nbsp;","\<b\>Lunch?\</b\>","It\'s on &hellip;",["^i","work"],"menu.pdf","fa02",0]]);)p"},
    {"pack_ends_inside_strings",
     R"p(D(["t",["fa03",0,1,"Nov 2","<span id='_user_bob@example.org'>Bob</span>","","Lunch (today); D(esserts)","soup); D(ip) done",["^i"],"","fa03",0]]);)p",
     R"p(D(["t",["fa03",0,1,"Nov 2","\<span id=\'_user_bob@example.org\'\>Bob\</span\>","","Lunch (today)\; D\(esserts)","soup)\; D\(ip) done",["^i"],"","fa03",0]]);)p"},
    {"summary_and_refusal",
     R"p(D(["ts",0,50,2,0,"Search results for: it's","",7]);D(["se","Search could not be understood: the quote before “it's <b>” is never closed.",0]);)p",
     R"p(D(["ts",0,50,2,0,"Search results for: it\'s","",7]);D(["se","Search could not be understood: the quote before “it\'s \<b\>” is never closed.",0]);)p"},
};

class EscapedListing : public testing::TestWithParam<Forms>
{
};

TEST_P(EscapedListing, ReadsAsItsPlainForm)
{
    CollectingSinks plain, escaped;
    ListFacts plainFacts, escapedFacts;
    const std::size_t plainPacks = LoadThreadListPage(page(GetParam().plain), plain.loadSinks(),
                                                      tarnbox::core::CodePage::system(), {}, &plainFacts);
    const std::size_t escapedPacks = LoadThreadListPage(page(GetParam().escaped), escaped.loadSinks(),
                                                        tarnbox::core::CodePage::system(), {}, &escapedFacts);
    EXPECT_EQ(escapedPacks, plainPacks);
    EXPECT_EQ(escaped.threads, plain.threads);
    EXPECT_EQ(escapedFacts, plainFacts);
    EXPECT_TRUE(!plain.threads.empty() || plainFacts.summary.has_value());
}

INSTANTIATE_TEST_SUITE_P(Pages, EscapedListing, testing::ValuesIn(kListings),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(EscapedConversation, ReadsAsItsPlainForm)
{
    const std::string plain =
        R"p(D(["cs","th","Lunch (today);","Lunch","1 message",[],["",""],0,1,"","m1",0]);)p"
        R"p(D(["mi",0,0,"m1",0,"","Ann","ann@example.com","to me","9:41am","me","","","","Nov 2","Lunch (today);","It's <b>on</b>",[],1,0]);)p"
        R"p(D(["mb","<p>Menu: soup); D(ip) <a href='x'>it's</a></p>",1]);D(["mb","<b>end</b> );",0]);)p";
    const std::string escaped =
        R"p(D(["cs","th","Lunch (today)\;","Lunch","1 message",[],["",""],0,1,"","m1",0]);)p"
        R"p(D(["mi",0,0,"m1",0,"","Ann","ann@example.com","to me","9:41am","me","","","","Nov 2","Lunch (today)\;","It\'s \<b\>on\</b\>",[],1,0]);)p"
        R"p(D(["mb","\<p\>Menu: soup)\; D\(ip) \<a href=\'x\'\>it\'s\</a\>\</p\>",1]);D(["mb","\<b\>end\</b\> )\;",0]);)p";
    CollectingSinks a, b;
    EXPECT_EQ(LoadConversationPage(page(escaped), b.loadSinks()), LoadConversationPage(page(plain), a.loadSinks()));
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(b.messages, a.messages);
    ASSERT_EQ(a.body.size(), 2u);
    EXPECT_EQ(b.body, a.body);
}

} // namespace
