#include "service/SearchIndex.h"

#include <string>

namespace tarnbox::service {

namespace {

// What the index holds of one message; the index reads it back from here when it needs the
// text (a rebuild) and the triggers copy it in and out.
constexpr const char* kSource = R"sql(
CREATE VIEW IF NOT EXISTS message_search_source AS SELECT m.id AS id, m.subject AS subject, m.body AS body,
  m.from_name || ' ' || m.from_addr AS sender, m.to_line || ' ' || m.cc_line AS recipients,
  COALESCE((SELECT group_concat(a.filename, ' ') FROM attachments a WHERE a.message_id=m.id), '') AS filenames
  FROM messages m;
CREATE VIRTUAL TABLE message_search USING fts5(subject, body, sender, recipients, filenames,
  content='message_search_source', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
)sql";

constexpr const char* kColumns = "subject, body, sender, recipients, filenames";

// The index entry of the messages chosen by `which` (an expression over the trigger's row),
// added or taken out. Taking out must name exactly the text that went in, so it runs before
// the row changes and reads it through the same view.
std::string entries(bool add, const std::string& which)
{
    return std::string("INSERT INTO message_search(") + (add ? "" : "message_search, ") + "rowid, " + kColumns +
           ") SELECT " + (add ? "" : "'delete', ") + "id, " + kColumns + " FROM message_search_source WHERE id " +
           which + ";";
}

std::string trigger(const std::string& name, const std::string& when, bool add, const std::string& which)
{
    return "CREATE TRIGGER IF NOT EXISTS " + name + " " + when + " BEGIN " + entries(add, which) + " END;\n";
}

} // namespace

void ensureSearchIndex(Connection& conn)
{
    bool present = false;
    {
        Query q(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='message_search'");
        present = q.next();
    }
    if (!present) {
        conn.exec(kSource);
    }
    const std::string indexed = "subject, body, from_name, from_addr, to_line, cc_line";
    const std::string both = "IN (old.message_id, new.message_id)";
    const std::string triggers =
        trigger("message_search_insert", "AFTER INSERT ON messages", true, "= new.id") +
        trigger("message_search_delete", "BEFORE DELETE ON messages", false, "= old.id") +
        trigger("message_search_update_out", "BEFORE UPDATE OF " + indexed + " ON messages", false, "= old.id") +
        trigger("message_search_update_in", "AFTER UPDATE OF " + indexed + " ON messages", true, "= new.id") +
        trigger("attachment_search_insert_out", "BEFORE INSERT ON attachments", false, "= new.message_id") +
        trigger("attachment_search_insert_in", "AFTER INSERT ON attachments", true, "= new.message_id") +
        trigger("attachment_search_delete_out", "BEFORE DELETE ON attachments", false, "= old.message_id") +
        trigger("attachment_search_delete_in", "AFTER DELETE ON attachments", true, "= old.message_id") +
        trigger("attachment_search_update_out", "BEFORE UPDATE OF filename, message_id ON attachments", false, both) +
        trigger("attachment_search_update_in", "AFTER UPDATE OF filename, message_id ON attachments", true, both);
    conn.exec(triggers.c_str());
    // What a search reads of every message it finds, without the row that holds the body.
    conn.exec("CREATE INDEX IF NOT EXISTS messages_thread_of ON messages(id, thread_id, date)");
    if (!present) {
        // A database from before the index: index what it already holds.
        conn.exec("INSERT INTO message_search(message_search) VALUES('rebuild')");
    }
}

} // namespace tarnbox::service
