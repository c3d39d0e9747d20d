// Folders and their listings: which threads a folder holds, how many, and a page of them.
#include "service/Store.h"

#include "service/SearchIndex.h"
#include "service/SearchSql.h"
#include "service/StoreCounters.h"
#include "service/StoreRows.h"

#include <algorithm>
#include <unordered_map>

namespace tarnbox::service {

namespace {

// Where a listing's rows come from and in which order: a folder walks the account's threads
// newest first; a search with words walks the thread index newest first (its rowid is the
// thread's listing key), joining each thread found, so either stops once its page is full.
struct Source
{
    std::string from;
    std::string where; // after "t.account_id=?1 AND "
    bool indexed = false;
};

// Fixed SQL per folder kind; only values are bound, from ?2 on (?1 is the account).
Source sourceOf(const Folder& f, std::vector<std::string>& binds, Connection& c, std::int64_t accountId)
{
    const std::string live = "t.in_spam=0 AND t.in_trash=0";
    auto hasMessage = [](const char* column) {
        return std::string(" AND EXISTS(SELECT 1 FROM messages m WHERE m.thread_id=t.id AND m.") + column + "=1)";
    };
    Source s{"threads t", live};
    switch (f.kind) {
    case Folder::Kind::Inbox:
        s.where = "t.in_inbox=1 AND " + live;
        break;
    case Folder::Kind::Starred:
        s.where = live + hasMessage("starred");
        break;
    case Folder::Kind::Sent:
        s.where = live + hasMessage("is_sent");
        break;
    case Folder::Kind::Drafts:
        s.where = "t.in_trash=0" + hasMessage("is_draft");
        break;
    case Folder::Kind::All:
        break;
    case Folder::Kind::Spam:
        s.where = "t.in_spam=1 AND t.in_trash=0";
        break;
    case Folder::Kind::Trash:
        s.where = "t.in_trash=1";
        break;
    case Folder::Kind::Label:
        binds.push_back(f.argument);
        s.where = live + " AND EXISTS(SELECT 1 FROM thread_labels tl JOIN labels l ON l.id=tl.label_id "
                         "WHERE tl.thread_id=t.id AND l.name=?2)";
        break;
    case Folder::Kind::Query: {
        const auto query = f.query ? f.query : parseSearch(f.argument).query;
        if (!query) {
            s.where = "0";
            break;
        }
        // label: names the account's labels as typed, case ignored: the index holds their ids.
        const LabelIds labels = [&c, accountId](const std::string& name) {
            Query q(c, "SELECT id FROM labels WHERE account_id=?1 AND name=?2 COLLATE NOCASE ORDER BY id");
            q.with(accountId, name);
            std::vector<std::int64_t> ids;
            while (q.next()) {
                ids.push_back(q.integer(0));
            }
            return ids;
        };
        const SearchSql sql = searchSql(*query, f.minutesWest, binds, true, &labels);
        s.where = sql.condition;
        if (!sql.match.empty()) {
            s.from = "thread_search s CROSS JOIN threads t ON t.id=(s.rowid & 2097151)";
            s.where = "thread_search MATCH " + sql.match + " AND " + sql.condition;
            s.indexed = true;
        }
        break;
    }
    }
    return s;
}

std::string orderOf(const Source& s)
{
    return s.indexed ? "s.rowid DESC" : "t.last_date DESC, t.id DESC";
}

std::string keyOf(const Source& s)
{
    return s.indexed ? "s.rowid" : kThreadKeySql;
}

// After the thread whose key is ?92 (its date) and ?93 (its id).
std::string afterPlace(const Source& s)
{
    return s.indexed ? " AND s.rowid<?92*2097152+?93" : " AND t.last_date<=?92 AND (t.last_date<?92 OR t.id<?93)";
}

// Matches of the source whose key is `op` the parameter (a listing key); over the threads, the
// date bound lets the walk use the threads' date index. Bounds of the walk come before the
// query's own conditions, so that the date index starts and ends at them rather than at a
// before: or after: day (SQLite seeks on the first bound it finds on each side).
std::string bound(const char* op, const char* param, const char* dateOp, const Source& source)
{
    return source.indexed
               ? std::string(" AND s.rowid") + op + param
               : std::string(" AND t.last_date") + dateOp + "(" + param + ">>21) AND " + kThreadKeySql + op + param;
}

// The account's threads per span of dates (thread_spans), read once for an estimate: how many
// threads are newer than a key is the spans above its own, and its own span's threads counted.
class SpanCounts
{
public:
    SpanCounts(Connection& c, std::int64_t accountId) : accountId_(accountId)
    {
        Query q(c, "SELECT span, threads FROM thread_spans WHERE account_id=?1 ORDER BY span DESC");
        q.with(accountId);
        std::int64_t above = 0;
        while (q.next()) {
            spans_.emplace_back(q.integer(0), q.integer(1));
            above_.push_back(above);
            above += q.integer(1);
        }
        all_ = above;
    }

