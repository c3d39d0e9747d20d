// Search queries are outside input: any bytes are either refused with a reason, or become a
// condition that SQLite prepares and runs without error, with no quote of any kind in its SQL
// (every typed value is bound), and that finds the same threads searched once into the hits.

#include "service/Db.h"
#include "service/SearchQuery.h"
#include "service/SearchSql.h"
#include "service/Store.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarnbox::service;

Connection& database()
{
    static Connection* conn = [] {
        auto* c = new Connection(":memory:");
        Store::createSchema(*c);
        c->exec("INSERT INTO accounts(id, name, display_name, pwhash, created) VALUES(1, 'demo', 'Demo', 'x', 0);"
                "INSERT INTO threads(id, account_id, subject, last_date, in_inbox) VALUES(1, 1, 'Lunch', 0, 1);"
                "INSERT INTO messages(thread_id, msg_key, from_name, from_addr, to_line, cc_line, bcc_line, reply_to, "
                "subject, body, is_html, date, unread, starred, is_sent, is_draft) VALUES(1, '<k>', 'Ann', "
                "'ann@example.com', 'me@example.com', '', '', '', 'Lunch', 'At noon?', 0, 0, 1, 0, 0, 0);");
        return c;
    }();
    return *conn;
}

// The threads the query finds in the one-thread mailbox; aborts on any SQL it makes that
// SQLite refuses, or that holds a quote (every typed value is bound).
std::int64_t count(const SearchQuery& query, Hits hits)
{
    std::vector<std::string> binds;
    const std::string sql =
        "SELECT COUNT(*) FROM threads t WHERE t.account_id=?1 AND " + searchCondition(query, 0, binds, hits);
    if (sql.find_first_of("'\"") != std::string::npos || binds.size() > 80) {
        std::abort();
    }
    // Prepared apart from the connection's statement cache, which would keep every shape.
    sqlite3* db = database().handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        std::abort();
    }
    sqlite3_bind_int64(stmt, 1, 1);
    for (std::size_t i = 0; i < binds.size(); ++i) {
        sqlite3_bind_text(stmt, static_cast<int>(i) + 2, binds[i].data(), static_cast<int>(binds[i].size()),
                          SQLITE_TRANSIENT);
    }
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        std::abort();
    }
    const std::int64_t n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SearchParse parsed = parseSearch(text);
    if (!parsed.query) {
        if (parsed.problem.empty()) {
            std::abort();
        }
        return 0;
    }
    // Searched once into the hits (a database error throws), then counted both ways.
    const bool filled = fillSearchHits(database(), *parsed.query, 0).has_value();
    if (count(*parsed.query, Hits::Unfilled) != count(*parsed.query, filled ? Hits::Probed : Hits::Unfilled)) {
        std::abort();
    }
    return 0;
}
