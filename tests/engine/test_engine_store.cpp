// The engine and the mail kept on this computer, against a real tarnbox-service: what it delivers is
// kept before its end, answers come from the store with the service gone or Work Offline on, a bad
// store is set aside at start, another account's store is never shown, and keeping conversations
// for offline reading stays behind the user's own work.

#include "EngineFixture.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/HoldingTransport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tarnbox {
namespace {

namespace fs = std::filesystem;
using engine::Outcome;
using Event = testing::RecordingListener::Event;
using protocol::ListTarget;
using testing::RecordingListener;
using testing::ServiceProcess;

const ListTarget kInbox{ListTarget::Kind::Folder, "inbox"};

// Fails the test on any request at all.
class NoRequests : public core::HttpTransport
{
public:
    core::RawResponse perform(const core::TransferRequest& request, const core::ProgressCallback&,
                              std::stop_token) override
    {
        ADD_FAILURE() << "a request left the program: " << request.url;
        throw core::TransferError(core::HostOf(request.url), "no requests here", 7, true);
    }
};

std::vector<std::string> IdsOf(const std::vector<protocol::ThreadRow>& rows)
{
    std::vector<std::string> ids;
    for (const auto& row : rows)
        ids.push_back(row.ThreadId);
    return ids;
}

class EngineStore : public testing::EngineTest
{
protected:
    store::Account demo() const { return {ServiceProcess::kDemoUser, service->mailHost()}; }

    // An engine that keeps mail in the test's folder; account: the store opened at start.
    engine::EngineConfig keeping(store::Account account = {}, int keepNewest = 0)
    {
        engine::EngineConfig config = Config();
        config.store.folder = folder;
        config.store.account = std::move(account);
        config.store.keepNewest = keepNewest;
        return config;
    }
    // The same, with no way out: every request fails the test.
    engine::EngineConfig sealed(store::Account account)
    {
        engine::EngineConfig config = keeping(std::move(account));
        config.transport = std::make_shared<NoRequests>();
        return config;
    }

    testing::TempFolder folder;
};

TEST_F(EngineStore, WhatItDeliversIsKeptBeforeItsEnd)
{
    std::vector<protocol::ThreadRow> rows;
    std::string opened;
    std::vector<protocol::MessageCard> cards;
    {
        RecordingListener l;
        engine::Engine e(keeping(), l);
        ASSERT_TRUE(l.wait(e.signIn()).ok());
        const auto states = l.storeStates();
        ASSERT_EQ(states.size(), 1u) << "the sign-in names the account: its store opens";
        EXPECT_TRUE(states[0].open);
        EXPECT_EQ(states[0].user, ServiceProcess::kDemoUser);

        const auto listing = e.list("inbox");
        ASSERT_TRUE(l.wait(listing).ok());
        rows = l.threads(listing);
        ASSERT_GE(rows.size(), 3u);
        // Asked right after the listing's end: the store has it already.
        const auto stored = e.storedList(kInbox);
        ASSERT_TRUE(l.wait(stored).ok());
        EXPECT_EQ(IdsOf(l.threads(stored)), IdsOf(rows));
        EXPECT_EQ(l.facts(stored).counts, l.facts(listing).counts);
        EXPECT_EQ(l.facts(stored).labels, l.facts(listing).labels);
        EXPECT_EQ(l.facts(stored).quota, l.facts(listing).quota);
        EXPECT_EQ(l.facts(stored).summary->total, l.facts(listing).summary->total);

        const auto unread = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.Unread; });
        ASSERT_NE(unread, rows.end()) << "the demo inbox has unread mail";
        opened = unread->ThreadId;
        const auto conversation = e.openConversation(opened);
        ASSERT_TRUE(l.wait(conversation).ok());
        cards = l.cards(conversation);
        const std::string starred = rows[2].ThreadId;
        const bool wasStarred = rows[2].Starred;
        using protocol::ThreadAction;
        ASSERT_TRUE(l.wait(e.threadAction(wasStarred ? ThreadAction::Unstar : ThreadAction::Star, starred)).ok());
        const auto again = e.storedList(kInbox);
        ASSERT_TRUE(l.wait(again).ok());
        const auto keptRows = l.threads(again);
        const auto it =
            std::find_if(keptRows.begin(), keptRows.end(), [&](const auto& r) { return r.ThreadId == starred; });
        ASSERT_NE(it, keptRows.end());
        EXPECT_EQ(it->Starred, !wasStarred) << "the action is kept";
        const auto read =
            std::find_if(keptRows.begin(), keptRows.end(), [&](const auto& r) { return r.ThreadId == opened; });
        ASSERT_NE(read, keptRows.end());
        EXPECT_FALSE(read->Unread) << "opening marked it read, here as on the service";
        ASSERT_TRUE(l.wait(e.threadAction(wasStarred ? ThreadAction::Star : ThreadAction::Unstar, starred)).ok());

