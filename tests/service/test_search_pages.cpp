// Search and label listings of the real service: paged like folders with their true totals,
// and queries it cannot understand answered with a refusal page, never an error.
#include "service/Db.h"
#include "tests/service/Mailbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace tarnbox::testing;

namespace {

std::unique_ptr<ServiceProcess> service;
std::unique_ptr<Mailbox> demo;

constexpr int kPageSize = 10;

class SearchPages : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        service = std::make_unique<ServiceProcess>();
        service->runTool({"set", "page-size", std::to_string(kPageSize)});
        demo = std::make_unique<Mailbox>(*service, ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
    }
    static void TearDownTestSuite()
    {
        demo.reset();
        service.reset();
    }

    struct Page
    {
        long status = 0;
        bool whole = false; // ends with the te pack
        std::int64_t start = -1, total = -1;
        std::vector<std::string> ids;     // thread ids, in page order
        std::vector<std::string> refusal; // the se pack's elements, when there is one
    };

    // The listing for `search=` + what (already percent-encoded) at start.
    static Page page(const std::string& what, std::int64_t start = 0)
    {
        const HttpResult r = demo->http().get(demo->url("?search=" + what + "&view=tl&start=" + std::to_string(start)),
                                              demo->login().cookie);
        Page p;
        p.status = r.status;
        p.whole = r.body.find("D([\"te\"") != std::string::npos;
        for (const ReadPack& pack : readPacks(r.body)) {
            const Literal whole = parsePack(pack);
            if (pack.type == "ts") {
                p.start = std::stoll(whole.items.at(1).text);
                p.total = std::stoll(whole.items.at(3).text);
            } else if (pack.type == "t") {
                for (std::size_t i = 1; i < whole.items.size(); ++i) {
                    p.ids.push_back(whole.items[i].items.at(0).text);
                }
            } else if (pack.type == "se") {
                for (std::size_t i = 1; i < whole.items.size(); ++i) {
                    p.refusal.push_back(whole.items[i].text);
                }
            }
        }
        return p;
    }

    // Every page of a listing, in order; checks each page's facts on the way.
    static std::vector<std::string> allPages(const std::string& what, std::int64_t& total)
    {
        std::vector<std::string> ids;
        total = page(what).total;
        for (std::int64_t start = 0; start < total; start += kPageSize) {
            const Page p = page(what, start);
            EXPECT_EQ(p.status, 200);
            EXPECT_EQ(p.start, start);
            EXPECT_EQ(p.total, total);
            EXPECT_EQ(p.ids.size(), static_cast<std::size_t>(std::min<std::int64_t>(kPageSize, total - start)));
            ids.insert(ids.end(), p.ids.begin(), p.ids.end());
        }
        EXPECT_TRUE(page(what, total).ids.empty());
        return ids;
    }
};

TEST_F(SearchPages, SearchesAndLabelsArePagedWithTheirTrueTotals)
{
    // Each listing against the same threads found another way: a label, a folder, everything.
    const std::pair<std::string, std::string> same[] = {
        {"query&q=label%3Awork", "cat&cat=work"}, {"query&q=in%3Ainbox", "inbox"}, {"query&q=", "all"},
        {"query&q=in%3Atrash", "trash"},          {"query&q=in%3Aspam", "spam"},
    };
    std::int64_t work = 0;
    allPages("cat&cat=work", work);
    EXPECT_GT(work, 2 * kPageSize); // several pages
    for (const auto& [search, folder] : same) {
        SCOPED_TRACE(search);
        std::int64_t total = 0, folderTotal = 0;
        const auto found = allPages(search, total);
        EXPECT_GT(total, 0);
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()).size(), found.size()); // none twice
        EXPECT_EQ(found, allPages(folder, folderTotal)); // the same threads, newest first
        EXPECT_EQ(total, folderTotal);
    }
}

TEST_F(SearchPages, QueriesNarrowTheListing)
{
    std::int64_t lunch = 0, lunchFriday = 0, notFriday = 0;
    const auto withLunch = allPages("query&q=lunch", lunch);
    allPages("query&q=lunch+friday", lunchFriday);
    allPages("query&q=lunch+-friday", notFriday);
    EXPECT_GT(lunch, 0);
    EXPECT_GT(lunchFriday, 0);
    EXPECT_EQ(lunchFriday + notFriday, lunch);
    // Accents and case do not matter: "Café near the station" is a demo subject.
    std::int64_t cafe = 0, accented = 0;
    EXPECT_EQ(allPages("query&q=CAFE+station", cafe), allPages("query&q=caf%C3%A9+Station", accented));
    EXPECT_GT(cafe, 0);
}

TEST_F(SearchPages, RefusedQueriesAnswerARefusalPage)
{
    // The NUL once cut the pattern short and every thread matched.
    const std::pair<std::string, std::string> refused[] = {
        {"%00zzqx%00", "not text"},    {"lunch%00", "not text"},
        {"%01", "control characters"}, {"caf%E9", "not UTF-8"},
        {"%22lunch", "never closed"},  {"from%3A", "after the colon"},
        {"in%3Anowhere", "in:inbox"},  {"before%3A2004%2F13%2F40", "YYYY/MM/DD"},
        {"lunch+OR", "each side"},     {"*", "no letters or digits"},
    };
    for (const auto& [q, why] : refused) {
        SCOPED_TRACE(q);
        const Page p = page("query&q=" + q);
        EXPECT_EQ(p.status, 200);
        EXPECT_TRUE(p.whole);
        EXPECT_TRUE(p.ids.empty());
        EXPECT_EQ(p.total, 0);
        ASSERT_EQ(p.refusal.size(), 2u);
        EXPECT_EQ(p.refusal[0].rfind("Search could not be understood: ", 0), 0u) << p.refusal[0];
        EXPECT_NE(p.refusal[0].find(why), std::string::npos) << p.refusal[0];
        EXPECT_EQ(p.refusal[1], "0");
    }
    const Page label = page("cat&cat=work%00");
    EXPECT_EQ(label.status, 200);
    EXPECT_TRUE(label.ids.empty());
    EXPECT_EQ(label.refusal.size(), 2u);
}

