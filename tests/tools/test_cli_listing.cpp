// tarnbox-cli's listings against a real tarnbox-service with short pages: page lines, --start,
// --all, labels, searches and the counts command.

#include "CliFixture.h"
#include "tools/CliListing.h"

#include <algorithm>
#include <map>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tarnbox::testing::CliFixture;
using tarnbox::testing::CliRun;
using tarnbox::testing::keysOf;
using tarnbox::testing::ServiceProcess;

// Both the value set in the service and the one the tests calculate with. It is small, so that the
// demo mail spreads over several pages.
constexpr int kPageSize = 7;

// A listing's output cut into its pages: each page's thread ids and its page line.
struct Pages
{
    // Runs in step with lines: threads[i] holds the ids printed ahead of lines[i].
    std::vector<std::vector<std::string>> threads;
    std::vector<json> lines;
    // Summed over all pages, for comparison with the figures of the counts command.
    std::size_t unread = 0;

    // Joins the pages in printed order and keeps duplicates, so that a test can detect a thread
    // printed twice.
    std::vector<std::string> allThreads() const
    {
        std::vector<std::string> all;
        for (const auto& page : threads)
            all.insert(all.end(), page.begin(), page.end());
        return all;
    }
};

// Collects thread ids until a page line closes the page. Seven threads, a page line, three threads
// and a page line give two pages of seven and three ids. A page line with no threads before it
// gives an empty page, so threads and lines stay equally long.
Pages PagesOf(const CliRun& run)
{
    Pages pages;
    std::vector<std::string> current;
    for (const json& line : run.lines()) {
        if (line.at("kind") == "thread") {
            current.push_back(line.at("threadId"));
            pages.unread += line.at("unread") == true ? 1 : 0;
            continue;
        }
        EXPECT_EQ(line.at("kind"), "page") << line;
        // Moves the ids out and leaves an empty list for the next page in one step.
        pages.threads.push_back(std::exchange(current, {}));
        pages.lines.push_back(line);
    }
    EXPECT_TRUE(current.empty()) << "threads after the last page line";
    return pages;
}

// Shares one service with a page size of seven among its tests. Changes to the service's settings
// last beyond a test, so a test that makes one has to put it back itself.
class CliListing : public CliFixture
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options options;
        options.demoThreads = 60;
        service = std::make_unique<ServiceProcess>(options);
        ASSERT_EQ(service->runTool({"set", "page-size", std::to_string(kPageSize)}), 0);
    }

    // Runs a listing that is expected to succeed, with exit code 0 and nothing on standard error,
    // and cuts it into pages. Commands that should fail call run directly.
    Pages pages(const std::vector<std::string>& command)
    {
        std::vector<std::string> args = {"--settings", ini.string()};
        args.insert(args.end(), command.begin(), command.end());
        const CliRun listed = run(args);
        EXPECT_EQ(listed.rc, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        return PagesOf(listed);
    }

    const fs::path ini = settings(ServiceProcess::kDemoUser, ServiceProcess::kDemoPassword);
};

