#pragma once
// Thin RAII layer over SQLite: every statement is prepared and bound, never built from input.
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnbox::service {

class DbError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Connection;

// How long a prepared statement is kept: for the connection's life, or for one use (SQL whose
// shape follows its input, such as a search, which would otherwise fill the cache).
enum class Reuse { Cached, Once };

// One use of a prepared statement; resets a cached one when done so no read stays open.
class Query
{
public:
    Query(Connection& conn, std::string_view sql, Reuse reuse = Reuse::Cached);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int index, std::int64_t value);
    Query& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Query& bind(int index, std::string_view text);
    Query& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Query& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Query& bindBlob(int index, std::string_view bytes);

    template <typename... Args> Query& with(const Args&... args)
    {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Steps once; true while a row is available.
    bool next();
    // Runs to completion; returns the number of rows changed.
    int run();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    // The column's bytes in place: valid until the next step or the end of the query.
    std::string_view view(int column) const;
    bool isNull(int column) const;

private:
    Connection& conn_;
    sqlite3_stmt* stmt_;
    bool owned_; // prepared for this use alone, finalized with it
};

class Connection
{
public:
    explicit Connection(const std::string& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const char* sql);
    std::int64_t lastInsertId() const;
    // Rows this connection has inserted, changed or deleted since it opened (temp tables too).
    std::int64_t totalChanges() const;
    sqlite3* handle() const { return db_; }
    sqlite3_stmt* statement(std::string_view sql);
    sqlite3_stmt* prepare(std::string_view sql); // not cached: the caller finalizes it
    [[noreturn]] void fail(const char* what) const;

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// BEGIN IMMEDIATE so that writers queue on the busy timeout instead of failing on upgrade.
class Transaction
{
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& conn_;
    bool done_ = false;
};

// One consistent view of the database for a read made of several queries: SAVEPOINT starts a
// deferred read transaction when none is open and nests inside one that is, so rows committed
// by other connections meanwhile can never show up in one query and be missing from the next.
class ReadSnapshot
{
public:
    explicit ReadSnapshot(Connection& conn);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    Connection& conn_;
};

// A pool of connections to one database file, one connection per concurrent user.
class Database
{
public:
    explicit Database(std::string path);

    class Lease
    {
    public:
        Lease(Database& db, std::unique_ptr<Connection> conn) : db_(db), conn_(std::move(conn)) {}
        // A connection goes back idle: a read or transaction left open would pin an old
        // snapshot for every later request on it, so it is ended, or the connection dropped.
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Connection& operator*() const { return *conn_; }
        Connection* operator->() const { return conn_.get(); }

    private:
        Database& db_;
        std::unique_ptr<Connection> conn_;
    };

    Lease acquire();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

} // namespace tarnbox::service
