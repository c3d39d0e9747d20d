// Listings kept: the order of a folder's rows, which threads leave a folder, the account facts, and
// what an applied action does to the folders.
#include "StoreFixture.h"

#include <algorithm>

using namespace tarnbox;
using namespace tarnbox::testing;
using Ids_ = std::vector<std::string>;

namespace {

struct Step
{
    std::int64_t start;
    std::vector<std::string> ids;
    std::optional<std::int64_t> total;
    bool whole = true;
};

// Pages of three threads each, listed in order; then the inbox as the store holds it.
struct MembershipCase
{
    const char* name;
    std::vector<Step> steps;
    Ids_ expected;
    std::size_t left; // threads the last step took out
};

// gtest names a failing row by its name, not its bytes.
inline void PrintTo(const MembershipCase& row, std::ostream* os)
{
    *os << row.name;
}

const MembershipCase kMembership[] = {
    {"GoneFromTheFirstPageLeaves",
     {{0, {"a", "b", "c"}, 6}, {3, {"d", "e", "f"}, 6}, {0, {"a", "c", "d"}, 5}},
     {"a", "c", "d", "e", "f"},
     1},
    {"PushedToTheNextPageStays",
     {{0, {"a", "b", "c"}, 6}, {3, {"d", "e", "f"}, 6}, {0, {"x", "a", "b"}, 7}},
     {"x", "a", "b", "c", "d", "e", "f"},
     0},
    {"NewMailAndARevivedThreadTakeNobodyOut",
     {{0, {"a", "b", "c"}, 6}, {3, {"d", "e", "f"}, 6}, {0, {"x", "y", "f"}, 8}},
     {"x", "y", "f", "a", "b", "c", "d", "e"},
     0},
    {"AllNewFirstPageKeepsTheOlderRows",
     {{0, {"a", "b", "c"}, 3}, {0, {"x", "y", "z"}, 6}},
     {"x", "y", "z", "a", "b", "c"},
     0},
    {"GoneFromAFollowingPageLeaves",
     {{0, {"a", "b", "c"}, 9},
      {3, {"d", "e", "f"}, 9},
      {6, {"g", "h", "i"}, 9},
      {0, {"a", "b", "c"}, 8},
      {3, {"d", "f", "g"}, 8}},
     {"a", "b", "c", "d", "f", "g", "h", "i"},
     1},
    {"MovedUpFromTheSecondPageIsPlacedAgain",
     {{0, {"a", "b", "c"}, 6}, {3, {"d", "e", "f"}, 6}, {0, {"e", "a", "b"}, 6}, {3, {"c", "d", "f"}, 6}},
     {"e", "a", "b", "c", "d", "f"},
     0},
    {"TheLastPageEndsTheList", {{0, {"a", "b", "c"}, 6}, {3, {"d", "e", "f"}, 6}, {0, {"a", "b"}, 2}}, {"a", "b"}, 4},
    {"ARowSkippedInAPageDoesNotEndTheList",
     {{0, {"a", "b", "c"}, 6}, {3, {"d", "e", "f"}, 6}, {0, {"a", "", "c"}, 6}},
     {"a", "c", "d", "e", "f"},
     1},
    {"AnEmptyFolderIsEmpty", {{0, {"a", "b", "c"}, 3}, {0, {}, 0}}, {}, 3},
    {"ACutPageTakesNothingOut",
     {{0, {"a", "b", "c"}, 6}, {3, {"d", "e", "f"}, 6}, {0, {"a", "c"}, std::nullopt, false}},
     {"a", "b", "c", "d", "e", "f"},
     0},
    {"APageAfterAGapTakesNothingOut",
     {{0, {"a", "b", "c"}, 12}, {3, {"d", "e", "f"}, 12}, {0, {"a", "b", "c"}, 12}, {6, {"g", "h", "i"}, 12}},
     {"a", "b", "c", "d", "e", "f", "g", "h", "i"},
     0},
};

class Membership : public ::testing::TestWithParam<MembershipCase>
{
};

} // namespace