        const auto reread = e.storedConversation(opened);
        ASSERT_TRUE(l.wait(reread).ok());
        EXPECT_EQ(l.cards(reread), cards);
    }
    // The same file, opened again once the engine is gone.
    auto kept = store::OpenStore(folder, demo());
    ASSERT_TRUE(kept.store) << kept.error;
    ASSERT_TRUE(kept.store->conversation(opened));
    EXPECT_EQ(kept.store->conversation(opened)->cards, cards);
    EXPECT_EQ(IdsOf(kept.store->rows(kInbox, 0, 1000).rows), IdsOf(rows));
}

// An attachment the user saved is kept with its conversation; one of a conversation not kept is not.
TEST_F(EngineStore, ASavedAttachmentIsKept)
{
    std::string threadId;
    protocol::MessageCard card;
    std::string bytes;
    {
        RecordingListener l;
        engine::Engine e(keeping(), l);
        ASSERT_TRUE(l.wait(e.signIn()).ok());
        const auto listing = e.list("all");
        ASSERT_TRUE(l.wait(listing).ok());
        for (const auto& row : l.threads(listing)) {
            if (!row.HasAttachments || !card.attachments.empty())
                continue;
            const auto open = e.openConversation(row.ThreadId);
            ASSERT_TRUE(l.wait(open).ok());
            for (const auto& c : l.cards(open))
                if (!c.attachments.empty() && card.attachments.empty()) {
                    threadId = row.ThreadId;
                    card = c;
                }
        }
        ASSERT_FALSE(card.attachments.empty()) << "no attachment among the demo mail";
        const fs::path target = folder / "saved.bin";
        ASSERT_TRUE(l.wait(e.saveAttachment(card.messageId, card.attachments[0].id, target)).ok());
        std::ifstream in(target, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        ASSERT_FALSE(bytes.empty());
    }
    auto kept = store::OpenStore(folder, demo());
    ASSERT_TRUE(kept.store) << kept.error;
    EXPECT_EQ(kept.store->savedAttachment(threadId, card.messageId, card.attachments[0].id), bytes);
    EXPECT_EQ(kept.store->savedBytes(), static_cast<std::int64_t>(bytes.size()));
}

// An action in flight when the engine ends runs to its end, and what it did is kept: the store's
// lane ends after the session's.
TEST_F(EngineStore, AnActionInFlightAtTheEndIsKept)
{
    RecordingListener l;
    engine::EngineConfig config = keeping();
    auto hold = testing::HoldRequests(config);
    auto e = std::make_unique<engine::Engine>(config, l);
    ASSERT_TRUE(l.wait(e->signIn()).ok());
    const auto listing = e->list("inbox");
    ASSERT_TRUE(l.wait(listing).ok());
    const auto row = l.threads(listing).at(1);
    const auto action = row.Starred ? protocol::ThreadAction::Unstar : protocol::ThreadAction::Star;

    hold->hold([](const core::TransferRequest& r) { return r.post; });
    const auto acting = e->threadAction(action, row.ThreadId);
    hold->waitHeld(1);
    hold->hold([](const core::TransferRequest&) { return true; }); // the history page's
    const auto site = e->fetchHistoryPage();
    hold->waitHeld(2);
    std::thread ending([&] { e.reset(); });
    l.wait(site); // cut off: the end has begun
    hold->release();
    ending.join();
    EXPECT_TRUE(l.wait(acting).ok());

    auto kept = store::OpenStore(folder, demo());
    ASSERT_TRUE(kept.store) << kept.error;
    const auto rows = kept.store->rows(kInbox, 0, 100).rows;
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.ThreadId == row.ThreadId; });
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->Starred, !row.Starred);

    // Put back as it was, for the other tests.
    RecordingListener after;
    engine::Engine undo(Config(), after);
    ASSERT_TRUE(after.wait(undo.signIn()).ok());
    ASSERT_TRUE(after
                    .wait(undo.threadAction(row.Starred ? protocol::ThreadAction::Star : protocol::ThreadAction::Unstar,
                                            row.ThreadId))
                    .ok());
}

