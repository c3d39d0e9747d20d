// The engine's reading of a conversation beyond its rows (cards, read on open), the attachment and
// source of a message, and every thread action, against a real tarnbox-service.
#include "RecordingListener.h"
#include "engine/Engine.h"
#include "protocol/MessageSource.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace tarnbox {
namespace {

namespace fs = std::filesystem;
using engine::Outcome;
using protocol::ThreadAction;
using testing::RecordingListener;
using testing::ServiceProcess;

// One service process serves the whole suite, while each test builds its own engine and listener
// and signs in during SetUp. What one test does to the mail is not undone between tests, so tests
// take their threads from a fresh listing instead of relying on fixed ids. The helpers wait for an
// engine call to end, then read what the listener recorded under that call's id.
class MessageWork : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { service = std::make_unique<ServiceProcess>(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override
    {
        // Faults are cleared before the sign-in, so one left armed by an earlier test cannot hit
        // it. If the sign-in fails, the ASSERT in SetUp keeps the test body from running.
        service->clearFaults();
        ASSERT_TRUE(l.wait(e.signIn()).ok());
    }

    std::vector<protocol::ThreadRow> list(const std::string& folder)
    {
        const auto id = e.list(folder);
        EXPECT_TRUE(l.wait(id).ok()) << folder;
        return l.threads(id);
    }
    // The pointer refers into the caller's vector, so it is good only while that vector lives;
    // null means the thread is not listed.
    static const protocol::ThreadRow* find(const std::vector<protocol::ThreadRow>& rows, const std::string& id)
    {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.ThreadId == id; });
        return it == rows.end() ? nullptr : &*it;
    }
    static std::vector<std::string> filesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator promises no order, so the names are sorted to make the comparison
        // with an expected list steady.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The first message card of some inbox thread that carries an attachment.
    std::pair<std::string, protocol::MessageCard> cardWithAttachment()
    {
        for (const auto& row : list("all")) {
            if (!row.HasAttachments)
                continue;
            // A row says only that an attachment exists; its id and name come with the cards, so
            // the conversation has to be opened.
            const auto open = e.openConversation(row.ThreadId);
            EXPECT_TRUE(l.wait(open).ok());
            for (const auto& card : l.cards(open))
                if (!card.attachments.empty())
                    return {row.ThreadId, card};
        }
        // ADD_FAILURE does not leave the function, so an empty pair is returned and the caller
        // stops at its own check for attachments.
        ADD_FAILURE() << "no thread with an attachment";
        return {};
    }

    // Runs while the engine member is being initialised and fills the caller's pointer on the way,
    // so a test can later hold requests of that same engine.
    static engine::EngineConfig HeldConfig(std::shared_ptr<testing::HoldingTransport>& hold)
    {
        engine::EngineConfig config = testing::EngineConfigFor(*service);
        hold = testing::HoldRequests(config);
        return config;
    }

    static inline std::unique_ptr<ServiceProcess> service;
    core::CurlGlobal curl;
    // The order of these members matters: this pointer must be initialised before HeldConfig
    // assigns it, or its own initialisation would come later and empty it. The listener and the
    // curl state also come before the engine, so they are destroyed after it.
    std::shared_ptr<testing::HoldingTransport> hold;
    RecordingListener l;
    engine::Engine e{HeldConfig(hold), l};
};

