// Listings against a real tarnbox-service: every page of a folder, the facts each page reports,
// labels, searches, a refused search, and how newer label and search listings supersede older ones.

#include "RecordingListener.h"
#include "engine/Engine.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnbox {
namespace {

using engine::Outcome;
using Event = testing::RecordingListener::Event;
using testing::ServiceProcess;

// Answers every search with the page the service gives a query it cannot understand.
class RefusingSearchTransport : public core::HttpTransport
{
public:
    // The wrapped transport is shared, not copied, and it does all the network traffic.
    explicit RefusingSearchTransport(std::shared_ptr<core::HttpTransport> real) : real_(std::move(real)) {}
    core::RawResponse perform(const core::TransferRequest& request, const core::ProgressCallback& progress,
                              std::stop_token stop) override
    {
        // The real request still goes out, so the status and everything else but the bytes stay as
        // the service gave them. Requests whose URL does not match, sign-in included, pass through
        // unchanged.
        core::RawResponse response = real_->perform(request, progress, std::move(stop));
        if (request.url.find("search=query") != std::string::npos)
            response.bytes =
                "<html><script><!--\nD([\"qu\",\"1 MB\",\"1000 MB\",\"0%\",\"#006633\"]\n);\n"
                "D([\"ds\",7,0,2,0,1,0]\n);\nD([\"ts\",0,50,0,0,\"Search results\",\"\",0]\n);\n"
                "D([\"se\",\"Search could not be understood: the quote before \\\"x is never closed.\",0]\n);\n"
                "D([\"te\"]\n);\n//--></script></html>";
        return response;
    }

private:
    std::shared_ptr<core::HttpTransport> real_;
};

// One service process serves the whole suite, so what a test changes in the mailbox stays for the
// tests after it. That is why the tests compare against counts they have just listed and not
// against fixed numbers.
class EngineListing : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { service = std::make_unique<ServiceProcess>(); }
    static void TearDownTestSuite() { service.reset(); }
    // A fault set by one test would otherwise live on in the shared process and hit the next one.
    void SetUp() override { service->clearFaults(); }

    // Every page of a listing from start 0 on, as a window follows them: ids in order.
    static std::vector<std::string> AllPages(engine::Engine& e, testing::RecordingListener& l,
                                             const protocol::ListTarget& target, std::int64_t* total)
    {
        std::vector<std::string> ids;
        std::int64_t start = 0;
        // The bound ends the walk if the reported page size is 0 or the total is never reached.
        // Pages read twice that way show up as too many ids in a caller that compares them with
        // the total.
        for (int pages = 0; pages < 100; ++pages) {
            const auto id = e.list(target, start);
            const Outcome out = l.wait(id);
            EXPECT_TRUE(out.ok()) << out.message;
            const auto summary = l.facts(id).summary;
            // Each optional is checked before it is read below. This function returns a value, so
            // the fatal ASSERT macros cannot be used in it: the failure is recorded and the ids so
            // far are returned. If the first page fails, *total is never written, so callers set
            // it to 0 beforehand.
            if (!out.ok() || !summary || !summary->start || !summary->pageSize || !summary->total) {
                ADD_FAILURE() << "no page facts";
                break;
            }
            EXPECT_EQ(*summary->start, start);
            for (const auto& row : l.threads(id))
                ids.push_back(row.ThreadId);
            *total = *summary->total;
            // The step is the page size the service reports, not the number of rows that came.
            // With a total of 120 and pages of 50 the starts are 0, 50 and 100; the next would be
            // 150, which is past the total, so the walk ends.
            start += *summary->pageSize;
            if (start >= *total)
                break;
        }
        return ids;
    }

    static inline std::unique_ptr<ServiceProcess> service;
    // As a fixture member it exists before the test body runs and outlives the engine and
    // transports created there.
    core::CurlGlobal curl;
};

