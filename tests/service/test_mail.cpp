// Actions change exactly one thread and need the session's token; sends reach local
// recipients, replies join their thread, unknown recipients bounce.
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace tarnbox::testing;

namespace {

// Drives a running service through two signed-in accounts and checks what actions and sends do to
// the stored mail. The action tests take a snapshot of demo's mailbox before and after and let
// changed() name the threads that differ, so a side effect on another thread shows up too. The
// send tests look for the message in the lists of both accounts. The mailboxes are shared by the
// tests of a suite and nothing is put back, so a test finds its threads in the present state or by
// a subject of its own.
std::unique_ptr<ServiceProcess> service;
std::unique_ptr<Mailbox> demo;
std::unique_ptr<Mailbox> other;

class Mail : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 60;
        service = std::make_unique<ServiceProcess>(options);
        // The demo mailbox has 60 threads, so pages of 1000 leave room for a whole folder on one
        // page.
        ASSERT_EQ(service->runTool({"set", "page-size", "1000"}), 0);
        demo = std::make_unique<Mailbox>(*service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
        other = std::make_unique<Mailbox>(*service, ServiceProcess::kOtherUser, ServiceProcess::kOtherPassword);
    }
    static void TearDownTestSuite()
    {
        demo.reset();
        other.reset();
        service.reset();
    }
};

// Keys of the snapshot whose state differs or that appear in only one of them.
std::vector<std::string> changed(const std::map<std::string, ThreadState>& before,
                                 const std::map<std::string, ThreadState>& after)
{
    // A key is a 16-character thread id, a slash and a place. A trashed thread loses id/all and
    // gains id/trash; both are cut to the id and the set keeps one, so a move counts as one
    // changed thread.
    std::set<std::string> keys;
    for (const auto& [k, v] : before) {
        auto found = after.find(k);
        if (found == after.end() || !(found->second == v)) {
            keys.insert(k.substr(0, 16));
        }
    }
    for (const auto& [k, v] : after) {
        // Threads present on both sides were compared in the first loop, so only new keys are left
        // to find.
        if (!before.count(k)) {
            keys.insert(k.substr(0, 16));
        }
    }
    return {keys.begin(), keys.end()};
}

// One action and the thread it needs. Several actions leave the key at "all", and there the change
// shows only in the thread's state.
struct ActionRow
{
    const char* name;
    const char* folder; // where to pick the thread
    const char* code;
    const char* expectedKey; // snapshot key suffix of the thread afterwards ("" = gone)
    // Read needs an unread thread and Unread a read one: an action that changes nothing would
    // leave the snapshots equal, and the test expects exactly one difference.
    int unread = -1;         // the thread picked must be unread (1) or read (0); -1 any
    int starred = -1;
};

// Inherits the suite setup from Mail, and GoogleTest runs that once per suite, so the rows below
// share a service process of their own, apart from the plain Mail tests.
class Actions : public Mail, public ::testing::WithParamInterface<ActionRow>
{
};

TEST_P(Actions, ChangeExactlyOneThreadAndNeedTheToken)
{
    const ActionRow row = GetParam();
    std::string id;
    // Does not stop at the first match, so the last fitting thread in the folder is used. The
    // choice follows the present state, since earlier rows have already changed some mail.
    for (const Literal& t : demo->threads(row.folder)) {
        if ((row.unread < 0 || t.items[1].text == std::to_string(row.unread)) &&
            (row.starred < 0 || t.items[2].text == std::to_string(row.starred))) {
            id = t.items[0].text;
        }
    }
    ASSERT_FALSE(id.empty()) << row.name;
    const auto before = demo->snapshot();

    // A token one character off: its first character changed (a random token may start with "0").
    std::string near = demo->login().token;
    near[0] = near[0] == '0' ? '1' : '0';
    for (const std::string& token : {std::string(), near, std::string("x")}) {
        EXPECT_EQ(demo->act(row.code, id, token).status, 403);
    }
    // The token is valid for other's own session, so 404 here is about the thread and not about
    // the token.
    EXPECT_EQ(other->act(row.code, id, other->login().token).status, 404); // not friend's thread
    // One comparison covers all four refused posts above.
    EXPECT_EQ(demo->snapshot(), before);

    const HttpResult r = demo->act(row.code, id, demo->login().token);
    EXPECT_EQ(r.status, 200) << r.body;
    const auto packs = packsOf(readPacks(r.body), "ar");
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(parsePack(packs[0]).items[1].text, "1");
    const auto after = demo->snapshot();
    // The list must hold this id and nothing else, so an action that also touched a second thread
    // fails here. For a thread deleted for good, the id comes from its old key, which is missing
    // afterwards.
    EXPECT_EQ(changed(before, after), std::vector<std::string>{id});
    // An empty key means the thread is gone, and there is no place left to look it up.
    if (*row.expectedKey) {
        EXPECT_TRUE(after.count(id + "/" + row.expectedKey)) << row.name;
    }
}