TEST_F(SearchPages, HostileQueriesAnswerCleanly)
{
    const std::string hostile[] = {
        "%27%3B+DROP+TABLE+threads%3B+--",
        "%22+OR+1%3D1+--",
        "lunch%27+OR+%271%27%3D%271",
        "%5E",
        "NEAR%28",
        "NEAR%28a+b%2C+2%29",
        "%22%22",
        "%3A",
        "a+AND+b",
        "a+NOT+b",
        "%7Bsubject%7D%3Alunch",
        "((((",
        "label%3A%22%3B+DELETE+FROM+threads%3B+--%22",
        "to%3A%25",
        "filename%3A*.pdf",
        "%E2%80%94",
        "-",
        "subject%3A%22a%22%22b%22",
        std::string(600, 'a'),
    };
    std::int64_t before = 0;
    allPages("all", before);
    for (const std::string& q : hostile) {
        SCOPED_TRACE(q);
        const Page p = page("query&q=" + q);
        EXPECT_EQ(p.status, 200);
        EXPECT_TRUE(p.whole);
        EXPECT_TRUE(p.refusal.empty() || p.ids.empty());
    }
    std::int64_t after = 0;
    allPages("all", after);
    EXPECT_EQ(before, after);
}

// From its second page on, a search's threads are kept on the service for the pages that follow:
// a change to the mail, made through the service or straight in its database, shows on the next.
TEST_F(SearchPages, LaterPagesOfASearchFollowTheMail)
{
    const std::string found = "query&q=hope+well";
    std::int64_t total = 0;
    const auto before = allPages(found, total);
    ASSERT_GT(total, kPageSize + 2);
    auto trashOutside = [](const std::string& thread, int inTrash) {
        tarnbox::service::Connection outside(service->dbPath());
        tarnbox::service::Query(outside, "UPDATE threads SET in_trash=?2 WHERE public_id=?1")
            .with(thread, inTrash)
            .run();
    };
    ASSERT_EQ(demo->act("tr", before[kPageSize], demo->login().token).status, 200);
    Page p = page(found, kPageSize);
    EXPECT_EQ(p.total, total - 1);
    EXPECT_EQ(p.ids.front(), before[kPageSize + 1]);
    trashOutside(before[kPageSize + 1], 1);
    p = page(found, kPageSize);
    EXPECT_EQ(p.total, total - 2);
    EXPECT_EQ(p.ids.front(), before[kPageSize + 2]);
    // Both back, one each way; the pages are as they were.
    ASSERT_EQ(demo->act("untrash", before[kPageSize], demo->login().token).status, 200);
    trashOutside(before[kPageSize + 1], 0);
    std::int64_t after = 0;
    EXPECT_EQ(allPages(found, after), before);
    EXPECT_EQ(after, total);
}

// Pages read in turn start after the thread that ended the page before (the service notes where
// each ended); pages read from the end back are each counted from the top. Both agree, and a
// change between two pages, another listing or another start is seen.
TEST_F(SearchPages, APageFollowsOnFromThePageBeforeItWhileNothingChanged)
{
    const auto backwards = [](const std::string& what) {
        const std::int64_t total = page(what).total;
        std::vector<std::string> ids;
        for (std::int64_t start = (total - 1) / kPageSize * kPageSize; start >= 0; start -= kPageSize) {
            const Page p = page(what, start);
            ids.insert(ids.begin(), p.ids.begin(), p.ids.end());
        }
        return ids;
    };
    std::int64_t total = 0;
    for (const char* what : {"inbox", "cat&cat=work", "query&q=is%3Aunread", "all"}) {
        SCOPED_TRACE(what);
        const auto inTurn = allPages(what, total);
        EXPECT_EQ(inTurn, backwards(what));
    }
    const auto all = backwards("all");
    const auto inbox = backwards("inbox");
    ASSERT_GT(inbox.size(), 2u * kPageSize);
    const auto slice = [](const std::vector<std::string>& ids, std::size_t from) {
        return std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                        ids.begin() + static_cast<std::ptrdiff_t>(from + kPageSize));
    };
    page("all", 0);
    EXPECT_EQ(page("inbox", kPageSize).ids, slice(inbox, kPageSize));
    page("all", 0);
    EXPECT_EQ(page("all", 2 * kPageSize).ids, slice(all, 2 * kPageSize));

    // A new thread on top between two pages moves every thread down one.
    page("all", 0);
    ASSERT_EQ(demo->send(ServiceProcess::demoAddress(), "Between two pages", "Hello.").status, 200);
    EXPECT_EQ(page("all", kPageSize).ids.front(), all[kPageSize - 1]);
    // And one changed straight in the database moves every thread after it up one.
    const auto moved = backwards("all");
    page("all", 0);
    {
        tarnbox::service::Connection outside(service->dbPath());
        tarnbox::service::Query(outside, "UPDATE threads SET in_trash=1 WHERE public_id=?1").with(moved[2]).run();
    }
    EXPECT_EQ(page("all", kPageSize).ids.front(), moved[kPageSize + 1]);
}

} // namespace
