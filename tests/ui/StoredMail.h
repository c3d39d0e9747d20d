#pragma once
// What the service stored, as its test control page tells it: the messages of an account with a
// subject and their attachments, a thread's labels, an attachment's bytes; and the entries of a ZIP
// attachment.
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"

#include <QTest>

#include <sqlite3.h>
#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbox::testing {

// One message as the service stored it, read from its database.
struct Stored
{
    // threadId is the thread's public id, not its row number.
    std::string body, threadId, inReplyTo;
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
};

// The messages of an account with this subject: received copies, or the account's own sent ones.
inline std::vector<Stored> StoredMessages(const ServiceProcess& service, const std::string& account,
                                          const std::string& subject, bool sent)
{
    const std::string text = service.stored("do=messages&user=" + TestHttp::escape(account) +
                                            "&subject=" + TestHttp::escape(subject) + "&sent=" + (sent ? "1" : "0"));
    std::vector<Stored> out;
    std::string_view rest = text;
    // "message\n", or "NAME LENGTH\n" then LENGTH bytes and "\n".
    const auto next = [&rest](std::string& name, std::string& value) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return false;
        const std::string_view head = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const std::size_t space = head.find(' ');
        name = std::string(head.substr(0, space));
        value.clear();
        if (space == std::string_view::npos)
            return true;
        const std::size_t length = std::stoul(std::string(head.substr(space + 1)));
        if (rest.size() < length + 1)
            qFatal("the service's stored messages end early");
        value = std::string(rest.substr(0, length));
        rest.remove_prefix(length + 1);
        return true;
    };
    std::string name, value;
    while (next(name, value)) {
        if (name == "message")
            out.emplace_back();
        else if (out.empty())
            qFatal("the service's stored messages start with %s", name.c_str());
        else if (name == "body")
            out.back().body = value;
        else if (name == "thread")
            out.back().threadId = value;
        else if (name == "in-reply-to")
            out.back().inReplyTo = value;
        else if (name == "file")
            out.back().files.emplace_back(value, std::string());
        else if (name == "data" && !out.back().files.empty())
            out.back().files.back().second = value;
    }
    return out;
}

// The same, as an object over the service (as the compose tests read it).
class StoredMail
{
public:
    explicit StoredMail(const ServiceProcess& service) : service_(service) {}
    std::vector<Stored> messages(const std::string& account, const std::string& subject, bool sent) const
    {
        return StoredMessages(service_, account, subject, sent);
    }

private:
    const ServiceProcess& service_;
};

// A thread's user labels as the service holds them, sorted.
inline std::vector<std::string> StoredLabels(const ServiceProcess& service, const std::string& thread)
{
    std::vector<std::string> labels;
    std::string_view rest;
    const std::string text = service.stored("do=labels&thread=" + TestHttp::escape(thread));
    rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        labels.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return labels;
}

// The bytes of an attachment of the demo account, by its id.
inline std::string StoredAttachment(const ServiceProcess& service, const std::string& id)
{
    return service.stored("do=attachment&id=" + TestHttp::escape(id));
}

// Read straight from its database, for the tests that still need what no control page offers
// (a contact aged, a value of another table).
class Database
{
public:
    explicit Database(const std::string& path)
    {
        // Read-write because run changes data; without the create flag a wrong path fails here
        // instead of leaving a new, empty database.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            qFatal("cannot open %s", path.c_str());
        sqlite3_busy_timeout(db_, 15000);
    }
    ~Database() { sqlite3_close(db_); }

    // The messages of an account with this subject: received copies, or the account's own sent ones.
    std::vector<Stored> messages(const std::string& account, const std::string& subject, bool sent) const
    {
        std::vector<Stored> out;
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db_,
                           "SELECT m.id, m.body, t.public_id, m.in_reply_to FROM messages m JOIN threads t ON "
                           "t.id=m.thread_id JOIN accounts a ON a.id=t.account_id WHERE a.name=?1 AND m.subject=?2 "
                           "AND m.is_sent=?3 ORDER BY m.id",
                           -1, &q, nullptr);
        sqlite3_bind_text(q, 1, account.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(q, 2, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(q, 3, sent ? 1 : 0);
        while (sqlite3_step(q) == SQLITE_ROW) {
            Stored s{text(q, 1), text(q, 2), text(q, 3), {}};
            sqlite3_stmt* a = nullptr;
            sqlite3_prepare_v2(db_, "SELECT filename, data FROM attachments WHERE message_id=?1 ORDER BY id", -1, &a,
                               nullptr);
            // The attachments are read by a second statement while q still stands on its message
            // row.
            sqlite3_bind_int64(a, 1, sqlite3_column_int64(q, 0));
            while (sqlite3_step(a) == SQLITE_ROW)
                s.files.emplace_back(text(a, 0), std::string(static_cast<const char*>(sqlite3_column_blob(a, 1)),
                                                             static_cast<std::size_t>(sqlite3_column_bytes(a, 1))));
            sqlite3_finalize(a);
            out.push_back(std::move(s));
        }
        sqlite3_finalize(q);
        return out;
    }

    // A failing statement is recorded against the running test, but QCOMPARE returns from run
    // alone and the caller goes on.
    void run(const char* sql) const { QCOMPARE(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK); }

    // The first column of the first row of a query with one text parameter; empty when none.
    std::string value(const char* sql, const std::string& parameter) const
    {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &q, nullptr);
        sqlite3_bind_text(q, 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
        std::string out = sqlite3_step(q) == SQLITE_ROW ? text(q, 0) : std::string();
        sqlite3_finalize(q);
        return out;
    }

private:
    static std::string text(sqlite3_stmt* q, int column)
    {
        // SQL NULL reads as an empty string, so a test cannot tell the two apart.
        const auto* p = sqlite3_column_text(q, column);
        return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    }
    sqlite3* db_ = nullptr;
};

// The entries of a ZIP archive held in memory or in a file: name and content.
inline std::vector<std::pair<std::string, std::string>> ZipEntries(zip_t* archive)
{
    // Takes over the archive and discards it at the end, so callers must not use it afterwards. A
    // null archive, from an open that failed, gives an empty list.
    std::vector<std::pair<std::string, std::string>> entries;
    if (archive == nullptr)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // Sized to the uncompressed length, since zip_fread writes straight into it.
        std::string content(static_cast<std::size_t>(st.size), '\0');
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, content.data(), st.size);
        zip_fclose(f);
        entries.emplace_back(st.name, std::move(content));
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return entries;
}

inline std::vector<std::pair<std::string, std::string>> ZipEntriesOfFile(const std::filesystem::path& path)
{
    return ZipEntries(zip_open(path.c_str(), ZIP_RDONLY, nullptr));
}

inline std::vector<std::pair<std::string, std::string>> ZipEntriesOfBytes(const std::string& bytes)
{
    // The 0 leaves the buffer with the caller: libzip reads from bytes directly, so they must
    // outlive the archive, which ZipEntries discards before this returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    // An opened archive owns its source; after a failed open it still has to be freed here.
    if (archive == nullptr)
        zip_source_free(source);
    return ZipEntries(archive);
}

} // namespace tarnbox::testing
