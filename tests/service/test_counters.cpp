// The stored folder and label counts equal a fresh count of the rows after every kind of
// write, and a database from before them gains them, counted from what it holds.
#include "service/Demo.h"
#include "service/Mail.h"
#include "service/Store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace tarnbox::service;

namespace {

// Works on Store directly, with a database file of its own for each test and no service process.
// After each write expectAgree compares the stored counts with ones worked out from the rows, for
// both accounts, so a write that misses a counter is caught at the step that caused it. The first
// test walks through thread actions, sends, trashed messages and label changes. The second strips
// the counters from the file, changes mail while they are gone and reopens it, so that opening has
// to rebuild them.
const std::vector<Folder::Kind> kFolders = {Folder::Kind::Inbox,  Folder::Kind::Starred, Folder::Kind::Sent,
                                            Folder::Kind::Drafts, Folder::Kind::All,     Folder::Kind::Spam,
                                            Folder::Kind::Trash};

class Counters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name keep runs side by side from sharing a file.
        path_ = (std::filesystem::temp_directory_path() /
                 ("tarnbox-counters-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                    .string();
        // A run that was killed may have left files under the same name, and the demo mail must go
        // into an empty database.
        removeFiles();
        open();
        DemoOptions demo;
        demo.threads = 80;
        // A fixed time makes the demo mail independent of the clock; the sends below use slightly
        // later times, such as 1700000100, so they are the newest mail.
        demo.now = 1700000000;
        demo.cost = HashCost::Minimal;
        ASSERT_TRUE(createDemo(*conn_, demo));
        Store store(*conn_);
        me_ = *store.findAccount(kDemoUser);
        friend_ = *store.findAccount(kOtherUser);
    }
    void TearDown() override
    {
        // The connection must close before the files are removed, as SQLite works with the -wal
        // and -shm files while it is open.
        conn_.reset();
        removeFiles();
    }
    void open()
    {
        // The new Connection is built before the assignment destroys the old one, so a caller that
        // reopens the file resets conn_ first.
        conn_ = std::make_unique<Connection>(path_);
        // Also runs on a file that already has its tables; the second test depends on open() to
        // bring back counters that were taken away.
        Store::createSchema(*conn_);
    }
    void removeFiles()
    {
        // SQLite may keep a write-ahead log and a shared-memory file beside the database. Removing
        // a file that is not there is no error.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path_ + suffix);
        }
    }

    // Every stored count of both accounts against the rows counted afresh.
    void expectAgree(const std::string& after)
    {
        Store store(*conn_);
        for (const Account& a : {me_, friend_}) {
            // Adds the last write and the account to each failure below, as the same comparisons
            // run dozens of times in a test.
            SCOPED_TRACE(after + ", account " + a.name);
            std::vector<Folder> folders;
            for (Folder::Kind k : kFolders) {
                folders.emplace_back(k, "");
            }
            std::int64_t labelled = 0;
            for (const auto& [name, unread] : store.labelCounts(a.id)) {
                // Each label joins the folders checked below, so its thread, unread and message
                // counts are compared too, not just the unread number labelCounts gives.
                folders.emplace_back(Folder::Kind::Label, name);
                EXPECT_EQ(unread, store.countByScan(a.id, folders.back(), true)) << name;
                // A thread with two labels is added twice here, which does no harm: the sum only
                // has to be above zero.
                labelled += store.countThreads(a.id, folders.back());
            }
            // A label without a stored count must still give the same answer as a scan that finds
            // nothing.
            folders.emplace_back(Folder::Kind::Label, "no such label");
            for (const Folder& f : folders) {
                EXPECT_EQ(store.countThreads(a.id, f), store.countByScan(a.id, f, false)) << f.title();
                EXPECT_EQ(store.unreadCount(a.id, f), store.countByScan(a.id, f, true)) << f.title();
                std::int64_t messages = 0;
                // The limit of 1 << 20, about a million threads, is there so that the whole folder
                // is listed; a shorter list would make the message sum too low.
                for (const Thread& t : store.listThreads(a.id, f, 0, 1 << 20)) {
                    messages += static_cast<std::int64_t>(t.messages.size());
                }
                EXPECT_EQ(store.countMessages(a.id, f), messages) << f.title();
            }
            // SUM over no rows is NULL in SQL, so COALESCE turns an account without threads into
            // 0.
            Query bytes(*conn_, "SELECT COALESCE(SUM(stored_bytes), 0) FROM threads WHERE account_id=?1");
            bytes.with(a.id);
            ASSERT_TRUE(bytes.next());
            EXPECT_EQ(store.storedBytes(a.id), bytes.integer(0));
            if (a.id == me_.id) {
                EXPECT_GT(labelled, 0); // the demo mail is labelled, so the label counts were tried
            }
        }
    }

