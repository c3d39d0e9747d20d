/*
 * Builds the rows, cards, list targets and pages that the store tests write, with contents fixed
 * or derived from the id, so a test can build the same value again and compare it with what the
 * store returns. OpenClean and Ids go through the store itself, to open it and to read a list's
 * order. RawSql and RawInteger go around it, straight to the SQLite file.
 */
#pragma once

#include "store/Store.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tarnbox::testing {

inline const store::Account kAlice{"alice", "mail.localhost:47443"};

inline protocol::ThreadRow Row(const std::string& id, bool unread = false)
{
    protocol::ThreadRow row;
    row.ThreadId = id;
    row.From = u"Bob \u00e9";
    row.ReplyTo = "bob@localhost";
    row.Subject = "Subject " + id;
    row.Snippet = "snippet of " + id;
    row.Date = "10:42 am";
    row.Unread = unread;
    row.Filled = true;
    return row;
}

// A card; no body chunks is a card the page left collapsed.
inline protocol::MessageCard Card(const std::string& id, std::vector<std::string> body = {})
{
    protocol::MessageCard card;
    card.messageId = id;
    card.fromName = "Bob";
    card.fromAddress = "bob@localhost";
    card.to = "alice@localhost";
    card.date = "Sun, Jan 3, 2027 at 10:42 AM";
    card.subject = "Lunch on Friday?";
    card.snippet = "Shall we";
    card.body = std::move(body);
    return card;
}

inline protocol::ListTarget Folder(const std::string& name)
{
    return {protocol::ListTarget::Kind::Folder, name};
}

inline protocol::ListTarget Label(const std::string& name)
{
    return {protocol::ListTarget::Kind::Label, name};
}

// Each id becomes a row in the order given, and an empty id makes a row without one. pageSize goes
// only into the summary and never cuts ids: three ids with a pageSize of 50 are still three rows.
inline store::ListedPage Page(const protocol::ListTarget& target, std::int64_t start,
                              const std::vector<std::string>& ids, std::optional<std::int64_t> total,
                              std::int64_t pageSize = 3)
{
    store::ListedPage page;
    page.target = target;
    page.start = start;
    for (const auto& id : ids)
        page.rows.push_back(Row(id));
    page.facts.summary = protocol::ListSummary{start, pageSize, total, false};
    return page;
}

inline std::vector<std::string> Ids(store::Store& s, const protocol::ListTarget& target)
{
    std::vector<std::string> ids;
    for (const auto& row : s.rows(target, 0, 1000).rows)
        ids.push_back(row.ThreadId);
    return ids;
}

// Opens a store that must open cleanly.
inline std::unique_ptr<store::Store> OpenClean(const std::filesystem::path& folder,
                                               const store::Account& account = kAlice, store::Options options = {})
{
    auto opened = store::OpenStore(folder, account, std::move(options));
    EXPECT_TRUE(opened.store) << opened.error;
    // gtest evaluates the message only on failure, so the reason is read only when setAside holds
    // one.
    EXPECT_FALSE(opened.setAside) << opened.setAside->reason;
    // An ASSERT cannot be used in a function that returns a value, so after a failed open the
    // caller still gets the pointer, null.
    return std::move(opened.store);
}

// Runs SQL straight on a closed store's file, as a damaged or foreign file would hold it.
inline void RawSql(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // Copied before sqlite3_free releases it, and checked only after the close, since a failing
    // ASSERT returns at once.
    std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Gives -1 when the SQL does not prepare or yields no row, so a stored -1 looks the same; a NULL
// reads as 0.
inline std::int64_t RawInteger(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    // An unfinalized statement would make sqlite3_close refuse and leave the file open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

} // namespace tarnbox::testing