TEST_P(Membership, FolderHoldsWhatTheServiceListsFirst)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    store::PageStored last;
    for (const Step& step : GetParam().steps) {
        auto page = Page(Folder("inbox"), step.start, step.ids, step.total);
        page.whole = step.whole;
        last = s->writePage(page);
    }
    EXPECT_EQ(Ids(*s, Folder("inbox")), GetParam().expected);
    EXPECT_EQ(last.left, GetParam().left);
    // A thread that left the folder is still a kept thread: other folders may list it.
    EXPECT_EQ(s->rows(Folder("inbox"), 0, 1000).held, static_cast<std::int64_t>(GetParam().expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Rules, Membership, ::testing::ValuesIn(kMembership),
                         [](const auto& point) { return std::string(point.param.name); });

TEST(StoreLists, LeavingOneFolderLeavesTheOthersAlone)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Folder("inbox"), 0, {"a", "b", "c"}, 3));
    s->writePage(Page(Folder("all"), 0, {"a", "b", "c"}, 3));
    s->writePage(Page(Label("Work"), 0, {"b", "c"}, 2));
    s->writePage(Page(Folder("inbox"), 0, {"a", "b"}, 2)); // c archived elsewhere
    EXPECT_EQ(Ids(*s, Folder("inbox")), (Ids_{"a", "b"}));
    EXPECT_EQ(Ids(*s, Folder("all")), (Ids_{"a", "b", "c"}));
    EXPECT_EQ(Ids(*s, Label("Work")), (Ids_{"b", "c"}));
    // A label and a folder of the same name are different lists.
    EXPECT_TRUE(Ids(*s, Label("inbox")).empty());
}

TEST(StoreLists, RowsArePagedNewestFirstWithTheListsFacts)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    const auto at = store::Time(std::chrono::seconds(1767436920)); // 10:42 UTC
    store::ListedPage page;
    page.target = Folder("inbox");
    for (int i = 0; i < 120; ++i)
        page.rows.push_back(Row("t" + std::to_string(1000 + i), i % 2 == 0));
    page.facts.summary = protocol::ListSummary{0, 120, 4000, false};
    page.at = at;
    s->writePage(page);

    const auto second = s->rows(Folder("inbox"), 50, 50);
    ASSERT_EQ(second.rows.size(), 50u);
    EXPECT_EQ(second.rows.front().ThreadId, "t1050");
    EXPECT_EQ(second.rows.back().ThreadId, "t1099");
    EXPECT_EQ(second.rows.front(), Row("t1050", true)); // every field as it was listed
    EXPECT_EQ(second.held, 120);
    EXPECT_EQ(second.total, 4000);
    EXPECT_EQ(second.listedAt, at);
    EXPECT_EQ(s->listedAt(Folder("inbox")), at);
    EXPECT_EQ(s->rows(Folder("inbox"), 100, 50).rows.size(), 20u);
    EXPECT_FALSE(s->listedAt(Folder("spam")));
    EXPECT_TRUE(s->rows(Folder("spam"), 0, 50).rows.empty());
}

TEST(StoreLists, AnAboutTotalDoesNotEndTheList)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Label("Work"), 0, {"a", "b", "c"}, 6));
    s->writePage(Page(Label("Work"), 3, {"d", "e", "f"}, 6));
    auto page = Page(Label("Work"), 0, {"a", "b", "c"}, 3);
    page.facts.summary->estimate = true; // "about 3": the list may go on
    EXPECT_EQ(s->writePage(page).left, 0u);
    EXPECT_EQ(Ids(*s, Label("Work")), (Ids_{"a", "b", "c", "d", "e", "f"}));
    EXPECT_FALSE(s->rows(Label("Work"), 0, 1).total);
}

TEST(StoreLists, APageRowsWithoutIdOrTwiceAreSkippedFirstWins)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    auto page = Page(Folder("inbox"), 0, {"a", "", "b"}, 3);
    page.rows.push_back(Row("a", true));
    page.rows.back().Subject = "second a";
    const auto stored = s->writePage(page);
    EXPECT_EQ(stored.rows, 2u);
    EXPECT_EQ(stored.skipped, 2u);
    const auto rows = s->rows(Folder("inbox"), 0, 10).rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Subject, "Subject a");
}

TEST(StoreLists, ASearchKeepsItsRowsInNoList)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Folder("inbox"), 0, {"a"}, 1));
    auto found = Page({protocol::ListTarget::Kind::Search, "lunch"}, 0, {"a", "z"}, 2);
    found.rows[0].Unread = true; // the search saw it unread since
    s->writePage(found);
    EXPECT_TRUE(s->rows({protocol::ListTarget::Kind::Search, "lunch"}, 0, 10).rows.empty());
    EXPECT_EQ(Ids(*s, Folder("inbox")), Ids_{"a"});
    EXPECT_TRUE(s->rows(Folder("inbox"), 0, 10).rows[0].Unread);
}

