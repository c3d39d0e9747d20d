// Listings: thread rows, the folders and labels they are in, and the account's facts.
#include "Labels.h"
#include "Sqlite.h"

#include "Store.h"
#include "ThreadRows.h"
#include "Times.h"
#include <algorithm>

#include <sys/stat.h>

#include <unordered_set>

namespace tarnbox::store {

namespace fs = std::filesystem;
using protocol::ListTarget;

namespace {

struct Place
{
    std::int64_t generation;
    std::int64_t place;
};

// Does this page end the list? Known from the total, a short page or an empty one. Counted in the
// page's rows as the service sent them: a row the store skipped still took its place.
bool EndsList(const ListedPage& page)
{
    const std::size_t rows = page.rows.size();
    if (rows == 0)
        return true;
    if (const auto& s = page.facts.summary) {
        // An "about N" total is no place to end a list at.
        if (s->total && !s->estimate.value_or(false) && page.start + static_cast<std::int64_t>(rows) >= *s->total)
            return true;
        if (s->pageSize && static_cast<std::int64_t>(rows) < *s->pageSize)
            return true;
    }
    return false;
}

} // namespace

Store::Store(std::unique_ptr<Db> db, fs::path path, Options options)
    : db_(std::move(db)), path_(std::move(path)), options_(std::move(options))
{}

Store::~Store() = default;

std::int64_t Store::sizeOnDisk() const
{
    std::int64_t total = 0;
    for (const char* side : {"", "-wal", "-shm"}) {
        struct stat st = {};
        if (::stat((path_.string() + side).c_str(), &st) == 0)
            total += static_cast<std::int64_t>(st.st_blocks) * 512;
    }
    return total;
}

std::int64_t Store::listId(const ListTarget& target, bool make)
{
    const int kind = target.kind == ListTarget::Kind::Label ? 1 : 0;
    {
        Query q(*db_, "SELECT id FROM lists WHERE kind = ?1 AND name = ?2");
        q.with(kind, target.name);
        if (q.next())
            return q.integer(0);
    }
    if (!make)
        return 0;
    Query(*db_, "INSERT INTO lists(kind, name) VALUES (?1, ?2)").with(kind, target.name).run();
    return db_->lastInsertId();
}

void Store::writeRow(const protocol::ThreadRow& row, Time at, bool owe, std::vector<std::string>& owed)
{
    const std::string sender = core::Utf16ToUtf8(row.From);
    // The search row changes only with what it reads: most listings repeat the rows kept.
    bool indexed = false;
    bool keyed = false;
    const std::string labels = JoinLabels(row.Labels);
    bool labelled = false; // its labels changed
    {
        Query q(*db_, "SELECT sender = ?2 AND subject = ?3 AND snippet = ?4 AND date = ?5 AND seen_at / 86400000 = "
                      "?6 / 86400000, k.thread_id IS NOT NULL, labels <> ?7 FROM threads LEFT JOIN search_keys k ON "
                      "k.thread_id = threads.id WHERE id = ?1");
        q.with(row.ThreadId, sender, row.Subject, row.Snippet, row.Date, ToMillis(at), labels);
        if (q.next()) {
            keyed = q.integer(1) != 0;
            indexed = keyed && q.integer(0) != 0;
            labelled = q.integer(2) != 0;
        }
    }
    Query(*db_,
          "INSERT INTO threads(id, sender, reply_to, subject, snippet, date, unread, starred, attachments, seen_at, "
          "labels) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(id) DO UPDATE SET "
          "sender = excluded.sender, reply_to = excluded.reply_to, subject = excluded.subject, "
          "snippet = excluded.snippet, date = excluded.date, unread = excluded.unread, "
          "starred = excluded.starred, attachments = excluded.attachments, seen_at = excluded.seen_at, "
          "labels = excluded.labels")
        .with(row.ThreadId, sender, row.ReplyTo, row.Subject, row.Snippet, row.Date, row.Unread, row.Starred,
              row.HasAttachments, ToMillis(at), labels)
        .run();
    // The row names the thread's labels: it is in those labels' lists (at their end, placed by no
    // listing until the label is listed). Who left a label is the label's own listing's to say.
    for (const std::string& label : row.Labels) {
        const std::int64_t list = listId(ListTarget{ListTarget::Kind::Label, label}, true);
        if (Query(*db_, "INSERT OR IGNORE INTO members(list_id, thread_id, generation, place) VALUES (?1, ?2, 0, 0)")
                .with(list, row.ThreadId)
                .run() > 0)
            labelled = true;
    }
    if (indexed) {
        if (labelled)
            indexLabels(row.ThreadId);
        return;
    }
    if (owe && !keyed) {
        // Owed rather than made now; a thread the search already finds is made again at once, so
        // it is never found by its old texts.
        if (Query(*db_, "INSERT OR IGNORE INTO search_stale(thread_id) VALUES (?1)").with(row.ThreadId).run() > 0)
            owed.push_back(row.ThreadId);
        return;
    }
    indexThread(row.ThreadId);
}

PageStored Store::writePage(const ListedPage& page)
{
    PageStored stored;
    std::vector<const protocol::ThreadRow*> rows;
    std::unordered_set<std::string_view> seen;
    for (const auto& row : page.rows) {
        // The first listing of a thread in a page counts; a row without an id cannot be kept.
        if (row.ThreadId.empty() || !seen.insert(row.ThreadId).second) {
            ++stored.skipped;
            continue;
        }
        rows.push_back(&row);
    }

    const bool owe = rows.size() > options_.indexInlineRows;
    // The threads owed before, so that this page's follow them in its own order.
    if (owe && !owedRead_)
        readOwed();
    std::vector<std::string> owed;
    // The threads owed their search rows join the ones to index once the page is in the store.
    const auto committed = [&] {
        stored.owed = owed.size();
        if (owedRead_ && !owed.empty())
            for (std::size_t i = 0; i < rows.size(); ++i)
                owed_.push_back(Owed{rows[i]->ThreadId, i == 0});
    };

    Transaction t(*db_);
    writeFactsHere(page.facts, page.at);
    if (page.target.kind == ListTarget::Kind::Search) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            writeRow(*rows[i], page.at, owe, owed);
            if (options_.afterRowWritten)
                options_.afterRowWritten(i);
        }
        keepQueuedOver(rows);
        keepPageOrder(rows, owed);
        t.commit();
        committed();
        stored.rows = rows.size();
        return stored;
    }

    const std::int64_t list = listId(page.target, true);
    std::int64_t generation = 0;
    std::int64_t listedThrough = 0;
    {
        Query q(*db_, "SELECT generation, listed_through FROM lists WHERE id = ?1");
        q.with(list);
        if (q.next()) {
            generation = q.integer(0);
            listedThrough = q.integer(1);
        }
    }
    // A whole first page starts the list's order again; the whole pages after it continue it.
    // Threads kept from earlier listings sort after the pages of the newest one.
    const bool fresh = page.whole && page.start == 0;
    const bool follows = page.whole && page.start > 0 && generation > 0 && page.start == listedThrough;
    if (fresh)
        ++generation;

    // The anchor: the page's last thread that was kept before, below another kept one that sorted
    // above it then too. Kept threads above the anchor that the page no longer lists have left.
    // A thread that moved up (new mail in an old thread) cannot be told from one whose followers
    // all left, so an anchor nothing above it confirms takes nobody out.
    std::optional<Place> anchor;
    bool placedBefore = false; // the list holds threads a listing placed
    if (fresh || follows) {
        Query q(*db_,
                "SELECT EXISTS (SELECT 1 FROM members WHERE list_id = ?1 AND generation < ?2 AND generation > 0)");
        q.with(list, generation);
        placedBefore = q.next() && q.integer(0) != 0;
    }
    if (placedBefore) {
        std::vector<Place> kept; // in page order
        for (const auto* row : rows) {
            // Generation 0 was placed by no listing: its place says nothing of the order.
            Query q(*db_, "SELECT generation, place FROM members WHERE list_id = ?1 AND thread_id = ?2 AND "
                          "generation < ?3 AND generation > 0");
            q.with(list, row->ThreadId, generation);
            if (q.next())
                kept.push_back(Place{q.integer(0), q.integer(1)});
        }
        auto before = [](const Place& a, const Place& b) {
            return a.generation > b.generation || (a.generation == b.generation && a.place < b.place);
        };
        for (std::size_t i = kept.size(); i-- > 0 && !anchor;)
            for (std::size_t j = 0; j < i && !anchor; ++j)
                if (before(kept[j], kept[i]))
                    anchor = kept[i];
    }

    for (std::size_t i = 0; i < rows.size(); ++i) {
        writeRow(*rows[i], page.at, owe, owed);
        const auto place = page.start + static_cast<std::int64_t>(i);
        if (fresh || follows) {
            Query(*db_, "INSERT INTO members(list_id, thread_id, generation, place) VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT(list_id, thread_id) DO UPDATE SET generation = excluded.generation, "
                        "place = excluded.place")
                .with(list, rows[i]->ThreadId, generation, place)
                .run();
        } else {
            // A page that does not follow the listed ones (cut off, or after a gap) cannot say
            // where its threads stand among the kept ones: known threads stay where they are and
            // new ones go to the end until a listing from the first page places them.
            Query(*db_, "INSERT OR IGNORE INTO members(list_id, thread_id, generation, place) VALUES (?1, ?2, 0, ?3)")
                .with(list, rows[i]->ThreadId, place)
                .run();
        }
        // A label's members carry it in their search rows.
        if (page.target.kind == ListTarget::Kind::Label)
            indexLabels(rows[i]->ThreadId);
        if (options_.afterRowWritten)
            options_.afterRowWritten(i);
    }

    if (fresh || follows) {
        // The page's own rows now carry this generation, so "older generation" is "not listed".
        std::vector<std::string> left;
        const auto leaving = [&](Query& q) {
            while (q.next())
                left.push_back(q.text(0));
        };
        if (EndsList(page)) {
            Query q(*db_, "DELETE FROM members WHERE list_id = ?1 AND generation < ?2 RETURNING thread_id");
            leaving(q.with(list, generation));
        } else if (anchor) {
            Query q(*db_, "DELETE FROM members WHERE list_id = ?1 AND generation < ?2 AND "
                          "(generation > ?3 OR (generation = ?3 AND place < ?4)) RETURNING thread_id");
            leaving(q.with(list, generation, anchor->generation, anchor->place));
        }
        stored.left = left.size();
        if (page.target.kind == ListTarget::Kind::Label)
            for (const std::string& threadId : left)
                indexLabels(threadId);
        std::optional<std::int64_t> total;
        if (page.facts.summary && !page.facts.summary->estimate.value_or(false))
            total = page.facts.summary->total;
        Query(*db_, "UPDATE lists SET generation = ?2, listed_through = ?3, listed_at = ?4, total = ?5 WHERE id = ?1")
            .with(list, generation, page.start + static_cast<std::int64_t>(page.rows.size()), ToMillis(page.at), total)
            .run();
    } else if (page.whole) {
        Query(*db_, "UPDATE lists SET listed_at = ?2 WHERE id = ?1").with(list, ToMillis(page.at)).run();
    }
    keepQueuedOver(rows);
    keepPageOrder(rows, owed);
    t.commit();
    committed();
    stored.rows = rows.size();
    return stored;
}

