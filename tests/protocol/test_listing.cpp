#include "FakeTransport.h"
#include "protocol/Listing.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

using namespace tarnbox::protocol;
using tarnbox::testing::FakeTransport;
using tarnbox::testing::MakeFakeTDM;
using tarnbox::testing::ReadPageFixture;

namespace {

TEST(ListingAddress, FoldersAreEncodedIntoTheQuery)
{
    const std::string base = "https://mail.test/gmail";
    EXPECT_EQ(InboxListAddress(base), base + "?search=inbox&view=tl&start=0&zx=5000000");
    EXPECT_EQ(FolderListAddress(base, "spam"), base + "?search=spam&view=tl&start=0&zx=5000000");
    // The folder name is encoded as one value: & becomes %26, = becomes %3D and the blank %20, so
    // this name cannot bring in a second start parameter.
    EXPECT_EQ(FolderListAddress(base, "a&start=9 x"), base + "?search=a%26start%3D9%20x&view=tl&start=0&zx=5000000");
}

TEST(ListingAddress, PagesOfFoldersLabelsAndSearchesCarryTheirStartAndEncodedValues)
{
    const std::string base = "https://mail.test/gmail";
    using Kind = ListTarget::Kind;
    const struct
    {
        ListTarget target;
        std::int64_t start;
        std::string query;
    } cases[] = {
        {{Kind::Folder, "inbox"}, 0, "?search=inbox&view=tl&start=0&zx=5000000"},
        {{Kind::Folder, "spam"}, 150, "?search=spam&view=tl&start=150&zx=5000000"},
        {{Kind::Label, "work & play"}, 50, "?search=cat&cat=work%20%26%20play&view=tl&start=50&zx=5000000"},
        {{Kind::Label, "caf\xc3\xa9"}, 0, "?search=cat&cat=caf%C3%A9&view=tl&start=0&zx=5000000"},
        {{Kind::Search, "from:ann \"a+b\"&start=9"},
         100,
         "?search=query&q=from%3Aann%20%22a%2Bb%22%26start%3D9&view=tl&start=100&zx=5000000"},
        {{Kind::Search, ""}, -5, "?search=query&q=&view=tl&start=0&zx=5000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListAddress(base, c.target, c.start), base + c.query) << c.target.name;
}

TEST(Listing, LoadsEveryThreadOfEveryThreadPackInPageOrder)
{
    // The test keeps its own share of the transport, so it can read the recorded exchanges after
    // the TDM has used it.
    auto transport = std::make_shared<FakeTransport>();
    transport->answer(ReadPageFixture("threads.htm"));
    auto dm = MakeFakeTDM(transport);
    CollectingSinks sinks;
    LoadThreadList(*dm, InboxListAddress(dm->MailBaseURL), "SID=1; GMAIL_AT=x", sinks.loadSinks());

    ASSERT_EQ(transport->exchanges.size(), 1u);
    const auto& request = transport->exchanges[0].request;
    EXPECT_EQ(request.url, "https://mail.test/gmail?search=inbox&view=tl&start=0&zx=5000000");
    EXPECT_FALSE(request.post);
    EXPECT_FALSE(request.includeHeaders);
    EXPECT_EQ(request.cookie, "SID=1; GMAIL_AT=x");
    EXPECT_EQ(request.referer, "");
    EXPECT_EQ(request.userAgent, "");

    const std::vector<ThreadRow> expected = {
        {u"Ann (2)", "ann@example.com", "Lunch?", "Still on for &hellip;", "fa01000000000001", "9:41am", true, true,
         true, false},
        {u"Bob", "bob@example.org", "Re: notes", "Attached are &hellip;", "fa01000000000002", "Nov 2", true, false,
         false, true},
        {u"Cy \"C\" D", "cy@example.net", "Cafu00e9 'menu'", "\\o/", "fa01000000000003", "Nov 1", true, false, false,
         false},
        {u"D\u00e9e", "dee@example.com", "Plans", "Next week", "fa01000000000004", "Oct 30", true, true, false, true},
    };
    EXPECT_EQ(sinks.threads, expected);
    EXPECT_TRUE(sinks.messages.empty());
    EXPECT_TRUE(sinks.body.empty());
    EXPECT_EQ(sinks.statusTexts, std::vector<std::string>{"Save to Temp4.htm"});
}

struct PageCase
{
    const char* name;
    std::string page;
    std::size_t threads;
    std::vector<std::string> body;
    bool indexError;
};

// Twelve elements, enough for a full row. It must stay above pageCases: both are built at program
// start in the order they are defined, and the table joins this text into its pages.
const std::string thread = R"(["th1",0,0,"d","s","","subj","snip",[],"","th1",0])";

const PageCase pageCases[] = {
    {"no_packs", "<html>Sign in</html>", 0, {}, false},
    {"empty_thread_payload", R"(D(["t",]);D(["t",)" + thread + "]);", 0, {}, true},
    {"short_entry_keeps_earlier_rows", R"(D(["t",)" + thread + R"(,["th2",0,0]]);D(["mb","x",0]);)", 1, {}, true},
    {"one_thread_pack_many_lines", R"(D(["t",)" + thread + "," + thread + "," + thread + "]);", 3, {}, false},
    {"body_packs_on_a_list_page", R"(D(["t",)" + thread + R"(]);D(["mb","a\r\nb",0] );)", 1, {"ab"}, false},
    {"upper_case_type_ignored", R"(D(["ts",0,50,0,0]);D(["T",)" + thread + "]);", 0, {}, false},
};

class ListingPage : public testing::TestWithParam<PageCase>
{
};

TEST_P(ListingPage, Rows)
{
    CollectingSinks sinks;
    bool failed = false;
    // Caught by hand rather than with EXPECT_THROW, so that the checks below also run after an
    // error. With a good entry followed by a three-element one, the error comes but the first row
    // has already reached the sink.
    try {
        LoadThreadListPage(GetParam().page, sinks.loadSinks());
    } catch (const ListIndexError&) {
        failed = true;
    }
    EXPECT_EQ(failed, GetParam().indexError);
    EXPECT_EQ(sinks.threads.size(), GetParam().threads);
    EXPECT_EQ(sinks.body, GetParam().body);
    EXPECT_EQ(sinks.statusTexts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingPage, testing::ValuesIn(pageCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A page cut after its first packs, or one of packs the listing does not know, is no thread list;
// an empty folder still says so with its "ts".
TEST(Listing, PageWithoutSummaryOrThreadsIsAFailure)
{
    const struct
    {
        const char* name;
        std::string page;
        bool fails;
    } cases[] = {
        {"version_only", R"(D(["v","0123456789abcdef"]);)", true},
        {"unknown_packs", R"(D(["zz",1,2]);D(["T",)" + thread + "]);", true},
        {"counts_and_labels_only", R"(D(["ds",1,0,0,0,0,0]);D(["ct",[["work",1]]]);)", true},
        {"empty_folder", R"(D(["v","0123456789abcdef"]);D(["ts",0,50,0,0,"Inbox","",0]);D(["te"]);)", false},
        {"threads_without_summary", R"(D(["t",)" + thread + "]);", false},
        {"no_packs_at_all", "<html>Sign in</html>", false}, // judged by the caller: no mail data at all
    };
    for (const auto& c : cases) {
        CollectingSinks sinks;
        try {
            LoadThreadListPage(c.page, sinks.loadSinks());
            EXPECT_FALSE(c.fails) << c.name;
        } catch (const PageError& e) {
            EXPECT_TRUE(c.fails) << c.name;
            EXPECT_STREQ(e.what(), "The mail service sent a page without its list of threads.");
        }
    }
}

TEST(Listing, FailuresBeforeTheParseDeliverNothing)
{
    auto transport = std::make_shared<FakeTransport>();
    // The first load meets the failed connection and must not try again, or it would use up the
    // answer meant for the second. That answer holds the byte FF, which cannot occur in UTF-8.
    transport->fail("Connection refused", true).answer("D([\"t\",[\"\xff\"]]);");
    auto dm = MakeFakeTDM(transport);
    CollectingSinks sinks;
    EXPECT_THROW(LoadThreadList(*dm, InboxListAddress(dm->MailBaseURL), "", sinks.loadSinks()),
                 tarnbox::core::TransferError);
    EXPECT_THROW(LoadThreadList(*dm, InboxListAddress(dm->MailBaseURL), "", sinks.loadSinks()),
                 tarnbox::core::EncodingError);
    EXPECT_TRUE(sinks.threads.empty());
    EXPECT_TRUE(sinks.statusTexts.empty());
}

} // namespace
