/*
 * Opens SQLite connections, runs bound statements on them and lends them out from a pool.
 * Database::acquire gives a Lease on an idle Connection or a new one; Query, Transaction and
 * ReadSnapshot then refer to that connection and must end before the lease does. Connections are
 * opened without SQLite's own locking, so each may be used by one thread at a time; the pool's
 * mutex guards only the idle list. Failures to open, prepare, bind or step throw DbError, while
 * the destructors clean up without throwing.
 */
#include "service/Db.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnbox::service {

namespace {

// The database holds password hashes and mail: it is made user-only before SQLite opens it
// (SQLite gives the -wal and -shm files the database's mode), and an older file made readable
// by others is closed to them.
void makeUserOnly(const std::string& path)
{
    // An empty path, ":memory:" and "file:" URIs are not plain file names, and opening them here
    // would fail or create a stray file.
    if (path.empty() || path[0] == ':' || path.rfind("file:", 0) == 0) {
        return;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return; // SQLite's own open says why
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && st.st_uid == ::geteuid()) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    }
    ::close(fd);
    // Side files left by an earlier run keep the mode they were made with, so they are narrowed
    // separately.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string side = path + suffix;
        if (::stat(side.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && st.st_uid == ::geteuid()) {
            ::chmod(side.c_str(), S_IRUSR | S_IWUSR);
        }
    }
}

} // namespace

Connection::Connection(const std::string& path)
{
    makeUserOnly(path);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle that holds the error text, so the text is copied
        // before the close. A constructor that throws gets no destructor call, hence the close
        // here.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError("cannot open database " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 15000);
    sqlite3_extended_result_codes(db_, 1);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // SQLite keeps this setting per connection, so each one has to switch it on for cascades to
    // work.
    exec("PRAGMA foreign_keys=ON");
    // Pages read through a mapping instead of one read call and copy each: a large listing
    // touches thousands of them.
    exec("PRAGMA mmap_size=268435456");
}

Connection::~Connection()
{
    // sqlite3_close refuses a connection that still has prepared statements, so the cached ones go
    // first.
    for (auto& [sql, stmt] : cache_) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db_);
}

void Connection::fail(const char* what) const
{
    throw DbError(std::string(what) + ": " + sqlite3_errmsg(db_));
}

void Connection::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw DbError(std::string("database error: ") + message);
    }
}

std::int64_t Connection::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t Connection::totalChanges() const
{
    return sqlite3_total_changes64(db_);
}

sqlite3_stmt* Connection::prepare(std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        fail("cannot prepare statement");
    }
    return stmt;
}

// The SQL text is the key, so two live queries with the same text share one statement and the
// second resets the first. Nested use of the same SQL needs Reuse::Once.
sqlite3_stmt* Connection::statement(std::string_view sql)
{
    std::string key(sql);
    auto found = cache_.find(key);
    if (found != cache_.end()) {
        return found->second;
    }
    sqlite3_stmt* stmt = prepare(key);
    cache_.emplace(std::move(key), stmt);
    return stmt;
}

Query::Query(Connection& conn, std::string_view sql, Reuse reuse)
    : conn_(conn), stmt_(reuse == Reuse::Once ? conn.prepare(sql) : conn.statement(sql)), owned_(reuse == Reuse::Once)
{
    // Clearing the bindings makes a parameter that is not bound this time NULL instead of the last
    // use's value.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Query::~Query()
{
    if (owned_) {
        sqlite3_finalize(stmt_);
        return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Query& Query::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        conn_.fail("cannot bind value");
    }
    return *this;
}

Query& Query::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument may be a temporary. An empty
    // std::string binds '', but a string_view with a null pointer binds NULL, which a NOT NULL
    // column refuses.
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        conn_.fail("cannot bind text");
    }
    return *this;
}

Query& Query::bindBlob(int index, std::string_view bytes)
{
    if (sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
        conn_.fail("cannot bind blob");
    }
    return *this;
}

bool Query::next()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    conn_.fail("database step failed");
}

// Meant for INSERT, UPDATE and DELETE: after a SELECT the count is still that of an earlier write.
// Rows removed by a cascade are not counted.
int Query::run()
{
    while (next()) {
    }
    return sqlite3_changes(conn_.handle());
}

std::int64_t Query::integer(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

std::string Query::text(int column) const
{
    // The size is asked for after the pointer and used for the copy, so embedded zero bytes
    // survive. NULL and empty values both give an empty string; isNull tells them apart.
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

std::string_view Query::view(int column) const
{
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string_view();
}

bool Query::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(Connection& conn) : conn_(conn)
{
    conn_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // done_ is set only once COMMIT has succeeded, so a commit that throws is rolled back here
    // too.
    if (!done_) {
        sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit()
{
    conn_.exec("COMMIT");
    done_ = true;
}

ReadSnapshot::ReadSnapshot(Connection& conn) : conn_(conn)
{
    // Nested snapshots can share the name, because RELEASE ends the most recent savepoint that
    // bears it.
    conn_.exec("SAVEPOINT read_snapshot");
}

ReadSnapshot::~ReadSnapshot()
{
    // Nothing was written, so releasing only ends the read; a failure here is caught when the
    // connection goes back to its pool.
    sqlite3_exec(conn_.handle(), "RELEASE read_snapshot", nullptr, nullptr, nullptr);
}

Database::Database(std::string path) : path_(std::move(path)) {}

Database::Lease::~Lease()
{
    // Unfinished statements are reset first, since they hold a read open even outside an explicit
    // transaction. Autocommit being off afterwards means a transaction is still open.
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(conn_->handle(), nullptr); stmt;
         stmt = sqlite3_next_stmt(conn_->handle(), stmt)) {
        if (sqlite3_stmt_busy(stmt)) {
            sqlite3_reset(stmt);
        }
    }
    if (!sqlite3_get_autocommit(conn_->handle())) {
        sqlite3_exec(conn_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        if (!sqlite3_get_autocommit(conn_->handle())) {
            return; // closed with its owner rather than handed to the next request
        }
    }
    std::lock_guard lock(db_.mutex_);
    db_.idle_.push_back(std::move(conn_));
}

Database::Lease Database::acquire()
{
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(conn));
        }
    }
    // Opened outside the lock, so a slow open does not hold up other threads. The pool sets no
    // limit and opens a connection whenever none is idle.
    return Lease(*this, std::make_unique<Connection>(path_));
}

} // namespace tarnbox::service