// The service's answer wins, except over what the user did that has not reached it yet.
void Store::keepQueuedOver(const std::vector<const protocol::ThreadRow*>& rows)
{
    {
        Query any(*db_, "SELECT EXISTS (SELECT 1 FROM queued_actions)");
        if (!any.next() || any.integer(0) == 0)
            return;
    }
    std::unordered_set<std::string_view> listed;
    for (const auto* row : rows)
        listed.insert(row->ThreadId);
    for (const auto& queued : queuedActions())
        if (listed.contains(queued.threadId))
            applyActionHere(queued.threadId, queued.action, queued.label);
}

void Store::writeFacts(const protocol::ListFacts& facts, Time at)
{
    Transaction t(*db_);
    writeFactsHere(facts, at);
    t.commit();
}

void Store::writeFactsHere(const protocol::ListFacts& facts, Time at)
{
    if (!facts.counts && !facts.labels && !facts.quota)
        return;
    Query(*db_, "INSERT OR IGNORE INTO facts(id) VALUES (1)").run();
    if (const auto& c = facts.counts) {
        Query(*db_, "UPDATE facts SET inbox_unread = ?1, drafts = ?2, spam_unread = ?3, counts_at = ?4 WHERE id = 1")
            .with(c->inboxUnread, c->drafts, c->spamUnread, ToMillis(at))
            .run();
    }
    if (const auto& q = facts.quota) {
        Query(*db_,
              "UPDATE facts SET quota_used = ?1, quota_total = ?2, quota_percent = ?3, quota_at = ?4 WHERE id = 1")
            .with(q->used, q->total, q->percent, ToMillis(at))
            .run();
    }
    if (const auto& labels = facts.labels) {
        Query(*db_, "DELETE FROM labels").run();
        std::int64_t place = 0;
        for (const auto& label : *labels) {
            Query(*db_, "INSERT OR IGNORE INTO labels(name, unread, place) VALUES (?1, ?2, ?3)")
                .with(label.name, label.unread, place++)
                .run();
        }
        // A label the account no longer has takes its threads' membership with it.
        std::vector<std::string> members;
        {
            Query q(*db_, "SELECT DISTINCT m.thread_id FROM members m JOIN lists l ON l.id = m.list_id WHERE "
                          "l.kind = 1 AND l.name NOT IN (SELECT name FROM labels)");
            while (q.next())
                members.push_back(q.text(0));
        }
        Query(*db_, "DELETE FROM lists WHERE kind = 1 AND name NOT IN (SELECT name FROM labels)").run();
        for (const std::string& threadId : members)
            indexLabels(threadId);
        Query(*db_, "UPDATE facts SET labels_at = ?1 WHERE id = 1").with(ToMillis(at)).run();
    }
}