// With the service out of reach, the store answers with the reports a fetched page gives.
TEST_F(EngineStore, TheStoreAnswersWithTheServiceOutOfReach)
{
    std::vector<protocol::ThreadRow> rows;
    protocol::ListFacts facts;
    std::string threadId;
    std::uint64_t conversation = 0;
    RecordingListener online;
    {
        engine::Engine e(keeping(), online);
        ASSERT_TRUE(online.wait(e.signIn()).ok());
        const auto listing = e.list("inbox");
        ASSERT_TRUE(online.wait(listing).ok());
        rows = online.threads(listing);
        facts = online.facts(listing);
        ASSERT_FALSE(rows.empty());
        threadId = rows.back().ThreadId;
        conversation = e.openConversation(threadId);
        ASSERT_TRUE(online.wait(conversation).ok());
        rows.back().Unread = false; // opening it read it
    }

    RecordingListener l;
    engine::EngineConfig config = keeping(demo());
    config.service.mailHost = "mail.localhost:" + std::to_string(testing::ClosedLoopbackPort());
    engine::Engine e(config, l);
    const auto list = e.storedList(kInbox);
    ASSERT_TRUE(l.wait(list).ok());
    EXPECT_EQ(IdsOf(l.threads(list)), IdsOf(rows));
    const auto keptRows0 = l.threads(list);
    for (std::size_t i = 0; i < std::min(keptRows0.size(), rows.size()); ++i)
        EXPECT_EQ(keptRows0[i], rows[i]) << "every field as listed, row " << i;
    EXPECT_TRUE(l.facts(list).counts) << "the counts as last read";
    EXPECT_EQ(l.facts(list).labels->size(), facts.labels->size());
    const auto states = l.storeStates();
    ASSERT_FALSE(states.empty()) << "opened at start";
    EXPECT_TRUE(states[0].open);
    EXPECT_GT(states[0].bytes, 0);
    const auto events = l.events();
    const auto first = std::find_if(events.begin(), events.end(),
                                    [&](const Event& ev) { return ev.id == list && ev.kind != Event::Kind::Started; });
    ASSERT_NE(first, events.end());
    EXPECT_EQ(first->kind, Event::Kind::Stored) << "the first report says when";
    EXPECT_GT(std::stoll(first->text), 0);

    // The conversation: the same cards, rows, body lines and labels the reader had from the page.
    const auto stored = e.storedConversation(threadId);
    ASSERT_TRUE(l.wait(stored).ok());
    EXPECT_EQ(l.cards(stored), online.cards(conversation));
    // The body lines: the kept chunks, which keep the line breaks between the pack's pieces.
    auto unbroken = [](std::vector<std::string> lines) {
        for (std::string& line : lines)
            std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
        return lines;
    };
    EXPECT_EQ(unbroken(l.body(stored)), unbroken(online.body(conversation)));
    const auto fetchedRows = online.messages(conversation);
    const auto keptRows = l.messages(stored);
    ASSERT_EQ(keptRows.size(), fetchedRows.size());
    for (std::size_t i = 0; i < keptRows.size(); ++i) {
        EXPECT_EQ(keptRows[i].MessageId, fetchedRows[i].MessageId);
        EXPECT_EQ(keptRows[i].Sender, fetchedRows[i].Sender);
        EXPECT_EQ(keptRows[i].Subject, fetchedRows[i].Subject);
        EXPECT_EQ(keptRows[i].Date, fetchedRows[i].Date);
        EXPECT_EQ(keptRows[i].Starred, fetchedRows[i].Starred);
        EXPECT_EQ(keptRows[i].HasAttachments, fetchedRows[i].HasAttachments);
    }
    EXPECT_EQ(l.count(Event::Kind::Labels, stored), online.count(Event::Kind::Labels, conversation));

    // A search over what is kept, in the service's language.
    const std::string word = rows.front().Subject.substr(0, rows.front().Subject.find(' '));
    const auto search = e.storedList({ListTarget::Kind::Search, word});
    ASSERT_TRUE(l.wait(search).ok()) << word;
    const auto found = IdsOf(l.threads(search));
    EXPECT_NE(std::find(found.begin(), found.end(), rows.front().ThreadId), found.end()) << word;
    const auto searched = l.storedSearch(search);
    ASSERT_TRUE(searched);
    EXPECT_GE(searched->held, static_cast<std::int64_t>(rows.size()));
    const Outcome refused = l.wait(e.storedList({ListTarget::Kind::Search, "\"never closed"}));
    EXPECT_EQ(refused.kind, Outcome::Kind::Refused);
    EXPECT_FALSE(refused.message.empty());

    // Never opened, never listed: said plainly.
    const Outcome missing = l.wait(e.storedConversation("0123456789abcdef"));
    EXPECT_EQ(missing.kind, Outcome::Kind::Failed);
    EXPECT_EQ(missing.reason, Outcome::Reason::NotStored);
    EXPECT_EQ(missing.message, "This conversation is not on this computer yet. Connect to read it.");
    const auto never = e.storedList({ListTarget::Kind::Label, "never-listed"});
    ASSERT_TRUE(l.wait(never).ok());
    EXPECT_TRUE(l.threads(never).empty());
    EXPECT_EQ(l.count(Event::Kind::Stored, never), 1u);

    // The session's calls still go to the service, which cannot be reached.
    EXPECT_EQ(l.wait(e.list("inbox")).reason, Outcome::Reason::Unreachable);
}

