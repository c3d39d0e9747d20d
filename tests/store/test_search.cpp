// Search over the kept mail: which threads each query finds over what the store holds, in which
// order, what it refuses, and the index kept in step with the writes.
#include "StoreFixture.h"
#include "store/Schema.h"
#include "store/Sqlite.h"

#include <gtest/gtest.h>

#include <limits>

namespace fs = std::filesystem;
using namespace tarnbox;
using namespace tarnbox::testing;

namespace {

// 2027-01-03 09:00 UTC, when the listings below were made.
const store::Time kListed = store::Time(std::chrono::seconds(1798966800));

protocol::ThreadRow Dated(const std::string& id, const std::string& subject, const std::u16string& from,
                          const std::string& date)
{
    protocol::ThreadRow row = Row(id);
    row.Subject = subject;
    row.From = from;
    row.Date = date;
    row.Snippet = "about " + subject;
    return row;
}

void List(store::Store& s, const std::string& folder, std::vector<protocol::ThreadRow> rows, bool label = false)
{
    store::ListedPage page;
    page.target = label ? Label(folder) : Folder(folder);
    page.rows = std::move(rows);
    page.facts.summary = protocol::ListSummary{0, 50, static_cast<std::int64_t>(page.rows.size()), false};
    page.at = kListed;
    s.writePage(page);
}

class StoreSearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s = OpenClean(tmp);
        auto lunch = Dated("lunch", "Lunch on Friday", u"Bob", "Jan 2");
        lunch.Unread = true;
        auto report = Dated("report", "Quarterly report", u"Dana", "12/20/26");
        report.Starred = true;
        const auto today = Dated("today", "Tickets", u"me", "8:15 am");
        const auto offer = Dated("offer", "Cheap lunch offer", u"Spammer", "Jan 1");
        const auto old = Dated("old", "Lunch last year", u"Bob", "12/1/26");
        List(*s, "inbox", {today, lunch, report});
        List(*s, "sent", {today});
        List(*s, "spam", {offer});
        List(*s, "trash", {old});
        List(*s, "Work", {report}, true);

        // The lunch conversation was opened: its cards name more than the row does.
        auto first = Card("m1", {"<p>Bring the &quot;red&quot; umbrella,<br>it rains</p>"});
        first.fromName = "Bob Stone";
        first.fromAddress = "bob@localhost";
        first.to = "carol@localhost";
        first.date = "Fri, Jan 1, 2027 at 9:00 AM";
        first.attachments.push_back({"a1", "menu.pdf", "application/pdf", "2k"});
        auto second = Card("m2"); // collapsed: its snippet is what is known
        second.snippet = "see you at noon";
        second.date = "Sat, Jan 2, 2027 at 6:30 PM";
        s->writeConversation("lunch", {first, second}, std::nullopt, kListed);
    }

    std::vector<std::string> Found(const std::string& query, int minutesWest = 0)
    {
        const auto found = s->search(query, 0, 50, minutesWest);
        EXPECT_EQ(found.refusal, "") << query;
        std::vector<std::string> ids;
        for (const auto& row : found.rows)
            ids.push_back(row.ThreadId);
        return ids;
    }

    TempFolder tmp;
    std::unique_ptr<store::Store> s;
};

using Ids = std::vector<std::string>;

