/*
 * Runs SQL through cached prepared statements and turns failures to open, prepare, bind or step
 * into StoreError. A Query borrows its statement from one of the Db's two caches, takes values
 * through bind, steps with next or run, and resets the statement when destroyed; the Db finalizes
 * it later. They share one connection, so the Db must outlive its Query and Transaction objects,
 * and an error's text is read before another call can replace it. A Transaction brackets such work
 * and rolls back unless commit succeeded.
 */
#include "Sqlite.h"

#include <sqlite3.h>

namespace tarnbox::store {

Db::Db(const std::filesystem::path& path, int busyTimeoutMs, bool create)
{
    const int rc = sqlite3_open_v2(
        path.c_str(), &db_, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message belongs to it,
        // so it is copied before the close, which must happen here: a constructor that throws gets
        // no destructor call.
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw StoreError("Cannot open " + path.string() + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another connection (a second copy of the program) may hold the write lock for a moment.
    sqlite3_busy_timeout(db_, busyTimeoutMs);
}

Db::~Db()
{
    for (auto& [sql, stmt] : cache_)
        sqlite3_finalize(stmt);
    for (auto& [sql, stmt] : textCache_)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

void Db::fail(const char* what) const
{
    throw StoreError(std::string(what) + ": " + sqlite3_errmsg(db_));
}

void Db::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw StoreError("The store could not run its statement: " + message);
    }
}

std::int64_t Db::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db_);
}

int Db::changes() const
{
    return sqlite3_changes(db_);
}

// Lookup compares addresses, not text, so sql must live as long as the Db; a reused buffer could
// find another statement. Two live Query objects on one literal share a statement and would
// disturb each other.
sqlite3_stmt* Db::prepared(const char* sql)
{
    auto found = cache_.find(sql);
    if (found != cache_.end())
        return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        fail("The store could not prepare a statement");
    cache_.emplace(sql, stmt);
    return stmt;
}

sqlite3_stmt* Db::preparedText(const std::string& sql)
{
    auto found = textCache_.find(sql);
    if (found != textCache_.end())
        return found->second;
    // Bounded: a long session of varied searches must not keep every statement it made.
    constexpr std::size_t kKept = 64;
    // With 64 held, one new text finalizes them all and the cache restarts with one entry. No
    // Query made from text may still be in use at that point.
    if (textCache_.size() >= kKept) {
        for (auto& [text, stmt] : textCache_)
            sqlite3_finalize(stmt);
        textCache_.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        fail("The store could not prepare a statement");
    textCache_.emplace(sql, stmt);
    return stmt;
}

Query::Query(Db& db, const char* sql) : db_(db), stmt_(db.prepared(sql)) {}

Query::Query(Db& db, const std::string& sql) : db_(db), stmt_(db.preparedText(sql)) {}

Query::~Query()
{
    sqlite3_reset(stmt_);
    // A reset keeps the bound values, so without this the next user could run with a parameter
    // left over from here.
    sqlite3_clear_bindings(stmt_);
}

Query& Query::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        db_.fail("The store could not bind a value");
    return *this;
}

// Indexes count from 1. SQLite copies the text, so the view need only last for this call.
Query& Query::bind(int index, std::string_view text)
{
    // Empty text is text, not NULL: a pointer that is never null.
    if (sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        db_.fail("The store could not bind a value");
    return *this;
}

Query& Query::bind(int index, const std::optional<std::int64_t>& value)
{
    if (value)
        return bind(index, *value);
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        db_.fail("The store could not bind a value");
    return *this;
}

Query& Query::bind(int index, const std::optional<std::string>& value)
{
    if (value)
        return bind(index, std::string_view(*value));
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        db_.fail("The store could not bind a value");
    return *this;
}

Query& Query::bindBlob(int index, std::string_view bytes)
{
    if (sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        db_.fail("The store could not bind a value");
    return *this;
}

bool Query::next()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db_.fail("The store could not read or write");
}

// The count is the connection's latest INSERT, UPDATE or DELETE, so after a SELECT it still tells
// of an earlier statement.
int Query::run()
{
    while (next()) {
    }
    return sqlite3_changes(db_.db_);
}

std::int64_t Query::integer(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

std::string Query::text(int column) const
{
    // Read as a blob with its length, so zero bytes inside survive and binary columns work too.
    // The size is asked after the pointer, as SQLite advises. NULL and a zero-length blob both
    // come out empty; optText tells NULL apart.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

bool Query::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<std::int64_t> Query::optInteger(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<std::int64_t>(integer(column));
}

std::optional<std::string> Query::optText(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<std::string>(text(column));
}

Transaction::Transaction(Db& db) : db_(db)
{
    // Takes the write lock at once, so a wait or a busy error comes before any work is done.
    // Transactions do not nest: a second BEGIN on the connection fails.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // Calls SQLite directly and ignores the result, since a destructor must not throw, and SQLite
    // may already have rolled back by itself.
    if (open_)
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    db_.exec("COMMIT");
    // Reached only when COMMIT succeeded; if it throws, open_ stays true and the destructor rolls
    // back.
    open_ = false;
}

} // namespace tarnbox::store