TEST(StoreLists, FactsKeepTheirLastKnownValues)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Label("Work"), 0, {"a"}, 1));
    s->writePage(Page(Label("Old"), 0, {"a"}, 1));
    protocol::ListFacts facts;
    facts.counts = protocol::UnreadCounts{12, 3, std::nullopt};
    facts.labels = std::vector<protocol::LabelCount>{{"Work", 2}, {"Old", std::nullopt}};
    facts.quota = protocol::Quota{"12 MB", "1000 MB", "1%"};
    s->writeFacts(facts);

    protocol::ListFacts later; // a page that lacks the quota and the labels says nothing of them
    later.counts = protocol::UnreadCounts{11, 3, 0};
    later.labels = std::vector<protocol::LabelCount>{{"Work", 1}};
    s->writeFacts(later);
    s->writeFacts({});

    const auto kept = s->facts();
    EXPECT_EQ(kept.counts, later.counts);
    EXPECT_EQ(kept.quota, facts.quota);
    EXPECT_EQ(kept.labels, later.labels);
    EXPECT_TRUE(kept.countsAt);
    // The label the account no longer has holds no threads.
    EXPECT_TRUE(Ids(*s, Label("Old")).empty());
    EXPECT_EQ(Ids(*s, Label("Work")), Ids_{"a"});
}

namespace {

struct ActionCase
{
    const char* name;
    protocol::ThreadAction action;
    const char* label;
    Ids_ listsAfter; // the lists holding thread "a" afterwards
    bool unread;
    bool starred;
};

// gtest names a failing row by its name, not its bytes.
inline void PrintTo(const ActionCase& row, std::ostream* os)
{
    *os << row.name;
}

// Thread "a" starts in the inbox, starred, all mail and the label Work; unread.
const ActionCase kActions[] = {
    {"Trash", protocol::ThreadAction::Trash, "", {"trash"}, true, true},
    {"Spam", protocol::ThreadAction::Spam, "", {"spam"}, true, true},
    {"Archive", protocol::ThreadAction::Archive, "", {"all", "starred", "Work"}, true, true},
    {"Unstar", protocol::ThreadAction::Unstar, "", {"all", "inbox", "Work"}, true, false},
    {"MarkRead", protocol::ThreadAction::MarkRead, "", {"all", "inbox", "starred", "Work"}, false, true},
    {"AddLabel", protocol::ThreadAction::AddLabel, "Lunch", {"all", "inbox", "starred", "Lunch", "Work"}, true, true},
    {"RemoveLabel", protocol::ThreadAction::RemoveLabel, "Work", {"all", "inbox", "starred"}, true, true},
    {"DeleteForever", protocol::ThreadAction::DeleteForever, "", {}, true, true},
};

// Trashed here, then taken out again (Undo): back in the Inbox.
TEST(StoreLists, AnUntrashedThreadIsInTheInboxAgain)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Folder("inbox"), 0, {"a", "b"}, 2));
    s->applyAction("a", protocol::ThreadAction::Trash, "");
    s->applyAction("a", protocol::ThreadAction::Untrash, "");
    EXPECT_EQ(Ids(*s, Folder("trash")), Ids_{});
    const auto inbox = Ids(*s, Folder("inbox"));
    EXPECT_NE(std::find(inbox.begin(), inbox.end(), "a"), inbox.end());
}

class Actions : public ::testing::TestWithParam<ActionCase>
{
};

Ids_ ListsOf(store::Store& s, const std::string& id)
{
    Ids_ lists;
    for (const char* name : {"all", "inbox", "spam", "starred", "trash"})
        for (const auto& got : Ids(s, Folder(name)))
            if (got == id)
                lists.push_back(name);
    for (const char* name : {"Lunch", "Work"})
        for (const auto& got : Ids(s, Label(name)))
            if (got == id)
                lists.push_back(name);
    return lists;
}

} // namespace