TEST_F(EngineStore, WorkOfflineSendsNothingAtAll)
{
    RecordingListener l;
    engine::Engine e(sealed(demo()), l);
    EXPECT_FALSE(e.workOffline());
    e.setWorkOffline(true);
    EXPECT_TRUE(e.workOffline());
    protocol::MailMessage mail;
    mail.To = ServiceProcess::otherAddress();
    mail.Subject = u"offline";
    const std::vector<std::pair<const char*, engine::OperationId>> ops = {
        {"sign-in", e.signIn()},
        {"list", e.list("inbox")},
        {"search", e.search("lunch")},
        {"conversation", e.openConversation("0123456789abcdef")},
        {"message", e.openMessage("0123456789abcdef", "0123456789abcdef")},
        {"label change", e.labelChange(protocol::LabelChange::Create, "Trips")},
        {"download", e.saveAttachment("0123456789abcdef", "0.1", folder / "x")},
        {"original", e.fetchOriginal("0123456789abcdef")},
        {"contacts", e.listContacts()},
        {"contact edit", e.editContact({protocol::ContactEdit::Kind::Add, "A", "a@b", {}, {}})},
        {"invite page", e.fetchInvitePage()},
        {"invite poll", e.pollInvite("c=1", "a@b")},
        {"history", e.fetchHistoryPage()},
    };
    for (const auto& [name, id] : ops) {
        const Outcome out = l.wait(id);
        EXPECT_EQ(out.kind, Outcome::Kind::Failed) << name;
        EXPECT_EQ(out.reason, Outcome::Reason::Offline) << name;
        EXPECT_EQ(out.message, "Working offline.") << name;
    }
    EXPECT_FALSE(fs::exists(folder / "x"));
    // Thread actions and sends wait on this computer instead (engine_test_engine_waiting).
    EXPECT_TRUE(l.wait(e.threadAction(protocol::ThreadAction::Star, "0123456789abcdef")).ok());
    EXPECT_EQ(l.wait(e.send(mail)).caption, "Kept in the Outbox");
    // The store's calls are always there.
    EXPECT_TRUE(l.wait(e.storedList(kInbox)).ok());
    EXPECT_TRUE(l.wait(e.storeInfo()).ok());
    EXPECT_EQ(l.wait(e.disconnect()).kind, Outcome::Kind::Done);
}

