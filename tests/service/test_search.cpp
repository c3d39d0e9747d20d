// The search language against a small mailbox in SQLite: which threads each query finds,
// which queries are refused, and the index kept in step with the mail.
#include "search/SearchQuery.h"
#include "service/SearchSql.h"
#include "service/Store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarnbox::service;

namespace {

using Keys = std::set<std::string>;

// 2004/11/25 12:00 UTC, the newest thread's date; each next thread is a day older.
constexpr std::int64_t kNewest = 12747 * 86400 + 12 * 3600;

// One row of the seed table below, filled by position, so the order of the fields, above all of
// the seven flags, must match the rows.
struct SeedThread
{
    // run() and find() cut a subject at its first colon to get the key back, so a key must not
    // contain a colon.
    const char* key; // the thread's subject starts with it
    const char* subject;
    const char* fromName;
    const char* fromAddress;
    const char* to;
    const char* cc;
    const char* body;
    // An empty string means no attachment, and an empty label means no label.
    const char* attachment;
    bool inbox, spam, trash, unread, starred, sent, draft;
    const char* label;
};

// One message each, but "report", which has a reply from the account's owner.
const SeedThread kThreads[] = {
    {"cafe", "cafe: Lunch at the Caf\u00e9", "Zo\u00eb M\u00fcller", "zoe@example.de", "demo@mail.localhost", "",
     "Shall we meet at noon near the station?", "", true, false, false, true, false, false, false, "friends"},
    {"report", "report: Quarterly report", "Bob Martin", "bob@example.org", "demo@mail.localhost",
     "Ann Lee <ann@example.com>", "Numbers attached.", "report-q4.pdf", true, false, false, false, true, false, false,
     "work"},
    {"photos", "photos: Weekend photos", "Ann Lee", "ann@example.com", "demo@mail.localhost", "",
     "Photos from the lake.", "lake.png", false, false, false, false, false, false, false, ""},
    {"spam", "spam: You have won a prize", "Prize Department", "winner@spam.example.biz", "demo@mail.localhost", "",
     "Claim your prize at noon.", "", false, true, false, true, false, false, false, ""},
    {"trash", "trash: Old lunch plans", "Ann Lee", "ann@example.com", "demo@mail.localhost", "", "lunch?", "", false,
     false, true, false, false, false, false, ""},
    {"draft", "draft: Notes for the meeting", "Demo User", "demo@mail.localhost", "bob@example.org", "",
     "agenda: budget, hiring", "", false, false, false, false, false, false, true, ""},
    {"budget", "budget: Budget review", "Demo User", "demo@mail.localhost", "Bob Martin <bob@example.org>", "",
     "Here is the budget \u2014 see you at lunch", "", false, false, false, false, false, true, false, ""},
};

Message mail(const std::string& key, const std::string& fromName, const std::string& fromAddress, const std::string& to,
             const std::string& subject, const std::string& body, std::int64_t date)
{
    Message m;
    m.messageKey = "<" + key + "@test>";
    m.fromName = fromName;
    m.fromAddress = fromAddress;
    m.to = to;
    m.subject = subject;
    m.body = body;
    m.date = date;
    return m;
}

class Search : public ::testing::Test
{
protected:
    Search() : conn_(":memory:"), store_(conn_)
    {
        Store::createSchema(conn_);
        Transaction tx(conn_);
        demo_ = store_.createAccount("demo", "Demo User", "x");
        std::int64_t date = kNewest;
        for (const SeedThread& s : kThreads) {
            addThread(demo_, s, date);
            date -= 86400;
        }
        // Another account's mail is never found.
        other_ = store_.createAccount("friend", "Kim Park", "x");
        addThread(other_,
                  {"other", "other: Lunch secret", "Kim Park", "friend@mail.localhost", "demo@mail.localhost", "",
                   "lunch noon cafe", "", true, false, false, true, true, false, false, "work"},
                  kNewest);
        tx.commit();
    }