    std::vector<std::string> threadIds(const Folder& folder)
    {
        std::vector<std::string> ids;
        // The limit of 1000 is well above the 80 demo threads. The ids are copied out, so they
        // still name their threads after an action has moved them elsewhere.
        for (const Thread& t : Store(*conn_).listThreads(me_.id, folder, 0, 1000)) {
            ids.push_back(t.publicId);
        }
        return ids;
    }

    std::string path_;
    std::unique_ptr<Connection> conn_;
    Account me_, friend_;
};

TEST_F(Counters, EqualAFreshCountAfterEveryKindOfWrite)
{
    // Checked before any action, so that a disagreement already in the demo mail is not blamed on
    // the first write.
    expectAgree("the demo mail");
    // The ids are taken once, and the actions below then build on each other. inbox[2] gets the
    // label work twice, and the second time must not count again; inbox[4] is labelled, trashed,
    // marked read there and taken out again, so its label's counts are followed through the Trash.
    const auto inbox = threadIds(Folder(Folder::Kind::Inbox, ""));
    const auto spam = threadIds(Folder(Folder::Kind::Spam, ""));
    const auto trash = threadIds(Folder(Folder::Kind::Trash, ""));
    // The actions use inbox[0] to inbox[5].
    ASSERT_GE(inbox.size(), 6u);
    ASSERT_FALSE(spam.empty());
    ASSERT_FALSE(trash.empty());
    // Each action on a thread, then its reverse where there is one, on threads in several folders.
    const std::vector<std::pair<std::string, std::string>> actions = {
        {"rd", inbox[0]},      {"ur", inbox[0]},
        {"ur", inbox[1]},      {"st", inbox[1]},
        {"xst", inbox[1]},     {"st", spam[0]},
        {"ac_work", inbox[2]}, {"ac_brand new", inbox[2]},
        {"ac_work", inbox[2]}, {"ur", inbox[2]},
        {"rc_work", inbox[2]}, {"ac_^u", inbox[3]},
        {"rc_^u", inbox[3]},   {"archive", inbox[3]},
        {"ac_^i", inbox[3]},   {"ac_travel", inbox[4]},
        {"tr", inbox[4]},      {"rd", inbox[4]},
        {"untrash", inbox[4]}, {"sp", inbox[5]},
        {"us", inbox[5]},      {"ac_family", spam[0]},
        {"ur", spam[0]},       {"ib", spam[0]},
        {"ac_^s", inbox[5]},   {"ac_family", inbox[5]},
        {"dl", inbox[5]},      {"ac_lists", trash[0]},
        {"dl", trash[0]},      {"rc_brand new", inbox[2]},
        {"ac_^k", inbox[1]},   {"tr", inbox[0]},
    };
    Store store(*conn_);
    for (const auto& [act, thread] : actions) {
        const ActionResult r = applyAction(store, me_.id, thread, act);
        EXPECT_TRUE(r.ok) << act << ": " << r.message;
        expectAgree(act + " on " + thread);
    }
    // Mail delivered to the other account, one bounced back, and a reply into an existing thread.
    ComposeForm toFriend;
    toFriend.to = std::string(kOtherUser) + ", nobody@elsewhere.example";
    toFriend.subject = "Counted";
    toFriend.body = "Hello";
    toFriend.attachments = {ComposeForm::File{"a.txt", "text/plain", std::string(5000, 'x')}};
    const SendResult sent = sendMessage(store, me_, toFriend, 1700000100);
    ASSERT_TRUE(sent.ok) << sent.message;
    expectAgree("a send to a local and an unknown recipient");
    // The copy keeps subject and body but goes to the sender's own account, in the thread the
    // first send made. One account thus gets both the sent and the received side of the message.
    ComposeForm reply = toFriend;
    reply.to = kDemoUser;
    reply.attachments.clear();
    reply.thread = sent.threadId;
    ASSERT_TRUE(sendMessage(store, me_, reply, 1700000200).ok);
    expectAgree("a reply in the thread");

    // One message of a labelled conversation to the Trash, then labels made, renamed and
    // deleted, and Spam and the Trash emptied.
    std::string longest;
    std::size_t most = 0;
    for (const Thread& t : store.listThreads(me_.id, Folder(Folder::Kind::Inbox, ""), 0, 1000)) {
        // Picks the longest labelled thread in the inbox; with equal lengths the first one stays.
        if (t.messages.size() > most && !t.labels.empty()) {
            most = t.messages.size();
            longest = t.publicId;
        }
    }
    // The loop below trashes messages[1] and messages[0], so two are needed.
    ASSERT_GE(most, 2u);
    const auto conversation = store.loadThread(me_.id, longest, false);
    ASSERT_TRUE(conversation);
    // The ids come from the conversation as it was loaded before the first change. In a thread of
    // two, the first pass leaves it partly in the Trash and the second puts the rest there, and
    // the counts must hold at both points.
    for (const std::string& message : {conversation->messages[1].publicId, conversation->messages[0].publicId}) {
        const ActionResult r = trashMessage(store, me_.id, message);
        EXPECT_TRUE(r.ok) << r.message;
        expectAgree("dm of " + message);
    }
    // The order matters: fresh is made, renamed to newer and deleted under that name, and work is
    // deleted as job.
    for (const char* act : {"cc_fresh", "nc_work^job", "nc_fresh^newer", "dc_job", "dc_newer", "es_", "et_"}) {
        const ActionResult r = applyAccountAction(store, me_.id, act);
        EXPECT_TRUE(r.ok) << act << ": " << r.message;
        expectAgree(act);
    }
}