TEST_F(MessageWork, CardsComeWithTheRowsAndOpeningReadsTheThread)
{
    const auto inbox = list("inbox");
    std::vector<std::string> unread;
    for (const auto& row : inbox)
        if (row.Unread)
            unread.push_back(row.ThreadId);
    // Two unread threads are needed: one for the open that fails and must stay unread, one for the
    // open that succeeds and must become read.
    ASSERT_GE(unread.size(), 2u);

    // A page the service could not make whole marks nothing read.
    service->setFault("short-pack", 1);
    EXPECT_FALSE(l.wait(e.openConversation(unread[1])).ok());

    const auto open = e.openConversation(unread[0]);
    ASSERT_TRUE(l.wait(open).ok());
    const auto rows = l.messages(open);
    const auto cards = l.cards(open);
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(cards.size(), rows.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i].messageId, rows[i].MessageId);
        EXPECT_FALSE(cards[i].fromAddress.empty());
        EXPECT_FALSE(cards[i].date.empty());
    }
    EXPECT_TRUE(std::any_of(cards.begin(), cards.end(), [](const auto& c) { return !c.collapsed(); }));
    // The page still says which messages were new when it was made.
    EXPECT_TRUE(std::any_of(cards.begin(), cards.end(), [](const auto& c) { return c.unread; }));

    const auto after = list("inbox");
    ASSERT_NE(find(after, unread[0]), nullptr);
    EXPECT_FALSE(find(after, unread[0])->Unread);
    ASSERT_NE(find(after, unread[1]), nullptr);
    EXPECT_TRUE(find(after, unread[1])->Unread);

    // A collapsed message asked for alone comes with its body.
    const auto collapsed = std::find_if(cards.begin(), cards.end(), [](const auto& c) { return c.collapsed(); });
    // When every card came with its body there is nothing to ask for alone, and this part is
    // skipped.
    if (collapsed != cards.end()) {
        const auto one = e.openMessage(unread[0], collapsed->messageId);
        ASSERT_TRUE(l.wait(one).ok());
        const auto again = l.cards(one);
        EXPECT_TRUE(std::any_of(again.begin(), again.end(),
                                [&](const auto& c) { return c.messageId == collapsed->messageId && !c.collapsed(); }));
    }
}

TEST_F(MessageWork, FirstCardGoesOutAloneAndEveryCardBeforeTheRows)
{
    // The first card is handed on the moment it is read, not after the rest of the page.
    for (const auto& row : list("inbox")) {
        const auto open = e.openConversation(row.ThreadId);
        ASSERT_TRUE(l.wait(open).ok());
        const auto cards = l.cards(open);
        // With a single card, a first batch of one would prove nothing, so the search goes on to a
        // longer conversation.
        if (cards.size() < 2)
            continue;
        std::vector<std::size_t> batches;
        bool rowsCame = false;
        for (const auto& ev : l.events()) {
            // The listener's record also holds the sign-in, the listing and earlier opens, so only
            // events of this open count.
            if (ev.id != open)
                continue;
            if (ev.kind == RecordingListener::Event::Kind::Messages)
                rowsCame = true;
            if (ev.kind == RecordingListener::Event::Kind::Cards) {
                EXPECT_FALSE(rowsCame) << "a card after the rows";
                batches.push_back(ev.count);
            }
        }
        EXPECT_TRUE(rowsCame);
        ASSERT_FALSE(batches.empty());
        EXPECT_EQ(batches.front(), 1u);
        std::size_t total = 0;
        for (std::size_t n : batches)
            total += n;
        // The batches must add up to the full set: three cards sent as 1 and then 2 give 3, so
        // none is lost or sent twice.
        EXPECT_EQ(total, cards.size());
        EXPECT_EQ(cards.size(), l.messages(open).size());
        return;
    }
    FAIL() << "no inbox conversation of two messages or more";
}