    std::int64_t addThread(std::int64_t account, const SeedThread& s, std::int64_t date)
    {
        const std::int64_t thread = store_.createThread(account, s.subject, date, s.inbox);
        const bool report = std::string(s.key) == "report";
        // The first message of the report is an hour older than its thread, because the reply
        // added below carries the thread's date.
        Message m = mail(s.key, s.fromName, s.fromAddress, s.to, s.subject, s.body, date - (report ? 3600 : 0));
        m.cc = s.cc;
        m.unread = s.unread;
        m.starred = s.starred;
        m.sent = s.sent;
        m.draft = s.draft;
        const std::int64_t id = store_.addMessage(thread, m);
        if (*s.attachment) {
            store_.addAttachment(id, s.attachment, "application/octet-stream", "bytes");
        }
        if (report) {
            Message reply = mail("report-reply", "Demo User", "demo@mail.localhost", "bob@example.org",
                                 std::string("Re: ") + s.subject, "Thanks Bob, the numbers look good.", date);
            reply.sent = true;
            // This reply is why the report is found by in:sent and to:bob, and why -from:demo
            // leaves it out although its first message is from Bob.
            store_.addMessage(thread, reply);
        }
        if (*s.label) {
            store_.addLabel(account, thread, s.label);
        }
        // createThread() is given only the inbox flag, so the spam and trash flags are written
        // straight into the row.
        Query(conn_, "UPDATE threads SET in_spam=?2, in_trash=?3 WHERE id=?1")
            .with(thread, s.spam ? 1 : 0, s.trash ? 1 : 0)
            .run();
        return thread;
    }

    // The keys of the threads a query finds, newest first; throws on a refused query.
    std::vector<std::string> find(const std::string& text, int minutesWest = 0)
    {
        const SearchParse parsed = parseSearch(text);
        if (!parsed.query) {
            throw std::runtime_error("refused: " + parsed.problem);
        }
        // Walked through the threads, each text term tested on its own, and led by the index.
        const auto direct = run(demo_, *parsed.query, minutesWest, false);
        EXPECT_EQ(run(demo_, *parsed.query, minutesWest, true), direct) << text;
        // A listing's count and pages, each account its own.
        Folder folder{Folder::Kind::Query, text};
        folder.query = parsed.query;
        folder.minutesWest = minutesWest;
        EXPECT_EQ(store_.countThreads(demo_, folder), static_cast<std::int64_t>(direct.size())) << text;
        EXPECT_EQ(keys(store_.listThreads(demo_, folder, 0, 1000)), direct) << text;
        std::vector<std::string> paged;
        for (std::int64_t start = 0; start <= static_cast<std::int64_t>(direct.size()); start += 2) {
            const Listing page = store_.listPage(demo_, folder, start, 2);
            EXPECT_EQ(page.total, static_cast<std::int64_t>(direct.size())) << text << " at " << start;
            EXPECT_FALSE(page.estimate) << text;
            EXPECT_EQ(page.messages, store_.countMessages(demo_, folder)) << text << " at " << start;
            const auto got = keys(page.threads);
            paged.insert(paged.end(), got.begin(), got.end());
            if (got.size() < 2) {
                break;
            }
        }
        EXPECT_EQ(paged, direct) << text;
        EXPECT_EQ(keys(store_.listThreads(other_, folder, 0, 1000)), run(other_, *parsed.query, minutesWest, true));
        return direct;
    }

    static std::vector<std::string> keys(const std::vector<Thread>& threads)
    {
        std::vector<std::string> out;
        for (const Thread& t : threads) {
            out.push_back(t.subject.substr(0, t.subject.find(':')));
        }
        return out;
    }

    std::vector<std::string> run(std::int64_t account, const SearchQuery& query, int minutesWest, bool driving)
    {
        std::vector<std::string> binds;
        const SearchSql search = searchSql(query, minutesWest, binds, driving);
        const std::string sql =
            search.match.empty()
                ? "SELECT t.subject FROM threads t WHERE t.account_id=?1 AND " + search.condition +
                      " ORDER BY t.last_date DESC, t.id DESC"
                : "SELECT t.subject FROM thread_search s CROSS JOIN threads t ON t.id=(s.rowid & 2097151) WHERE "
                  "thread_search MATCH " +
                      search.match + " AND t.account_id=?1 AND " + search.condition + " ORDER BY s.rowid DESC";
        Query q(conn_, sql, Reuse::Once);
        q.bind(1, account);
        for (std::size_t i = 0; i < binds.size(); ++i) {
            q.bind(static_cast<int>(i) + 2, binds[i]);
        }
        std::vector<std::string> keys;
        while (q.next()) {
            const std::string subject = q.text(0);
            keys.push_back(subject.substr(0, subject.find(':')));
        }
        return keys;
    }

    // For tests where the order does not matter; find() still compares the order between its own
    // runs.
    Keys findSet(const std::string& text)
    {
        const auto keys = find(text);
        return Keys(keys.begin(), keys.end());
    }