TEST_F(EngineListing, EveryPageOfTheInboxWithItsCountsLabelsAndQuota)
{
    testing::RecordingListener l;
    engine::Engine e(testing::EngineConfigFor(*service), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());

    std::int64_t total = 0;
    const auto ids = AllPages(e, l, {protocol::ListTarget::Kind::Folder, "inbox"}, &total);
    EXPECT_GT(total, 100); // more than two pages
    // The two checks work together: a row repeated across a page border while another is dropped
    // still gives the right size, but a smaller set.
    EXPECT_EQ(static_cast<std::int64_t>(ids.size()), total);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

    const auto first = e.list("inbox");
    ASSERT_TRUE(l.wait(first).ok());
    const protocol::ListFacts facts = l.facts(first);
    ASSERT_TRUE(facts.counts && facts.counts->inboxUnread && facts.counts->spamUnread && facts.counts->drafts);
    EXPECT_GT(*facts.counts->inboxUnread, 0);
    EXPECT_GT(*facts.counts->drafts, 0);
    ASSERT_TRUE(facts.labels);
    std::set<std::string> names;
    for (const auto& label : *facts.labels) {
        names.insert(label.name);
        EXPECT_TRUE(label.unread) << label.name;
    }
    EXPECT_TRUE(names.count("work") && names.count("travel"));
    ASSERT_TRUE(facts.quota && facts.quota->used && facts.quota->total && facts.quota->percent);
    EXPECT_EQ(*facts.quota->total, "1000 MB");
    EXPECT_TRUE(facts.quota->used->ends_with(" MB"));
    EXPECT_TRUE(facts.quota->percent->ends_with("%"));

    // The facts come after the rows and before the end; counts follow a thread action.
    const auto events = l.events();
    // Facts seen before the first batch of rows fail, and so does an end seen before the facts.
    // Events of other operations are skipped, as the listener records them all in one sequence.
    bool rows = false, reported = false;
    for (const Event& ev : events) {
        if (ev.id != first)
            continue;
        rows |= ev.kind == Event::Kind::Threads;
        if (ev.kind == Event::Kind::Facts) {
            EXPECT_TRUE(rows);
            reported = true;
        }
        if (ev.kind == Event::Kind::Finished) {
            EXPECT_TRUE(reported);
        }
    }
    const auto unread = l.threads(first);
    // An unread row is needed: marking a read one would leave the count as it was, and the check
    // for one less would fail.
    const auto it = std::find_if(unread.begin(), unread.end(), [](const auto& r) { return r.Unread; });
    ASSERT_NE(it, unread.end());
    ASSERT_TRUE(l.wait(e.threadAction(protocol::ThreadAction::MarkRead, it->ThreadId)).ok());
    const auto after = e.list("inbox");
    ASSERT_TRUE(l.wait(after).ok());
    EXPECT_EQ(l.facts(after).counts->inboxUnread, *facts.counts->inboxUnread - 1);
}

TEST_F(EngineListing, CountsFollowEveryThreadActionFromItsOwnOperation)
{
    engine::EngineConfig config = testing::EngineConfigFor(*service);
    // The hold is tied to the config, so it has to be made before the engine is built from it.
    const auto hold = testing::HoldRequests(config);
    testing::RecordingListener l;
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const auto listed = e.list("inbox");
    ASSERT_TRUE(l.wait(listed).ok());
    // The running count the service is expected to report; each case below moves it by its own
    // change.
    std::int64_t inbox = *l.facts(listed).counts->inboxUnread;
    const auto rows = l.threads(listed);
    const auto unread = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.Unread; });
    const auto read = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return !r.Unread; });
    ASSERT_NE(unread, rows.end());
    ASSERT_NE(read, rows.end());

    using protocol::ThreadAction;
    struct Case
    {
        ThreadAction action;
        std::string thread;
        std::int64_t change; // of the inbox's unread count
    };
    // The order matters, as each case starts from the state the one before left. From a count of
    // 12 the expected values are 11, 12, 12, 13, 12, 13: the read thread is unread by the time it
    // is trashed, so it takes one off the inbox and brings it back on return.
    const Case cases[] = {
        {ThreadAction::MarkRead, unread->ThreadId, -1}, {ThreadAction::MarkUnread, unread->ThreadId, +1},
        {ThreadAction::Star, read->ThreadId, 0},        {ThreadAction::MarkUnread, read->ThreadId, +1},
        {ThreadAction::Trash, read->ThreadId, -1},      {ThreadAction::MoveToInbox, read->ThreadId, +1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        const auto id = e.threadAction(c.action, c.thread);
        ASSERT_TRUE(l.wait(id).ok());
        const protocol::ListFacts facts = l.facts(id);
        ASSERT_TRUE(facts.counts && facts.labels && facts.quota);
        EXPECT_FALSE(facts.summary) << "an action has no page of its own";
        EXPECT_TRUE(l.threads(id).empty());
        inbox += c.change;
        EXPECT_EQ(facts.counts->inboxUnread, inbox);
    }

    // A run of actions: the counts are read once, after the last, and count all of them. The
    // first one's answer is held until the others are queued behind it.
    hold->hold("&viewtl&");
    // The rows are from the listing before the cases, yet their flags still serve: the first
    // unread thread was marked read and then unread again, and the other thread used is flagged
    // read here, so it is not picked. All three picks therefore lower the count.
    std::vector<engine::OperationId> burst;
    for (const auto& row : rows)
        if (row.Unread && burst.size() < 3)
            burst.push_back(e.threadAction(ThreadAction::MarkRead, row.ThreadId));
    ASSERT_EQ(burst.size(), 3u);
    hold->waitHeld();
    hold->release();
    for (const auto id : burst)
        ASSERT_TRUE(l.wait(id).ok());
    EXPECT_FALSE(l.facts(burst[0]).counts);
    EXPECT_FALSE(l.facts(burst[1]).counts);
    ASSERT_TRUE(l.facts(burst[2]).counts);
    // Counts read before the last action took effect would be too high: from 13 the answer must be
    // 10.
    EXPECT_EQ(l.facts(burst[2]).counts->inboxUnread, inbox - 3);
}

