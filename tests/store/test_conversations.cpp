// Conversations kept: cards, bodies and attachment facts, labels, and saved attachments' bytes.
#include "StoreFixture.h"

using namespace tarnbox;
using namespace tarnbox::testing;
using Texts = std::vector<std::string>;

TEST(StoreConversations, CardsComeBackAsTheyWereRead)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    auto first = Card("m1", {"<p>Shall we", " meet at noon?</p>"});
    first.unread = true;
    first.cc = "carol@localhost";
    first.attachments = {{"0.1", "menu.pdf", "application/pdf", "12k"}, {"0.2", "map.png", "image/png", "3k"}};
    first.subject = std::string("caf\xe9 \0 menu", 11); // code-page bytes, not UTF-8, and a NUL
    auto second = Card("m2", {"<p>Yes.</p>"});
    second.starred = true;
    const auto at = store::Time(std::chrono::seconds(1767436920));
    s->writeConversation("t1", {first, second}, std::nullopt, at);

    const auto kept = s->conversation("t1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->cards, (std::vector<protocol::MessageCard>{first, second}));
    EXPECT_EQ(kept->seenAt, at);
    EXPECT_EQ(s->conversationSeenAt("t1"), at);
    EXPECT_FALSE(s->conversation("never-opened"));
}

TEST(StoreConversations, ACollapsedCardKeepsTheBodyReadBefore)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writeConversation("t1", {Card("m1", {"<p>first</p>"}), Card("m2", {"<p>second</p>"})}, std::nullopt);
    // Opened again: the service shows m1 collapsed now, m2 with a new body, m3 new; gone is nothing.
    s->writeConversation("t1", {Card("m1"), Card("m2", {"<p>edited</p>"}), Card("m3", {"<p>third</p>"})}, std::nullopt);
    auto kept = s->conversation("t1");
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->cards.size(), 3u);
    EXPECT_EQ(kept->cards[0].body, Texts{"<p>first</p>"});
    EXPECT_EQ(kept->cards[1].body, Texts{"<p>edited</p>"});
    EXPECT_EQ(kept->cards[2].body, Texts{"<p>third</p>"});

    // A message the conversation no longer has takes its body with it.
    s->writeConversation("t1", {Card("m3")}, std::nullopt);
    s->writeConversation("t1", {Card("m3"), Card("m1")}, std::nullopt);
    kept = s->conversation("t1");
    ASSERT_EQ(kept->cards.size(), 2u);
    EXPECT_EQ(kept->cards[0].body, Texts{"<p>third</p>"});
    EXPECT_TRUE(kept->cards[1].collapsed());
}

TEST(StoreConversations, TheConversationsLabelsReplaceTheThreadsLabels)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Label("Work"), 0, {"t1", "t2"}, 2));
    s->writePage(Page(Label("Old"), 0, {"t1"}, 1));
    s->writeConversation("t1", {Card("m1", {"x"})}, Texts{"Work", "Trips"});
    EXPECT_EQ(s->conversation("t1")->labels, (Texts{"Trips", "Work"}));
    EXPECT_EQ(Ids(*s, Label("Trips")), Texts{"t1"});
    EXPECT_TRUE(Ids(*s, Label("Old")).empty());
    EXPECT_EQ(Ids(*s, Label("Work")), (Texts{"t1", "t2"}));
    // Without labels the page said nothing about them: they stay.
    s->writeConversation("t1", {Card("m1", {"x"})}, std::nullopt);
    EXPECT_EQ(s->conversation("t1")->labels, (Texts{"Trips", "Work"}));
}

TEST(StoreConversations, SavedBytesStayWithinTheCapOldestGoFirst)
{
    TempFolder tmp;
    store::Options options;
    options.savedBytesCap = 10;
    auto s = OpenClean(tmp, kAlice, options);
    const auto t = [](int seconds) { return store::Time(std::chrono::seconds(seconds)); };
    const std::string binary("\0\x01\xff\x00zz", 6); // bytes, not text
    EXPECT_TRUE(s->saveAttachment("t1", "m1", "0.1", binary, t(1)));
    EXPECT_TRUE(s->saveAttachment("t1", "m1", "0.2", "4444", t(2)));
    EXPECT_EQ(s->savedBytes(), 10);
    EXPECT_EQ(s->savedAttachment("t1", "m1", "0.1"), binary);

    EXPECT_TRUE(s->saveAttachment("t2", "m9", "0.1", "333", t(3)));
    EXPECT_FALSE(s->savedAttachment("t1", "m1", "0.1")); // the oldest made room
    EXPECT_EQ(s->savedAttachment("t1", "m1", "0.2"), "4444");
    EXPECT_EQ(s->savedBytes(), 7);

    EXPECT_FALSE(s->saveAttachment("t3", "m1", "0.1", std::string(11, 'x'), t(4))); // alone over the cap
    EXPECT_EQ(s->savedBytes(), 7);
    EXPECT_EQ(s->savedAttachment("t2", "m9", "0.1"), "333");
}

TEST(StoreConversations, DeleteForeverTakesEverythingOfTheThread)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Folder("trash"), 0, {"t1", "t2"}, 2));
    s->writeConversation("t1", {Card("m1", {"x"})}, Texts{"Work"});
    s->saveAttachment("t1", "m1", "0.1", "bytes");
    s->applyAction("t1", protocol::ThreadAction::DeleteForever);
    EXPECT_EQ(Ids(*s, Folder("trash")), Texts{"t2"});
    EXPECT_FALSE(s->conversation("t1"));
    EXPECT_FALSE(s->savedAttachment("t1", "m1", "0.1"));
    EXPECT_TRUE(Ids(*s, Label("Work")).empty());
}

// What to fetch for reading offline: the newest of a list whose conversation is not kept, in the
// list's order, counted among the newest whether kept or not.
TEST(StoreConversations, NotKeptAreTheNewestWithoutAConversation)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Folder("inbox"), 0, {"t1", "t2", "t3", "t4", "t5"}, 5, 50));
    s->writeConversation("t2", {Card("m2", {"x"})}, std::nullopt);
    s->writeConversation("t4", {Card("m4", {"x"})}, std::nullopt);
    EXPECT_EQ(s->notKept(Folder("inbox"), 3), (Texts{"t1", "t3"}));
    EXPECT_EQ(s->notKept(Folder("inbox"), -1), (Texts{"t1", "t3", "t5"}));
    EXPECT_EQ(s->notKept(Folder("inbox"), 0), Texts{});
    // A newer listing's order counts: t5 came to the top with new mail, t1 left.
    s->writePage(Page(Folder("inbox"), 0, {"t5", "t2", "t3", "t4"}, 4, 50));
    EXPECT_EQ(s->notKept(Folder("inbox"), 2), (Texts{"t5"}));
    EXPECT_EQ(s->notKept(Folder("inbox"), -1), (Texts{"t5", "t3"}));
    EXPECT_EQ(s->notKept(Label("never-listed"), -1), Texts{});
    EXPECT_EQ(s->notKept({protocol::ListTarget::Kind::Search, "t"}, -1), Texts{});
}