TEST_F(CliListing, OnePageOrAllOfThemEachFollowedByItsPageLine)
{
    const Pages first = pages({"list"});
    ASSERT_EQ(first.lines.size(), 1u);
    const json& line = first.lines[0];
    EXPECT_EQ(keysOf(line), (std::set<std::string>{"kind", "start", "size", "total"})) << line;
    EXPECT_EQ(line.at("start"), 0);
    EXPECT_EQ(line.at("size"), kPageSize);
    const int total = line.at("total");
    // More than 14 threads guarantee that the first two pages are full and a third exists, which
    // the comparisons below rely on.
    ASSERT_GT(total, 2 * kPageSize) << "the inbox needs three pages for this test";
    EXPECT_EQ(first.threads[0].size(), static_cast<std::size_t>(kPageSize));

    const Pages second = pages({"list", "inbox", "--start", std::to_string(kPageSize)});
    ASSERT_EQ(second.lines.size(), 1u);
    EXPECT_EQ(second.lines[0].at("start"), kPageSize);
    EXPECT_EQ(second.lines[0].at("total"), total);

    const Pages all = pages({"list", "inbox", "--all"});
    // Division rounded up: 20 threads give 26 / 7 = 3 pages, and 21 threads give 27 / 7, also 3.
    const std::size_t expectedPages = (total + kPageSize - 1) / kPageSize;
    ASSERT_EQ(all.lines.size(), expectedPages);
    for (std::size_t i = 0; i < all.lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all.lines[i].at("start"), static_cast<int>(i) * kPageSize);
        EXPECT_EQ(all.lines[i].at("total"), total);
        // Full pages except perhaps the last. With a total of 20 the page at index 2 has min(7, 20
        // - 14) = 6 threads.
        EXPECT_EQ(all.threads[i].size(), std::min<std::size_t>(kPageSize, total - i * kPageSize));
    }
    EXPECT_EQ(all.threads[0], first.threads[0]);
    EXPECT_EQ(all.threads[1], second.threads[0]);
    // Works on a sorted copy, because adjacent_find sees only neighbouring duplicates. No
    // duplicate and a count equal to the total together mean that paging neither repeated nor
    // skipped a thread.
    std::vector<std::string> ids = all.allThreads();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a thread printed twice";
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(total));

    // A search for the inbox finds the same threads, paged the same way.
    const Pages searched = pages({"search", "in:inbox", "--all"});
    EXPECT_EQ(searched.lines.size(), expectedPages);
    std::vector<std::string> found = searched.allThreads();
    std::sort(found.begin(), found.end());
    // Both lists are sorted by now, so this compares which threads were found and not their order.
    EXPECT_EQ(found, ids);

    // Past the end: an empty page that still says where the list ends.
    const Pages beyond = pages({"list", "inbox", "--start", std::to_string(total + 5)});
    ASSERT_EQ(beyond.lines.size(), 1u);
    EXPECT_TRUE(beyond.threads[0].empty());
    EXPECT_EQ(beyond.lines[0].at("total"), total);
}

// A search whose total is "about" is followed until a short page: every thread once, the same
// threads as counted exactly, and the page that reaches the end says the exact total.
TEST_F(CliListing, AllFollowsAnEstimatedTotalToTheLastPage)
{
    // Fetched before the setting is changed, as the reference that the estimated run must match.
    const Pages exact = pages({"search", "is:read OR is:starred", "--all"});
    ASSERT_GT(exact.allThreads().size(), static_cast<std::size_t>(3 * kPageSize));
    for (const json& line : exact.lines) {
        EXPECT_FALSE(line.contains("estimate")) << line;
    }
    ASSERT_EQ(service->runTool({"set", "estimate-after", "2"}), 0);
    const Pages about = pages({"search", "is:read OR is:starred", "--all"});
    // Raised again straight after the run and before the checks, since a failing ASSERT would
    // otherwise leave the low limit in force for the other tests.
    ASSERT_EQ(service->runTool({"set", "estimate-after", "300"}), 0);
    ASSERT_GE(about.lines.size(), 3u);
    EXPECT_EQ(about.lines.front().at("estimate"), true) << about.lines.front();
    EXPECT_FALSE(about.lines.back().contains("estimate")) << about.lines.back();
    EXPECT_EQ(about.lines.back().at("total"), exact.allThreads().size());
    // Compares the unsorted lists, so the order must agree as well as the threads.
    EXPECT_EQ(about.allThreads(), exact.allThreads());
}

