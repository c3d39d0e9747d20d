#include "Schema.h"

#include <string>

namespace tarnbox::store {

namespace {

// Texts are code-page bytes as the pages gave them; times are milliseconds since 1970 (UTC).
constexpr SchemaStep kSteps[] = {
    {1, R"sql(
CREATE TABLE account(
    id INTEGER PRIMARY KEY CHECK (id = 1),
    user TEXT NOT NULL,
    host TEXT NOT NULL);
CREATE TABLE threads(
    id TEXT PRIMARY KEY,
    sender TEXT NOT NULL,
    reply_to TEXT NOT NULL,
    subject TEXT NOT NULL,
    snippet TEXT NOT NULL,
    date TEXT NOT NULL,
    unread INTEGER NOT NULL,
    starred INTEGER NOT NULL,
    attachments INTEGER NOT NULL,
    seen_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE lists(
    id INTEGER PRIMARY KEY,
    kind INTEGER NOT NULL CHECK (kind IN (0, 1)),
    name TEXT NOT NULL,
    generation INTEGER NOT NULL DEFAULT 0,
    listed_through INTEGER NOT NULL DEFAULT 0,
    listed_at INTEGER,
    total INTEGER,
    UNIQUE (kind, name));
CREATE TABLE members(
    list_id INTEGER NOT NULL REFERENCES lists(id) ON DELETE CASCADE,
    thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
    generation INTEGER NOT NULL,
    place INTEGER NOT NULL,
    PRIMARY KEY (list_id, thread_id)) WITHOUT ROWID;
CREATE INDEX members_order ON members(list_id, generation DESC, place);
CREATE INDEX members_thread ON members(thread_id);
CREATE TABLE facts(
    id INTEGER PRIMARY KEY CHECK (id = 1),
    inbox_unread INTEGER, drafts INTEGER, spam_unread INTEGER, counts_at INTEGER,
    quota_used TEXT, quota_total TEXT, quota_percent TEXT, quota_at INTEGER,
    labels_at INTEGER);
CREATE TABLE labels(
    name TEXT PRIMARY KEY,
    unread INTEGER,
    place INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE conversations(
    thread_id TEXT PRIMARY KEY,
    seen_at INTEGER NOT NULL,
    labels_known INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE TABLE messages(
    thread_id TEXT NOT NULL REFERENCES conversations(thread_id) ON DELETE CASCADE,
    place INTEGER NOT NULL,
    message_id TEXT NOT NULL,
    unread INTEGER NOT NULL, starred INTEGER NOT NULL,
    from_name TEXT NOT NULL, from_address TEXT NOT NULL, to_list TEXT NOT NULL, cc TEXT NOT NULL,
    reply_to TEXT NOT NULL, short_date TEXT NOT NULL, date TEXT NOT NULL,
    subject TEXT NOT NULL, snippet TEXT NOT NULL,
    PRIMARY KEY (thread_id, place)) WITHOUT ROWID;
CREATE TABLE bodies(
    thread_id TEXT NOT NULL REFERENCES conversations(thread_id) ON DELETE CASCADE,
    message_id TEXT NOT NULL,
    place INTEGER NOT NULL,
    chunk TEXT NOT NULL,
    PRIMARY KEY (thread_id, message_id, place)) WITHOUT ROWID;
CREATE TABLE attachments(
    thread_id TEXT NOT NULL REFERENCES conversations(thread_id) ON DELETE CASCADE,
    card INTEGER NOT NULL,
    place INTEGER NOT NULL,
    attachment_id TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL, size TEXT NOT NULL,
    PRIMARY KEY (thread_id, card, place)) WITHOUT ROWID;
CREATE TABLE saved(
    id INTEGER PRIMARY KEY,
    thread_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    attachment_id TEXT NOT NULL,
    bytes BLOB NOT NULL,
    size INTEGER NOT NULL,
    saved_at INTEGER NOT NULL,
    UNIQUE (thread_id, message_id, attachment_id));
)sql"},
    // Work made while the service could not be reached, kept in the order made.
    {2, R"sql(
CREATE TABLE queued_actions(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    thread_id TEXT NOT NULL,
    action TEXT NOT NULL,
    label TEXT NOT NULL DEFAULT '',
    made_at INTEGER NOT NULL);
CREATE TABLE outbox(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    compose_id TEXT NOT NULL UNIQUE,
    to_list TEXT NOT NULL, cc TEXT NOT NULL, subject TEXT NOT NULL, body TEXT NOT NULL,
    thread_id TEXT NOT NULL, message_id TEXT NOT NULL,
    attachment_name TEXT, attachment_type TEXT, attachment BLOB,
    state TEXT NOT NULL DEFAULT 'waiting' CHECK (state IN ('waiting', 'posting', 'refused')),
    reason TEXT NOT NULL DEFAULT '',
    made_at INTEGER NOT NULL,
    posted_at INTEGER);
)sql"},
    // Search while the service cannot be reached: one index row per kept thread, its rowid the
    // thread's place newest first. The threads kept before it are indexed when the store opens.
    // A row's user labels as its listing gave them (joined by U+001F, which no label holds).
    {3, R"sql(
ALTER TABLE threads ADD COLUMN labels TEXT NOT NULL DEFAULT '';
CREATE TABLE search_keys(
    key INTEGER PRIMARY KEY,
    thread_id TEXT NOT NULL UNIQUE REFERENCES threads(id) ON DELETE CASCADE,
    day INTEGER);
CREATE VIRTUAL TABLE search_text USING fts5(subject, sender, recipients, filenames, body,
    tokenize="unicode61 remove_diacritics 2 tokenchars ')sql"
        "\x1f"
        R"sql('");
CREATE TRIGGER search_keys_out AFTER DELETE ON search_keys BEGIN
    DELETE FROM search_text WHERE rowid = OLD.key;
END;
CREATE TABLE search_meta(id INTEGER PRIMARY KEY CHECK (id = 1), tie INTEGER NOT NULL);
INSERT INTO search_meta VALUES (1, 16777216);
CREATE TABLE search_stale(thread_id TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT INTO search_stale SELECT id FROM threads;
)sql"},
    // An Outbox message's Bcc recipients, so a message with them can wait there too.
    {4, R"sql(
ALTER TABLE outbox ADD COLUMN bcc TEXT NOT NULL DEFAULT '';
)sql"},
    // A thread's labels become terms of its search row, so label: and words meet in the index.
    // The texts are copied over; the threads with labels are owed their row again.
    {5, R"sql(
DROP TRIGGER search_keys_out;
CREATE VIRTUAL TABLE search_labelled USING fts5(subject, sender, recipients, filenames, body, labels,
    tokenize="unicode61 remove_diacritics 2 tokenchars ')sql"
        "\x1f"
        R"sql('");
INSERT INTO search_labelled(rowid, subject, sender, recipients, filenames, body, labels)
    SELECT rowid, subject, sender, recipients, filenames, body, '' FROM search_text;
DROP TABLE search_text;
ALTER TABLE search_labelled RENAME TO search_text;
CREATE TRIGGER search_keys_out AFTER DELETE ON search_keys BEGIN
    DELETE FROM search_text WHERE rowid = OLD.key;
END;
INSERT OR IGNORE INTO search_stale SELECT k.thread_id FROM search_keys k JOIN threads t ON t.id = k.thread_id
    WHERE t.labels <> '' OR EXISTS (SELECT 1 FROM members m JOIN lists l ON l.id = m.list_id
        WHERE m.thread_id = k.thread_id AND l.kind = 1);
)sql"},
};

} // namespace

std::span<const SchemaStep> SchemaSteps()
{
    return kSteps;
}

int CurrentSchemaVersion()
{
    return kSteps[std::size(kSteps) - 1].version;
}

int SchemaVersion(Db& db)
{
    Query q(db, "PRAGMA user_version");
    return q.next() ? static_cast<int>(q.integer(0)) : 0;
}

void Migrate(Db& db, std::span<const SchemaStep> steps, int upTo)
{
    const int from = SchemaVersion(db);
    for (const SchemaStep& step : steps) {
        if (step.version <= from || (upTo != 0 && step.version > upTo))
            continue;
        Transaction t(db);
        try {
            db.exec(step.sql);
        } catch (const StoreError& e) {
            throw StoreError("The store's schema step " + std::to_string(step.version) + " failed: " + e.what());
        }
        // The version is written in the step's own transaction, so a crash leaves one or the other.
        db.exec(("PRAGMA user_version = " + std::to_string(step.version)).c_str());
        t.commit();
    }
}

} // namespace tarnbox::store
