// The store's search against the service's: the demo mailbox listed and opened through the
// engine from a real tarnbox-service, written into a store as the engine writes it, then each query
// of a table asked of both. They find the same threads in the same order; the differences the
// store cannot avoid (it holds only what the pages showed) are named below and tested as such.
#include "StoreFixture.h"
#include "tests/engine/RecordingListener.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnbox;
using namespace tarnbox::testing;
using protocol::ListTarget;

namespace {

constexpr int kMinutesWest = -480; // the sign-in's TZ=+8, in which the pages wrote their dates

class SearchAgrees : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 150;
        service = std::make_unique<ServiceProcess>(options);
        listener = std::make_unique<RecordingListener>();
        engine = std::make_unique<engine::Engine>(EngineConfigFor(*service), *listener);
        ASSERT_TRUE(listener->wait(engine->signIn()).ok());
        folder = std::make_unique<TempFolder>();
        store = OpenClean(*folder, {ServiceProcess::kDemoUser, service->mailHost()});

        // Every folder and label to its end, then every conversation: the store holds the account.
        std::set<std::string> threads;
        for (const char* name : {"all", "inbox", "starred", "sent", "drafts", "spam", "trash"})
            for (const auto& row : Listed({ListTarget::Kind::Folder, name}))
                threads.insert(row.ThreadId);
        for (const auto& label : store->facts().labels.value_or(std::vector<protocol::LabelCount>{}))
            Listed({ListTarget::Kind::Label, label.name});
        for (const auto& id : threads) {
            const auto opened = engine->openConversation(id);
            ASSERT_TRUE(listener->wait(opened).ok()) << id;
            store->writeConversation(id, listener->cards(opened), std::nullopt);
        }
        // Opening read them all: a few unread again, and the folders listed once more, as a
        // refresh after reading would list them.
        std::size_t i = 0;
        for (const auto& id : threads)
            if (i++ % 20 == 0) {
                ASSERT_TRUE(listener->wait(engine->threadAction(protocol::ThreadAction::MarkUnread, id)).ok());
            }
        for (const char* name : {"all", "inbox", "starred", "sent", "drafts", "spam", "trash"})
            Listed({ListTarget::Kind::Folder, name});
    }
    static void TearDownTestSuite()
    {
        store.reset();
        folder.reset();
        engine.reset();
        listener.reset();
        service.reset();
    }

    // Every page of the listing, each written into the store as it came (a search's only when asked:
    // its rows would bring the store up to the service's answer).
    static std::vector<protocol::ThreadRow> Listed(const ListTarget& target, bool write = true)
    {
        std::vector<protocol::ThreadRow> all;
        for (std::int64_t start = 0;;) {
            const auto id = engine->list(target, start);
            EXPECT_TRUE(listener->wait(id).ok()) << target.name;
            store::ListedPage page;
            page.target = target;
            page.start = start;
            page.rows = listener->threads(id);
            page.facts = listener->facts(id);
            if (write)
                store->writePage(page);
            all.insert(all.end(), page.rows.begin(), page.rows.end());
            const auto& summary = page.facts.summary;
            start += static_cast<std::int64_t>(page.rows.size());
            if (page.rows.empty() || !summary || !summary->total || start >= *summary->total)
                return all;
        }
    }

    static std::vector<std::string> ServiceFinds(const std::string& query)
    {
        std::vector<std::string> ids;
        for (const auto& row : Listed({ListTarget::Kind::Search, query}, false))
            ids.push_back(row.ThreadId);
        return ids;
    }

    static std::vector<std::string> StoreFinds(const std::string& query)
    {
        const auto found = store->search(query, 0, 1000, kMinutesWest);
        EXPECT_EQ(found.refusal, "") << query;
        std::vector<std::string> ids;
        for (const auto& row : found.rows)
            ids.push_back(row.ThreadId);
        return ids;
    }

    inline static std::unique_ptr<ServiceProcess> service;
    inline static std::unique_ptr<RecordingListener> listener;
    inline static std::unique_ptr<engine::Engine> engine;
    inline static std::unique_ptr<TempFolder> folder;
    inline static std::unique_ptr<store::Store> store;
    core::CurlGlobal curl;
};

