#pragma once
// A thin RAII layer over SQLite for the store: statements are prepared once and bound, never built
// from what the service sent.
#include "StoreError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnbox::store {

class Db;

// One use of a prepared statement; a cached one is reset when done so no read stays open.
class Query
{
public:
    Query(Db& db, const char* sql);
    // A statement made for one search: its text holds no value, only fixed SQL and parameters.
    Query(Db& db, const std::string& sql);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int index, std::int64_t value);
    Query& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Query& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Query& bind(int index, std::string_view text);
    Query& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Query& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Query& bind(int index, const std::optional<std::int64_t>& value);
    Query& bind(int index, const std::optional<std::string>& value);
    Query& bindBlob(int index, std::string_view bytes);

    template <typename... Args> Query& with(const Args&... args)
    {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Steps once; true while a row is available.
    bool next();
    // Runs to completion; returns the rows changed.
    int run();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;
    std::optional<std::int64_t> optInteger(int column) const;
    std::optional<std::string> optText(int column) const;

private:
    Db& db_;
    sqlite3_stmt* stmt_;
};

class Db
{
public:
    // Opens (or makes) the database file; throws StoreError when SQLite cannot.
    explicit Db(const std::filesystem::path& path, int busyTimeoutMs = 2000, bool create = true);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql);
    std::int64_t lastInsertId() const;
    int changes() const;
    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(const char* what) const;

private:
    friend class Query;
    sqlite3_stmt* prepared(const char* sql);
    sqlite3_stmt* preparedText(const std::string& sql);

    sqlite3* db_ = nullptr;
    // Keyed by the statement's text pointer: every statement is a literal.
    std::unordered_map<const char*, sqlite3_stmt*> cache_;
    // Searches' statements by text: a few shapes recur (a word, two words, a word and a folder).
    std::unordered_map<std::string, sqlite3_stmt*> textCache_;
};

// BEGIN IMMEDIATE .. COMMIT; rolled back when left without commit() (an exception on the way).
class Transaction
{
public:
    explicit Transaction(Db& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Db& db_;
    bool open_ = true;
};

} // namespace tarnbox::store