TEST_F(StoreSearch, EveryOperatorOverWhatIsHeld)
{
    const struct
    {
        const char* query;
        Ids found; // newest first
    } cases[] = {
        {"", {"today", "lunch", "report"}}, // no in: term: neither spam nor trash
        {"lunch", {"lunch"}},
        {"LUNCH in:anywhere", {"lunch", "offer", "old"}},
        {"\"red umbrella\"", {"lunch"}},      // body text, its entities read
        {"\"umbrella it rains\"", {"lunch"}}, // a tag between words is a space
        {"\"rains see\"", {}},                // no phrase runs from one message into the next
        {"noon", {"lunch"}},                  // a collapsed card's snippet
        {"-lunch", {"today", "report"}},
        {"lunch OR tickets", {"today", "lunch"}},
        {"from:stone", {"lunch"}}, // a card's sender
        {"from:dana", {"report"}}, // the row's sender when no cards
        {"to:carol", {"lunch"}},
        {"subject:friday", {"lunch"}},
        {"subject:umbrella", {}},
        {"filename:menu", {"lunch"}},
        {"has:attachment", {"lunch"}},
        {"label:work", {"report"}},
        {"-label:Work", {"today", "lunch"}},
        {"in:inbox", {"today", "lunch", "report"}},
        {"in:sent", {"today"}},
        {"in:spam", {"offer"}},
        {"in:trash", {"old"}},
        {"is:unread", {"lunch"}},
        {"is:read", {"today", "report"}},
        {"is:starred", {"report"}},
        {"after:2027/01/02", {"today", "lunch"}}, // the newest card's day, a row's day, today
        {"before:2027/01/02", {"report"}},
        {"before:2027/01/03 after:2026/12/21", {"lunch"}},
        {"lunch OR is:starred", {"lunch", "report"}}, // text and a flag in one clause
        {"-from:bob is:unread", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Found(c.query), c.found) << c.query;
}

TEST_F(StoreSearch, DaysCountInTheReadersZone)
{
    // "8:15 am" listed at 09:00 UTC: at 10 hours west it was the day before there.
    EXPECT_EQ(Found("after:2027/01/03"), Ids{"today"});
    EXPECT_EQ(Found("after:2027/01/03", 600), Ids{});
    EXPECT_EQ(Found("after:2027/01/02 before:2027/01/03", 600), (Ids{"today", "lunch"}));
}

TEST_F(StoreSearch, RefusesWithTheServicesSentence)
{
    const struct
    {
        const char* query;
        const char* refusal;
    } cases[] = {
        {"\"unclosed", "Search could not be understood: the quote before \u201Cunclosed\u201D is never closed."},
        {"in:nowhere", "Search could not be understood: \u201Cin:nowhere\u201D is not known; use in:inbox, in:sent, "
                       "in:drafts, in:spam, in:trash, in:anywhere."},
        {"lunch OR", "Search could not be understood: OR needs a term on each side."},
        {"a\x01", "Search could not be understood: it holds control characters, which are not text."},
    };
    for (const auto& c : cases) {
        const auto found = s->search(c.query, 0, 50, 0);
        EXPECT_EQ(found.refusal, c.refusal) << c.query;
        EXPECT_TRUE(found.rows.empty());
    }
}

TEST_F(StoreSearch, TypedTextNeverReachesTheQueryLanguage)
{
    // Quotes, FTS operators and SQL in what is typed are only text to look for.
    for (const char* query : {"NEAR(lunch friday)", "lunch*", "\"lunch\"\" OR report\"", "'; DROP TABLE threads; --",
                              "subject:\"a\"\"b\"", "label:\"x' OR 1=1 --\"", "from:^bob", "{subject}:lunch"}) {
        EXPECT_NO_THROW(s->search(query, 0, 50, 0)) << query;
    }
    EXPECT_EQ(Found("NEAR(lunch friday)"), Ids{});
    EXPECT_EQ(Found("label:\"x' OR 1=1 --\""), Ids{});
    EXPECT_EQ(Found("in:inbox").size(), 3u);
}

TEST_F(StoreSearch, PagesAndCounts)
{
    const auto first = s->search("in:inbox", 0, 2, 0);
    EXPECT_EQ(first.rows.size(), 2u);
    EXPECT_TRUE(first.more);
    EXPECT_EQ(first.held, 5);
    EXPECT_TRUE(s->search("in:inbox", std::numeric_limits<std::int64_t>::max(), 50, 0).rows.empty());
    EXPECT_EQ(s->search("-lunch", 0, std::numeric_limits<std::int64_t>::max(), 0).rows.size(), 2u);
    const auto second = s->search("in:inbox", 2, 2, 0);
    ASSERT_EQ(second.rows.size(), 1u);
    EXPECT_EQ(second.rows[0].ThreadId, "report");
    EXPECT_EQ(second.rows[0].Subject, "Quarterly report");
    EXPECT_TRUE(second.rows[0].Starred);
    EXPECT_FALSE(second.more);
}

TEST_F(StoreSearch, TheIndexFollowsEveryWrite)
{
    // A listing that renames a thread, a conversation read again, an action, Delete Forever.
    List(*s, "inbox", {Dated("report", "Annual figures", u"Dana", "12/20/26")});
    EXPECT_EQ(Found("quarterly"), Ids{});
    EXPECT_EQ(Found("annual"), Ids{"report"});

    s->writeConversation("lunch", {Card("m3", {"<b>pizza</b> instead"})}, std::nullopt, kListed);
    EXPECT_EQ(Found("umbrella"), Ids{});
    EXPECT_EQ(Found("pizza"), Ids{"lunch"});
    EXPECT_EQ(Found("has:attachment"), Ids{});

    s->applyAction("lunch", protocol::ThreadAction::Trash);
    EXPECT_EQ(Found("pizza"), Ids{});
    EXPECT_EQ(Found("pizza in:trash"), Ids{"lunch"});

    s->applyAction("lunch", protocol::ThreadAction::DeleteForever);
    EXPECT_EQ(Found("pizza in:anywhere"), Ids{});
    EXPECT_EQ(s->search("", 0, 50, 0).held, 4);
}

TEST_F(StoreSearch, LabelsTheRowsGaveCountWithoutTheirListing)
{
    auto row = Dated("tea", "Tea", u"Ann", "Jan 2");
    row.Labels = {"Family"};
    List(*s, "all", {row});
    EXPECT_EQ(Found("label:family"), Ids{"tea"});
    EXPECT_EQ(s->search("label:family", 0, 50, 0).rows.at(0).Labels, std::vector<std::string>{"Family"});
    s->applyAction("tea", protocol::ThreadAction::RemoveLabel, "Family");
    EXPECT_EQ(Found("label:family"), Ids{});
    s->applyAction("tea", protocol::ThreadAction::AddLabel, "Friends");
    EXPECT_EQ(Found("label:friends"), Ids{"tea"});
    EXPECT_EQ(s->rows(Folder("all"), 0, 10).rows.at(0).Labels, std::vector<std::string>{"Friends"});
}

TEST_F(StoreSearch, LabelsAndWordsFollowEveryChangeOfALabel)
{
    // "report" is in Work by its listing only; "trip" by its row only, once its list is dropped.
    auto trip = Dated("trip", "Lunch in Rome", u"Ann", "Jan 2");
    trip.Labels = {"Travel Plans"};
    List(*s, "all", {trip});
    protocol::ListFacts facts;
    facts.labels = std::vector<protocol::LabelCount>{{"Work", 0}};
    s->writeFacts(facts, kListed);

    const struct
    {
        const char* query;
        Ids found;
    } before[] = {
        {"label:work", {"report"}},
        {"label:WORK quarterly", {"report"}},
        {"quarterly label:Work -lunch", {"report"}},
        {"label:work lunch", {}},
        {"lunch -label:work", {"lunch", "trip"}},
        {"label:\"travel plans\"", {"trip"}},
        {"label:\"Travel Plans\" lunch", {"trip"}},
        {"label:travel lunch", {}}, // a label's whole name, never a word of it
        {"work", {}},               // a label is no word
        {"filename:work", {}},
        {"label:work OR label:\"travel plans\"", {"trip", "report"}},
        {"label:nowhere lunch", {}},
    };
    for (const auto& c : before)
        EXPECT_EQ(Found(c.query), c.found) << c.query;

    s->applyAction("lunch", protocol::ThreadAction::AddLabel, "Work");
    EXPECT_EQ(Found("label:work lunch"), Ids{"lunch"});
    s->applyAction("lunch", protocol::ThreadAction::RemoveLabel, "work"); // another case: another label
    EXPECT_EQ(Found("label:work lunch"), Ids{"lunch"});
    s->applyAction("lunch", protocol::ThreadAction::RemoveLabel, "Work");
    EXPECT_EQ(Found("label:work lunch"), Ids{});

    // The label's listing no longer holds it; then a row names it again; then Trash takes it out.
    List(*s, "Work", {}, true);
    EXPECT_EQ(Found("label:work quarterly"), Ids{});
    auto report = Dated("report", "Quarterly report", u"Dana", "12/20/26");
    report.Labels = {"work"};
    List(*s, "inbox", {report});
    EXPECT_EQ(Found("label:Work quarterly"), Ids{"report"});
    report.Labels.clear();
    List(*s, "inbox", {report});
    EXPECT_EQ(Found("label:work quarterly"), Ids{"report"}); // still in the list the row put it in
    s->applyAction("report", protocol::ThreadAction::Trash);
    EXPECT_EQ(Found("label:work quarterly in:anywhere"), Ids{});

    // The account's list drops Work: its listing goes, a row's label stays.
    s->applyAction("lunch", protocol::ThreadAction::AddLabel, "Work");
    s->applyAction("today", protocol::ThreadAction::AddLabel, "Errands");
    facts.labels = std::vector<protocol::LabelCount>{};
    s->writeFacts(facts, kListed);
    EXPECT_EQ(Found("label:work lunch"), Ids{"lunch"});
    EXPECT_EQ(Found("label:errands tickets"), Ids{"today"});
    s->applyAction("today", protocol::ThreadAction::RemoveLabel, "Errands");
    EXPECT_EQ(Found("label:errands tickets"), Ids{});
}

TEST_F(StoreSearch, ThreadsOfOneDayKeepTheListingsOrder)
{
    // "lunch" has a card at 6:30 PM on Jan 2; rows of that day show no time. The listing's order
    // wins over the card's time, as the service's order does over what the rows show.
    List(*s, "all",
         {Dated("a", "Alpha", u"Ann", "Jan 2"), Dated("lunch", "Lunch on Friday", u"Bob", "Jan 2"),
          Dated("b", "Beta", u"Ann", "Jan 2"), Dated("c", "Gamma", u"Ann", "Jan 1")});
    EXPECT_EQ(Found("after:2027/01/01 before:2027/01/03"), (Ids{"a", "lunch", "b", "c"}));
    EXPECT_EQ(Found("umbrella"), Ids{"lunch"}); // its text moved with it
}

Ids FoundIn(store::Store& s, const std::string& query)
{
    Ids ids;
    for (const auto& row : s.search(query, 0, 50, 0).rows)
        ids.push_back(row.ThreadId);
    return ids;
}

// A page larger than the inline bound keeps its rows at once and owes its new threads' search
// rows: made in steps in the listing's order, or all of them by the next search; a thread the
// search already held is made again at once, never found by its old texts.
TEST(StoreSearchOwed, ALargePagesNewThreadsAreIndexedLaterAndNeverMissed)
{
    TempFolder tmp;
    store::Options options;
    options.indexInlineRows = 3;
    auto s = OpenClean(tmp, kAlice, options);
    const fs::path path = store::StorePath(tmp, kAlice);
    List(*s, "all", {Dated("kept", "Old subject", u"Ann", "Jan 2")});

    const std::vector<protocol::ThreadRow> page = {
        Dated("a", "Alpha", u"Ann", "Jan 2"), Dated("kept", "Renamed", u"Ann", "Jan 2"),
        Dated("b", "Beta", u"Ann", "Jan 2"), Dated("c", "Gamma", u"Ann", "Jan 2"),
        Dated("d", "Delta", u"Ann", "Jan 2")};
    for (const bool searchFirst : {false, true}) {
        SCOPED_TRACE(searchFirst ? "the search first" : "in steps");
        store::ListedPage listed;
        listed.target = Folder("all");
        listed.rows = page;
        listed.facts.summary = protocol::ListSummary{0, 50, 5, false};
        listed.at = kListed;
        const std::size_t owed = searchFirst ? 0 : 4;
        if (searchFirst) {
            // The same page again owes nothing: each thread is held. A new one owes its row.
            listed.rows.push_back(Dated("e", "Epsilon", u"Ann", "Jan 2"));
            EXPECT_EQ(s->writePage(listed).owed, 1u);
        } else {
            EXPECT_EQ(s->writePage(listed).owed, owed);
        }
        EXPECT_EQ(s->rows(Folder("all"), 0, 10).rows.size(), listed.rows.size()); // the rows are kept at once
        EXPECT_TRUE(s->indexOwed());
        // Held before the page: found by its new subject only, before any step.
        EXPECT_EQ(RawInteger(path, "SELECT count(*) FROM search_text WHERE search_text MATCH 'old'"), 0);
        if (!searchFirst) {
            EXPECT_TRUE(s->indexStaleSome(3));
            EXPECT_EQ(RawInteger(path, "SELECT count(*) FROM search_stale"), 2);
            EXPECT_FALSE(s->indexStaleSome(3));
            EXPECT_FALSE(s->indexOwed());
            EXPECT_EQ(FoundIn(*s, "after:2027/01/01"), (Ids{"a", "kept", "b", "c", "d"}));
        } else {
            EXPECT_EQ(FoundIn(*s, "epsilon"), Ids{"e"});
            EXPECT_FALSE(s->indexOwed());
            EXPECT_EQ(FoundIn(*s, "after:2027/01/01"), (Ids{"a", "kept", "b", "c", "d", "e"}));
        }
    }
}

// A text term outside the index's walk is looked for among the newest threads first, the window
// widened until the page is full: any page is the same as that part of the whole answer.
TEST(StoreSearchWindow, APageIsThatPartOfTheWholeAnswer)
{
    TempFolder tmp;
    auto s = OpenClean(tmp);
    store::ListedPage page;
    page.target = Folder("all");
    page.at = kListed;
    for (int n = 0; n < 3000; ++n) {
        auto row = Dated("t" + std::to_string(n), n % 500 == 7 ? "rare" : "common", u"Ann", "12/1/26");
        row.Starred = n % 700 == 3;
        page.rows.push_back(row);
    }
    s->writePage(page);
    for (const char* query : {"-common", "rare OR is:starred", "-common -is:starred", "in:anywhere -rare"}) {
        const auto whole = s->search(query, 0, 10000, 0).rows;
        ASSERT_FALSE(whole.empty()) << query;
        for (const auto& [offset, limit] : std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 2}, {3, 2}, {5, 50}}) {
            const auto part = s->search(query, offset, limit, 0);
            std::vector<std::string> got, want;
            for (const auto& row : part.rows)
                got.push_back(row.ThreadId);
            for (int i = offset; i < std::min<int>(offset + limit, static_cast<int>(whole.size())); ++i)
                want.push_back(whole[static_cast<std::size_t>(i)].ThreadId);
            EXPECT_EQ(got, want) << query << " at " << offset << "+" << limit;
            EXPECT_EQ(part.more, static_cast<std::size_t>(offset + limit) < whole.size()) << query;
        }
    }
}