TEST_P(Actions, ChangeTheKeptThreadAsTheServiceDoes)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Label("Work"), 0, {"a"}, 1));
    for (const char* folder : {"inbox", "starred", "all"}) {
        auto page = Page(Folder(folder), 0, {"a", "b"}, 2);
        page.rows[0].Unread = true;
        page.rows[0].Starred = true;
        s->writePage(page);
    }
    s->writeConversation("a", {Card("m1", {"<p>hi</p>"})}, std::nullopt);

    const auto& c = GetParam();
    s->applyAction("a", c.action, c.label);
    EXPECT_EQ(ListsOf(*s, "a"), c.listsAfter);
    EXPECT_EQ(ListsOf(*s, "b"), (Ids_{"all", "inbox", "starred"})); // the other thread is untouched
    const auto rows = s->rows(Folder("all"), 0, 10).rows;
    if (c.action == protocol::ThreadAction::DeleteForever) {
        EXPECT_FALSE(s->conversation("a"));
        return;
    }
    const auto inTrash = s->rows(Folder(c.listsAfter.front()), 0, 10).rows;
    const auto& row =
        c.listsAfter.front() == "trash" || c.listsAfter.front() == "spam" ? inTrash.front() : rows.front();
    EXPECT_EQ(row.ThreadId, "a");
    EXPECT_EQ(row.Unread, c.unread);
    EXPECT_EQ(row.Starred, c.starred);
}

INSTANTIATE_TEST_SUITE_P(Table, Actions, ::testing::ValuesIn(kActions),
                         [](const auto& point) { return std::string(point.param.name); });

TEST(StoreLists, AThreadMovedBackToTheInboxComesFirstUntilListed)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Folder("inbox"), 0, {"a", "b"}, 2));
    s->writePage(Page(Folder("trash"), 0, {"z"}, 1));
    s->applyAction("z", protocol::ThreadAction::MoveToInbox);
    EXPECT_EQ(Ids(*s, Folder("inbox")), (Ids_{"z", "a", "b"}));
    EXPECT_TRUE(Ids(*s, Folder("trash")).empty());
    s->applyAction("gone", protocol::ThreadAction::Star); // a thread the store never held: nothing
    EXPECT_TRUE(Ids(*s, Folder("starred")).empty());
}

// A row names its thread's labels: the thread is in those labels' lists (at their end until the
// label is listed), so the label read offline holds it.
TEST(StoreLists, RowsCarryTheirLabelsAndJoinTheLabelsLists)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    auto page = Page(Folder("inbox"), 0, {"a", "b"}, 2);
    page.rows[0].Labels = {"Work", "Trips"};
    page.facts.labels = std::vector<protocol::LabelCount>{{"Trips", 0}, {"Work", 1}};
    s->writePage(page);
    const auto rows = s->rows(Folder("inbox"), 0, 10).rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Labels, (Ids_{"Work", "Trips"})) << "in the row's order";
    EXPECT_TRUE(rows[1].Labels.empty());
    EXPECT_EQ(Ids(*s, Label("Work")), Ids_{"a"});
    EXPECT_EQ(Ids(*s, Label("Trips")), Ids_{"a"});
}

// A thread placed by no listing (joined from a row, or added by a cut-off page) says nothing of
// the order: it never serves as the anchor that takes the threads above it out.
TEST(StoreLists, AThreadPlacedByNoListingTakesNobodyOut)
{
    for (const bool cutOff : {false, true}) {
        SCOPED_TRACE(cutOff ? "added by a cut-off page" : "joined from a row");
        TempFolder tmp;
        auto s = OpenClean(tmp);
        s->writePage(Page(Label("Work"), 0, {"a", "b", "c", "d"}, 10, 4));
        if (cutOff) {
            auto cut = Page(Label("Work"), 0, {"x"}, 10, 4);
            cut.whole = false;
            s->writePage(cut);
        } else {
            auto inbox = Page(Folder("inbox"), 0, {"x"}, 1);
            inbox.rows[0].Labels = {"Work"};
            s->writePage(inbox);
        }
        ASSERT_EQ(Ids(*s, Label("Work")), (Ids_{"a", "b", "c", "d", "x"}));
        // A first page of two of ten now: a, then x. b, c and d may be on the next page.
        s->writePage(Page(Label("Work"), 0, {"a", "x"}, 10, 2));
        EXPECT_EQ(Ids(*s, Label("Work")), (Ids_{"a", "x", "b", "c", "d"}));
    }
}