    void expectIndexIntact()
    {
        EXPECT_NO_THROW(conn_.exec("INSERT INTO thread_search(thread_search) VALUES('integrity-check')"));
        Query spans(conn_, "SELECT COUNT(*) FROM (SELECT account_id, SUM(threads) n FROM thread_spans GROUP BY "
                           "account_id EXCEPT SELECT account_id, COUNT(*) FROM threads GROUP BY account_id)");
        ASSERT_TRUE(spans.next());
        EXPECT_EQ(spans.integer(0), 0) << "the date spans count other threads than the account holds";
    }

    // Declared before store_, which is built on it; members are constructed in this order and
    // destroyed in reverse.
    Connection conn_;
    Store store_;
    std::int64_t demo_ = 0;
    std::int64_t other_ = 0;
};

// The found keys are a set, so a case says which threads match but not in what order.
struct Case
{
    const char* query;
    Keys found;
};

const Case kCases[] = {
    // Words: all must match, case and accents do not matter; spam and trash are left out.
    {"lunch", {"cafe", "budget"}},
    {"LUNCH", {"cafe", "budget"}},
    {"cafe", {"cafe"}},
    {"CAF\u00c9", {"cafe"}},
    {"zoe muller", {"cafe"}},
    {"lunch noon", {"cafe"}},
    {"lunch prize", {}},
    {"lunch *", {"cafe", "budget"}},
    {"^lunch", {"cafe", "budget"}},
    {"lunch\"", {"cafe", "budget"}},
    // The thread holds every word, in one message or in several: "Thanks Bob" is in the reply,
    // "attached" in the first message.
    {"thanks numbers", {"report"}},
    {"\"thanks bob\" attached", {"report"}},
    {"from:bob thanks", {"report"}},
    // Phrases.
    {"\"meet at noon\"", {"cafe"}},
    {"\"noon at meet\"", {}},
    {"\"quarterly report\"", {"report"}},
    // A phrase never runs from the end of one message into the next ("Numbers attached." and
    // "Thanks Bob"), nor from one sender or subject into the next.
    {"\"attached thanks\"", {}},
    {"\"good numbers\"", {}},
    {"from:\"localhost bob\"", {}},
    {"\"attached\" \"thanks\"", {"report"}},
    {"from:\"bob@example.org demo\"", {}},
    // Negation: no message of the thread may match.
    {"-lunch", {"report", "photos", "draft"}},
    {"numbers -lake", {"report"}},
    {"numbers -thanks", {}},
    {"-from:demo", {"cafe", "photos"}},
    // OR between terms, and between a text term and an operator.
    {"lunch OR photos", {"cafe", "budget", "photos"}},
    {"photos OR prize OR agenda", {"photos", "draft"}},
    {"from:zoe OR label:work", {"cafe", "report"}},
    {"lunch or photos", {}},
    // Operators.
    {"from:ann", {"photos"}},
    {"from:ann@example.com", {"photos"}},
    {"from:\"Zo\u00eb M\u00fcller\"", {"cafe"}},
    {"to:ann", {"report"}},
    {"to:bob", {"draft", "budget", "report"}},
    {"subject:budget", {"budget"}},
    {"budget", {"draft", "budget"}},
    {"filename:pdf", {"report"}},
    {"filename:lake.png", {"photos"}},
    {"filename:report", {"report"}},
    {"label:work", {"report"}},
    {"label:WORK", {"report"}},
    {"label:friends lunch", {"cafe"}},
    {"-label:work", {"cafe", "photos", "draft", "budget"}},
    {"label:nothing", {}},
    {"in:inbox", {"cafe", "report"}},
    {"in:sent", {"report", "budget"}},
    {"in:drafts", {"draft"}},
    {"in:spam", {"spam"}},
    {"in:trash", {"trash"}},
    {"lunch in:trash", {"trash"}},
    {"noon in:anywhere", {"cafe", "spam"}},
    {"-in:inbox", {"photos", "draft", "budget"}},
    {"is:unread", {"cafe"}},
    {"is:read", {"report", "photos", "draft", "budget"}},
    {"is:starred", {"report"}},
    {"has:attachment", {"report", "photos"}},
    {"-has:attachment", {"cafe", "draft", "budget"}},
    {"from:bob has:attachment", {"report"}},
    {"after:2004/11/24", {"cafe", "report"}},
    {"after:2004-11-24", {"cafe", "report"}},
    {"before:2004/11/24", {"photos", "draft", "budget"}},
    {"after:2004/11/22 before:2004/11/24", {"photos"}},
    {"numbers before:2004/11/24", {}},
    {"IN:INBOX FROM:BOB", {"report"}},
    // Not operators: words as typed.
    {"re:lunch", {}},
    {"agenda:", {"draft"}},
    // Hostile text is only ever searched for.
    {"NEAR(lunch noon)", {}},
};

TEST_F(Search, QueriesFindTheirThreads)
{
    for (const Case& c : kCases) {
        // Names the query in a failure, including one raised inside find(), where the line alone
        // would not tell the cases apart.
        SCOPED_TRACE(c.query);
        EXPECT_EQ(findSet(c.query), c.found);
    }
}

TEST_F(Search, ResultsAreNewestFirst)
{
    // The four come from different terms of the OR, yet are sorted by date alone: the 25th, 24th,
    // 23rd and 19th. A result grouped by term would fail.
    EXPECT_EQ(find("lunch OR photos OR from:bob"), (std::vector<std::string>{"cafe", "report", "photos", "budget"}));
}

TEST_F(Search, DaysCountInTheReadersZone)
{
    // The report's newest message is 2004/11/24 12:00 UTC: still the 24th 11 hours west,
    // already the 25th 13 hours east.
    EXPECT_EQ(find("from:demo after:2004/11/24 before:2004/11/25", 11 * 60), (std::vector<std::string>{"report"}));
    // Minutes count westward, so east is negative. Noon UTC on the 24th is 01:00 on the 24th at
    // 660 minutes west, and 01:00 on the 25th at 780 minutes east, which before:2004/11/25 no
    // longer includes.
    EXPECT_EQ(find("from:demo after:2004/11/24 before:2004/11/25", -13 * 60), (std::vector<std::string>{}));
}

TEST_F(Search, HostileQueriesAreSearchedForOrRefusedNeverRun)
{
    const std::string hostile[] = {
        "'; DROP TABLE threads; --",
        "\" OR 1=1 --",
        "lunch' OR '1'='1",
        "*",
        "^",
        "NEAR(",
        "NEAR(a b, 2)",
        "\"\"",
        ":",
        "subject:x:y",
        "from:\"a\"\"b\"",
        "a AND b",
        "a NOT b",
        "{subject}:lunch",
        "lunch)",
        "((((",
        "label:'",
        "label:\"; DELETE FROM threads; --\"",
        "to:%",
        "filename:*.pdf",
        "a\tb",
        "\u00a0",
        "\U0001F600",
        "\u2014",
        "x\"y\"z",
        "-",
        "--lunch",
        "- lunch",
        "OR",
        "-\"a\"",
    };
    for (const std::string& q : hostile) {
        SCOPED_TRACE(q);
        const SearchParse parsed = parseSearch(q);
        if (!parsed.query) {
            EXPECT_FALSE(parsed.problem.empty());
            continue;
        }
        EXPECT_NO_THROW(find(q));
    }
    // Nothing above changed the mailbox.
    EXPECT_EQ(findSet("in:anywhere").size(), 7u);
    expectIndexIntact();
}

TEST(SearchParse, RefusesWhatItCannotUnderstand)
{
    // The first part is the query and the second a piece of the reason, matched as a substring so
    // that the full wording can change. The two strings with zero bytes carry an explicit length,
    // as a plain literal would end at the first zero. The byte sequences cover a lone byte, a
    // surrogate, an overlong form, a code point above U+10FFFF and a character cut short, while C2
    // 85 is valid UTF-8 but a control character.
    const std::pair<std::string, std::string> refused[] = {
        {std::string("\0zzqx\0", 6), "not text"},
        {std::string("lunch\0", 6), "not text"},
        {"lunch\x01", "control characters"},
        {"lunch\x7f", "control characters"},
        {"lunch\r\n", "control characters"},
        {"\xc2\x85", "control characters"},
        {"caf\xe9", "not UTF-8"},
        {"\xed\xa0\x80", "not UTF-8"},
        {"\xc0\xaf", "not UTF-8"},
        {"\xf4\x90\x80\x80", "not UTF-8"},
        {"lunch \xe2\x82", "not UTF-8"},
        {"\"lunch", "never closed"},
        {"subject:\"lunch", "never closed"},
        {"from:", "after the colon"},
        {"from: ann", "after the colon"},
        {"in:nowhere", "in:inbox, in:sent"},
        {"is:important", "is:unread"},
        {"has:photo", "has:attachment"},
        {"before:2004/13/01", "YYYY/MM/DD"},
        {"after:2004/02/30", "YYYY/MM/DD"},
        {"before:yesterday", "YYYY/MM/DD"},
        {"after:1969/12/31", "YYYY/MM/DD"},
        {"from:*", "no letters or digits"},
        {"OR lunch", "each side"},
        {"lunch OR", "each side"},
        {"lunch OR OR photos", "each side"},
        {"lunch OR -photos", "cannot be part of OR"},
        {"-lunch OR photos", "cannot be part of OR"},
        {"* ^ :", "no letters or digits"},
        {std::string(501, 'a'), "longer than 500"},
    };
    for (const auto& [text, why] : refused) {
        SCOPED_TRACE(text);
        const SearchParse parsed = parseSearch(text);
        EXPECT_FALSE(parsed.query.has_value());
        EXPECT_NE(parsed.problem.find(why), std::string::npos) << parsed.problem;
    }
    std::string many;
    // Gives w0 to w32, 33 terms and so one over the limit. At 122 characters the text stays well
    // below the 500 limit, so the length cannot be what refuses it.
    for (int i = 0; i < 33; ++i) {
        many += "w" + std::to_string(i) + " ";
    }
    EXPECT_NE(parseSearch(many).problem.find("more than 32 terms"), std::string::npos);
    EXPECT_EQ(searchRefusal("it is odd."), "Search could not be understood: it is odd.");
}

TEST(SearchParse, EmptyAndBlankQueriesListTheDefaultScope)
{
    for (const char* text : {"", " ", "\t "}) {
        const SearchParse parsed = parseSearch(text);
        ASSERT_TRUE(parsed.query.has_value());
        EXPECT_TRUE(parsed.query->clauses.empty());
        std::vector<std::string> binds;
        const SearchSql sql = searchSql(*parsed.query, 0, binds);
        EXPECT_EQ(sql.condition, "t.in_spam=0 AND t.in_trash=0");
        EXPECT_TRUE(sql.match.empty());
        EXPECT_TRUE(binds.empty());
    }
}

TEST(SearchParse, SearchedTextReachesTheIndexOnlyQuotedAndBound)
{
    const SearchParse parsed = parseSearch("from:\"x\"\" OR y\" sub\"ject:\" -\"a b\" lunch OR NEAR(b) label:'x'");
    ASSERT_TRUE(parsed.query.has_value()) << parsed.problem;
    for (const bool driving : {true, false}) {
        std::vector<std::string> binds;
        const SearchSql search = searchSql(*parsed.query, 0, binds, driving);
        const std::string sql = search.match + " " + search.condition;
        // The SQL is fixed text: no quote of any kind, nothing typed.
        EXPECT_EQ(sql.find_first_of("'\""), std::string::npos) << sql;
        EXPECT_EQ(sql.find("NEAR"), std::string::npos);
        EXPECT_NE(std::find(binds.begin(), binds.end(), "'x'"), binds.end());
        EXPECT_EQ(search.match.empty(), !driving);
    }
    EXPECT_EQ(matchExpression({{SearchTerm::Kind::Words, "say \"hi\""}, {SearchTerm::Kind::From, "NEAR("}}, true),
              "(\"say \"\"hi\"\"\" OR sender : \"NEAR(\")");
}

TEST_F(Search, IndexFollowsTheMail)
{
    // A reply in a thread, an attachment added later, a thread deleted for ever.
    Transaction tx(conn_);
    auto thread = store_.threadOfMessageKey(demo_, "<photos@test>");
    ASSERT_TRUE(thread.has_value());
    const Message m = mail("photos-2", "Ann Lee", "ann@example.com", "demo@mail.localhost", "Re: Weekend photos",
                           "One more from the mountains.", kNewest + 60);
    const std::int64_t reply = store_.addMessage(*thread, m);
    store_.touchThread(*thread, m.date, true);
    store_.addAttachment(reply, "summit.jpg", "image/jpeg", "jpeg");
    Query(conn_, "DELETE FROM threads WHERE subject LIKE 'report:%'").run();
    tx.commit();
    EXPECT_EQ(find("mountains"), (std::vector<std::string>{"photos"}));
    EXPECT_EQ(find("filename:summit"), (std::vector<std::string>{"photos"}));
    EXPECT_EQ(find("filename:lake"), (std::vector<std::string>{"photos"}));
    EXPECT_EQ(find("quarterly OR numbers"), (std::vector<std::string>{}));
    EXPECT_EQ(find("in:inbox"), (std::vector<std::string>{"photos", "cafe"}));
    // Days are the thread's date, its newest message's, as the listing shows it: the first photo
    // came on the 23rd, the reply on the 25th.
    EXPECT_EQ(find("photos before:2004/11/24"), (std::vector<std::string>{}));
    EXPECT_EQ(find("photos after:2004/11/25"), (std::vector<std::string>{"photos"}));
    expectIndexIntact();
}

TEST_F(Search, IndexFollowsEveryWriteInItsTransaction)
{
    const auto thread = [&](const char* key) {
        Query q(conn_, "SELECT id FROM threads WHERE subject LIKE ?1 || ':%'");
        q.with(std::string(key));
        EXPECT_TRUE(q.next());
        return q.integer(0);
    };
    // A thread dated anew straight in the file moves its key: it is listed first.
    Query(conn_, "UPDATE threads SET last_date=last_date+30*86400 WHERE id=?1").with(thread("budget")).run();
    EXPECT_EQ(find("lunch"), (std::vector<std::string>{"budget", "cafe"}));
    // Text edited, a message moved to another thread, an attachment renamed and one taken away.
    Query(conn_, "UPDATE messages SET body='Shall we meet at the harbour?' WHERE thread_id=?1")
        .with(thread("cafe"))
        .run();
    EXPECT_EQ(find("noon"), (std::vector<std::string>{}));
    EXPECT_EQ(find("harbour"), (std::vector<std::string>{"cafe"}));
    Query(conn_, "UPDATE messages SET thread_id=?2 WHERE msg_key='<report-reply@test>'")
        .with(thread("report"), thread("photos"))
        .run();
    EXPECT_EQ(find("thanks"), (std::vector<std::string>{"photos"}));
    Query(conn_, "UPDATE attachments SET filename='summary.pdf' WHERE filename='report-q4.pdf'").run();
    EXPECT_EQ(find("filename:summary"), (std::vector<std::string>{"report"}));
    Query(conn_, "DELETE FROM attachments WHERE filename='lake.png'").run();
    EXPECT_EQ(find("filename:lake"), (std::vector<std::string>{}));
    // A write rolled back leaves the index as it was.
    {
        Transaction tx(conn_);
        Query(conn_, "DELETE FROM threads WHERE id=?1").with(thread("photos")).run();
        EXPECT_EQ(find("thanks"), (std::vector<std::string>{}));
    }
    EXPECT_EQ(find("thanks"), (std::vector<std::string>{"photos"}));
    // The last message of a thread taken away takes its row.
    Query(conn_, "DELETE FROM messages WHERE thread_id=?1").with(thread("draft")).run();
    EXPECT_EQ(find("agenda"), (std::vector<std::string>{}));
    expectIndexIntact();
}

TEST_F(Search, LabelsStarsAndUnreadMailAreTermsThatFollowEveryChange)
{
    const auto thread = [&](const char* key) {
        Query q(conn_, "SELECT id FROM threads WHERE subject LIKE ?1 || ':%'");
        q.with(std::string(key));
        EXPECT_TRUE(q.next());
        return q.integer(0);
    };
    // A label put on and taken off, with and without words.
    store_.addLabel(demo_, thread("cafe"), "Work");
    EXPECT_EQ(findSet("label:work"), (Keys{"report", "cafe"}));
    EXPECT_EQ(findSet("label:work lunch"), (Keys{"cafe"}));
    store_.removeLabel(demo_, thread("report"), "work");
    EXPECT_EQ(findSet("label:work"), (Keys{"cafe"}));
    EXPECT_EQ(findSet("-label:work numbers"), (Keys{"report"}));
    // A star given and taken away, one message of a thread at a time.
    Query(conn_, "UPDATE messages SET starred=1 WHERE thread_id=?1").with(thread("budget")).run();
    EXPECT_EQ(findSet("is:starred"), (Keys{"report", "budget"}));
    Query(conn_, "UPDATE messages SET starred=0 WHERE thread_id=?1").with(thread("report")).run();
    EXPECT_EQ(findSet("is:starred lunch"), (Keys{"budget"}));
    EXPECT_EQ(findSet("is:starred OR label:work"), (Keys{"budget", "cafe"}));
    // Read and unread again, as opening a thread and "mark as unread" do.
    Query(conn_, "UPDATE messages SET unread=0 WHERE thread_id=?1").with(thread("cafe")).run();
    EXPECT_EQ(findSet("is:unread"), (Keys{}));
    Query(conn_, "UPDATE messages SET unread=1 WHERE thread_id=?1").with(thread("budget")).run();
    EXPECT_EQ(findSet("is:unread lunch"), (Keys{"budget"}));
    EXPECT_EQ(findSet("-is:unread lunch"), (Keys{"cafe"}));
    // A label deleted takes its term from its threads; a labelled thread deleted takes its row.
    Query(conn_, "DELETE FROM labels WHERE account_id=?1 AND name=?2").with(demo_, "Work").run();
    EXPECT_EQ(findSet("label:work"), (Keys{}));
    store_.addLabel(demo_, thread("photos"), "family");
    Query(conn_, "DELETE FROM threads WHERE id=?1").with(thread("photos")).run();
    EXPECT_EQ(findSet("label:family"), (Keys{}));
    expectIndexIntact();
}

TEST_F(Search, ThreadIdsBeyondTheKeysBitsAreRefused)
{
    // The last id the key holds is found and ordered like any other; the next is refused rather
    // than indexed under another thread's key.
    Query(conn_, "INSERT INTO threads(id, account_id, subject, last_date, in_inbox) VALUES(2097151, ?1, 'edge: Far', "
                 "?2, 1)")
        .with(demo_, kNewest + 10)
        .run();
    store_.addMessage(2097151, mail("edge", "Ann Lee", "ann@example.com", "demo@mail.localhost", "edge: Far",
                                    "The farthest lunch.", kNewest + 10));
    EXPECT_EQ(find("lunch"), (std::vector<std::string>{"edge", "cafe", "budget"}));
    EXPECT_THROW(Query(conn_, "INSERT INTO threads(id, account_id, subject, last_date) VALUES(2097152, ?1, 'x', 0)")
                     .with(demo_)
                     .run(),
                 DbError);
    expectIndexIntact();
}

// A listing counts up to its bound past the page, and past it says "about" the share it saw.
TEST(SearchTotals, EstimatesStayWithinATenthOnAGeneratedMailbox)
{
    Connection conn(":memory:");
    Store::createSchema(conn);
    Store store(conn);
    std::int64_t account = 0;
    {
        Transaction tx(conn);
        account = store.createAccount("demo", "Demo User", "x");
        // Words of falling frequency (every 2nd, 5th, 20th, 60th thread and so on), spread
        // over the threads in no order that follows their dates; a tenth in the trash. "lately"
        // is in each of the newest 400 threads and every 40th after them.
        std::uint64_t seed = 7;
        for (int i = 0; i < 6000; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            const auto r = static_cast<int>(seed >> 40);
            std::string body = i < 400 || r % 40 == 0 ? "lately " : "";
            for (const auto& [word, every] : std::initializer_list<std::pair<const char*, int>>{
                     {"often", 2}, {"sometimes", 5}, {"seldom", 20}, {"rarely", 60}, {"hardly", 400}}) {
                if (r % every == 0) {
                    body += std::string(word) + " ";
                }
            }
            const std::int64_t date = 1700000000 - static_cast<std::int64_t>(i) * 3000 - r % 2000;
            const std::int64_t thread = store.createThread(account, "t", date, true);
            store.addMessage(thread, mail("m" + std::to_string(i), "Ann", "ann@example.com", "demo@mail.localhost", "t",
                                          body + "end", date));
            if (r % 10 == 3) {
                Query(conn, "UPDATE threads SET in_trash=1 WHERE id=?1").with(thread).run();
            }
        }
        tx.commit();
    }
    struct Expect
    {
        const char* query;
        bool estimate; // counting to 300 past the first page of 50 reaches the end, or not
    };
    for (const auto& [text, estimate] : std::initializer_list<Expect>{{"often", true},
                                                                      {"sometimes", true},
                                                                      {"seldom", false},
                                                                      {"often sometimes", true},
                                                                      {"often -sometimes", true},
                                                                      {"end in:trash", true},
                                                                      {"rarely", false},
                                                                      {"is:unread OR often", true},
                                                                      {"in:inbox", false},
                                                                      {"often before:2023/06/01", true},
                                                                      {"often after:2023/09/01", true},
                                                                      {"before:2023/06/01", true},
                                                                      {"hardly", false},
                                                                      {"lately", true}}) {
        SCOPED_TRACE(text);
        Folder folder{Folder::Kind::Query, text};
        folder.query = parseSearch(text).query;
        ASSERT_TRUE(folder.query.has_value());
        const std::int64_t exact = store.countByScan(account, folder, false);
        for (const std::int64_t start : {0, 500}) {
            if (start >= exact) {
                continue;
            }
            const Listing page = store.listPage(account, folder, start, 50, 300);
            EXPECT_EQ(page.estimate, estimate && start + 350 < exact) << start;
            if (page.estimate) {
                EXPECT_NEAR(static_cast<double>(page.total), static_cast<double>(exact), exact * 0.1) << start;
                EXPECT_EQ(page.total,
                          std::stoll(std::to_string(page.total).substr(0, 3)) *
                              static_cast<std::int64_t>(std::pow(10, std::to_string(page.total).size() - 3)))
                    << "three figures";
            } else {
                EXPECT_EQ(page.total, exact) << start;
            }
        }
        // The page after an estimated one says the same estimate, without estimating again.
        const Listing first = store.listPage(account, folder, 0, 50, 300);
        if (first.estimate) {
            const Listing second = store.listPage(account, folder, 50, 50, 300);
            EXPECT_TRUE(second.estimate);
            EXPECT_EQ(second.total, first.total);
            EXPECT_EQ(second.messages, first.messages);
        }
        // The page that reaches the end says the exact total.
        const Listing last = store.listPage(account, folder, exact - 10, 50, 300);
        EXPECT_FALSE(last.estimate);
        EXPECT_EQ(last.total, exact);
        EXPECT_EQ(last.threads.size(), std::min<std::size_t>(10, static_cast<std::size_t>(exact)));
    }
}

TEST_F(Search, DatabaseFromBeforeTheIndexGainsItOnOpen)
{
    // Take the index away, as a database made before it had none, and store mail meanwhile.
    std::vector<std::string> drops;
    {
        Query q(conn_, "SELECT type, name FROM sqlite_master WHERE (type='trigger' AND name LIKE '%search%') OR "
                       "name IN ('thread_search', 'thread_search_source') ORDER BY type='view', type='table'");
        while (q.next()) {
            drops.push_back("DROP " + q.text(0) + " IF EXISTS " + q.text(1));
        }
    }
    for (const std::string& d : drops) {
        conn_.exec(d.c_str());
    }
    {
        Query q(conn_, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%search%'");
        ASSERT_TRUE(q.next());
        ASSERT_EQ(q.integer(0), 0);
    }
    // What such a database held instead: an index of each message, kept by its triggers.
    conn_.exec("CREATE VIRTUAL TABLE message_search USING fts5(subject, body);"
               "CREATE VIEW message_search_source AS SELECT id, subject, body FROM messages;"
               "CREATE TRIGGER message_search_insert AFTER INSERT ON messages BEGIN "
               "INSERT INTO message_search(rowid, subject, body) VALUES(new.id, new.subject, new.body); END;"
               "CREATE INDEX messages_thread_of ON messages(id, thread_id, date);");
    {
        Transaction tx(conn_);
        addThread(demo_,
                  {"late", "late: Postcard", "Ann Lee", "ann@example.com", "demo@mail.localhost", "", "Greetings",
                   "card.jpg", true, false, false, true, false, false, false, ""},
                  kNewest + 86400);
        tx.commit();
    }
    Store::createSchema(conn_);
    {
        Query q(conn_, "SELECT group_concat(name) FROM sqlite_master WHERE name LIKE 'message_search%' OR "
                       "name='messages_thread_of'");
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.text(0), "");
    }
    EXPECT_EQ(find("greetings filename:card"), (std::vector<std::string>{"late"}));
    EXPECT_EQ(findSet("lunch"), (Keys{"cafe", "budget"}));
    expectIndexIntact();
    // Opening again leaves the index as it is.
    Store::createSchema(conn_);
    EXPECT_EQ(findSet("lunch"), (Keys{"cafe", "budget"}));
    expectIndexIntact();
    // With its triggers made after the counters', a labelled thread deleted still takes its row:
    // its label's going does not put it back.
    Query(conn_, "DELETE FROM threads WHERE subject LIKE 'report:%'").run();
    EXPECT_EQ(findSet("label:work"), (Keys{}));
    expectIndexIntact();
}

} // namespace