TEST_F(CliListing, CountsAgreeWithTheListingsTheyCount)
{
    const CliRun counted = run({"--settings", ini.string(), "counts"});
    ASSERT_EQ(counted.rc, 0) << counted.err;
    const std::vector<json> lines = counted.lines();
    // One counts line first, one quota line last and at least one label between them. The loop
    // below steps past both ends and relies on this.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(keysOf(lines.front()), (std::set<std::string>{"kind", "inbox", "spam", "drafts"})) << lines.front();
    EXPECT_EQ(lines.front().at("kind"), "counts");
    EXPECT_EQ(keysOf(lines.back()), (std::set<std::string>{"kind", "used", "total", "percent"})) << lines.back();
    EXPECT_EQ(lines.back().at("kind"), "quota");
    EXPECT_TRUE(lines.back().at("total").get<std::string>().ends_with(" MB")) << lines.back();
    EXPECT_TRUE(lines.back().at("percent").get<std::string>().ends_with("%")) << lines.back();

    // Inbox and spam count unread threads, whereas drafts counts all the threads in its folder,
    // read or not.
    EXPECT_EQ(lines.front().at("inbox"), pages({"list", "inbox", "--all"}).unread);
    EXPECT_EQ(lines.front().at("spam"), pages({"list", "spam", "--all"}).unread);
    EXPECT_EQ(lines.front().at("drafts"), pages({"list", "drafts", "--all"}).allThreads().size());

    std::map<std::string, int> labels;
    for (auto it = lines.begin() + 1; it != lines.end() - 1; ++it) {
        EXPECT_EQ(keysOf(*it), (std::set<std::string>{"kind", "name", "unread"})) << *it;
        EXPECT_EQ(it->at("kind"), "label");
        labels[it->at("name")] = it->at("unread");
    }
    // Has to come before the lookup by name, because operator[] on a map would quietly add a
    // missing label with a count of 0.
    ASSERT_TRUE(labels.contains("work")) << counted.out;
    // The label command and a search by label must both give the unread figure that counts
    // printed.
    for (const auto& command : {std::vector<std::string>{"label", "work", "--all"},
                                std::vector<std::string>{"search", "label:work", "--all"}}) {
        SCOPED_TRACE(command[0]);
        const Pages labelled = pages(command);
        ASSERT_FALSE(labelled.lines.empty());
        EXPECT_EQ(labelled.lines.back().at("total"), labelled.allThreads().size());
        EXPECT_EQ(labelled.unread, static_cast<std::size_t>(labels["work"]));
    }
    // A label that is not there is an empty list, not a failure.
    EXPECT_TRUE(pages({"label", "no such label"}).allThreads().empty());
}

TEST_F(CliListing, ARefusedSearchSaysWhyAndListsNothing)
{
    // The quotation mark is never closed, so the query can't be parsed. It is sent and refused,
    // hence exit code 1 and not the 2 of a usage error.
    const CliRun refused = run({"--settings", ini.string(), "search", "\"lunch"});
    EXPECT_EQ(refused.rc, 1);
    EXPECT_EQ(refused.out, "");
    const std::vector<std::string> lines = refused.errLines();
    ASSERT_EQ(lines.size(), 1u) << refused.err;
    EXPECT_TRUE(lines[0].starts_with("tarnbox-cli: refused: Search could not be understood: ")) << lines[0];

    // A query that begins with "-" follows "--".
    const CliRun negated = run({"--settings", ini.string(), "search", "--", "-zzqx"});
    EXPECT_EQ(negated.rc, 0) << negated.err;
    EXPECT_FALSE(PagesOf(negated).lines.empty());
}

TEST_F(CliListing, BadListingArgumentsExitTwoBeforeAnySignIn)
{
    const std::string absent = (home / "absent.ini").string();
    // The number with twenty digits is too large for a signed 64-bit integer, so it must be
    // rejected and not wrapped or clipped. 3x shows that trailing characters count as an error.
    // --start and --all exclude each other in either order, and a listing takes no thread ids.
    const std::vector<std::vector<std::string>> cases = {
        {"list", "--start", "-1"},
        {"list", "--start", "x"},
        {"list", "--start", "3x"},
        {"list", "--start", ""},
        {"list", "--start", "99999999999999999999"},
        {"list", "--start"},
        {"list", "--start", "7", "--all"},
        {"list", "--all", "--start", "7"},
        {"list", "--start", "7", "--start", "14"},
        {"list", "--all", "--all"},
        {"list", "--every"},
        {"list", "inbox", "spam"},
        {"search"},
        {"search", ""},
        {"search", "two", "words"},
        {"search", "-word"},
        {"label"},
        {"label", "work", "--all", "0123456789abcdef"},
        {"label", "work", "0123456789abcdef", "--start", "0"},
        {"counts", "inbox"},
        {"counts", "--all"},
    };
    // Takes a copy of each case, because the settings option is inserted at its front. The trace
    // is made before that and so shows just the arguments under test.
    for (auto args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        args.insert(args.begin(), {"--settings", absent});
        const CliRun usage = run(args);
        EXPECT_EQ(usage.rc, 2);
        EXPECT_EQ(usage.out, "");
        const std::vector<std::string> lines = usage.errLines();
        ASSERT_FALSE(lines.empty());
        // The first line gives the reason, and the usage text comes as well.
        EXPECT_TRUE(lines[0].starts_with("tarnbox-cli: ")) << lines[0];
        EXPECT_NE(usage.err.find("usage: tarnbox-cli"), std::string::npos) << usage.err;
    }
}

