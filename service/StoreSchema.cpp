// The database's tables and indexes, made on first use and brought up to date on an old file.
#include "service/Store.h"

#include "service/Contacts.h"
#include "service/SearchIndex.h"
#include "service/StoreCounters.h"

namespace tarnbox::service {

namespace {

// Creates the tables and indexes and upgrades an older file, driven by createSchema in one
// transaction. Tables holding clear session values are dropped first, so that this script can
// create them again in their present form. Next come the stored_bytes column, if it is missing,
// and the search index, counters and contacts. IF NOT EXISTS lets the script run on a file that
// already has its tables, but it also leaves an existing table's columns as they are, so a new
// column needs its own upgrade step.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, display_name TEXT NOT NULL,
  pwhash TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS login_sessions(
  token_hash TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS continuation_codes(
  code_hash TEXT PRIMARY KEY, login_hash TEXT NOT NULL, account_id INTEGER NOT NULL REFERENCES accounts(id)
  ON DELETE CASCADE, expires INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS mail_sessions(
  sid_hash TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS threads(
  id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  public_id TEXT UNIQUE, subject TEXT NOT NULL, last_date INTEGER NOT NULL,
  in_inbox INTEGER NOT NULL DEFAULT 0, in_spam INTEGER NOT NULL DEFAULT 0, in_trash INTEGER NOT NULL DEFAULT 0,
  stored_bytes INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS threads_by_date ON threads(account_id, last_date DESC, id DESC);
CREATE TABLE IF NOT EXISTS messages(
  id INTEGER PRIMARY KEY, thread_id INTEGER NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
  public_id TEXT UNIQUE, msg_key TEXT NOT NULL, in_reply_to TEXT NOT NULL DEFAULT '',
  refers_to TEXT NOT NULL DEFAULT '', from_name TEXT NOT NULL, from_addr TEXT NOT NULL,
  to_line TEXT NOT NULL, cc_line TEXT NOT NULL, bcc_line TEXT NOT NULL, reply_to TEXT NOT NULL,
  subject TEXT NOT NULL, body TEXT NOT NULL, is_html INTEGER NOT NULL, date INTEGER NOT NULL,
  unread INTEGER NOT NULL, starred INTEGER NOT NULL, is_sent INTEGER NOT NULL, is_draft INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS messages_by_thread ON messages(thread_id, date, id);
CREATE INDEX IF NOT EXISTS messages_by_key ON messages(msg_key);
CREATE INDEX IF NOT EXISTS messages_flags ON messages(thread_id, unread, starred, is_sent, is_draft);
CREATE TABLE IF NOT EXISTS attachments(
  id INTEGER PRIMARY KEY, message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  public_id TEXT UNIQUE, filename TEXT NOT NULL, content_type TEXT NOT NULL, data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS attachments_by_message ON attachments(message_id);
CREATE TABLE IF NOT EXISTS labels(
  id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL, UNIQUE(account_id, name));
CREATE TABLE IF NOT EXISTS thread_labels(
  thread_id INTEGER NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
  label_id INTEGER NOT NULL REFERENCES labels(id) ON DELETE CASCADE, PRIMARY KEY(thread_id, label_id));
CREATE TABLE IF NOT EXISTS invite_served(address TEXT PRIMARY KEY, served INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS compose_ids(
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, compose_id TEXT NOT NULL,
  message TEXT NOT NULL, thread TEXT NOT NULL, taken_at INTEGER NOT NULL, PRIMARY KEY(account_id, compose_id))
  WITHOUT ROWID;
)sql";

// A database from before the hashed sessions kept session ids, tokens and codes in the clear:
// those live sessions end (their holders sign in again), and secure_delete overwrites the freed
// pages so the values do not linger in the file.
bool dropClearSessions(Connection& conn)
{
    // The inner block ends the query before the drops below, since SQLite refuses to drop a table
    // while a statement is still reading.
    bool clear = false;
    {
        Query q(conn, "SELECT 1 FROM pragma_table_info('mail_sessions') WHERE name='sid' UNION ALL "
                      "SELECT 1 FROM pragma_table_info('login_sessions') WHERE name='token' UNION ALL "
                      "SELECT 1 FROM pragma_table_info('continuation_codes') WHERE name='code'");
        clear = q.next();
    }
    if (!clear) {
        return false;
    }
    // Has to be on before the drops, because pages are overwritten as they are freed.
    conn.exec("PRAGMA secure_delete=ON");
    // All three tables go, even if only one had an old column; kSchema makes them again, empty.
    conn.exec("DROP TABLE IF EXISTS continuation_codes; DROP TABLE IF EXISTS login_sessions; "
              "DROP TABLE IF EXISTS mail_sessions");
    conn.exec("PRAGMA secure_delete=OFF");
    // Tells createSchema that a checkpoint is needed once the transaction has committed.
    return true;
}

} // namespace

void Store::createSchema(Connection& conn)
{
    // SQLite's table changes are transactional, so other connections don't see a half-upgraded
    // file.
    Transaction tx(conn);
    // Must come before kSchema: with the old tables still there, CREATE TABLE IF NOT EXISTS would
    // skip them and keep their old columns.
    const bool dropped = dropClearSessions(conn);
    conn.exec(kSchema);
    bool sized = false;
    {
        // kSchema has run by now, so threads exists. A table it has just made already has the
        // column; only one kept from an older file can lack it.
        Query q(conn, "SELECT 1 FROM pragma_table_info('threads') WHERE name='stored_bytes'");
        sized = q.next();
    }
    if (!sized) {
        // A database from before the running total: count what its threads already hold.
        conn.exec("ALTER TABLE threads ADD COLUMN stored_bytes INTEGER NOT NULL DEFAULT 0");
        // A thread with body lengths 10 and 20 and attachments of 100 and 50 bytes gets 30 + 150 =
        // 180. A message without attachments gives NULL, which the outer SUM skips; COALESCE turns
        // a wholly NULL sum into 0, as the column is NOT NULL.
        conn.exec("UPDATE threads SET stored_bytes=(SELECT COALESCE(SUM(length(m.body)), 0) + "
                  "COALESCE(SUM((SELECT SUM(length(a.data)) FROM attachments a WHERE a.message_id=m.id)), 0) "
                  "FROM messages m WHERE m.thread_id=threads.id)");
    }
    // These three run on every call, after the tables exist and stored_bytes is filled, and still
    // inside the transaction.
    ensureSearchIndex(conn);
    ensureCounters(conn);
    ensureContacts(conn);
    tx.commit();
    // Waits until after the commit, because SQLite can't checkpoint inside an open write
    // transaction. When nothing was dropped, the step is skipped.
    if (dropped) {
        // Into the database file now, so the cleared pages replace the old ones there too.
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

} // namespace tarnbox::service