TEST(StoreSearchOpen, ThreadsKeptBeforeTheIndexAreFound)
{
    TempFolder tmp;
    const fs::path path = store::StorePath(tmp, kAlice);
    {
        store::Db db(path);
        db.exec(("PRAGMA application_id = " + std::to_string(store::kApplicationId)).c_str());
        store::Migrate(db, store::SchemaSteps(), 2);
        db.exec("INSERT INTO account VALUES (1, 'alice', 'mail.localhost:47443');"
                "INSERT INTO threads VALUES ('t1', 'Bob', '', 'Lunch', '', 'Jan 2', 1, 0, 0, 1798966800000);"
                "INSERT INTO threads VALUES ('t2', 'Ann', '', 'Tea', '', 'Jan 3', 0, 0, 0, 1798966800000);");
    }
    auto s = OpenClean(tmp);
    const auto found = s->search("lunch OR tea", 0, 50, 0);
    ASSERT_EQ(found.rows.size(), 2u);
    EXPECT_EQ(found.rows[0].ThreadId, "t2");
    EXPECT_EQ(found.rows[1].ThreadId, "t1");
    EXPECT_EQ(RawInteger(path, "SELECT count(*) FROM search_stale"), 0);
}

TEST(StoreSearchOpen, AStoreIndexedBeforeLabelsFindsThemWithWords)
{
    TempFolder tmp;
    const fs::path path = store::StorePath(tmp, kAlice);
    {
        auto s = OpenClean(tmp);
        auto row = Dated("t1", "Lunch", u"Bob", "Jan 2");
        row.Labels = {"Food"};
        List(*s, "inbox", {row, Dated("t2", "Lunch again", u"Bob", "Jan 1")});
        List(*s, "Work", {Dated("t2", "Lunch again", u"Bob", "Jan 1")}, true);
    }
    {
        // As a store of the version before left it: its rows have no label terms.
        store::Db db(path);
        db.exec("DROP TRIGGER search_keys_out;"
                "CREATE VIRTUAL TABLE old_text USING fts5(subject, sender, recipients, filenames, body);"
                "INSERT INTO old_text(rowid, subject, sender, recipients, filenames, body) "
                "SELECT rowid, subject, sender, recipients, filenames, body FROM search_text;"
                "DROP TABLE search_text; ALTER TABLE old_text RENAME TO search_text;"
                "CREATE TRIGGER search_keys_out AFTER DELETE ON search_keys BEGIN "
                "DELETE FROM search_text WHERE rowid = OLD.key; END;"
                "PRAGMA user_version = 4;");
    }
    store::Options unchecked;
    unchecked.integrityCheck = false; // the owed rows are left to the search
    auto s = OpenClean(tmp, kAlice, unchecked);
    EXPECT_EQ(RawInteger(path, "PRAGMA user_version"), store::CurrentSchemaVersion());
    EXPECT_EQ(RawInteger(path, "SELECT count(*) FROM search_stale"), 2); // only the labelled
    const auto ids = [](store::Store& from, const char* query) {
        Ids out;
        for (const auto& row : from.search(query, 0, 50, 0).rows)
            out.push_back(row.ThreadId);
        return out;
    };
    // Read beside it before the rows are made: the labels are still found.
    auto reader = store::OpenStoreToRead(tmp, kAlice);
    ASSERT_TRUE(reader.store) << reader.error;
    EXPECT_EQ(ids(*reader.store, "label:food lunch"), Ids{"t1"});
    EXPECT_EQ(ids(*reader.store, "label:work"), Ids{"t2"});
    for (store::Store* from : {s.get(), reader.store.get()}) {
        EXPECT_EQ(ids(*from, "label:food lunch"), Ids{"t1"});
        EXPECT_EQ(ids(*from, "label:work lunch"), Ids{"t2"});
        EXPECT_EQ(ids(*from, "lunch"), (Ids{"t1", "t2"}));
    }
}

} // namespace
