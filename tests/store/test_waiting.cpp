// Work kept for the service: the queue of actions in the order made, and the Outbox.
#include "StoreFixture.h"

using namespace tarnbox;
using namespace tarnbox::testing;
using protocol::ThreadAction;

// Queues four actions, drops one and then opens the same folder again, so the checks after the
// inner block see only what the first store left behind.
TEST(StoreWaiting, QueuedActionsApplyAtOnceAndKeepTheirOrderAcrossAStart)
{
    TempFolder tmp;
    {
        // This store lives in the inner block so that it is gone before the second one opens the
        // folder.
        auto s = OpenClean(tmp);
        s->writePage(Page(Folder("inbox"), 0, {"a", "b"}, 2));
        s->queueAction("a", ThreadAction::Star);
        const auto undone = s->queueAction("b", ThreadAction::Archive);
        s->queueAction("a", ThreadAction::AddLabel, "Trips");
        s->queueAction("a", ThreadAction::MarkUnread);
        s->dropQueued(undone); // undone before it was sent
        // No page was ever written for the starred folder, so its one row comes from the queued
        // Star alone.
        EXPECT_EQ(Ids(*s, Folder("starred")), std::vector<std::string>{"a"});
        // This action is refused and leaves nothing in the queue: four queued less one dropped
        // gives the three counted below.
        EXPECT_THROW(s->queueAction("a", ThreadAction::DeleteForever), store::StoreError);
    }
    auto s = OpenClean(tmp);
    const auto queued = s->queuedActions();
    // ASSERT stops the test here on a wrong size, since the lines below index up to 2.
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].action, ThreadAction::Star);
    EXPECT_EQ(queued[1].action, ThreadAction::AddLabel);
    EXPECT_EQ(queued[1].label, "Trips");
    EXPECT_EQ(queued[2].action, ThreadAction::MarkUnread);
    EXPECT_LT(queued[0].seq, queued[1].seq);
    for (const auto& q : queued)
        EXPECT_EQ(q.threadId, "a");
    EXPECT_EQ(Ids(*s, Label("Trips")), std::vector<std::string>{"a"});
}

TEST(StoreWaiting, AnOutboxMessageKeepsItsIdentityAndState)
{
    TempFolder tmp;
    store::OutboxMessage m;
    m.composeId = "c-1767436920-1";
    m.to = "bob@localhost";
    m.bcc = "boss@localhost";
    m.subject = u"Lunch on Friday? \u00e9";
    m.body = u"Shall we meet at noon?";
    m.threadId = "t1";
    m.messageId = "m1";
    m.attachmentName = "menu.pdf";
    m.attachmentType = "application/pdf";
    // The length is given because the bytes hold a NUL: without the 6 the string would end after
    // the four bytes of "%PDF".
    m.attachment = std::string("%PDF\0\xff", 6);
    std::int64_t seq = 0;
    {
        auto s = OpenClean(tmp);
        seq = s->keepInOutbox(m);
        EXPECT_THROW(s->keepInOutbox(m), store::StoreError); // one message per identity
        // Leaving the block right after this stands in for the crash: the post was begun and no
        // outcome was recorded.
        s->markPosting(seq);
    }
    // After a crash between the post and its answer the message says it may have been taken.
    auto s = OpenClean(tmp);
    auto kept = s->outbox();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].state, store::OutboxMessage::State::Posting);
    EXPECT_TRUE(kept[0].postedAt);
    EXPECT_EQ(kept[0].composeId, m.composeId);
    EXPECT_EQ(kept[0].subject, m.subject);
    EXPECT_EQ(kept[0].attachment, m.attachment);
    EXPECT_EQ(kept[0].attachmentName, m.attachmentName);
    EXPECT_EQ(kept[0].bcc, m.bcc);

    EXPECT_THROW(s->replaceInOutbox(kept[0]), store::StoreError); // an edit must not make it go twice
    s->markRefused(seq, "No recipient was given.");
    EXPECT_EQ(s->outbox()[0].reason, "No recipient was given.");
    kept[0].to = "carol@localhost";
    kept[0].bcc.clear();
    // kept[0] was read before the refusal and still says Posting, yet it is accepted now, so the
    // store goes by its own record of the state and not by the one passed in.
    s->replaceInOutbox(kept[0]); // edited: waiting again
    kept = s->outbox();
    EXPECT_TRUE(kept[0].bcc.empty());
    EXPECT_EQ(kept[0].state, store::OutboxMessage::State::Waiting);
    EXPECT_EQ(kept[0].to, "carol@localhost");
    EXPECT_TRUE(kept[0].reason.empty());
    s->dropFromOutbox(seq);
    EXPECT_TRUE(s->outbox().empty());
}

TEST(StoreWaiting, AListingDoesNotUndoWhatIsStillQueued)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    s->writePage(Page(Folder("inbox"), 0, {"a", "b", "c"}, 3));
    s->queueAction("a", ThreadAction::Star);
    s->queueAction("b", ThreadAction::Archive);
    // The service, not told yet, lists the inbox as it was.
    s->writePage(Page(Folder("inbox"), 0, {"a", "b", "c"}, 3));
    // The page just written lists "b", but its queued Archive still keeps it out.
    EXPECT_EQ(Ids(*s, Folder("inbox")), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(s->rows(Folder("inbox"), 0, 10).rows[0].Starred);
    EXPECT_EQ(Ids(*s, Folder("starred")), std::vector<std::string>{"a"});

    // Once sent, the service's word counts again.
    for (const auto& q : s->queuedActions())
        s->dropQueued(q.seq);
    // Dropping the actions stands for their having been sent; this same page now brings "b" back
    // and clears the star on "a".
    s->writePage(Page(Folder("inbox"), 0, {"a", "b", "c"}, 3));
    EXPECT_EQ(Ids(*s, Folder("inbox")), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(s->rows(Folder("inbox"), 0, 10).rows[0].Starred);
}
