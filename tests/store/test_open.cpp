// Opening a store: where it lives, its modes, its schema steps, and what is set aside.
#include "StoreFixture.h"
#include "store/Schema.h"
#include "store/Sqlite.h"

#include <sys/stat.h>

#include <fstream>

using namespace tarnbox;
using namespace tarnbox::testing;
namespace fs = std::filesystem;

namespace {

unsigned Mode(const fs::path& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void Fill(store::Store& s, int threads)
{
    store::ListedPage page;
    page.target = Folder("inbox");
    for (int i = 0; i < threads; ++i)
        page.rows.push_back(Row("t" + std::to_string(i)));
    page.facts.summary = protocol::ListSummary{0, threads, threads, false};
    s.writePage(page);
}

} // namespace

TEST(StoreOpen, FolderAndFilesAreUserOnlyWhateverTheUmask)
{
    TempFolder tmp;
    const fs::path folder = tmp / "data/tarnbox";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all); // left open by someone else
    const mode_t old = ::umask(0);
    auto s = OpenClean(folder);
    Fill(*s, 10); // the WAL and its index exist while the store is open
    ::umask(old);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(s->path()), 0600u);
    EXPECT_EQ(Mode(s->path().string() + "-wal"), 0600u);
    EXPECT_EQ(Mode(s->path().string() + "-shm"), 0600u);
    EXPECT_EQ(s->path().parent_path(), folder);
}

TEST(StoreOpen, TheFolderFollowsXdgDataHome)
{
    TempFolder tmp;
    ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    EXPECT_EQ(store::StoreFolder(), tmp / "tarnbox");
    ::setenv("XDG_DATA_HOME", "relative/path", 1); // ignored, as XDG asks
    ::setenv("HOME", tmp.path().c_str(), 1);
    EXPECT_EQ(store::StoreFolder(), tmp / ".local/share/tarnbox");
}