    const std::vector<std::pair<std::int64_t, std::int64_t>>& newestFirst() const { return spans_; }

    // The bottom key of the newest span down to which at least `threads` threads are newer (the
    // key threadsFrom answers without counting), or nullopt past the last span.
    std::optional<std::int64_t> spanDownTo(std::int64_t threads) const
    {
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            if (above_[i] + spans_[i].second >= threads) {
                return threadKey(spans_[i].first << kThreadSpanBits, 0);
            }
        }
        return std::nullopt;
    }

    // Threads whose listing key is at least key.
    std::int64_t threadsFrom(Connection& c, std::int64_t key) const
    {
        const std::int64_t date = key >> kThreadKeyIdBits;
        const std::int64_t span = date >> kThreadSpanBits;
        const auto at = std::lower_bound(spans_.begin(), spans_.end(), span,
                                         [](const auto& s, std::int64_t v) { return s.first > v; });
        const auto i = static_cast<std::size_t>(at - spans_.begin());
        const std::int64_t newer = i < above_.size() ? above_[i] : all_;
        if (at == spans_.end() || at->first != span) {
            return newer;
        }
        if (key == threadKey(span << kThreadSpanBits, 0)) {
            return newer + at->second;
        }
        // The span's threads are counted from whichever of its ends the key is nearer.
        const std::int64_t spanStart = span << kThreadSpanBits;
        if (date - spanStart < ((span + 1) << kThreadSpanBits) - date) {
            Query q(c, "SELECT COUNT(*) FROM threads t WHERE t.account_id=?1 AND t.last_date>=?4 AND t.last_date<=?2 "
                       "AND (t.last_date<?2 OR t.id<?3)");
            q.with(accountId_, date, key & kThreadKeyIdMask, spanStart);
            return newer + at->second - (q.next() ? q.integer(0) : 0);
        }
        Query q(c, "SELECT COUNT(*) FROM threads t WHERE t.account_id=?1 AND t.last_date>=?2 AND t.last_date<?4 AND "
                   "(t.last_date>?2 OR t.id>=?3)");
        q.with(accountId_, date, key & kThreadKeyIdMask, (span + 1) << kThreadSpanBits);
        return newer + (q.next() ? q.integer(0) : 0);
    }

private:
    std::int64_t accountId_;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans_; // span, threads; newest first
    std::vector<std::int64_t> above_;                          // threads in the spans before each
    std::int64_t all_ = 0;
};

// A search's SQL follows its query's shape, its text being one bound expression: kept prepared
// when at most one of its terms is tested outside that expression (the shapes people type, and
// few enough, some dozens, that every such shape can stay prepared), made anew for the rest.
Reuse reuseFor(const Folder& f)
{
    if (f.kind != Folder::Kind::Query) {
        return Reuse::Cached;
    }
    const auto query = f.query ? f.query : parseSearch(f.argument).query;
    return query && conditionTerms(*query) <= 1 ? Reuse::Cached : Reuse::Once;
}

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

// The connection's own table for where the last page ended.
void ensureScratchTables(Connection& c)
{
    c.exec("CREATE TEMP TABLE IF NOT EXISTS listing_place(account_id INTEGER, folder TEXT, next_start INTEGER, "
           "last_date INTEGER, last_id INTEGER, version INTEGER, changes INTEGER, total INTEGER, messages INTEGER, "
           "estimate INTEGER)");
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
// walking past every thread before it (OFFSET), so reading a folder or a search to its end
// costs each page alike instead of more and more.
// A search's total (and messages, and whether it was an estimate) rides along: with nothing
// written since, the pages after the first say the first one's total instead of counting again.
struct Place
{
    std::int64_t lastDate = 0;
    std::int64_t lastId = 0;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> messages;
    bool estimate = false;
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
    Query q(c, "SELECT last_date, last_id, total, messages, estimate FROM temp.listing_place WHERE account_id=?1 AND "
               "folder=?2 AND next_start=?3 AND version=?4 AND changes=?5");
    q.with(accountId, placeKey(f), start, now.version, now.changes);
    if (!q.next()) {
        return std::nullopt;
    }
    const auto known = [&](int column) { return q.isNull(column) ? std::nullopt : std::optional(q.integer(column)); };
    return Place{q.integer(0), q.integer(1), known(2), known(3), q.integer(4) != 0};
}

// Notes where a full page ended; `before` is the state read before the page was.
void keepPlace(Connection& c, std::int64_t accountId, const Folder& f, std::int64_t nextStart, const Place& last,
               const DbState& before)
{
    if (c.totalChanges() != before.changes) {
        return; // a write since: the page may not follow on from the state recorded
    }
    replaceStampedRow(c, "listing_place", [&](std::int64_t changes) {
        Query q(c, "INSERT INTO temp.listing_place VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        q.with(accountId, placeKey(f), nextStart, last.lastDate, last.lastId, before.version, changes);
        if (last.total) {
            q.bind(8, *last.total).bind(9, last.messages.value_or(0)).bind(10, last.estimate ? 1 : 0);
        }
        q.run();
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

std::int64_t Store::countThreads(std::int64_t accountId, const Folder& folder)
{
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
    if (const auto stored = storedMessages(c_, accountId, folder)) {
        return *stored;
    }
    std::vector<std::string> binds;
    const Source source = sourceOf(folder, binds, c_, accountId);
    Query q(c_,
            "SELECT COALESCE(SUM(t.n_messages), 0) FROM " + source.from + " WHERE t.account_id=?1 AND " + source.where,
            reuseFor(folder));
    bindAll(q, accountId, binds);
    return q.next() ? q.integer(0) : 0;
}

std::int64_t Store::countByScan(std::int64_t accountId, const Folder& folder, bool unread)
{
    std::vector<std::string> binds;
    const Source source = sourceOf(folder, binds, c_, accountId);
    const std::string sql =
        "SELECT COUNT(*) FROM " + source.from + " WHERE t.account_id=?1 AND " + source.where +
        (unread ? " AND EXISTS(SELECT 1 FROM messages u WHERE u.thread_id=t.id AND u.unread=1)" : "");
    Query q(c_, sql, reuseFor(folder));
    bindAll(q, accountId, binds);
    return q.next() ? q.integer(0) : 0;
}

std::optional<std::int64_t> Store::storedSearchCount(std::int64_t accountId, const Folder& folder)
{
    if (folder.kind != Folder::Kind::Query || !folder.query) {
        return storedCount(c_, accountId, folder, false);
    }
    const auto& clauses = folder.query->clauses;
    if (clauses.empty()) {
        return storedCount(c_, accountId, Folder{Folder::Kind::All, {}}, false);
    }
    if (clauses.size() != 1 || clauses.front().negated || clauses.front().anyOf.size() != 1) {
        return std::nullopt;
    }
    // One operator alone lists what a folder or label lists, whose count is stored.
    const SearchTerm& term = clauses.front().anyOf.front();
    using K = SearchTerm::Kind;
    static const std::pair<const char*, Folder::Kind> folders[] = {
        {"inbox", Folder::Kind::Inbox}, {"sent", Folder::Kind::Sent},   {"drafts", Folder::Kind::Drafts},
        {"spam", Folder::Kind::Spam},   {"trash", Folder::Kind::Trash}, {"starred", Folder::Kind::Starred},
    };
    if (term.kind == K::In && term.text == "anywhere") {
        return everyThread(accountId);
    }
    if (term.kind == K::In || (term.kind == K::Is && term.text == "starred")) {
        for (const auto& [name, kind] : folders) {
            if (term.text == name) {
                return storedCount(c_, accountId, Folder{kind, {}}, false);
            }
        }
    }
    if (term.kind == K::Is && term.text == "unread") {
        return storedCount(c_, accountId, Folder{Folder::Kind::All, {}}, true);
    }
    if (term.kind == K::Label) {
        // The label as typed, case ignored: stored only when one label answers to it.
        Query q(c_, "SELECT live_threads FROM labels WHERE account_id=?1 AND name=?2 COLLATE NOCASE");
        q.with(accountId, term.text);
        std::optional<std::int64_t> count = 0;
        for (int rows = 0; q.next(); ++rows) {
            count = rows == 0 ? std::optional<std::int64_t>(q.integer(0)) : std::nullopt;
        }
        return count;
    }
    return std::nullopt;
}

std::int64_t Store::everyThread(std::int64_t accountId)
{
    std::int64_t all = 0;
    for (const Folder::Kind kind : {Folder::Kind::All, Folder::Kind::Spam, Folder::Kind::Trash}) {
        all += storedCount(c_, accountId, Folder{kind, {}}, false).value_or(0);
    }
    return all;
}

Listing Store::listPage(std::int64_t accountId, const Folder& folder, std::int64_t start, std::int64_t limit,
                        std::int64_t countTo)
{
    PagePlace carry;
    Listing out = listPageOnly(accountId, folder, start, limit, countTo, carry);
    const auto keep = [&] {
        if (carry.keep) {
            Place last{out.threads.back().lastDate, out.threads.back().id, std::nullopt, std::nullopt, false};
            if (folder.kind == Folder::Kind::Query) {
                last.total = out.total;
                last.messages = out.messages;
                last.estimate = out.estimate;
            }
            keepPlace(c_, accountId, folder, start + limit, last, DbState{carry.version, carry.changes});
        }
        return out;
    };
    if (folder.kind != Folder::Kind::Query) {
        out.messages = countMessages(accountId, folder);
        return keep();
    }
    if (carry.messages && carry.total && out.total == *carry.total && out.estimate == carry.estimate) {
        out.messages = *carry.messages; // the first page's, as its total
        return keep();
    }
    // A search's messages: counted when its threads are few enough to count (as its total was),
    // otherwise its total times the page's messages per thread.
    std::int64_t onPage = 0;
    for (const Thread& t : out.threads) {
        onPage += static_cast<std::int64_t>(t.messages.size());
    }
    if (start == 0 && static_cast<std::int64_t>(out.threads.size()) == out.total) {
        out.messages = onPage;
    } else if (start == 0 && !out.estimate && carry.messagesPast) {
        out.messages = onPage + *carry.messagesPast; // the page's and those counted on to the end
    } else if (!out.estimate && out.total <= 2 * countTo) {
        out.messages = countMessages(accountId, folder);
    } else {
        out.messages = out.threads.empty() ? 0
                                           : static_cast<std::int64_t>(static_cast<double>(out.total) * onPage /
                                                                       static_cast<double>(out.threads.size()));
    }
    return keep();
}

Listing Store::listPageOnly(std::int64_t accountId, const Folder& folder, std::int64_t start, std::int64_t limit,
                            std::int64_t countTo, PagePlace& carry)
{
    Listing out;
    out.threads = listThreadsAt(accountId, folder, start, limit, &carry);
    if (const auto stored = storedSearchCount(accountId, folder)) {
        out.total = *stored;
        return out;
    }
    const auto got = static_cast<std::int64_t>(out.threads.size());
    if (got > 0 && got < limit) {
        out.total = start + got; // the page that reaches the end
        return out;
    }
    if (carry.total && got == limit) {
        // A page after another with nothing written since: the same total. An estimate the pages
        // passed stays an estimate of more than they hold.
        out.estimate = carry.estimate;
        out.total = carry.estimate ? std::max(*carry.total, start + got + 1) : *carry.total;
        return out;
    }
    // What follows the page (from the top when it is empty): counted up to countTo threads, so
    // that the total is exact when the end comes first, or sampled. A full page counts only where
    // its own rate or the samples say the end may come within countTo: counting a common word's
    // countTo matches cost as much as the page itself, for a total the samples give anyway.
    std::vector<std::string> binds;
    const Source source = sourceOf(folder, binds, c_, accountId);
    const bool after = got > 0;
    const std::string key = keyOf(source);
    const std::int64_t before = after ? start + got : 0;
    // Matches after the page up to countTo, their last one's key and their messages (which make
    // the messages' total when they reach the end).
    std::int64_t counted = 0;
    std::int64_t lastKey = after ? threadKey(out.threads.back().lastDate, out.threads.back().id) : 0;
    const auto countOn = [&] {
        Query q(c_,
                "SELECT COUNT(*), MIN(k), COALESCE(SUM(n), 0) FROM (SELECT " + key + " AS k, t.n_messages AS n FROM " +
                    source.from + " WHERE t.account_id=?1" + (after ? afterPlace(source) : std::string()) + " AND " +
                    source.where + " ORDER BY " + orderOf(source) + " LIMIT ?94)",
                reuseFor(folder));
        bindAll(q, accountId, binds);
        q.bind(94, countTo);
        if (after) {
            q.bind(92, out.threads.back().lastDate).bind(93, out.threads.back().id);
        }
        q.next();
        counted = q.integer(0);
        lastKey = q.isNull(1) ? lastKey : q.integer(1);
        if (counted < countTo) {
            carry.messagesPast = q.integer(2);
        }
        return counted < countTo;
    };
    std::optional<std::int64_t> low, high; // the query's after: and before: days, as keys
    if (folder.kind == Folder::Kind::Query && folder.query) {
        for (const SearchClause& clause : folder.query->clauses) {
            const SearchTerm& t = clause.anyOf.front();
            if (!clause.negated && clause.anyOf.size() == 1 &&
                (t.kind == SearchTerm::Kind::After || t.kind == SearchTerm::Kind::Before)) {
                const std::int64_t day = threadKey(t.day * 86400 + std::int64_t{folder.minutesWest} * 60, 0);
                if (t.kind == SearchTerm::Kind::After) {
                    low = std::max(low.value_or(day), day);
                } else {
                    high = std::min(high.value_or(day), day);
                }
            }
        }
    }
    const std::int64_t bottom = low.value_or(threadKey(-kThreadKeyDateBound, 0));
    const SpanCounts spans(c_, accountId);
    const std::int64_t below = spans.threadsFrom(c_, bottom);
    std::int64_t fromLast = spans.threadsFrom(c_, lastKey);
    // Counted first where the page's own rate (its matches over the threads it passed, from the
    // before: day down) says the rest may end within countTo; an empty page counts from the top.
    const std::int64_t newerThanHigh = high ? spans.threadsFrom(c_, *high) : 0;
    const std::int64_t passedByPages = fromLast - newerThanHigh;
    const bool countFirst = !after || static_cast<double>(before) * static_cast<double>(below - fromLast) <=
                                          2.0 * static_cast<double>(countTo) *
                                              static_cast<double>(std::max<std::int64_t>(1, passedByPages));
    if (countFirst) {
        if (countOn()) {
            out.total = before + counted;
            return out;
        }
        fromLast = spans.threadsFrom(c_, lastKey);
    }
    // The rest is estimated from samples spread over it, so that a word that came often lately
    // and seldom before (or the reverse) is not taken at the rate of the newest mail: the
    // threads below lastKey (down to the query's after: day) fall into four strata of about as
    // many threads, each sampled up to half countTo matches (a quarter, 300 in all, missed a
    // common word by 12%). A stratum counted to its end adds what it holds; another, its share
    // of the threads passed times its threads.
    const std::int64_t remaining = below - fromLast;
    constexpr int kStrata = 4;
    std::vector<std::int64_t> edges = {lastKey}; // stratum tops, newest first; then the bottom
    {
        std::int64_t passed = 0;
        for (const auto& [span, threads] : spans.newestFirst()) {
            if (static_cast<int>(edges.size()) >= kStrata) {
                break;
            }
            if (span > (lastKey >> kThreadKeyIdBits) >> kThreadSpanBits) {
                continue;
            }
            if (span < (bottom >> kThreadKeyIdBits) >> kThreadSpanBits) {
                break;
            }
            passed += threads;
            if (passed * kStrata >= remaining * static_cast<std::int64_t>(edges.size())) {
                const std::int64_t edge = threadKey(span << kThreadSpanBits, 0);
                if (edge > bottom && edge < edges.back()) {
                    edges.push_back(edge);
                }
            }
        }
    }
    edges.push_back(bottom);
    // Every stratum's sample in one statement, each counted up to its share from the span at its
    // middle down: a sample at a stratum's top took the rate of its newest threads for all of it,
    // as a word the newest mail holds often (the hand-written demo threads) came out more than
    // twice its count.
    struct Sample
    {
        std::int64_t from = 0; // where it starts: the stratum's middle, or its top
        std::int64_t found = 0;
        std::int64_t last = 0;
        std::int64_t messages = 0;
    };
    // A sample's error goes as the root of (1 - rate) / matches: where seven in eight of the
    // threads above lastKey matched (a before: or after: day alone, a word in nearly every
    // thread), a quarter of countTo per stratum does as well as half does for a rarer word.
    const double rate = static_cast<double>(before + counted) /
                        static_cast<double>(std::max<std::int64_t>(1, fromLast - newerThanHigh));
    const std::int64_t sample = std::max<std::int64_t>(
        2, static_cast<std::int64_t>(static_cast<double>(countTo / 2) * std::clamp((1.0 - rate) / 0.25, 0.5, 1.0)));
    std::vector<Sample> samples(edges.size() - 1);
    std::vector<std::int64_t> newer(edges.size()); // threads from each edge
    for (std::size_t r = 0; r < edges.size(); ++r) {
        newer[r] = r == 0 ? fromLast : r + 1 == edges.size() ? below : spans.threadsFrom(c_, edges[r]);
    }
    for (std::size_t r = 0; r + 1 < edges.size(); ++r) {
        const auto mid = spans.spanDownTo((newer[r] + newer[r + 1]) / 2);
        // A middle with threads on both sides, or the top.
        const bool inside = mid && *mid < edges[r] && spans.threadsFrom(c_, *mid) > newer[r] &&
                            spans.threadsFrom(c_, *mid) < newer[r + 1];
        samples[r].from = inside ? *mid : edges[r];
    }
    {
        std::string sql;
        for (std::size_t r = 0; r + 1 < edges.size(); ++r) {
            const std::string top = "?" + std::to_string(100 + 2 * r), floor = "?" + std::to_string(101 + 2 * r);
            sql += std::string(sql.empty() ? "" : " UNION ALL ") + "SELECT " + std::to_string(r) +
                   ", COUNT(*), MIN(k), COALESCE(SUM(n), 0) FROM (SELECT " + key + " AS k, t.n_messages AS n FROM " +
                   source.from + " WHERE t.account_id=?1" + bound("<", top.c_str(), "<=", source) +
                   bound(">=", floor.c_str(), ">=", source) + " AND " + source.where + " ORDER BY " + orderOf(source) +
                   " LIMIT ?94)";
        }
        Query q(c_, sql, reuseFor(folder));
        bindAll(q, accountId, binds);
        q.bind(94, sample);
        for (std::size_t r = 0; r + 1 < edges.size(); ++r) {
            q.bind(static_cast<int>(100 + 2 * r), samples[r].from).bind(static_cast<int>(101 + 2 * r), edges[r + 1]);
        }
        while (q.next()) {
            Sample& s = samples.at(static_cast<std::size_t>(q.integer(0)));
            s.found = q.integer(1);
            s.last = q.isNull(2) ? 0 : q.integer(2);
            s.messages = q.integer(3);
        }
    }
    double rest = 0;
    std::int64_t found = 0; // matches the samples saw
    bool whole = true;      // every stratum counted to its end from its top: the rest is exact
    for (std::size_t r = 0; r + 1 < edges.size(); ++r) {
        const Sample& s = samples[r];
        found += s.found;
        const std::int64_t from = s.from == edges[r] ? newer[r] : spans.threadsFrom(c_, s.from);
        const auto threads = static_cast<double>(newer[r + 1] - newer[r]);
        if (s.found < sample) {
            // Counted to the stratum's end: all of it from its top, else its lower part's rate.
            whole = whole && s.from == edges[r];
            const auto part = static_cast<double>(newer[r + 1] - from);
            rest += s.from == edges[r] || part < 1 ? static_cast<double>(s.found)
                                                   : static_cast<double>(s.found) * threads / part;
            continue;
        }
        whole = false;
        const auto passed = static_cast<double>(spans.threadsFrom(c_, s.last) - from);
        // Counted until the sample's last match: (found - 1) / (passed - 1) is the rate's unbiased
        // estimate (found / passed runs high by about 1 / found).
        rest += passed > 1 ? static_cast<double>(s.found - 1) * threads / (passed - 1) : static_cast<double>(s.found);
    }
    if (whole && counted + found < countTo) {
        // Every match below the page was seen, fewer than countTo: exact, as a count would be.
        std::int64_t messages = 0;
        for (const Sample& s : samples) {
            messages += s.messages;
        }
        out.total = before + counted + found;
        if (!countFirst) {
            carry.messagesPast = messages;
        }
        return out;
    }
    // Below twice countTo the count may end within countTo, so it decides; past it, the samples
    // alone (a count to countTo would reach it all the same but for an estimate off by half).
    if (!countFirst && rest <= 2.0 * static_cast<double>(countTo)) {
        if (countOn()) {
            out.total = before + counted;
            return out;
        }
        // What was counted, and the samples' share of the threads below it: mail that matched
        // densely under the page and sparsely below it was otherwise taken at the sparse rate.
        const auto under = static_cast<double>(below - fromLast);
        rest = static_cast<double>(counted) +
               (under > 0 ? rest * static_cast<double>(below - spans.threadsFrom(c_, lastKey)) / under : 0.0);
    }
    // "of about 70,400": three figures, as a reader takes it in, and never below what was counted.
    auto rounded = static_cast<std::int64_t>(static_cast<double>(before + (countFirst ? counted : 0)) + rest);
    std::int64_t unit = 1;
    while (rounded / unit >= 1000) {
        unit *= 10;
    }
    rounded = (rounded + unit / 2) / unit * unit;
    out.total = std::max(rounded, before + std::max(counted, found) + 1);
    out.estimate = true;
    return out;
}

std::vector<Thread> Store::listThreads(std::int64_t accountId, const Folder& folder, std::int64_t start,
                                       std::int64_t limit)
{
    return listThreadsAt(accountId, folder, start, limit, nullptr);
}

std::vector<Thread> Store::listThreadsAt(std::int64_t accountId, const Folder& folder, std::int64_t start,
                                         std::int64_t limit, PagePlace* carry)
{
    std::vector<std::string> binds;
    const Source source = sourceOf(folder, binds, c_, accountId);
    const DbState before = stateOf(c_);
    ensureScratchTables(c_);
    const std::optional<Place> after = placeBefore(c_, accountId, folder, start, before);
    if (carry) {
        carry->version = before.version;
        carry->changes = before.changes;
        carry->total = after ? after->total : std::nullopt;
        carry->messages = after ? after->messages : std::nullopt;
        carry->estimate = after && after->estimate;
    }
    const std::string page = "SELECT t.id, t.public_id, t.subject, t.last_date, t.in_inbox, t.in_spam, t.in_trash, "
                             "(SELECT COUNT(*) FROM messages c WHERE c.thread_id=t.id), "
                             "(SELECT c.id FROM messages c WHERE c.thread_id=t.id ORDER BY c.date DESC, c.id DESC "
                             "LIMIT 1) "
                             "FROM " +
                             source.from + " WHERE t.account_id=?1" + (after ? afterPlace(source) : std::string()) +
                             " AND " + source.where + " ORDER BY " + orderOf(source) + " LIMIT ?90 OFFSET ?91";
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
        Query q(c_, page, reuseFor(folder));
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
    if (!threads.empty() && static_cast<std::int64_t>(threads.size()) == limit) {
        if (carry) {
            carry->keep = true; // once the total is known
        } else {
            keepPlace(c_, accountId, folder, start + limit,
                      Place{threads.back().lastDate, threads.back().id, std::nullopt, std::nullopt, false}, before);
        }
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