StoredRows Store::rows(const ListTarget& target, std::int64_t offset, std::int64_t limit)
{
    StoredRows out;
    if (target.kind == ListTarget::Kind::Search)
        return out;
    const std::int64_t list = listId(target, false);
    if (list == 0)
        return out;
    {
        Query q(*db_, "SELECT listed_at, total, (SELECT count(*) FROM members WHERE list_id = ?1) FROM lists "
                      "WHERE id = ?1");
        q.with(list);
        if (q.next()) {
            if (!q.isNull(0))
                out.listedAt = FromMillis(q.integer(0));
            out.total = q.optInteger(1);
            out.held = q.integer(2);
        }
    }
    // Made once, so the store keeps it prepared (statements are kept by their text's address).
    static const std::string sql = std::string("SELECT ") + kThreadRowColumns +
                                   " FROM members m JOIN threads t ON t.id = m.thread_id WHERE m.list_id = ?1 "
                                   "ORDER BY m.generation DESC, m.place, m.thread_id LIMIT ?3 OFFSET ?2";
    Query q(*db_, sql.c_str());
    q.with(list, std::max<std::int64_t>(offset, 0), std::max<std::int64_t>(limit, 0));
    while (q.next())
        out.rows.push_back(ThreadRowOf(q));
    return out;
}