// The row names become test names, which GoogleTest limits to letters, digits and underscores and
// wants unique. The folder text goes into the listing request, which is how cat&cat=work picks a
// label.
INSTANTIATE_TEST_SUITE_P(
    Codes, Actions,
    ::testing::Values(ActionRow{"Trash", "inbox", "tr", "trash"}, ActionRow{"Read", "inbox", "rd", "all", 1},
                      ActionRow{"Unread", "all", "ur", "all", 0}, ActionRow{"Star", "inbox", "st", "all", -1, 0},
                      ActionRow{"Unstar", "starred", "xst", "all"}, ActionRow{"ToInbox", "trash", "ib", "all"},
                      ActionRow{"Spam", "inbox", "sp", "spam"}, ActionRow{"NotSpam", "spam", "us", "all"},
                      ActionRow{"DeleteForever", "trash", "dl", ""},
                      ActionRow{"AddLabel", "inbox", "ac_Receipts", "all"},
                      ActionRow{"RemoveLabel", "cat&cat=work", "rc_work", "all"},
                      ActionRow{"Archive", "inbox", "rc_^i", "all"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Mail, RefusedActionsChangeNothing)
{
    const auto inbox = demo->threads("inbox");
    const std::string id = inbox.front().items[0].text;
    const auto before = demo->snapshot();
    EXPECT_EQ(demo->act("zz", id, demo->login().token).status, 400);
    EXPECT_EQ(demo->act("dl", id, demo->login().token).status, 409); // not in Trash or Spam
    EXPECT_EQ(demo->act("ac_bad]name", id, demo->login().token).status, 400);
    // Shaped like a real id but belonging to no thread; the answer is the same 404 as for another
    // account's thread.
    EXPECT_EQ(demo->act("tr", "0123456789abcdef", demo->login().token).status, 404);
    // Without a session: refused outright.
    EXPECT_EQ(demo->http().post(demo->url("?search=query&q=&viewtl&start=0"), "act=tr&t=" + id + "&vp=&at=x").status,
              401);
    EXPECT_EQ(demo->snapshot(), before);
}

TEST_F(Mail, SentMessageReachesTheRecipientAndTheReplyItsThread)
{
    ASSERT_EQ(
        demo->send("Kim <friend@mail.localhost>", "Picnic on Saturday", "Bring the blue blanket.\nThanks!").status,
        200);
    // Kept in a variable because findBySubject returns a pointer into the list, which must outlive
    // it.
    const auto inbox = other->threads("inbox");
    const Literal* received = Mailbox::findBySubject(inbox, "Picnic on Saturday");
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->items[1].text, "1"); // unread
    const auto sent = demo->threads("sent");
    const Literal* mine = Mailbox::findBySubject(sent, "Picnic on Saturday");
    ASSERT_NE(mine, nullptr);

    // The reply names the message and the thread as friend's mailbox knows them; the service has
    // to find demo's thread from that.
    const std::string repliedTo = received->items[10].text;
    const HttpResult reply = other->send("demo", "Re: Picnic on Saturday", "Sure, see you there.",
                                         {{"rm", repliedTo, "", ""}, {"th", received->items[0].text, "", ""}});
    ASSERT_EQ(reply.status, 200);
    const auto srPacks = packsOf(readPacks(reply.body), "sr");
    ASSERT_EQ(srPacks.size(), 1u);
    EXPECT_EQ(parsePack(srPacks[0]).items[4].text, received->items[0].text); // the replier's own thread

    const auto inboxAfter = demo->threads("inbox");
    const Literal* joined = Mailbox::findBySubject(inboxAfter, "Picnic on Saturday");
    ASSERT_NE(joined, nullptr);
    // The reply lands in the thread demo started by sending, not in a new one, and makes it unread
    // in demo's inbox.
    EXPECT_EQ(joined->items[0].text, mine->items[0].text);
    EXPECT_EQ(joined->items[1].text, "1");

    // Shown, the conversation still flags the new reply, and is read from then on.
    const auto mi = packsOf(readPacks(demo->conversation(mine->items[0].text).body), "mi");
    ASSERT_EQ(mi.size(), 2u);
    EXPECT_EQ(parsePack(mi[1]).items[7].text, "friend@mail.localhost");
    EXPECT_EQ(parsePack(mi[1]).items[1].text, "1"); // element 0 follows the type name
    const auto inboxNow = demo->threads("inbox");   // kept: the found row points into it
    const Literal* read = Mailbox::findBySubject(inboxNow, "Picnic on Saturday");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->items[1].text, "0");
}

