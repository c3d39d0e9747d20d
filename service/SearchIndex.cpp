#include "service/SearchIndex.h"

#include <algorithm>
#include <string>

namespace tarnbox::service {

// 2097152 = 2^kThreadKeyIdBits.
const char* const kThreadKeySql = "(MIN(MAX(t.last_date, -4294967296), 4294967295) * 2097152 + t.id)";
static_assert(kThreadKeyIdBits == 21, "the key's SQL spells 2^21 out");

std::int64_t threadKey(std::int64_t lastDate, std::int64_t threadId)
{
    const std::int64_t date = std::clamp(lastDate, -kThreadKeyDateBound, kThreadKeyDateBound - 1);
    return date * (kThreadKeyIdMask + 1) + threadId;
}

namespace {

// Between two messages' texts: a token that the query parser never lets through (a control
// character), so a phrase never runs from the end of one message into the next.
#define TARNBOX_MESSAGE_BREAK "' \x1f '"
// Before a thread's attachment names: a token of the same kind, so has:attachment is a term of
// the index (found and counted in it like a word) rather than a test of every thread walked.
#define TARNBOX_ATTACHED "' \x1f\x1f ' || "

// What the index knows of a thread beside its text, in its last column: the attachment term
// and names, a term per label ("\x1fl" and the label's id) and the star term, so that label:,
// is:starred and has:attachment are found, paired with words and counted by the index. `id` is
// SQL for the thread's id.
std::string facts(const std::string& id)
{
    const auto any = [&](const char* flag) {
        return "EXISTS(SELECT 1 FROM messages y WHERE y.thread_id=" + id + " AND y." + flag + "=1)";
    };
    return "COALESCE((SELECT " TARNBOX_ATTACHED "group_concat(a.filename, " TARNBOX_MESSAGE_BREAK
           ") FROM messages x JOIN attachments a ON a.message_id=x.id WHERE x.thread_id=" +
           id + "), '') || COALESCE((SELECT group_concat(' " + kLabelTokenPrefix +
           "' || tl.label_id, '') FROM thread_labels tl WHERE tl.thread_id=" + id + "), '') || CASE WHEN " +
           any("starred") + " THEN ' " + kStarredToken + "' ELSE '' END || CASE WHEN " + any("unread") + " THEN ' " +
           kUnreadToken + "' ELSE '' END";
}

// What the index holds of one thread. The index reads it back from here when it needs the text
// (a rebuild); the triggers copy it in and out, looked up by the thread's id.
const std::string kSource = std::string(R"sql(
CREATE VIEW IF NOT EXISTS thread_search_source AS SELECT )sql") +
                            kThreadKeySql +
                            R"sql( AS key, t.id AS id,
  (SELECT group_concat(m.subject, )sql" TARNBOX_MESSAGE_BREAK
                            R"sql() FROM messages m WHERE m.thread_id=t.id) AS subject,
  (SELECT group_concat(m.body, )sql" TARNBOX_MESSAGE_BREAK R"sql() FROM messages m WHERE m.thread_id=t.id) AS body,
  (SELECT group_concat(m.from_name || ' ' || m.from_addr, )sql" TARNBOX_MESSAGE_BREAK R"sql()
     FROM messages m WHERE m.thread_id=t.id) AS sender,
  (SELECT group_concat(m.to_line || ' ' || m.cc_line, )sql" TARNBOX_MESSAGE_BREAK R"sql()
     FROM messages m WHERE m.thread_id=t.id) AS recipients,
  )sql" + facts("t.id") +
                            R"sql( AS filenames
  FROM threads t WHERE EXISTS(SELECT 1 FROM messages m WHERE m.thread_id=t.id);
CREATE VIRTUAL TABLE thread_search USING fts5(subject, body, sender, recipients, filenames,
  content='thread_search_source', content_rowid='key',
  tokenize="unicode61 remove_diacritics 2 tokenchars ')sql"
                            "\x1f"
                            R"sql('");
)sql";

constexpr const char* kColumns = "subject, body, sender, recipients, filenames";

// The index row of the thread `thread` (an expression over the trigger's row), taken out or put
// in. Taking out must name exactly the words that went in, so it runs before the rows change and
// reads them as the view does (in one pass over the thread's messages rather than one per
// column). Each checks whether the row is in the index (its size record), so a change that
// reaches a thread twice in one statement takes it out and puts it back once.
std::string entry(bool add, const std::string& thread)
{
    const std::string sep = TARNBOX_MESSAGE_BREAK;
    return std::string("INSERT INTO thread_search(") + (add ? "" : "thread_search, ") + "rowid, " + kColumns +
           ") SELECT " + (add ? "" : "'delete', ") + "t.key, group_concat(m.subject, " + sep +
           "), group_concat(m.body, " + sep + "), group_concat(m.from_name || ' ' || m.from_addr, " + sep +
           "), group_concat(m.to_line || ' ' || m.cc_line, " + sep + "), " + facts("t.id") + " FROM (SELECT " +
           kThreadKeySql + " AS key, t.id AS id FROM threads t WHERE t.id=" + thread +
           ") t JOIN messages m ON "
           "m.thread_id=t.id WHERE " +
           (add ? "NOT " : "") + "EXISTS(SELECT 1 FROM thread_search_docsize d WHERE d.id=t.key) GROUP BY t.id;";
}

std::string trigger(const std::string& name, const std::string& when, const std::string& body)
{
    return "CREATE TRIGGER IF NOT EXISTS " + name + " " + when + " BEGIN " + body + " END;\n";
}

std::string triggers()
{
    const std::string indexed = "thread_id, subject, body, from_name, from_addr, to_line, cc_line";
    const std::string threadOf = "(SELECT thread_id FROM messages WHERE id=";
    const std::string dated = "WHEN OLD.last_date<>NEW.last_date";
    const std::string flagged = "WHEN OLD.starred<>NEW.starred OR OLD.unread<>NEW.unread";
    return trigger("thread_search_message_in_before", "BEFORE INSERT ON messages", entry(false, "NEW.thread_id")) +
           // A message newer than its thread dates it, before the thread's row goes in: one delivery
           // indexes its thread once under its new key, and the touch that follows finds it dated.
           trigger("thread_search_message_in_after", "AFTER INSERT ON messages",
                   "UPDATE threads SET last_date=NEW.date WHERE id=NEW.thread_id AND last_date<NEW.date; " +
                       entry(true, "NEW.thread_id")) +
           trigger("thread_search_message_out_before", "BEFORE DELETE ON messages", entry(false, "OLD.thread_id")) +
           trigger("thread_search_message_out_after", "AFTER DELETE ON messages", entry(true, "OLD.thread_id")) +
           trigger("thread_search_message_edit_before", "BEFORE UPDATE OF " + indexed + " ON messages",
                   entry(false, "OLD.thread_id") + entry(false, "NEW.thread_id")) +
           trigger("thread_search_message_edit_after", "AFTER UPDATE OF " + indexed + " ON messages",
                   entry(true, "OLD.thread_id") + entry(true, "NEW.thread_id")) +
           trigger("thread_search_attachment_in_before", "BEFORE INSERT ON attachments",
                   entry(false, threadOf + "NEW.message_id)")) +
           trigger("thread_search_attachment_in_after", "AFTER INSERT ON attachments",
                   entry(true, threadOf + "NEW.message_id)")) +
           trigger("thread_search_attachment_out_before", "BEFORE DELETE ON attachments",
                   entry(false, threadOf + "OLD.message_id)")) +
           trigger("thread_search_attachment_out_after", "AFTER DELETE ON attachments",
                   entry(true, threadOf + "OLD.message_id)")) +
           trigger("thread_search_attachment_edit_before", "BEFORE UPDATE OF filename, message_id ON attachments",
                   entry(false, threadOf + "OLD.message_id)") + entry(false, threadOf + "NEW.message_id)")) +
           trigger("thread_search_attachment_edit_after", "AFTER UPDATE OF filename, message_id ON attachments",
                   entry(true, threadOf + "OLD.message_id)") + entry(true, threadOf + "NEW.message_id)")) +
           // A thread's labels, star and unread mail are terms of its row.
           trigger("thread_search_label_in_before", "BEFORE INSERT ON thread_labels", entry(false, "NEW.thread_id")) +
           trigger("thread_search_label_in_after", "AFTER INSERT ON thread_labels", entry(true, "NEW.thread_id")) +
           trigger("thread_search_label_out_before", "BEFORE DELETE ON thread_labels", entry(false, "OLD.thread_id")) +
           trigger("thread_search_label_out_after", "AFTER DELETE ON thread_labels", entry(true, "OLD.thread_id")) +
           trigger("thread_search_label_edit_before", "BEFORE UPDATE ON thread_labels",
                   entry(false, "OLD.thread_id") + entry(false, "NEW.thread_id")) +
           trigger("thread_search_label_edit_after", "AFTER UPDATE ON thread_labels",
                   entry(true, "OLD.thread_id") + entry(true, "NEW.thread_id")) +
           trigger("thread_search_message_flagged_before", "BEFORE UPDATE OF starred, unread ON messages " + flagged,
                   entry(false, "OLD.thread_id")) +
           trigger("thread_search_message_flagged_after", "AFTER UPDATE OF starred, unread ON messages " + flagged,
                   entry(true, "NEW.thread_id")) +
           // The key moves with the thread's date; a thread that goes takes its row along while
           // its messages can still be read (their own triggers then find no thread). Its labels
           // go first, here, so that no label's going (the counters' trigger takes them too) can
           // put its row back after it, whichever trigger runs first.
           trigger("thread_search_thread_dated_before", "BEFORE UPDATE OF last_date ON threads " + dated,
                   entry(false, "OLD.id")) +
           trigger("thread_search_thread_dated_after", "AFTER UPDATE OF last_date ON threads " + dated,
                   entry(true, "NEW.id")) +
           trigger("thread_search_thread_out", "BEFORE DELETE ON threads",
                   "DELETE FROM thread_labels WHERE thread_id=OLD.id; " + entry(false, "OLD.id")) +
           // The key holds the id in its low bits: past them, refuse the thread rather than index
           // it under another thread's key.
           trigger("thread_search_thread_cap", "AFTER INSERT ON threads WHEN NEW.id>2097151",
                   "SELECT RAISE(ABORT, 'the mailbox holds as many threads as it can');");
}

// How many threads each account holds per span of 2^19 seconds (about 6 days) of their dates:
// an estimate needs how many threads are newer than a given one, and these spans give it by
// counting the threads of one span instead of every newer one.
constexpr const char* kSpans = "CREATE TABLE thread_spans(account_id INTEGER NOT NULL, span INTEGER NOT NULL, "
                               "threads INTEGER NOT NULL, PRIMARY KEY(account_id, span)) WITHOUT ROWID;";

std::string spanShare(const char* row, int sign)
{
    return std::string("INSERT INTO thread_spans(account_id, span, threads) VALUES(") + row + ".account_id, " + row +
           ".last_date>>" + std::to_string(kThreadSpanBits) + ", " + std::to_string(sign) +
           ") ON CONFLICT(account_id, span) DO UPDATE SET threads=threads" + (sign > 0 ? "+1" : "-1") + ";";
}

std::string spanTriggers()
{
    const std::string bits = std::to_string(kThreadSpanBits);
    return trigger("thread_spans_in", "AFTER INSERT ON threads", spanShare("NEW", 1)) +
           trigger("thread_spans_out", "AFTER DELETE ON threads", spanShare("OLD", -1)) +
           trigger("thread_spans_moved",
                   "AFTER UPDATE OF last_date, account_id ON threads WHEN OLD.last_date>>" + bits +
                       "<>NEW.last_date>>" + bits + " OR OLD.account_id<>NEW.account_id",
                   spanShare("OLD", -1) + spanShare("NEW", 1));
}

#undef TARNBOX_MESSAGE_BREAK
#undef TARNBOX_ATTACHED

bool exists(Connection& conn, const char* type, const char* name)
{
    Query q(conn, "SELECT 1 FROM sqlite_master WHERE type=?1 AND name=?2", Reuse::Once);
    q.with(type, name);
    return q.next();
}

} // namespace