AccountFacts Store::facts()
{
    AccountFacts out;
    {
        Query q(*db_, "SELECT inbox_unread, drafts, spam_unread, counts_at, quota_used, quota_total, quota_percent, "
                      "quota_at, labels_at FROM facts WHERE id = 1");
        if (!q.next())
            return out;
        if (!q.isNull(3)) {
            out.counts = protocol::UnreadCounts{q.optInteger(0), q.optInteger(1), q.optInteger(2)};
            out.countsAt = FromMillis(q.integer(3));
        }
        if (!q.isNull(7))
            out.quota = protocol::Quota{q.optText(4), q.optText(5), q.optText(6)};
        if (q.isNull(8))
            return out;
    }
    out.labels.emplace();
    Query q(*db_, "SELECT name, unread FROM labels ORDER BY place");
    while (q.next())
        out.labels->push_back(protocol::LabelCount{q.text(0), q.optInteger(1)});
    return out;
}

std::optional<Time> Store::listedAt(const ListTarget& target)
{
    Query q(*db_, "SELECT listed_at FROM lists WHERE kind = ?1 AND name = ?2 AND listed_at IS NOT NULL");
    q.with(target.kind == ListTarget::Kind::Label ? 1 : 0, target.name);
    if (target.kind == ListTarget::Kind::Search || !q.next())
        return std::nullopt;
    return FromMillis(q.integer(0));
}

} // namespace tarnbox::store