TEST(StoreOpen, ANewStoreIsAtTheNewestSchemaInWalMode)
{
    TempFolder tmp;
    fs::path path;
    {
        auto s = OpenClean(tmp);
        path = s->path();
    }
    EXPECT_EQ(RawInteger(path, "PRAGMA user_version"), store::CurrentSchemaVersion());
    EXPECT_EQ(RawInteger(path, "PRAGMA application_id"), store::kApplicationId);
    EXPECT_EQ(RawInteger(path, "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
    // Reopened as it is: nothing set aside, nothing lost.
    auto again = OpenClean(tmp);
    EXPECT_TRUE(again->rows(Folder("inbox"), 0, 10).rows.empty());
}

TEST(StoreOpen, AnOlderStoreIsMigratedWithItsMail)
{
    TempFolder tmp;
    const fs::path path = store::StorePath(tmp, kAlice);
    {
        // A store as the first schema made it, holding a listed inbox.
        store::Db db(path);
        db.exec(("PRAGMA application_id = " + std::to_string(store::kApplicationId)).c_str());
        store::Migrate(db, store::SchemaSteps(), 1);
        db.exec(
            "INSERT INTO account VALUES (1, 'alice', 'mail.localhost:47443');"
            "INSERT INTO threads VALUES ('t1', 'Bob', '', 'Lunch', '', '10:42 am', 1, 0, 0, 0);"
            "INSERT INTO lists(id, kind, name, generation, listed_through, listed_at) VALUES (1, 0, 'inbox', 1, 1, 5);"
            "INSERT INTO members VALUES (1, 't1', 1, 0);");
        ASSERT_EQ(store::SchemaVersion(db), 1);
    }
    auto s = OpenClean(tmp);
    EXPECT_EQ(RawInteger(path, "PRAGMA user_version"), store::CurrentSchemaVersion());
    const auto kept = s->rows(Folder("inbox"), 0, 10);
    ASSERT_EQ(kept.rows.size(), 1u);
    EXPECT_EQ(kept.rows[0].Subject, "Lunch");
    EXPECT_TRUE(kept.rows[0].Unread);
    // The later step's tables are there and work.
    EXPECT_GT(s->queueAction("t1", protocol::ThreadAction::MarkRead), 0);
}

TEST(StoreOpen, AFailingStepLeavesTheStoreAtItsVersion)
{
    TempFolder tmp;
    store::Db db(tmp / "steps.sqlite");
    const store::SchemaStep steps[] = {
        {1, "CREATE TABLE kept(a);"},
        {2, "CREATE TABLE half(a); INSERT INTO no_such_table VALUES (1);"},
    };
    EXPECT_THROW(store::Migrate(db, steps), store::StoreError);
    EXPECT_EQ(store::SchemaVersion(db), 1);
    store::Query half(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'half'");
    ASSERT_TRUE(half.next());
    EXPECT_EQ(half.integer(0), 0); // the failed step's first table went with it
}

// Each file that cannot be used as a store is set aside whole, a new store takes its place, and
// the reason says why.
struct BadStore
{
    const char* name;
    void (*spoil)(const fs::path& path);
    const char* reason;
};

// gtest names a failing row by its name, not its bytes.
inline void PrintTo(const BadStore& row, std::ostream* os)
{
    *os << row.name;
}

const BadStore kBadStores[] = {
    {"NotADatabase",
     [](const fs::path& path) { std::ofstream(path, std::ios::trunc) << "From: someone\r\nThis is no database.\r\n"; },
     "could not be read"},
    {"DamagedPages",
     [](const fs::path& path) {
         // Garbage over the pages after the first: the header reads, the tables do not.
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096 * 2);
         const std::string junk(4096 * 3, '\x5a');
         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
     },
     "integrity check"},
    {"SchemaFromTheFuture",
     [](const fs::path& path) {
         RawSql(path, "PRAGMA user_version = " + std::to_string(store::CurrentSchemaVersion() + 1));
     },
     "newer Tarnbox"},
    {"AnotherProgramsDatabase",
     [](const fs::path& path) {
         fs::remove(path);
         RawSql(path, "CREATE TABLE notes(text); INSERT INTO notes VALUES ('mine');");
     },
     "not a Tarnbox store"},
};

class StoreSetAside : public ::testing::TestWithParam<BadStore>
{
};

TEST_P(StoreSetAside, IsSetAsideAndBuiltAgain)
{
    TempFolder tmp;
    fs::path path;
    {
        auto s = OpenClean(tmp);
        Fill(*s, 400); // several pages of tables to damage
        path = s->path();
    }
    ASSERT_FALSE(fs::exists(path.string() + "-wal")); // closed cleanly, all in the main file
    const auto before = fs::file_size(path);
    GetParam().spoil(path);

    auto opened = store::OpenStore(tmp, kAlice);
    ASSERT_TRUE(opened.store) << opened.error;
    ASSERT_TRUE(opened.setAside);
    EXPECT_NE(opened.setAside->reason.find(GetParam().reason), std::string::npos) << opened.setAside->reason;
    EXPECT_TRUE(fs::exists(opened.setAside->movedTo));
    EXPECT_EQ(opened.setAside->movedTo.parent_path(), path.parent_path());
    if (std::string(GetParam().name) == "DamagedPages") {
        EXPECT_EQ(fs::file_size(opened.setAside->movedTo), before); // moved, not cut
    }

    // The new store is empty, works, and opens cleanly the next time.
    EXPECT_TRUE(opened.store->rows(Folder("inbox"), 0, 10).rows.empty());
    Fill(*opened.store, 3);
    opened.store.reset();
    auto again = OpenClean(tmp);
    EXPECT_EQ(again->rows(Folder("inbox"), 0, 10).rows.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Files, StoreSetAside, ::testing::ValuesIn(kBadStores),
                         [](const auto& point) { return std::string(point.param.name); });

// Opened without the check (it reads the whole file): damage among the rows is found by
// checkIntegrity(), not at open, and the file is set aside by opening it again with the check.
TEST(StoreOpen, WithoutTheCheckDamageIsFoundByCheckIntegrity)
{
    TempFolder tmp;
    fs::path path;
    {
        auto s = OpenClean(tmp);
        Fill(*s, 2000);
        EXPECT_EQ(s->checkIntegrity(), "");
        path = s->path();
    }
    {
        // Garbage halfway into the file: the header and the first tables still read.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2 / 4096 * 4096));
        const std::string junk(4096 * 3, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    store::Options unchecked;
    unchecked.integrityCheck = false;
    {
        auto opened = store::OpenStore(tmp, kAlice, unchecked);
        ASSERT_TRUE(opened.store) << opened.error;
        EXPECT_FALSE(opened.setAside);
        EXPECT_NE(opened.store->checkIntegrity().find("integrity check"), std::string::npos);
    }
    auto checked = store::OpenStore(tmp, kAlice);
    ASSERT_TRUE(checked.store) << checked.error;
    ASSERT_TRUE(checked.setAside);
    EXPECT_NE(checked.setAside->reason.find("integrity check"), std::string::npos) << checked.setAside->reason;
}

TEST(StoreOpen, TheFutureStoreSetAsideKeepsItsVersion)
{
    TempFolder tmp;
    fs::path path;
    {
        auto s = OpenClean(tmp);
        path = s->path();
    }
    RawSql(path, "PRAGMA user_version = 99");
    auto opened = store::OpenStore(tmp, kAlice);
    ASSERT_TRUE(opened.setAside);
    // A newer program can still read what it wrote.
    EXPECT_EQ(RawInteger(opened.setAside->movedTo, "PRAGMA user_version"), 99);
}

TEST(StoreOpen, AnotherAccountsStoreIsNeverOpenedForThisOne)
{
    TempFolder tmp;
    const store::Account bob{"bob", "mail.localhost:47443"};
    const store::Account aliceElsewhere{"alice", "mail.example.test"};
    EXPECT_NE(store::StorePath(tmp, kAlice), store::StorePath(tmp, bob));
    EXPECT_NE(store::StorePath(tmp, kAlice), store::StorePath(tmp, aliceElsewhere));
    // The service's names know no case.
    EXPECT_EQ(store::StorePath(tmp, kAlice), store::StorePath(tmp, {"Alice", "MAIL.localhost:47443"}));

    {
        auto alice = OpenClean(tmp);
        Fill(*alice, 5);
        auto other = OpenClean(tmp, bob);
        EXPECT_TRUE(other->rows(Folder("inbox"), 0, 10).rows.empty());
    }
    // Alice's file where Bob's belongs (copied by hand): Bob does not get her mail.
    fs::copy_file(store::StorePath(tmp, kAlice), store::StorePath(tmp, bob), fs::copy_options::overwrite_existing);
    auto opened = store::OpenStore(tmp, bob);
    ASSERT_TRUE(opened.store);
    ASSERT_TRUE(opened.setAside);
    EXPECT_NE(opened.setAside->reason.find("another account"), std::string::npos);
    EXPECT_TRUE(opened.store->rows(Folder("inbox"), 0, 10).rows.empty());
    // ... and hers is untouched.
    auto alice = OpenClean(tmp);
    EXPECT_EQ(alice->rows(Folder("inbox"), 0, 10).rows.size(), 5u);
}

TEST(StoreOpen, AFolderThatCannotBeMadeGivesNoStoreAndNoThrow)
{
    TempFolder tmp;
    std::ofstream(tmp / "file") << "x";
    auto opened = store::OpenStore(tmp / "file/tarnbox", kAlice);
    EXPECT_FALSE(opened.store);
    EXPECT_FALSE(opened.error.empty());
}

TEST(StoreOpen, AStoreLockedByAnotherProgramIsLeftAsItIs)
{
    TempFolder tmp;
    fs::path path;
    {
        auto s = OpenClean(tmp);
        Fill(*s, 3);
        path = s->path();
    }
    // Another program holds the file for itself.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM members;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    store::Options options;
    options.busyTimeout = std::chrono::milliseconds(0);
    auto opened = store::OpenStore(tmp, kAlice, options);
    EXPECT_FALSE(opened.store);
    EXPECT_FALSE(opened.setAside);
    EXPECT_NE(opened.error.find("in use"), std::string::npos) << opened.error;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    auto s = OpenClean(tmp); // nothing was moved or lost
    EXPECT_EQ(s->rows(Folder("inbox"), 0, 10).rows.size(), 3u);
}

TEST(StoreOpen, ALogLeftWithoutItsDatabaseIsKeptAsideNotOverwritten)
{
    TempFolder tmp;
    fs::path path;
    {
        auto s = OpenClean(tmp);
        path = s->path();
        Fill(*s, 20);
        fs::copy_file(path.string() + "-wal", tmp / "kept-wal"); // before the close folds it in
    }
    fs::remove(path); // the user removed the database by hand; its log came back from a backup
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    fs::copy_file(tmp / "kept-wal", path.string() + "-wal");
    ASSERT_GT(fs::file_size(path.string() + "-wal"), 0u);

    auto opened = store::OpenStore(tmp, kAlice);
    ASSERT_TRUE(opened.store) << opened.error;
    EXPECT_TRUE(opened.store->rows(Folder("inbox"), 0, 100).rows.empty());
    // The new store's own log would have written over it; it is kept aside, byte for byte.
    std::vector<fs::path> keptLogs;
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        if (entry.path().string().find(".set-aside-") != std::string::npos && entry.path().string().ends_with("-wal"))
            keptLogs.push_back(entry.path());
    ASSERT_EQ(keptLogs.size(), 1u);
    EXPECT_EQ(fs::file_size(keptLogs[0]), fs::file_size(tmp / "kept-wal"));
}

TEST(StoreOpen, RemovingTheStoreTakesItsCopiesAndLeavesOtherAccounts)
{
    TempFolder tmp;
    const store::Account bob{"bob", "mail.localhost:47443"};
    {
        auto s = OpenClean(tmp);
        Fill(*s, 3);
        OpenClean(tmp, bob);
    }
    RawSql(store::StorePath(tmp, kAlice), "PRAGMA user_version = 99");
    ASSERT_TRUE(store::OpenStore(tmp, kAlice).setAside); // a copy set aside, a new store made
    store::RemoveStore(tmp, kAlice);
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(store::StorePath(tmp, kAlice).filename().string(), 0),
                  std::string::npos)
            << entry.path();
    EXPECT_TRUE(fs::exists(store::StorePath(tmp, bob)));
    store::RemoveStore(tmp / "never-made", kAlice); // nothing to remove is no error
}