// A store that is no database is put aside whole, said once, and a new one made in its place.
TEST_F(EngineStore, ABadStoreAtStartIsSetAsideAndBuiltAgain)
{
    fs::create_directories(folder.path());
    const fs::path path = store::StorePath(folder, demo());
    std::ofstream(path) << "this is not a database, whatever its name says";
    RecordingListener l;
    {
        engine::Engine e(keeping(demo()), l);
        ASSERT_TRUE(l.wait(e.signIn()).ok());
        ASSERT_TRUE(l.wait(e.list("inbox")).ok());
        const auto stored = e.storedList(kInbox);
        ASSERT_TRUE(l.wait(stored).ok());
        EXPECT_FALSE(l.threads(stored).empty()) << "the new store keeps what the service gives";
    }
    const auto states = l.storeStates();
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(states[0].open);
    EXPECT_NE(states[0].setAside.find("set aside"), std::string::npos) << states[0].setAside;
    for (std::size_t i = 1; i < states.size(); ++i)
        EXPECT_TRUE(states[i].setAside.empty()) << "said once";
    std::size_t asides = 0;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        asides += entry.path().filename().string().find(".set-aside-") != std::string::npos ? 1 : 0;
    EXPECT_EQ(asides, 1u);
}

// The store opened at start is the last account's; signing in as another switches to its own, and
// the first account's mail is never shown for it.
TEST_F(EngineStore, AnotherAccountsStoreIsNeverShown)
{
    const store::Account other{ServiceProcess::kOtherUser, service->mailHost()};
    {
        auto s = store::OpenStore(folder, other);
        ASSERT_TRUE(s.store) << s.error;
        store::ListedPage page;
        page.target = kInbox;
        protocol::ThreadRow row;
        row.ThreadId = "00000000000000aa";
        row.Subject = "the other account's mail";
        row.Filled = true;
        page.rows = {row};
        page.facts.summary = protocol::ListSummary{0, 50, 1, false};
        s.store->writePage(page);
    }
    RecordingListener l;
    engine::Engine e(keeping(other), l);
    const auto before = e.storedList(kInbox);
    ASSERT_TRUE(l.wait(before).ok());
    EXPECT_EQ(IdsOf(l.threads(before)), std::vector<std::string>{"00000000000000aa"});

    ASSERT_TRUE(l.wait(e.signIn()).ok()); // as the demo account
    const auto states = l.storeStates();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].user, ServiceProcess::kOtherUser);
    EXPECT_EQ(states[1].user, ServiceProcess::kDemoUser);
    EXPECT_TRUE(states[1].open);
    const auto after = e.storedList(kInbox);
    ASSERT_TRUE(l.wait(after).ok());
    EXPECT_TRUE(l.threads(after).empty());
    EXPECT_EQ(l.events().back().kind, Event::Kind::Finished);

    const auto listing = e.list("inbox");
    ASSERT_TRUE(l.wait(listing).ok());
    const auto kept = e.storedList(kInbox);
    ASSERT_TRUE(l.wait(kept).ok());
    const auto ids = IdsOf(l.threads(kept));
    EXPECT_EQ(ids, IdsOf(l.threads(listing)));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "00000000000000aa"), 0);

    // Removing the kept mail takes this account's store only.
    const auto removed = e.removeStore();
    ASSERT_TRUE(l.wait(removed).ok());
    EXPECT_TRUE(l.storeStates().back().open);
    const auto empty = e.storedList(kInbox);
    ASSERT_TRUE(l.wait(empty).ok());
    EXPECT_TRUE(l.threads(empty).empty());
    EXPECT_TRUE(fs::exists(store::StorePath(folder, other)));
}