void ensureSearchIndex(Connection& conn)
{
    if (exists(conn, "table", "message_search")) {
        // The per-message index of an older database: the thread index below replaces it.
        std::vector<std::string> drops;
        {
            Query q(conn, "SELECT name FROM sqlite_master WHERE type='trigger' AND (name LIKE 'message_search_%' OR "
                          "name LIKE 'attachment_search_%')");
            while (q.next()) {
                drops.push_back("DROP TRIGGER IF EXISTS " + q.text(0) + ";");
            }
        }
        drops.push_back("DROP TABLE IF EXISTS message_search; DROP VIEW IF EXISTS message_search_source; "
                        "DROP INDEX IF EXISTS messages_thread_of;");
        for (const std::string& d : drops) {
            conn.exec(d.c_str());
        }
    }
    if (exists(conn, "table", "thread_search")) {
        // An index from before attachments, labels, stars and unread mail were terms of it, or
        // keyed with more bits below the date: made again.
        Query q(conn,
                "SELECT 1 FROM sqlite_master WHERE type='view' AND name='thread_search_source' AND instr(sql, ?1)>0",
                Reuse::Once);
        q.with(std::string(" ") + kUnreadToken + "'");
        Query k(conn,
                "SELECT 1 FROM sqlite_master WHERE type='view' AND name='thread_search_source' AND instr(sql, ?1)>0",
                Reuse::Once);
        k.with(std::string(kThreadKeySql));
        if (!q.next() || !k.next()) {
            std::vector<std::string> drops;
            {
                Query t(conn, "SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'thread_search_%'",
                        Reuse::Once);
                while (t.next()) {
                    drops.push_back("DROP TRIGGER IF EXISTS " + t.text(0) + ";");
                }
            }
            drops.push_back("DROP TABLE thread_search; DROP VIEW IF EXISTS thread_search_source;");
            for (const std::string& d : drops) {
                conn.exec(d.c_str());
            }
        }
    }
    const bool present = exists(conn, "table", "thread_search");
    if (!present) {
        conn.exec(kSource.c_str());
    }
    conn.exec(triggers().c_str());
    if (exists(conn, "table", "thread_spans")) {
        // Spans of another width (an older database): counted again at this one.
        Query q(conn,
                "SELECT 1 FROM sqlite_master WHERE type='trigger' AND name='thread_spans_in' AND instr(sql, ?1)>0",
                Reuse::Once);
        q.with(".last_date>>" + std::to_string(kThreadSpanBits) + ",");
        if (!q.next()) {
            conn.exec("DROP TRIGGER IF EXISTS thread_spans_in; DROP TRIGGER IF EXISTS thread_spans_out; "
                      "DROP TRIGGER IF EXISTS thread_spans_moved; DROP TABLE thread_spans;");
        }
    }
    if (!exists(conn, "table", "thread_spans")) {
        const std::string span = "last_date>>" + std::to_string(kThreadSpanBits);
        conn.exec(kSpans);
        conn.exec(("INSERT INTO thread_spans SELECT account_id, " + span +
                   ", COUNT(*) FROM threads GROUP BY account_id, " + span)
                      .c_str());
    }
    conn.exec(spanTriggers().c_str());
    if (!present) {
        // A database from before the index: index what it already holds, in one merged segment.
        conn.exec("INSERT INTO thread_search(thread_search) VALUES('rebuild');"
                  "INSERT INTO thread_search(thread_search) VALUES('optimize')");
    }
}

} // namespace tarnbox::service