TEST_F(Mail, UnknownRecipientsBounceAndKnownOnesStillGetIt)
{
    // Two addresses that cannot be delivered stand around a good one, so a failure before or after
    // it must not stop friend's copy.
    ASSERT_EQ(demo->send("nobody@mail.localhost, friend, someone@example.com", "Mixed recipients", "hello").status,
              200);
    const auto inbox = demo->threads("inbox");
    const Literal* bounce = Mailbox::findBySubject(inbox, "Delivery Status Notification (Failure)");
    ASSERT_NE(bounce, nullptr);
    const auto mb = packsOf(readPacks(demo->conversation(bounce->items[0].text).body), "mb");
    ASSERT_FALSE(mb.empty());
    EXPECT_NE(mb[0].entries[0][0].find("nobody@mail.localhost"), std::string::npos);
    EXPECT_NE(mb[0].entries[0][0].find("someone@example.com"), std::string::npos);
    // The blanks before the name are part of the match, so the word friend elsewhere in the text
    // would not fail this.
    EXPECT_EQ(mb[0].entries[0][0].find("     friend"), std::string::npos);
    const auto theirs = other->threads("inbox");
    EXPECT_NE(Mailbox::findBySubject(theirs, "Mixed recipients"), nullptr);
}

TEST_F(Mail, SendWithoutTokenOrRecipientStoresNothing)
{
    // Built by hand so that the token field can be wrong while the session cookie is valid.
    std::vector<FormPart> parts = {
        {"view", "sm", "", ""}, {"msgbody", "x", "", ""}, {"to", "friend", "", ""}, {"subject", "Forged send", "", ""},
        {"cc", "", "", ""},     {"cmid", "1", "", ""},    {"at", "wrong", "", ""}};
    EXPECT_EQ(demo->http().multipart(demo->url(""), parts, demo->login().cookie).status, 403);
    EXPECT_EQ(demo->send("", "Nobody to send to", "x").status, 400);
    // Looks in all mail and not just the inbox, so a message stored without being delivered to the
    // inbox would be found too.
    const auto theirs = other->threads("all");
    EXPECT_EQ(Mailbox::findBySubject(theirs, "Forged send"), nullptr);
    const auto mine = demo->threads("all");
    EXPECT_EQ(Mailbox::findBySubject(mine, "Nobody to send to"), nullptr);
}

// The quota counts what each account keeps, attachments included, and frees what is deleted.
TEST_F(Mail, QuotaGrowsWithKeptMailAndShrinksWhenItIsDeleted)
{
    auto megabytes = [](const Mailbox& box) {
        const auto qu = packsOf(readPacks(box.listPage("inbox").body), "qu");
        EXPECT_EQ(qu.size(), 1u);
        // A page without the quota pack gives -1, which keeps the index below from going wrong
        // after the failed check.
        return qu.empty() ? -1 : std::stoi(parsePack(qu[0]).items.at(1).text);
    };
    const int mineBefore = megabytes(*demo);
    const int theirsBefore = megabytes(*other);
    // 3 * 1024 * 1024 is 3145728 bytes, which must show as exactly 3 more. The count therefore
    // goes by the file's own size: in base64, with four characters for every three bytes, it would
    // be about 4.
    const std::string bytes(3 * 1024 * 1024, 'q');
    ASSERT_EQ(demo->send("friend", "Quota sample", "see the file", {{"file0", bytes, "sample.bin", "application/zip"}})
                  .status,
              200);
    EXPECT_EQ(megabytes(*demo), mineBefore + 3);
    EXPECT_EQ(megabytes(*other), theirsBefore + 3);

    const auto inbox = other->threads("inbox");
    const Literal* theirs = Mailbox::findBySubject(inbox, "Quota sample");
    ASSERT_NE(theirs, nullptr);
    const std::string id = theirs->items[0].text;
    // Deleting for good is refused with 409 outside Trash and Spam, so the thread goes to the
    // Trash first.
    ASSERT_EQ(other->act("tr", id, other->login().token).status, 200);
    ASSERT_EQ(other->act("dl", id, other->login().token).status, 200);
    EXPECT_EQ(megabytes(*other), theirsBefore);
    // Sender and recipient are charged for their own copies, so friend's deletion must leave
    // demo's figure where it was.
    EXPECT_EQ(megabytes(*demo), mineBefore + 3);
}

} // namespace