TEST_F(MessageWork, AttachmentIsSavedWholeOrNotAtAll)
{
    const auto [thread, card] = cardWithAttachment();
    ASSERT_FALSE(card.attachments.empty());
    const protocol::CardAttachment& a = card.attachments.front();
    testing::TempFolder folder;
    const fs::path target = folder / protocol::SafeFileName(a.name);

    const auto save = e.saveAttachment(card.messageId, a.id, target);
    const Outcome saved = l.wait(save);
    ASSERT_TRUE(saved.ok()) << saved.message;
    EXPECT_GT(fs::file_size(target), 0u);
    // The mask leaves the permission bits of owner, group and others, and the result must be
    // exactly read and write for the owner, with nothing for anyone else.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_GT(l.count(RecordingListener::Event::Kind::Progress, save), 0u);
    // The whole folder is compared, so a leftover partial file under another name would fail here
    // too.
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{target.filename().string()});

    // Cut off half way, refused, or cancelled while its answer is held: nothing is left behind.
    const fs::path other = folder / "other.bin";
    service->setFault("drop-body", 1);
    EXPECT_EQ(l.wait(e.saveAttachment(card.messageId, a.id, other)).reason, Outcome::Reason::Unreachable);
    EXPECT_EQ(l.wait(e.saveAttachment(card.messageId, "ffffffffffffffff", other)).reason, Outcome::Reason::HttpStatus);
    // The hold is set before the save starts, and the cancel waits until the request is held;
    // otherwise the save could finish first and there would be nothing to cancel.
    hold->hold("view=att");
    const auto slow = e.saveAttachment(card.messageId, a.id, other);
    hold->waitHeld();
    e.cancel(slow);
    EXPECT_EQ(l.wait(slow).kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{target.filename().string()});

    // A folder that cannot be written says so and leaves nothing.
    EXPECT_EQ(l.wait(e.saveAttachment(card.messageId, a.id, folder / "missing" / "x")).reason,
              Outcome::Reason::LocalFile);

    const auto original = e.fetchOriginal(card.messageId);
    ASSERT_TRUE(l.wait(original).ok());
    const std::string source = l.page(original);
    EXPECT_NE(source.find("Message-ID: "), std::string::npos);
    // The newline in front proves that the header starts a line of its own.
    EXPECT_NE(source.find("\nSubject: "), std::string::npos) << "the source keeps its lines";
    EXPECT_EQ(l.wait(e.fetchOriginal("ffffffffffffffff")).kind, Outcome::Kind::Failed);
}

TEST_F(MessageWork, EveryActionChangesWhatTheServiceShows)
{
    const auto inbox = list("inbox");
    ASSERT_GE(inbox.size(), 3u);
    // One thread goes through every action, each step starting from the state the last one left,
    // so the order matters and the final deletion must come last.
    const std::string t = inbox[2].ThreadId;
    auto act = [&](ThreadAction action, const std::string& label = {}) {
        return l.wait(e.threadAction(action, t, label));
    };
    // Each call lists the folder again, and the temporary rows live just long enough for the null
    // test.
    auto in = [&](const std::string& folder) { return find(list(folder), t) != nullptr; };

    ASSERT_TRUE(act(ThreadAction::Archive).ok());
    EXPECT_FALSE(in("inbox"));
    EXPECT_TRUE(in("all"));
    ASSERT_TRUE(act(ThreadAction::MoveToInbox).ok());
    EXPECT_TRUE(in("inbox"));

    ASSERT_TRUE(act(ThreadAction::Star).ok());
    EXPECT_TRUE(in("starred"));
    ASSERT_TRUE(act(ThreadAction::Unstar).ok());
    EXPECT_FALSE(in("starred"));

    ASSERT_TRUE(act(ThreadAction::Spam).ok());
    EXPECT_TRUE(in("spam"));
    EXPECT_FALSE(in("inbox"));
    ASSERT_TRUE(act(ThreadAction::NotSpam).ok());
    EXPECT_TRUE(in("inbox"));

    ASSERT_TRUE(act(ThreadAction::AddLabel, "read act").ok());
    ASSERT_TRUE(act(ThreadAction::RemoveLabel, "read act").ok());
    // A label the engine turns down is Refused, unlike the unknown message id in the attachment
    // test, which ends as Failed.
    EXPECT_EQ(act(ThreadAction::AddLabel, "^x").kind, Outcome::Kind::Refused);

    // Out of the Trash, back where it was (the Inbox here).
    ASSERT_TRUE(act(ThreadAction::Trash).ok());
    EXPECT_TRUE(in("trash"));
    ASSERT_TRUE(act(ThreadAction::Untrash).ok());
    EXPECT_FALSE(in("trash"));
    EXPECT_TRUE(in("inbox"));

    // Delete forever only from the Trash or Spam.
    EXPECT_EQ(act(ThreadAction::DeleteForever).kind, Outcome::Kind::Refused);
    ASSERT_TRUE(act(ThreadAction::Trash).ok());
    ASSERT_TRUE(act(ThreadAction::DeleteForever).ok());
    EXPECT_FALSE(in("trash"));
    EXPECT_FALSE(in("all"));
    // The thread is gone by now, so even an action that worked earlier is refused.
    EXPECT_EQ(act(ThreadAction::MoveToInbox).kind, Outcome::Kind::Refused);
}

} // namespace
} // namespace tarnbox