// Keeping conversations for offline reading runs one request at a time, and a user's request waits
// for at most the one in flight: a prefetch waiting when the user asks goes after the user's work.
TEST_F(EngineStore, KeepingTheNewestStaysBehindTheUsersWork)
{
    RecordingListener l;
    engine::EngineConfig config = keeping();
    auto hold = testing::HoldRequests(config);
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const auto first = e.list("inbox");
    ASSERT_TRUE(l.wait(first).ok());
    const auto rows = l.threads(first);
    ASSERT_GE(rows.size(), 8u);
    e.setKeepNewest(3);

    hold->hold([](const core::TransferRequest&) { return true; }, 0); // every request, one by one
    const auto listing = e.list("inbox");
    hold->waitHeld(1);
    hold->release();
    ASSERT_TRUE(l.wait(listing).ok());
    hold->waitHeld(2); // the first conversation kept
    const auto reading = e.openConversation(rows[6].ThreadId);
    hold->release();
    hold->waitHeld(3); // the user's conversation; the next prefetch waits behind it
    const auto browsing = e.list("starred");
    hold->release();
    hold->waitHeld(4);
    for (int left = 0; left < 2; ++left) { // the other two conversations kept
        hold->release();
        hold->waitHeld(5 + left);
    }
    hold->releaseAll();
    const auto done = l.waitKeeping([](const auto& k) { return k.done == 3 || k.stopped; });
    EXPECT_EQ(done.of, 3);
    EXPECT_FALSE(done.stopped);
    EXPECT_TRUE(l.wait(reading).ok());
    EXPECT_TRUE(l.wait(browsing).ok());

    const auto urls = hold->heldUrls();
    ASSERT_EQ(urls.size(), 6u);
    auto is = [&](std::size_t i, const std::string& part) { return urls[i].find(part) != std::string::npos; };
    EXPECT_TRUE(is(0, "view=tl")) << urls[0];
    EXPECT_TRUE(is(1, "view=pt")) << urls[1];
    EXPECT_TRUE(is(2, "view=cv") && is(2, rows[6].ThreadId)) << urls[2];
    EXPECT_TRUE(is(3, "search=starred")) << urls[3] << ": the prefetch that waited went first";
    EXPECT_TRUE(is(4, "view=pt") && is(5, "view=pt")) << urls[4] << " " << urls[5];
    for (std::size_t i = 0; i < 3; ++i) {
        const auto kept = e.storedConversation(rows[i].ThreadId);
        EXPECT_TRUE(l.wait(kept).ok()) << i;
        EXPECT_FALSE(l.cards(kept).empty()) << i;
    }
    // Kept without being read: the service still shows them as they were.
    const auto after = e.list("inbox");
    ASSERT_TRUE(l.wait(after).ok());
    const auto now = l.threads(after);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(now[i].Unread, rows[i].Unread) << rows[i].ThreadId;
    EXPECT_TRUE(l.wait(e.flush()).ok());
    EXPECT_EQ(l.keeping().back().done, 3) << "nothing more to keep";
}

// More wanted than the first page holds: the inbox's next pages are listed in the background too,
// for the store alone, until the newest wanted are kept.
TEST_F(EngineStore, KeepingListsTheInboxFurtherWhenTheFirstPageIsTooFew)
{
    RecordingListener l;
    engine::Engine e(keeping({}, 55), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const auto listing = e.list("inbox");
    ASSERT_TRUE(l.wait(listing).ok());
    const auto total = l.facts(listing).summary->total;
    ASSERT_TRUE(total);
    ASSERT_GT(*total, 55) << "the demo inbox holds more than a page";
    const auto done = l.waitKeeping([](const auto& k) { return k.done == 55 || k.stopped; });
    EXPECT_FALSE(done.stopped);
    EXPECT_EQ(done.of, 55);
    EXPECT_EQ(l.count(Event::Kind::Threads), l.count(Event::Kind::Threads, listing)) << "its pages reach nobody";

    const auto second = e.storedList(kInbox, 50);
    ASSERT_TRUE(l.wait(second).ok());
    const auto rows = l.threads(second);
    ASSERT_GE(rows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(l.wait(e.storedConversation(rows[i].ThreadId)).ok()) << i;
    EXPECT_EQ(l.wait(e.storedConversation(rows.back().ThreadId)).reason, Outcome::Reason::NotStored)
        << "beyond the newest 55";
}

TEST_F(EngineStore, StopKeepingEndsItUntilTheNumberIsSetAgain)
{
    RecordingListener l;
    engine::EngineConfig config = keeping({}, -1);
    auto hold = testing::HoldRequests(config);
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    hold->hold("view=pt", 0);
    ASSERT_TRUE(l.wait(e.list("inbox")).ok());
    hold->waitHeld(1);
    e.stopKeeping();
    EXPECT_TRUE(l.waitKeeping([](const auto& k) { return k.stopped; }).done < 50);
    const std::size_t reports = l.keeping().size();
    ASSERT_TRUE(l.wait(e.list("inbox")).ok());
    ASSERT_TRUE(l.wait(e.flush()).ok());
    EXPECT_EQ(hold->heldUrls().size(), 1u) << "the held one was cut off and no other began";

    e.setKeepNewest(2);
    ASSERT_TRUE(l.wait(e.list("inbox")).ok());
    hold->waitHeld(2);
    hold->releaseAll();
    const auto two = l.waitKeeping([](const auto& k) { return k.done == 2 || k.stopped; }, reports);
    EXPECT_EQ(two.of, 2);
    EXPECT_FALSE(two.stopped);
}

} // namespace
} // namespace tarnbox
