// A writer killed with SIGKILL inside a page's transaction leaves a store that opens cleanly and
// holds every page it committed, whole, and nothing of the one it was writing.
#include "StoreFixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

using namespace tarnbox;
using namespace tarnbox::testing;

namespace {

struct KillPoint
{
    const char* name;
    int page; // the page being written when killed
    int row;  // the row of it just written
};

// gtest names a failing row by its name, not its bytes.
inline void PrintTo(const KillPoint& row, std::ostream* os)
{
    *os << row.name;
}

const KillPoint kKillPoints[] = {
    {"FirstRowOfTheFirstPage", 0, 0},
    {"MiddleOfALaterPage", 6, 25},
    {"LastRowBeforeTheListIsUpdated", 6, 49},
    {"PastAWalCheckpoint", 150, 10}, // after the log was folded into the main file
};

class StoreCrash : public ::testing::TestWithParam<KillPoint>
{
};

// Runs the writer until it stands inside the page's transaction, then kills it.
void RunAndKill(const std::filesystem::path& folder, const KillPoint& at)
{
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string page = std::to_string(at.page);
    const std::string row = std::to_string(at.row);
    std::string exe = TARNBOX_STORE_WRITER;
    std::string dir = folder.string();
    char* argv[] = {exe.data(), dir.data(), const_cast<char*>(page.c_str()), const_cast<char*>(row.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    FILE* lines = ::fdopen(out[0], "r");
    char line[64];
    int committed = 0;
    bool mid = false;
    while (!mid && std::fgets(line, sizeof line, lines) != nullptr) {
        mid = std::string(line) == "mid\n";
        committed += std::string(line).rfind("page ", 0) == 0 ? 1 : 0;
    }
    ASSERT_TRUE(mid) << "the writer ended before its kill point";
    EXPECT_EQ(committed, at.page);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::fclose(lines);
}

} // namespace

TEST_P(StoreCrash, KilledMidWriteOpensWithEveryCommittedPageWhole)
{
    TempFolder tmp;
    RunAndKill(tmp, GetParam());
    ASSERT_TRUE(std::filesystem::exists(store::StorePath(tmp, kAlice).string() + "-wal"));

    auto s = OpenClean(tmp); // passes its integrity check, nothing set aside
    ASSERT_TRUE(s);
    const int pages = GetParam().page;
    const auto kept = s->rows(Folder("inbox"), 0, 100000);
    ASSERT_EQ(kept.rows.size(), static_cast<std::size_t>(pages * 50));
    for (int p = 0; p < pages; ++p)
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(kept.rows[static_cast<std::size_t>(p * 50 + i)].ThreadId,
                      "p" + std::to_string(p) + "-" + std::to_string(i));
    // The counts came in the same transaction as their page.
    const auto facts = s->facts();
    if (pages == 0) {
        EXPECT_FALSE(facts.counts);
    } else {
        ASSERT_TRUE(facts.counts);
        EXPECT_EQ(facts.counts->inboxUnread, pages - 1);
    }
    // And it goes on taking pages.
    auto page = Page(Folder("inbox"), 0, {"new"}, 1);
    s->writePage(page);
    EXPECT_EQ(Ids(*s, Folder("inbox")), std::vector<std::string>{"new"});
}

INSTANTIATE_TEST_SUITE_P(Points, StoreCrash, ::testing::ValuesIn(kKillPoints),
                         [](const auto& point) { return std::string(point.param.name); });