TEST_F(EngineListing, LabelsAndSearchesArePagedLikeFolders)
{
    testing::RecordingListener l;
    engine::Engine e(testing::EngineConfigFor(*service), l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());

    std::int64_t total = 0;
    const auto work = AllPages(e, l, {protocol::ListTarget::Kind::Label, "work"}, &total);
    EXPECT_GT(total, 0);
    EXPECT_EQ(static_cast<std::int64_t>(work.size()), total);
    std::int64_t all = 0;
    AllPages(e, l, {protocol::ListTarget::Kind::Folder, "all"}, &all);
    // A label that the service ignored would list every thread and make the two totals equal.
    EXPECT_LT(total, all);

    // A label the account does not have lists nothing, and its name cannot add parameters.
    const auto none = e.listLabel("work&search=inbox");
    ASSERT_TRUE(l.wait(none).ok());
    EXPECT_TRUE(l.threads(none).empty());
    // The total is optional, and an absent one does not equal 0, so the service has to report the
    // zero itself.
    EXPECT_EQ(l.facts(none).summary->total, 0);

    // A search finds threads, paged with the true total.
    const auto found = e.search("work");
    const Outcome out = l.wait(found);
    ASSERT_TRUE(out.ok()) << out.message;
    const auto facts = l.facts(found);
    ASSERT_TRUE(facts.summary && facts.summary->total);
    EXPECT_GT(*facts.summary->total, 0);
    // Only the first page was asked for: a total of 120 with pages of 50 gives 50 rows, a total of
    // 12 gives 12.
    EXPECT_EQ(static_cast<std::int64_t>(l.threads(found).size()),
              std::min<std::int64_t>(*facts.summary->total, *facts.summary->pageSize));
    EXPECT_TRUE(facts.counts && facts.labels && facts.quota);
}

TEST_F(EngineListing, ARefusedSearchEndsRefusedWithTheServicesReasonAndItsCounts)
{
    engine::EngineConfig config = testing::EngineConfigFor(*service);
    // Wrapping a real transport lets sign-in run against the service over TLS; only the search
    // answer is replaced.
    config.transport = std::make_shared<RefusingSearchTransport>(
        std::make_shared<core::CurlTransport>(core::TlsSettings{config.service.caBundle}));
    testing::RecordingListener l;
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());
    const auto id = e.search("\"x");
    const Outcome out = l.wait(id);
    EXPECT_EQ(out.kind, Outcome::Kind::Refused);
    EXPECT_EQ(out.message, "Search could not be understood: the quote before \"x is never closed.");
    EXPECT_TRUE(l.threads(id).empty());
    // The replaced page carries 7,0,2,0,1,0 in its "ds" line, and the first, third and fifth
    // values arrive as these counts. A refusal must not discard the facts that came with it.
    EXPECT_EQ(l.facts(id).counts, (protocol::UnreadCounts{7, 2, 1}));
}

TEST_F(EngineListing, ANewerLabelOrSearchSupersedesTheOlderOnesButNoFolder)
{
    engine::EngineConfig config = testing::EngineConfigFor(*service);
    const auto hold = testing::HoldRequests(config);
    testing::RecordingListener l;
    engine::Engine e(config, l);
    ASSERT_TRUE(l.wait(e.signIn()).ok());

    // The first search stalls in flight; everything else waits behind it.
    hold->hold("view=tl");
    const auto stalled = e.search("travel");
    // Without this wait the search might be dropped before it started, and cutting off a request
    // in flight would go untested. Nothing releases the held request, so only a newer listing can
    // end it.
    hold->waitHeld();
    const auto label = e.listLabel("work");
    const auto folder = e.list("inbox");
    const auto older = e.search("travel");
    // This one search ends both the label listing and the searches before it, so labels and
    // searches supersede each other, while the folder listing queued among them still runs.
    const auto newest = e.search("work");

    EXPECT_EQ(l.wait(stalled).kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(l.wait(label).kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(l.wait(older).kind, Outcome::Kind::Cancelled);
    EXPECT_TRUE(l.wait(folder).ok());
    EXPECT_TRUE(l.wait(newest).ok());
    for (const auto id : {stalled, label, older}) {
        EXPECT_TRUE(l.threads(id).empty());
        // A cancelled listing leaves no facts either, so stale counts cannot replace those of the
        // newest one.
        EXPECT_EQ(l.facts(id), protocol::ListFacts{});
    }
    EXPECT_FALSE(l.threads(newest).empty());
}

} // namespace
} // namespace tarnbox