// --all's next page, judged from what a page gave: it always moves on or stops.
TEST(CliPaging, EveryPageMovesOnOrEndsTheListing)
{
    using tarnbox::tools::cli::AfterPage;
    using tarnbox::tools::cli::NextPage;
    using tarnbox::tools::cli::PageRead;
    using Kind = NextPage::Kind;
    using Summary = tarnbox::protocol::ListSummary;
    // One page as the client sees it and the decision it must lead to. No service is involved: the
    // page is built by hand and given straight to AfterPage.
    struct Case
    {
        const char* name;
        // The start that was requested, which may differ from the start the page reports.
        std::int64_t asked;
        std::size_t rows;
        std::optional<Summary> summary;
        Kind kind;
        // Counts only for Kind::Read; the other rows hold 0, which is not checked.
        std::int64_t next;
    };
    // The next start is the page's start plus the rows it really gave, not plus the page size: 7 +
    // 5 = 12. With an exact total the listing ends once that sum reaches it, as in 14 + 7 = 21. In
    // the last row page 0 comes back when 7 was asked for; going on from there could repeat the
    // same page forever, so it is a fault.
    const Case cases[] = {
        {"first of three", 0, 7, Summary{0, 7, 20, std::nullopt}, Kind::Read, 7},
        {"a short page moves on by its rows", 7, 5, Summary{7, 7, 20, std::nullopt}, Kind::Read, 12},
        {"the last page", 14, 6, Summary{14, 7, 20, std::nullopt}, Kind::End, 0},
        {"exactly full", 14, 7, Summary{14, 7, 21, std::nullopt}, Kind::End, 0},
        {"an empty page before the total", 7, 0, Summary{7, 7, 20, std::nullopt}, Kind::End, 0},
        {"no start given: trusted as asked", 7, 7, Summary{std::nullopt, 7, 20, std::nullopt}, Kind::Read, 14},
        // An estimate or no total at all: a full page goes on, past the estimate too; a short
        // or empty page ends the list.
        {"an estimate, a full page", 0, 7, Summary{0, 7, 20, true}, Kind::Read, 7},
        {"an estimate passed", 21, 7, Summary{21, 7, 20, true}, Kind::Read, 28},
        {"an estimate, a short page", 28, 3, Summary{28, 7, 40, true}, Kind::End, 0},
        {"an estimate, an empty page", 28, 0, Summary{28, 7, 40, true}, Kind::End, 0},
        {"no total", 0, 7, Summary{0, 7, std::nullopt, std::nullopt}, Kind::Read, 7},
        {"no total, a short page", 7, 6, Summary{7, 7, std::nullopt, std::nullopt}, Kind::End, 0},
        {"no summary", 0, 7, std::nullopt, Kind::Read, 7},
        {"no summary: any rows go on", 7, 2, std::nullopt, Kind::Read, 9},
        {"no summary, an empty page", 9, 0, std::nullopt, Kind::End, 0},
        {"the flag 0 is an exact total", 14, 7, Summary{14, 7, 21, false}, Kind::End, 0},
        {"the first page again, whatever was asked", 7, 7, Summary{0, 7, 20, std::nullopt}, Kind::Fault, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRead page;
        page.rows = c.rows;
        page.summary = c.summary;
        const NextPage next = AfterPage(c.asked, page);
        EXPECT_EQ(next.kind, c.kind);
        if (c.kind == Kind::Read) {
            EXPECT_EQ(next.start, c.next);
        }
        // A reason is given for a fault and for nothing else, so a caller can print it whenever
        // the kind is Fault.
        EXPECT_EQ(next.why.empty(), c.kind != Kind::Fault) << next.why;
    }
}

} // namespace