TEST_F(Counters, ADatabaseFromBeforeThemIsCountedOnOpen)
{
    // Older services had no counters at all, or counters without the message totals.
    const std::pair<const char*, std::string> older[] = {
        {"no counters", "DROP TABLE account_counts; ALTER TABLE threads DROP COLUMN n_unread;"
                        "ALTER TABLE threads DROP COLUMN n_starred; ALTER TABLE threads DROP COLUMN n_sent;"
                        "ALTER TABLE threads DROP COLUMN n_draft; ALTER TABLE labels DROP COLUMN live_threads;"
                        "ALTER TABLE labels DROP COLUMN live_unread; ALTER TABLE threads DROP COLUMN n_messages;"
                        "ALTER TABLE labels DROP COLUMN live_messages;"},
        {"no message totals", "ALTER TABLE threads DROP COLUMN n_messages; ALTER TABLE labels DROP COLUMN "
                              "live_messages; ALTER TABLE account_counts DROP COLUMN inbox_messages;"
                              "ALTER TABLE account_counts DROP COLUMN all_mail_messages;"},
    };
    // Both cases run on the same file, so the second one strips counters that the first one's
    // reopening has built.
    for (const auto& [name, takeAway] : older) {
        SCOPED_TRACE(name);
        {
            Store store(*conn_);
            // Leaves at least one unread thread in the inbox, so the unread count to be rebuilt is
            // not zero.
            ASSERT_TRUE(applyAction(store, me_.id, threadIds(Folder(Folder::Kind::Inbox, ""))[0], "ur").ok);
        }
        // Take the counters away as an older service never had them, change the mail meanwhile,
        // then open the file again.
        {
            Query q(*conn_, "SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'counts_%'");
            std::vector<std::string> triggers;
            while (q.next()) {
                // The names are collected first and the triggers dropped after the query has run
                // out, so the schema is not changed while it is being read.
                triggers.push_back(q.text(0));
            }
            // With no trigger found, nothing would be taken away and the reopening would prove
            // little.
            ASSERT_FALSE(triggers.empty());
            for (const std::string& t : triggers) {
                // The triggers have to go before the columns, since SQLite refuses to drop a
                // column that a trigger still uses.
                conn_->exec(("DROP TRIGGER " + t).c_str());
            }
        }
        // An older counter's trigger of the same name, which an open must replace rather than keep.
        if (std::string(name) == "no message totals") {
            // Uses only n_unread, a column this case keeps, so the DROP COLUMN statements that
            // follow still work.
            conn_->exec("CREATE TRIGGER counts_message_insert AFTER INSERT ON messages BEGIN UPDATE threads SET "
                        "n_unread=n_unread+(NEW.unread=1) WHERE id=NEW.thread_id; END;");
        }
        // The triggers that kept the counts are gone, so this update changes nine messages without
        // them. Where n_unread and n_starred were kept they may now be out of date, and opening
        // has to count them again, not just add the missing columns.
        conn_->exec((takeAway + "UPDATE messages SET unread=1, starred=1 WHERE id IN "
                                "(SELECT id FROM messages ORDER BY id LIMIT 9)")
                        .c_str());
        conn_.reset();
        open();
        expectAgree(std::string("opening a database with ") + name);
        Store reopened(*conn_);
        // Checks that counting goes on after the rebuild: an existing thread is changed here, and
        // new mail is inserted below.
        ASSERT_TRUE(applyAction(reopened, me_.id, threadIds(Folder(Folder::Kind::Inbox, ""))[1], "rd").ok);
        ComposeForm toSelf;
        toSelf.to = kDemoUser;
        toSelf.subject = "After reopening";
        toSelf.body = "Hello";
        ASSERT_TRUE(sendMessage(reopened, me_, toSelf, 1700000300).ok);
        expectAgree("writes after the counters were built");
    }
}

} // namespace
