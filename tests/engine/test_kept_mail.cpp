// The engine's hold on the kept mail, without a service: a store found damaged while open is
// opened again, which sets it aside and says so once; a store error of another kind closes nothing;
// a store opened without its integrity check is checked before its first write; the inbox page read
// ahead at start is never served after a write.

#include "engine/KeptMail.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarnbox {
namespace {

namespace fs = std::filesystem;

const store::Account kAlice{"alice", "mail.localhost:47443"};

void Fill(store::Store& s, int threads)
{
    store::ListedPage page;
    page.target = {protocol::ListTarget::Kind::Folder, "inbox"};
    for (int i = 0; i < threads; ++i) {
        protocol::ThreadRow row;
        row.ThreadId = "t" + std::to_string(i);
        row.Subject = std::string(200, 's');
        row.Filled = true;
        page.rows.push_back(row);
    }
    page.facts.summary = protocol::ListSummary{0, threads, threads, false};
    s.writePage(page);
}

TEST(KeptMail, ADamagedStoreIsOpenedAgainAndSetAside)
{
    testing::TempFolder folder;
    {
        engine::detail::KeptMail filled(folder.path(), kAlice);
        ASSERT_NE(filled.get(), nullptr);
        Fill(*filled.get(), 400);
    }
    engine::detail::KeptMail kept(folder.path(), kAlice);
    const auto first = kept.state();
    ASSERT_TRUE(first.open);
    EXPECT_TRUE(first.setAside.empty());

    // Not damage: the store stays as it is.
    EXPECT_FALSE(kept.failed(store::StoreError("database or disk is full")));
    const store::Store* before = kept.get();
    EXPECT_NE(before, nullptr);

    // Garbage over its pages behind its back, then SQLite's word for it.
    {
        std::fstream f(store::StorePath(folder.path(), kAlice), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096 * 2);
        const std::string junk(4096 * 3, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const auto reopened = kept.failed(store::StoreError("database disk image is malformed"));
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->open);
    EXPECT_NE(reopened->setAside.find("set aside"), std::string::npos) << reopened->setAside;
    EXPECT_TRUE(kept.state().setAside.empty()) << "said once";
    ASSERT_NE(kept.get(), nullptr);
    EXPECT_TRUE(kept.get()->rows({protocol::ListTarget::Kind::Folder, "inbox"}, 0, 10).rows.empty());
    std::size_t asides = 0;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        asides += entry.path().filename().string().find(".set-aside-") != std::string::npos ? 1 : 0;
    EXPECT_EQ(asides, 1u);
}

// Damage among the rows does not hold up the first read at start, but no write goes into the
// file before its check: the write finds it, the file is set aside untouched, and the write goes
// into the new store.
TEST(KeptMail, ADamagedStoreIsCheckedBeforeItsFirstWrite)
{
    testing::TempFolder folder;
    const fs::path path = store::StorePath(folder.path(), kAlice);
    {
        engine::detail::KeptMail filled(folder.path(), kAlice);
        ASSERT_TRUE(filled.write([](store::Store& s) { Fill(s, 2000); }) == std::nullopt);
    }
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2 / 4096 * 4096));
        const std::string junk(4096 * 3, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const auto damagedSize = fs::file_size(path);

    engine::detail::KeptMail kept(folder.path(), kAlice);
    const auto first = kept.state();
    ASSERT_TRUE(first.open);
    EXPECT_TRUE(first.setAside.empty());
    EXPECT_TRUE(kept.checkDue());

    bool wrote = false;
    const auto change = kept.write([&](store::Store& s) {
        wrote = true;
        Fill(s, 3);
    });
    ASSERT_TRUE(change);
    EXPECT_NE(change->setAside.find("integrity check"), std::string::npos) << change->setAside;
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(kept.checkDue());
    EXPECT_EQ(kept.get()->rows({protocol::ListTarget::Kind::Folder, "inbox"}, 0, 10).rows.size(), 3u);
    std::vector<fs::path> asides;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        if (entry.path().filename().string().find(".set-aside-") != std::string::npos &&
            entry.path().string().find("-wal") == std::string::npos &&
            entry.path().string().find("-shm") == std::string::npos)
            asides.push_back(entry.path());
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(fs::file_size(asides[0]), damagedSize) << "nothing written into the damaged file";
}

// The page read ahead serves one listing of that list's first page; any write in between drops it,
// so the window never shows rows older than the store holds.
TEST(KeptMail, ThePageReadAheadIsTakenOnceAndNeverAfterAWrite)
{
    const protocol::ListTarget inbox{protocol::ListTarget::Kind::Folder, "inbox"};
    testing::TempFolder folder;
    engine::detail::KeptMail kept(folder.path(), kAlice);
    kept.write([](store::Store& s) { Fill(s, 5); });

    kept.readAhead(inbox);
    EXPECT_FALSE(kept.takeReadAhead(inbox, 50)) << "another page";
    EXPECT_FALSE(kept.takeReadAhead({protocol::ListTarget::Kind::Label, "inbox"}, 0)) << "another list";
    const auto page = kept.takeReadAhead(inbox, 0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rows.rows.size(), 5u);
    EXPECT_FALSE(kept.takeReadAhead(inbox, 0)) << "taken once";

    kept.readAhead(inbox);
    kept.write([](store::Store& s) { Fill(s, 7); });
    EXPECT_FALSE(kept.takeReadAhead(inbox, 0));
}

TEST(KeptMail, NothingIsOpenedWithoutAFolderOrAnAccount)
{
    testing::TempFolder folder;
    engine::detail::KeptMail off({}, kAlice);
    EXPECT_EQ(off.get(), nullptr);
    EXPECT_FALSE(off.use(kAlice));
    engine::detail::KeptMail nobody(folder.path(), {});
    EXPECT_EQ(nobody.get(), nullptr);
    EXPECT_TRUE(fs::is_empty(folder.path()));
    const auto named = nobody.use(kAlice);
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->open);
    EXPECT_EQ(named->user, "alice");
    EXPECT_FALSE(nobody.use({"ALICE", "Mail.localhost:47443"})) << "the same account, spelt otherwise";
}

// A folder that cannot be made gives no store and says why; the next sign-in tries again.
TEST(KeptMail, AStoreThatCouldNotOpenIsTriedAgainAtTheNextSignIn)
{
    testing::TempFolder parent;
    const fs::path folder = parent / "kept";
    std::ofstream(folder) << "a file where the folder should be";
    engine::detail::KeptMail kept(folder, kAlice);
    const auto refused = kept.state();
    EXPECT_FALSE(refused.open);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_EQ(kept.get(), nullptr);

    fs::remove(folder);
    const auto again = kept.use(kAlice);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->open) << again->error;
    EXPECT_TRUE(again->error.empty());
}

} // namespace
} // namespace tarnbox
