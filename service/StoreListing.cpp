// Folders and their listings: which threads a folder holds, how many, and a page of them.
#include "service/Store.h"

#include "service/SearchSql.h"
#include "service/StoreCounters.h"
#include "service/StoreRows.h"

#include <algorithm>
#include <unordered_map>

namespace tarnbox::service {

namespace {

bool searchedIntoHits(const Folder& f)
{
    return f.kind == Folder::Kind::Query && f.query && f.hitsFilled;
}

// Fixed SQL per folder kind; only values are bound, from ?2 on (?1 is the account). fromHits:
// the rows are read from temp.search_hits (kFromHits).
std::string folderCondition(const Folder& f, std::vector<std::string>& binds, bool fromHits = false)
{
    const std::string live = "t.in_spam=0 AND t.in_trash=0";
    auto hasMessage = [](const char* column) {
        return std::string(" AND EXISTS(SELECT 1 FROM messages m WHERE m.thread_id=t.id AND m.") + column + "=1)";
    };
    switch (f.kind) {
    case Folder::Kind::Inbox:
        return "t.in_inbox=1 AND " + live;
    case Folder::Kind::Starred:
        return live + hasMessage("starred");
    case Folder::Kind::Sent:
        return live + hasMessage("is_sent");
    case Folder::Kind::Drafts:
        return "t.in_trash=0" + hasMessage("is_draft");
    case Folder::Kind::All:
        return live;
    case Folder::Kind::Spam:
        return "t.in_spam=1 AND t.in_trash=0";
    case Folder::Kind::Trash:
        return "t.in_trash=1";
    case Folder::Kind::Label:
        binds.push_back(f.argument);
        return live + " AND EXISTS(SELECT 1 FROM thread_labels tl JOIN labels l ON l.id=tl.label_id "
                      "WHERE tl.thread_id=t.id AND l.name=?2)";
    case Folder::Kind::Query: {
        const auto query = f.query ? f.query : parseSearch(f.argument).query;
        const Hits hits = !searchedIntoHits(f) ? Hits::Unfilled : fromHits ? Hits::Driving : Hits::Probed;
        return query ? searchCondition(*query, f.minutesWest, binds, hits) : "0";
    }
    }
    return live;
}

// A search's SQL follows its query's shape: kept, every shape typed would stay prepared.
Reuse reuseFor(const Folder& f)
{
    return f.kind == Folder::Kind::Query ? Reuse::Once : Reuse::Cached;
}

// A search's threads read from what it found, each looked up by its id, rather than by a walk
// through every thread of the account that probes each one against the found.
constexpr const char* kFromHits = "temp.search_hits h CROSS JOIN threads t ON t.id=h.thread_id";

// A search's threads in listing order, kept for its later pages.
constexpr const char* kFromKept = "temp.search_order o CROSS JOIN threads t ON t.id=o.thread_id";

// What the connection sees of the database: data_version moves with every commit of another
// connection, totalChanges with every row this one writes.
struct DbState
{
    std::int64_t version = 0;
    std::int64_t changes = 0;
};

DbState stateOf(Connection& c)
{
    Query q(c, "PRAGMA main.data_version");
    return {q.next() ? q.integer(0) : -1, c.totalChanges()};
}

// The connection's own tables for what a listing keeps for the next: a search's threads in order
// and the row that names them, and where the last page ended.
void ensureScratchTables(Connection& c)
{
    c.exec("CREATE TEMP TABLE IF NOT EXISTS search_order(rank INTEGER PRIMARY KEY, thread_id INTEGER NOT NULL);"
           "CREATE TEMP TABLE IF NOT EXISTS search_kept(account_id INTEGER, query TEXT, minutes_west INTEGER, "
           "version INTEGER, changes INTEGER, total INTEGER, messages INTEGER);"
           "CREATE TEMP TABLE IF NOT EXISTS listing_place(account_id INTEGER, folder TEXT, next_start INTEGER, "
           "last_date INTEGER, last_id INTEGER, version INTEGER, changes INTEGER)");
}

// Replaces the one row of `table` through insert(changes), where changes is the connection's
// count of changed rows once that row is in: the row is the last write before the state it
// records. Should the insert change more than its row, no row stays, and nothing is ever matched.
template <typename Insert> void replaceStampedRow(Connection& c, const char* table, Insert&& insert)
{
    Query(c, std::string("DELETE FROM temp.") + table).run();
    const std::int64_t changes = c.totalChanges() + 1;
    insert(changes);
    if (c.totalChanges() != changes) {
        Query(c, std::string("DELETE FROM temp.") + table).run();
    }
}

// Where the last page a connection listed ended (temp.listing_place, one row): a listing asked
// for the page after it, with nothing written since, starts after that thread rather than
// walking past every thread before it (OFFSET), so reading a folder to its end costs each page
// alike instead of more and more.
struct Place
{
    std::int64_t lastDate = 0;
    std::int64_t lastId = 0;
};

std::string placeKey(const Folder& f)
{
    return std::to_string(static_cast<int>(f.kind)) + ':' + std::to_string(f.minutesWest) + ':' + f.argument;
}

std::optional<Place> placeBefore(Connection& c, std::int64_t accountId, const Folder& f, std::int64_t start,
                                 const DbState& now)
{
    if (start == 0) {
        return std::nullopt;
    }
    Query q(c, "SELECT last_date, last_id FROM temp.listing_place WHERE account_id=?1 AND folder=?2 AND "
               "next_start=?3 AND version=?4 AND changes=?5");
    q.with(accountId, placeKey(f), start, now.version, now.changes);
    if (!q.next()) {
        return std::nullopt;
    }
    return Place{q.integer(0), q.integer(1)};
}

// Notes where a full page ended; `before` is the state read before the page was.
void keepPlace(Connection& c, std::int64_t accountId, const Folder& f, std::int64_t nextStart, const Place& last,
               const DbState& before)
{
    if (c.totalChanges() != before.changes) {
        return; // a write since: the page may not follow on from the state recorded
    }
    replaceStampedRow(c, "listing_place", [&](std::int64_t changes) {
        Query(c, "INSERT INTO temp.listing_place VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)")
            .with(accountId, placeKey(f), nextStart, last.lastDate, last.lastId, before.version, changes)
            .run();
    });
}

void bindAll(Query& q, std::int64_t accountId, const std::vector<std::string>& binds)
{
    q.bind(1, accountId);
    for (std::size_t i = 0; i < binds.size(); ++i) {
        q.bind(static_cast<int>(i) + 2, binds[i]);
    }
}

} // namespace

std::string Folder::title() const
{
    switch (kind) {
    case Kind::Inbox:
        return "Inbox";
    case Kind::Starred:
        return "Starred";
    case Kind::Sent:
        return "Sent Mail";
    case Kind::Drafts:
        return "Drafts";
    case Kind::All:
        return "All Mail";
    case Kind::Spam:
        return "Spam";
    case Kind::Trash:
        return "Trash";
    case Kind::Query:
        return "Search results";
    case Kind::Label:
        return argument;
    }
    return "";
}

std::optional<Folder> parseFolder(const std::string& search, const std::string& q, const std::string& cat)
{
    static const std::pair<const char*, Folder::Kind> names[] = {
        {"inbox", Folder::Kind::Inbox},   {"starred", Folder::Kind::Starred}, {"sent", Folder::Kind::Sent},
        {"drafts", Folder::Kind::Drafts}, {"all", Folder::Kind::All},         {"spam", Folder::Kind::Spam},
        {"trash", Folder::Kind::Trash},
    };
    for (const auto& [name, kind] : names) {
        if (search == name) {
            return Folder{kind, {}};
        }
    }
    if (search == "query") {
        return Folder{Folder::Kind::Query, q};
    }
    if (search == "cat" && cat.size() == 2 && cat[0] == '^') {
        // A system label names its folder (the inbox was written "^I" as well as "^i").
        static const std::pair<char, Folder::Kind> system[] = {{'i', Folder::Kind::Inbox},
                                                               {'t', Folder::Kind::Starred},
                                                               {'s', Folder::Kind::Spam},
                                                               {'k', Folder::Kind::Trash},
                                                               {'r', Folder::Kind::Drafts}};
        const char letter = static_cast<char>(cat[1] | 0x20);
        for (const auto& [name, kind] : system) {
            if (letter == name) {
                return Folder{kind, {}};
            }
        }
    }
    if (search == "cat" && !cat.empty()) {
        return Folder{Folder::Kind::Label, cat};
    }
    return std::nullopt;
}

void Store::readySearch(std::int64_t accountId, Folder& folder, std::int64_t start)
{
    // Read before the search, so that a commit while it runs leaves what it keeps out of date.
    const DbState before = stateOf(c_);
    ensureScratchTables(c_);
    {
        Query q(c_, "SELECT total, messages FROM temp.search_kept WHERE account_id=?1 AND query=?2 AND "
                    "minutes_west=?3 AND version=?4 AND changes=?5");
        q.with(accountId, folder.argument, folder.minutesWest, before.version, before.changes);
        if (q.next()) {
            folder.kept = q.integer(0);
            folder.keptMessages = q.integer(1);
            return;
        }
    }
    const auto hits = fillSearchHits(c_, *folder.query, folder.minutesWest);
    folder.hitsFilled = hits.has_value();
    folder.hits = hits.value_or(0);
    // A first page alone is cheaper found by the plan listThreads picks than by ordering
    // everything found.
    if (start == 0 || !folder.hitsFilled) {
        return;
    }
    Query(c_, "DELETE FROM temp.search_order").run();
    std::vector<std::string> binds;
    Query order(c_,
                std::string("INSERT INTO temp.search_order(rank, thread_id) SELECT row_number() OVER (ORDER BY "
                            "t.last_date DESC, t.id DESC) - 1, t.id FROM ") +
                    kFromHits + " WHERE t.account_id=?1 AND " + folderCondition(folder, binds, true),
                Reuse::Once);
    bindAll(order, accountId, binds);
    const std::int64_t total = order.run();
    const std::int64_t messages = countMessages(accountId, folder);
    replaceStampedRow(c_, "search_kept", [&](std::int64_t changes) {
        Query(c_, "INSERT INTO temp.search_kept VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)")
            .with(accountId, folder.argument, folder.minutesWest, before.version, changes, total, messages)
            .run();
    });
    folder.kept = total;
    folder.keptMessages = messages;
}

std::int64_t Store::countThreads(std::int64_t accountId, const Folder& folder)
{
    if (folder.kept) {
        return *folder.kept;
    }
    const auto stored = storedCount(c_, accountId, folder, false);
    return stored ? *stored : countByScan(accountId, folder, false);
}

std::int64_t Store::unreadCount(std::int64_t accountId, const Folder& folder)
{
    const auto stored = storedCount(c_, accountId, folder, true);
    return stored ? *stored : countByScan(accountId, folder, true);
}

std::int64_t Store::countMessages(std::int64_t accountId, const Folder& folder)
{
    if (folder.kept) {
        return folder.keptMessages;
    }
    if (const auto stored = storedMessages(c_, accountId, folder)) {
        return *stored;
    }
    std::vector<std::string> binds;
    const bool fromHits = searchedIntoHits(folder);
    Query q(c_,
            std::string("SELECT COALESCE(SUM(t.n_messages), 0) FROM ") + (fromHits ? kFromHits : "threads t") +
                " WHERE t.account_id=?1 AND " + folderCondition(folder, binds, fromHits),
            reuseFor(folder));
    bindAll(q, accountId, binds);
    return q.next() ? q.integer(0) : 0;
}

std::int64_t Store::countByScan(std::int64_t accountId, const Folder& folder, bool unread)
{
    std::vector<std::string> binds;
    const bool fromHits = searchedIntoHits(folder);
    const std::string sql =
        std::string("SELECT COUNT(*) FROM ") + (fromHits ? kFromHits : "threads t") + " WHERE t.account_id=?1 AND " +
        folderCondition(folder, binds, fromHits) +
        (unread ? " AND EXISTS(SELECT 1 FROM messages u WHERE u.thread_id=t.id AND u.unread=1)" : "");
    Query q(c_, sql, reuseFor(folder));
    bindAll(q, accountId, binds);
    return q.next() ? q.integer(0) : 0;
}

std::vector<Thread> Store::listThreads(std::int64_t accountId, const Folder& folder, std::int64_t start,
                                       std::int64_t limit)
{
    std::vector<std::string> binds;
    // A search's newest threads: sorting what it found costs about their number, walking the
    // account's threads newest first until the page is full about the page's end times the
    // threads passed for each one found. The cheaper way is taken.
    bool fromHits = false;
    if (!folder.kept && searchedIntoHits(folder)) {
        const auto all = storedCount(c_, accountId, Folder{Folder::Kind::All, {}}, false).value_or(0);
        const auto found = static_cast<double>(folder.hits);
        fromHits = found * found < static_cast<double>(start + limit) * static_cast<double>(all);
    }
    const DbState before = stateOf(c_);
    ensureScratchTables(c_);
    const std::optional<Place> after = folder.kept ? std::nullopt : placeBefore(c_, accountId, folder, start, before);
    const std::string page =
        "SELECT t.id, t.public_id, t.subject, t.last_date, t.in_inbox, t.in_spam, t.in_trash, "
        "(SELECT COUNT(*) FROM messages c WHERE c.thread_id=t.id), "
        "(SELECT c.id FROM messages c WHERE c.thread_id=t.id ORDER BY c.date DESC, c.id DESC "
        "LIMIT 1) "
        "FROM " +
        (folder.kept ? std::string(kFromKept) + " WHERE t.account_id=?1 AND o.rank>=?91 AND o.rank<?91+?90 "
                                                "ORDER BY o.rank"
                     : std::string(fromHits ? kFromHits : "threads t") + " WHERE t.account_id=?1 AND " +
                           folderCondition(folder, binds, fromHits) +
                           (after ? " AND t.last_date<=?92 AND (t.last_date<?92 OR t.id<?93)" : "") +
                           " ORDER BY t.last_date DESC, t.id DESC LIMIT ?90 OFFSET ?91");
    // Four queries for the whole page, whatever its size, all reading the same snapshot: the
    // page's threads, then the messages, attachments and labels of exactly those threads
    // (their ids passed as one JSON array).
    ReadSnapshot snapshot(c_);
    std::vector<Thread> threads;
    std::unordered_map<std::int64_t, std::size_t> index;
    std::string ids = "[";
    std::string newest = "["; // each thread's newest message, whose body the page shows
    std::vector<std::int64_t> newestOf;
    {
        Query q(c_, page, folder.kept ? Reuse::Cached : reuseFor(folder));
        bindAll(q, accountId, binds);
        q.bind(90, limit).bind(91, after ? 0 : start);
        if (after) {
            q.bind(92, after->lastDate).bind(93, after->lastId);
        }
        while (q.next()) {
            Thread t;
            readThreadRow(q, 0, t);
            t.messages.reserve(static_cast<std::size_t>(q.integer(7)));
            if (!threads.empty()) {
                ids += ',';
                newest += ',';
            }
            ids += std::to_string(t.id);
            newestOf.push_back(q.integer(8));
            newest += std::to_string(newestOf.back());
            index.emplace(t.id, threads.size());
            threads.push_back(std::move(t));
        }
    }
    ids += ']';
    newest += ']';
    auto run = [&](const char* sql, auto&& row) {
        Query q(c_, sql);
        q.bind(1, ids);
        while (q.next()) {
            row(q);
        }
    };
    // Older messages only show their sender, flags and attachments; the newest one also its
    // id, recipients, kind and the start of its body, which are read for it alone.
    {
        Query q(c_, "SELECT m.thread_id, m.id, m.from_name, m.from_addr, m.unread, m.starred, m.is_sent, m.is_draft, "
                    "m.date, m.public_id, m.to_line, m.is_html, "
                    "CASE WHEN m.id IN (SELECT value FROM json_each(?2)) THEN m.body END FROM messages m "
                    "WHERE m.thread_id IN (SELECT value FROM json_each(?1)) ORDER BY m.thread_id, m.date, m.id");
        q.bind(1, ids).bind(2, newest);
        while (q.next()) {
            const std::size_t at = index.at(q.integer(0));
            Message& m = threads[at].messages.emplace_back();
            m.id = q.integer(1);
            readSenderAndFlags(q, 2, m);
            if (m.id == newestOf[at]) {
                m.publicId.assign(q.view(9));
                m.to.assign(q.view(10));
                m.html = q.integer(11) != 0;
                m.body.assign(leadingCharacters(q.view(12), kSnippetSource));
            }
        }
    }
    run("SELECT m.thread_id, a.message_id, a.id, a.public_id, a.filename, a.content_type, length(a.data) "
        "FROM attachments a JOIN messages m ON m.id=a.message_id "
        "WHERE m.thread_id IN (SELECT value FROM json_each(?1)) ORDER BY a.id",
        [&](Query& q) {
            Thread& t = threads[index.at(q.integer(0))];
            const std::int64_t owner = q.integer(1);
            auto m =
                std::find_if(t.messages.begin(), t.messages.end(), [&](const Message& x) { return x.id == owner; });
            if (m == t.messages.end()) {
                throw DbError("an attachment of the listing has no message");
            }
            m->attachments.push_back(attachmentAt(q, 2));
        });
    run("SELECT tl.thread_id, l.name FROM thread_labels tl JOIN labels l ON l.id=tl.label_id "
        "WHERE tl.thread_id IN (SELECT value FROM json_each(?1)) ORDER BY l.name",
        [&](Query& q) { threads[index.at(q.integer(0))].labels.push_back(q.text(1)); });
    if (!folder.kept && !threads.empty() && static_cast<std::int64_t>(threads.size()) == limit) {
        keepPlace(c_, accountId, folder, start + limit, Place{threads.back().lastDate, threads.back().id}, before);
    }
    return threads;
}

std::vector<std::pair<std::string, std::int64_t>> Store::labelCounts(std::int64_t accountId)
{
    Query q(c_, "SELECT name, live_unread FROM labels WHERE account_id=?1 ORDER BY name");
    q.with(accountId);
    std::vector<std::pair<std::string, std::int64_t>> out;
    while (q.next()) {
        out.emplace_back(q.text(0), q.integer(1));
    }
    return out;
}

} // namespace tarnbox::service