TEST_F(SearchAgrees, EveryOperatorFindsTheSameThreadsInTheSameOrder)
{
    std::size_t empty = 0; // a query both find nothing for proves little
    for (const char* query : {"",
                              "lunch",
                              "report",
                              "\"quarterly report\"",
                              "-lunch",
                              "lunch OR tickets",
                              "hellip",
                              "from:ann",
                              "from:bob@example.org",
                              "to:priya",
                              "subject:review",
                              "filename:pdf",
                              "has:attachment",
                              "label:work",
                              "label:WORK -is:unread",
                              "in:inbox",
                              "in:sent",
                              "in:drafts",
                              "in:spam",
                              "in:trash",
                              "in:anywhere example.biz",
                              "is:unread",
                              "is:read in:inbox",
                              "is:starred",
                              "before:2026/12/10",
                              "after:2026/12/25",
                              "after:2026/12/10 before:2026/12/25 has:attachment",
                              "-from:ann -from:bob label:friends",
                              "label:travel OR filename:itinerary"}) {
        const auto expected = ServiceFinds(query);
        empty += expected.empty() ? 1 : 0;
        EXPECT_EQ(StoreFinds(query), expected)
            << "query: " << query << " (the service finds " << expected.size() << ")";
    }
    EXPECT_LE(empty, 1u); // "hellip": an entity of the pages is no word of the mail
}

// The one difference: a conversation page sends the bodies of its unread and last messages only,
// so the store knows the others by their snippets. A word of such a body alone is not found.
TEST_F(SearchAgrees, AWordOnlyInACollapsedMessageIsNotFound)
{
    for (const char* query : {"caf\u00e9", "cafe", "snacks"}) {
        const auto expected = ServiceFinds(query);
        const auto found = StoreFinds(query);
        const std::set<std::string> held(found.begin(), found.end());
        std::size_t missing = 0;
        for (const auto& id : expected) {
            if (held.contains(id))
                continue;
            ++missing;
            const auto kept = store->conversation(id);
            ASSERT_TRUE(kept) << id;
            EXPECT_TRUE(
                std::any_of(kept->cards.begin(), kept->cards.end(), [](const auto& c) { return c.collapsed(); }))
                << query << ": " << id << " has every body and is not found";
        }
        EXPECT_EQ(found.size() + missing, expected.size())
            << query << ": the store finds a thread the service does not";
        EXPECT_GT(missing, 0u) << query << " no longer shows the difference";
    }
}

// The other: the page writes "me" for the account's own messages where the service searches the
// account's name ("Demo User"), so from:me finds in the store the threads the user wrote in too.
TEST_F(SearchAgrees, FromMeFindsTheUsersOwnMessages)
{
    const auto expected = ServiceFinds("from:me");
    const auto found = StoreFinds("from:me");
    const std::set<std::string> served(expected.begin(), expected.end());
    for (const auto& id : expected)
        EXPECT_NE(std::find(found.begin(), found.end(), id), found.end()) << id;
    std::size_t extra = 0;
    for (const auto& id : found) {
        if (served.contains(id))
            continue;
        ++extra;
        const auto kept = store->conversation(id);
        ASSERT_TRUE(kept) << id;
        EXPECT_TRUE(std::any_of(kept->cards.begin(), kept->cards.end(), [](const auto& c) {
            return c.fromName == "me";
        })) << id;
    }
    EXPECT_GT(extra, 0u) << "from:me no longer shows the difference";
    EXPECT_EQ(ServiceFinds("from:demo"), StoreFinds("from:demo")); // the address says it alike
}

TEST_F(SearchAgrees, RefusesAsTheServiceDoes)
{
    for (const char* query : {"\"open", "in:nowhere", "OR lunch", "before:2026/13/01", "-a OR b"}) {
        const auto id = engine->list({ListTarget::Kind::Search, query}, 0);
        const auto outcome = listener->wait(id);
        EXPECT_EQ(outcome.kind, engine::Outcome::Kind::Refused) << query;
        EXPECT_EQ(store->search(query, 0, 50, kMinutesWest).refusal, outcome.message) << query;
    }
}

} // namespace
