/*
 * Keeps accounts, sessions, threads, messages, attachments and labels in SQLite and reads them
 * back as the structures that the pages show. A Folder becomes one SQL condition on the threads
 * table, shared by the listing and both counts, so that they agree on what the folder holds. Mail
 * is written from the top down: createThread, then addMessage, then addAttachment, where each
 * row's public id is derived from its row id and the thread's running size is kept up to date.
 * These three run several statements without a transaction of their own, so a caller that needs
 * all or nothing holds one around them. The loading methods read within one snapshot.
 */
#include "service/Store.h"

#include "service/SearchIndex.h"
#include "service/SearchSql.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace tarnbox::service {

namespace {

// One salt for each kind of row, so that thread 5, message 5 and attachment 5 get different public
// ids. The ids are stored, so with a changed salt new rows could run into the ids of old ones.
constexpr std::uint64_t kThreadSalt = 0x6a09e667f3bcc908ULL;
constexpr std::uint64_t kMessageSalt = 0xbb67ae8584caa73bULL;
constexpr std::uint64_t kAttachmentSalt = 0x3c6ef372fe94f82bULL;

// Runs at every start, and IF NOT EXISTS leaves existing tables as they are: a column added here
// reaches an older database only through a step like the one in createSchema. The public_id
// columns allow NULL because the id can be computed only after the insert; UNIQUE accepts several
// NULLs. NOCASE on the account name makes both its uniqueness and its lookup ignore ASCII case.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, display_name TEXT NOT NULL,
  pwhash TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS login_sessions(
  token TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS continuation_codes(
  code TEXT PRIMARY KEY, login_token TEXT NOT NULL, account_id INTEGER NOT NULL REFERENCES accounts(id)
  ON DELETE CASCADE, expires INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS mail_sessions(
  sid TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  action_token TEXT NOT NULL, expires INTEGER NOT NULL);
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
)sql";

// Every step can be undone (a shift xored in, a multiplication by an odd number modulo 2^64), so
// two different inputs never give the same result. Public ids within one table therefore cannot
// collide.
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Fixed SQL per folder kind; only values are bound, from ?2 on (?1 is the account).
std::string folderCondition(const Folder& f, std::vector<std::string>& binds)
{
    const std::string live = "t.in_spam=0 AND t.in_trash=0";
    // The column name goes straight into the SQL text, so it must be a literal from this function
    // and not a value from a request.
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
        // Unlike the folders above, this one does not exclude spam, so a draft in a thread marked
        // as spam is still listed.
        return "t.in_trash=0" + hasMessage("is_draft");
    case Folder::Kind::All:
        return live;
    case Folder::Kind::Spam:
        // Trash wins over spam: a thread with both flags is listed in Trash only.
        return "t.in_spam=1 AND t.in_trash=0";
    case Folder::Kind::Trash:
        return "t.in_trash=1";
    case Folder::Kind::Label:
        // The condition names ?2 outright, which fits only while binds is empty on entry, as it is
        // in the callers here.
        binds.push_back(f.argument);
        return live + " AND EXISTS(SELECT 1 FROM thread_labels tl JOIN labels l ON l.id=tl.label_id "
                      "WHERE tl.thread_id=t.id AND l.name=?2)";
    case Folder::Kind::Query: {
        // A query parsed earlier is reused; otherwise the argument is parsed now. Text that does
        // not parse gives the condition 0, so the folder is empty and no error is raised.
        const auto query = f.query ? f.query : parseSearch(f.argument).query;
        return query ? searchCondition(*query, f.minutesWest, binds) : "0";
    }
    }
    return live;
}

// A search's SQL follows its query's shape: kept, every shape typed would stay prepared.
Reuse reuseFor(const Folder& f)
{
    return f.kind == Folder::Kind::Query ? Reuse::Once : Reuse::Cached;
}

// The first collected value goes to ?2, the second to ?3 and so on. The page query puts its own
// two at ?90 and ?91, so a condition has ?2 to ?89, 88 values, before it would meet them.
void bindAll(Query& q, std::int64_t accountId, const std::vector<std::string>& binds)
{
    q.bind(1, accountId);
    for (std::size_t i = 0; i < binds.size(); ++i) {
        q.bind(static_cast<int>(i) + 2, binds[i]);
    }
}

// Changes ASCII letters only and ignores the locale; the bytes of UTF-8 characters pass through
// unchanged.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
    return s;
}

} // namespace

// A thread counts as unread as soon as one of its messages is, and a thread without messages is
// not.
bool Thread::unread() const
{
    return std::any_of(messages.begin(), messages.end(), [](const Message& m) { return m.unread; });
}

bool Thread::starred() const
{
    return std::any_of(messages.begin(), messages.end(), [](const Message& m) { return m.starred; });
}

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
        // The label's name as it was stored, not escaped for HTML.
        return argument;
    }
    return "";
}

// Folder names must match exactly, case included. An empty search text still makes a Query folder,
// as parsing waits until the SQL is built, but a label needs a name. Anything else gives no
// folder, and the caller decides what to show.
std::optional<Folder> parseFolder(const std::string& search, const std::string& q, const std::string& cat)
{
    static const std::pair<const char*, Folder::Kind> names[] = {
        {"inbox", Folder::Kind::Inbox}, {"starred", Folder::Kind::Starred}, {"sent", Folder::Kind::Sent},
        {"drafts", Folder::Kind::Drafts}, {"all", Folder::Kind::All},       {"spam", Folder::Kind::Spam},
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
    if (search == "cat" && !cat.empty()) {
        return Folder{Folder::Kind::Label, cat};
    }
    return std::nullopt;
}

std::string publicIdFor(std::int64_t rowId, std::uint64_t salt)
{
    // Sixteen hex digits and the closing zero. The padding keeps leading zeros, so every public id
    // has the same length.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(mix(static_cast<std::uint64_t>(rowId) ^ salt)));
    return buf;
}

// All steps share one transaction, so an upgrade that fails halfway is not committed. The search
// index comes last, when the tables exist.
void Store::createSchema(Connection& conn)
{
    Transaction tx(conn);
    conn.exec(kSchema);
    bool sized = false;
    {
        // A new database has the column from the CREATE above, an older one does not. The block
        // ends the query before ALTER changes the table it asks about.
        Query q(conn, "SELECT 1 FROM pragma_table_info('threads') WHERE name='stored_bytes'");
        sized = q.next();
    }
    if (!sized) {
        // A database from before the running total: count what its threads already hold.
        conn.exec("ALTER TABLE threads ADD COLUMN stored_bytes INTEGER NOT NULL DEFAULT 0");
        // Uses length() as addMessage and addAttachment do, so old and new mail add up alike:
        // bodies of 100 and 50 and an attachment of 1000 give 1150. SUM over no rows is NULL,
        // which the column does not accept, hence COALESCE.
        conn.exec("UPDATE threads SET stored_bytes=(SELECT COALESCE(SUM(length(m.body)), 0) + "
                  "COALESCE(SUM((SELECT SUM(length(a.data)) FROM attachments a WHERE a.message_id=m.id)), 0) "
                  "FROM messages m WHERE m.thread_id=threads.id)");
    }
    ensureSearchIndex(conn);
    tx.commit();
}

// The fallback stands in for a missing row only; a stored empty value is returned as empty.
std::string Store::setting(const std::string& key, const std::string& fallback)
{
    Query q(c_, "SELECT value FROM settings WHERE key=?1");
    q.with(key);
    return q.next() ? q.text(0) : fallback;
}

std::int64_t Store::settingInt(const std::string& key, std::int64_t fallback)
{
    const std::string value = setting(key, "");
    try {
        std::size_t used = 0;
        const long long n = std::stoll(value, &used);
        // The whole text must be a number. For 12x stoll stops after two of three characters, so
        // the fallback is returned; an empty or too large value throws and ends the same way.
        return used == value.size() ? n : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

void Store::setSetting(const std::string& key, const std::string& value)
{
    Query(c_, "INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value")
        .with(key, value)
        .run();
}

std::string Store::mailDomain()
{
    return setting("mail-domain", "mail.localhost");
}

std::optional<Account> Store::findAccount(const std::string& nameOrAddress)
{
    std::string name = nameOrAddress;
    const auto at = name.rfind('@');
    if (at != std::string::npos) {
        if (lower(name.substr(at + 1)) != lower(mailDomain())) {
            return std::nullopt;
        }
        name.resize(at);
    }
    Query q(c_, "SELECT id, name, display_name, pwhash FROM accounts WHERE name=?1");
    q.with(name);
    if (!q.next()) {
        return std::nullopt;
    }
    return Account{q.integer(0), q.text(1), q.text(2), q.text(3)};
}

std::optional<Account> Store::accountById(std::int64_t id)
{
    Query q(c_, "SELECT id, name, display_name, pwhash FROM accounts WHERE id=?1");
    q.with(id);
    if (!q.next()) {
        return std::nullopt;
    }
    return Account{q.integer(0), q.text(1), q.text(2), q.text(3)};
}

// The hash is stored as given, so it must be computed beforehand. A name that differs from an
// existing one only in ASCII case violates the UNIQUE constraint.
std::int64_t Store::createAccount(const std::string& name, const std::string& displayName, const std::string& hash)
{
    Query(c_, "INSERT INTO accounts(name, display_name, pwhash, created) VALUES(?1, ?2, ?3, strftime('%s','now'))")
        .with(name, displayName, hash)
        .run();
    return c_.lastInsertId();
}

void Store::setPassword(std::int64_t accountId, const std::string& hash)
{
    Query(c_, "UPDATE accounts SET pwhash=?2 WHERE id=?1").with(accountId, hash).run();
}

// Uses the same condition as listThreads, so the total fits the pages.
std::int64_t Store::countThreads(std::int64_t accountId, const Folder& folder)
{
    std::vector<std::string> binds;
    const std::string sql =
        "SELECT COUNT(*) FROM threads t WHERE t.account_id=?1 AND " + folderCondition(folder, binds);
    Query q(c_, sql, reuseFor(folder));
    bindAll(q, accountId, binds);
    return q.next() ? q.integer(0) : 0;
}

// Counts threads and not messages: a thread with three unread messages adds one.
std::int64_t Store::unreadCount(std::int64_t accountId, const Folder& folder)
{
    std::vector<std::string> binds;
    const std::string sql = "SELECT COUNT(*) FROM threads t WHERE t.account_id=?1 AND " +
                            folderCondition(folder, binds) +
                            " AND EXISTS(SELECT 1 FROM messages u WHERE u.thread_id=t.id AND u.unread=1)";
    Query q(c_, sql);
    bindAll(q, accountId, binds);
    return q.next() ? q.integer(0) : 0;
}

// Returns one page, newest thread first, with the row id deciding between equal dates so that
// pages do not overlap. Bodies are cut to 600 characters and only the newest message has one.
std::vector<Thread> Store::listThreads(std::int64_t accountId, const Folder& folder, std::int64_t start,
                                       std::int64_t limit)
{
    std::vector<std::string> binds;
    // The inner SELECT picks the newest message by date and then id. That is the order in which
    // the messages are read below, so the row chosen here is the last one there. The LEFT JOIN
    // keeps a thread that has no message yet.
    const std::string page = "SELECT t.id, t.public_id, t.subject, t.last_date, t.in_inbox, t.in_spam, t.in_trash, "
                             "lm.public_id, lm.to_line, lm.is_html, substr(lm.body, 1, 600) FROM threads t "
                             "LEFT JOIN messages lm ON lm.id=(SELECT n.id FROM messages n WHERE n.thread_id=t.id "
                             "ORDER BY n.date DESC, n.id DESC LIMIT 1) WHERE t.account_id=?1 AND " +
                             folderCondition(folder, binds) +
                             " ORDER BY t.last_date DESC, t.id DESC LIMIT ?90 OFFSET ?91";
    // Four queries for the whole page, whatever its size, all reading the same snapshot: the
    // page's threads with their newest message, then the other messages, attachments and
    // labels of exactly those threads (their ids passed as one JSON array).
    ReadSnapshot snapshot(c_);
    std::vector<Thread> threads;
    struct Newest
    {
        std::string publicId, to, body;
        bool html = false;
    };
    // newest[i] belongs to threads[i] and waits there until the messages are read. The index maps
    // a thread's row id to its position, which the later queries need because they do not return
    // rows in page order.
    std::vector<Newest> newest;
    std::unordered_map<std::int64_t, std::size_t> index;
    std::string ids = "[";
    {
        Query q(c_, page, reuseFor(folder));
        bindAll(q, accountId, binds);
        q.bind(90, limit).bind(91, start);
        while (q.next()) {
            Thread t;
            t.id = q.integer(0);
            t.publicId = q.text(1);
            t.subject = q.text(2);
            t.lastDate = q.integer(3);
            t.inInbox = q.integer(4) != 0;
            t.inSpam = q.integer(5) != 0;
            t.inTrash = q.integer(6) != 0;
            newest.push_back(Newest{q.text(7), q.text(8), q.text(10), q.integer(9) != 0});
            // Builds text such as [12,7,3]. An empty page gives [], for which json_each yields no
            // rows, so the later queries need no special case.
            ids += (threads.empty() ? "" : ",") + std::to_string(t.id);
            index.emplace(t.id, threads.size());
            threads.push_back(std::move(t));
        }
    }
    ids += ']';
    // The ids travel as one bound value, so the SQL text is the same for every page size.
    auto run = [&](const char* sql, auto&& row) {
        Query q(c_, sql);
        q.bind(1, ids);
        while (q.next()) {
            row(q);
        }
    };
    // Older messages only show their sender, flags and attachments.
    run("SELECT m.thread_id, m.id, m.from_name, m.from_addr, m.unread, m.starred, m.is_draft FROM messages m "
        "WHERE m.thread_id IN (SELECT value FROM json_each(?1)) ORDER BY m.thread_id, m.date, m.id",
        [&](Query& q) {
            // The reference stays valid because threads no longer grows. The snapshot guarantees
            // that the ids returned are those of the page.
            Thread& t = threads[index.at(q.integer(0))];
            Message& m = t.messages.emplace_back();
            m.id = q.integer(1);
            m.fromName = q.text(2);
            m.fromAddress = q.text(3);
            m.unread = q.integer(4) != 0;
            m.starred = q.integer(5) != 0;
            m.draft = q.integer(6) != 0;
        });
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (!threads[i].messages.empty()) {
            // Rows came in by date and id, so the last message is the one whose text the page
            // query fetched. A thread without messages is skipped.
            Message& last = threads[i].messages.back();
            last.publicId = std::move(newest[i].publicId);
            last.to = std::move(newest[i].to);
            last.body = std::move(newest[i].body);
            last.html = newest[i].html;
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
            // Messages and attachments come from the same snapshot, so a missing owner means
            // inconsistent data and not a change made in between.
            if (m == t.messages.end()) {
                throw DbError("an attachment of the listing has no message");
            }
            m->attachments.push_back(Attachment{q.integer(2), q.text(3), q.text(4), q.text(5), q.integer(6)});
        });
    run("SELECT tl.thread_id, l.name FROM thread_labels tl JOIN labels l ON l.id=tl.label_id "
        "WHERE tl.thread_id IN (SELECT value FROM json_each(?1)) ORDER BY l.name",
        [&](Query& q) { threads[index.at(q.integer(0))].labels.push_back(q.text(1)); });
    return threads;
}

// Does not check the account, so the thread id must come from a lookup that did, as in loadThread
// and loadMessage. Both also hold a snapshot, which keeps the two queries here in agreement.
// Without bodies, each text is cut to 600 characters.
std::vector<Message> Store::messageHeads(std::int64_t threadId, bool withBodies)
{
    std::vector<Message> out;
    {
        Query q(c_, "SELECT id, public_id, msg_key, in_reply_to, refers_to, from_name, from_addr, to_line, cc_line, "
                    "bcc_line, reply_to, subject, CASE WHEN ?2 THEN body ELSE substr(body, 1, 600) END, is_html, "
                    "unread, starred, is_sent, is_draft, date FROM messages WHERE thread_id=?1 ORDER BY date, id");
        q.with(threadId, withBodies ? 1 : 0);
        while (q.next()) {
            Message m;
            m.id = q.integer(0);
            m.publicId = q.text(1);
            m.messageKey = q.text(2);
            m.inReplyTo = q.text(3);
            m.refersTo = q.text(4);
            m.fromName = q.text(5);
            m.fromAddress = q.text(6);
            m.to = q.text(7);
            m.cc = q.text(8);
            m.bcc = q.text(9);
            m.replyTo = q.text(10);
            m.subject = q.text(11);
            m.body = q.text(12);
            m.html = q.integer(13) != 0;
            m.unread = q.integer(14) != 0;
            m.starred = q.integer(15) != 0;
            m.sent = q.integer(16) != 0;
            m.draft = q.integer(17) != 0;
            m.date = q.integer(18);
            out.push_back(std::move(m));
        }
    }
    // Attachments are read separately, since a join in the first query would repeat a message,
    // body included, for each of its attachments. Only their length is fetched, not their data.
    Query q(c_, "SELECT a.message_id, a.id, a.public_id, a.filename, a.content_type, length(a.data) FROM attachments a "
                "JOIN messages m ON m.id=a.message_id WHERE m.thread_id=?1 ORDER BY a.id");
    q.with(threadId);
    while (q.next()) {
        const std::int64_t owner = q.integer(0);
        for (Message& m : out) {
            if (m.id == owner) {
                m.attachments.push_back(Attachment{q.integer(1), q.text(2), q.text(3), q.text(4), q.integer(5)});
            }
        }
    }
    return out;
}

// The account is part of the lookup, so a thread of another account gives the same empty result as
// an unknown id. The snapshot covers thread, messages, attachments and labels.
std::optional<Thread> Store::loadThread(std::int64_t accountId, const std::string& publicId, bool withBodies)
{
    ReadSnapshot snapshot(c_);
    Thread t;
    {
        Query q(c_, "SELECT id, public_id, subject, last_date, in_inbox, in_spam, in_trash FROM threads "
                    "WHERE account_id=?1 AND public_id=?2");
        q.with(accountId, publicId);
        if (!q.next()) {
            return std::nullopt;
        }
        t.id = q.integer(0);
        t.publicId = q.text(1);
        t.subject = q.text(2);
        t.lastDate = q.integer(3);
        t.inInbox = q.integer(4) != 0;
        t.inSpam = q.integer(5) != 0;
        t.inTrash = q.integer(6) != 0;
    }
    t.messages = messageHeads(t.id, withBodies);
    Query q(c_, "SELECT l.name FROM thread_labels tl JOIN labels l ON l.id=tl.label_id WHERE tl.thread_id=?1 "
                "ORDER BY l.name");
    q.with(t.id);
    while (q.next()) {
        t.labels.push_back(q.text(0));
    }
    return t;
}

std::optional<Message> Store::loadMessage(std::int64_t accountId, const std::string& publicId)
{
    ReadSnapshot snapshot(c_);
    auto threadId = threadOfMessage(accountId, publicId);
    if (!threadId) {
        return std::nullopt;
    }
    // Loads the whole thread with full bodies and picks one message, so that it is filled exactly
    // as in a thread view. The temporary vector lives until the loop ends, and the message is
    // moved out of it.
    for (Message& m : messageHeads(*threadId, true)) {
        if (m.publicId == publicId) {
            return std::move(m);
        }
    }
    return std::nullopt;
}

std::optional<std::pair<Attachment, std::string>> Store::loadAttachment(std::int64_t accountId,
                                                                        const std::string& messageId,
                                                                        const std::string& attachmentId)
{
    // All three ids have to fit together: the attachment must belong to that message, and the
    // message to a thread of this account.
    Query q(c_, "SELECT a.id, a.public_id, a.filename, a.content_type, a.data FROM attachments a "
                "JOIN messages m ON m.id=a.message_id JOIN threads t ON t.id=m.thread_id "
                "WHERE t.account_id=?1 AND m.public_id=?2 AND a.public_id=?3");
    q.with(accountId, messageId, attachmentId);
    if (!q.next()) {
        return std::nullopt;
    }
    std::string data = q.text(4);
    // The size is taken before the next line moves the data away.
    Attachment a{q.integer(0), q.text(1), q.text(2), q.text(3), static_cast<std::int64_t>(data.size())};
    return std::make_pair(std::move(a), std::move(data));
}

std::vector<std::pair<std::string, std::int64_t>> Store::labelCounts(std::int64_t accountId)
{
    // Lists every label, those with a count of zero included. Spam and trash are left out as in
    // the label's folder, so the number equals unreadCount for it.
    Query q(c_, "SELECT l.name, (SELECT COUNT(*) FROM thread_labels tl JOIN threads t ON t.id=tl.thread_id "
                "WHERE tl.label_id=l.id AND t.in_spam=0 AND t.in_trash=0 AND "
                "EXISTS(SELECT 1 FROM messages m WHERE m.thread_id=t.id AND m.unread=1)) "
                "FROM labels l WHERE l.account_id=?1 ORDER BY l.name");
    q.with(accountId);
    std::vector<std::pair<std::string, std::int64_t>> out;
    while (q.next()) {
        out.emplace_back(q.text(0), q.integer(1));
    }
    return out;
}

std::int64_t Store::storedBytes(std::int64_t accountId)
{
    // Each thread keeps the running total of its bodies and attachments, so the quota never
    // reads the mail itself.
    Query q(c_, "SELECT COALESCE(SUM(stored_bytes), 0) FROM threads WHERE account_id=?1");
    q.with(accountId);
    return q.next() ? q.integer(0) : 0;
}

// The new thread has no messages, and its size starts at zero.
std::int64_t Store::createThread(std::int64_t accountId, const std::string& subject, std::int64_t date, bool inInbox)
{
    Query(c_, "INSERT INTO threads(account_id, subject, last_date, in_inbox) VALUES(?1, ?2, ?3, ?4)")
        .with(accountId, subject, date, inInbox ? 1 : 0)
        .run();
    // Read at once, since the next insert on this connection would replace it. The public id
    // depends on it, which is why the row is first inserted without one.
    const std::int64_t id = c_.lastInsertId();
    Query(c_, "UPDATE threads SET public_id=?2 WHERE id=?1").with(id, publicIdFor(id, kThreadSalt)).run();
    return id;
}

// Stores the message's own fields only; the attachments in the structure are ignored and go
// through addAttachment. The thread's date and inbox flag stay as they are until touchThread is
// called.
std::int64_t Store::addMessage(std::int64_t threadId, const Message& m)
{
    Query(c_, "INSERT INTO messages(thread_id, msg_key, in_reply_to, refers_to, from_name, from_addr, to_line, "
              "cc_line, bcc_line, reply_to, subject, body, is_html, date, unread, starred, is_sent, is_draft) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)")
        .with(threadId, m.messageKey, m.inReplyTo, m.refersTo, m.fromName, m.fromAddress, m.to, m.cc, m.bcc,
              m.replyTo, m.subject, m.body, m.html ? 1 : 0, m.date, m.unread ? 1 : 0, m.starred ? 1 : 0,
              m.sent ? 1 : 0, m.draft ? 1 : 0)
        .run();
    const std::int64_t id = c_.lastInsertId();
    Query(c_, "UPDATE messages SET public_id=?2 WHERE id=?1").with(id, publicIdFor(id, kMessageSalt)).run();
    // SQLite measures the stored body itself, so the total grows by the same measure that
    // createSchema uses for older databases.
    Query(c_, "UPDATE threads SET stored_bytes=stored_bytes+(SELECT length(body) FROM messages WHERE id=?2) "
              "WHERE id=?1")
        .with(threadId, id)
        .run();
    return id;
}

void Store::addAttachment(std::int64_t messageId, const std::string& filename, const std::string& contentType,
                          const std::string& bytes)
{
    Query q(c_, "INSERT INTO attachments(message_id, filename, content_type, data) VALUES(?1, ?2, ?3, ?4)");
    // Bound as a blob, so that zero bytes are kept and length() below counts bytes; for a text
    // value it would stop at the first zero.
    q.with(messageId, filename, contentType).bindBlob(4, bytes).run();
    const std::int64_t id = c_.lastInsertId();
    Query(c_, "UPDATE attachments SET public_id=?2 WHERE id=?1").with(id, publicIdFor(id, kAttachmentSalt)).run();
    // Only the message id is known here, so the thread is found through the message's row.
    Query(c_, "UPDATE threads SET stored_bytes=stored_bytes+(SELECT length(data) FROM attachments WHERE id=?2) "
              "WHERE id=(SELECT thread_id FROM messages WHERE id=?1)")
        .with(messageId, id)
        .run();
}

// With two arguments MAX is SQLite's larger-of function: a thread dated 100 touched with 90 stays
// at 100, and toInbox can set the inbox flag but not clear it. Moving to the inbox also takes the
// thread out of the trash; the spam flag is left alone.
void Store::touchThread(std::int64_t threadId, std::int64_t date, bool toInbox)
{
    Query(c_, "UPDATE threads SET last_date=MAX(last_date, ?2), in_inbox=MAX(in_inbox, ?3), "
              "in_trash=CASE WHEN ?3 THEN 0 ELSE in_trash END WHERE id=?1")
        .with(threadId, date, toInbox ? 1 : 0)
        .run();
}

// May be repeated: an existing label or an existing link is ignored. The label's id is looked up
// by name, because an ignored insert yields no new row id.
void Store::addLabel(std::int64_t accountId, std::int64_t threadId, const std::string& label)
{
    Query(c_, "INSERT OR IGNORE INTO labels(account_id, name) VALUES(?1, ?2)").with(accountId, label).run();
    Query(c_, "INSERT OR IGNORE INTO thread_labels(thread_id, label_id) "
              "SELECT ?2, id FROM labels WHERE account_id=?1 AND name=?3")
        .with(accountId, threadId, label)
        .run();
}

// Removes the link only. The label stays in the account and is still listed by labelCounts, and an
// unknown label changes nothing.
void Store::removeLabel(std::int64_t accountId, std::int64_t threadId, const std::string& label)
{
    Query(c_, "DELETE FROM thread_labels WHERE thread_id=?2 AND label_id IN "
              "(SELECT id FROM labels WHERE account_id=?1 AND name=?3)")
        .with(accountId, threadId, label)
        .run();
}

// Turns the public id that a request carries into the row id that the writing methods take, for
// threads of this account only.
std::optional<std::int64_t> Store::threadRowId(std::int64_t accountId, const std::string& publicId)
{
    Query q(c_, "SELECT id FROM threads WHERE account_id=?1 AND public_id=?2");
    q.with(accountId, publicId);
    return q.next() ? std::optional<std::int64_t>(q.integer(0)) : std::nullopt;
}

std::optional<std::int64_t> Store::threadOfMessageKey(std::int64_t accountId, const std::string& messageKey)
{
    // Message keys are not unique, as several accounts can hold the same message and one account
    // can hold it twice. The row stored first decides.
    Query q(c_, "SELECT t.id FROM messages m JOIN threads t ON t.id=m.thread_id WHERE t.account_id=?1 AND "
                "m.msg_key=?2 ORDER BY m.id LIMIT 1");
    q.with(accountId, messageKey);
    return q.next() ? std::optional<std::int64_t>(q.integer(0)) : std::nullopt;
}

std::optional<std::int64_t> Store::threadOfMessage(std::int64_t accountId, const std::string& publicId)
{
    // Needs no LIMIT, because public ids are unique.
    Query q(c_, "SELECT t.id FROM messages m JOIN threads t ON t.id=m.thread_id WHERE t.account_id=?1 AND "
                "m.public_id=?2");
    q.with(accountId, publicId);
    return q.next() ? std::optional<std::int64_t>(q.integer(0)) : std::nullopt;
}

std::string Store::messageKeyOf(std::int64_t accountId, const std::string& publicId)
{
    Query q(c_, "SELECT m.msg_key FROM messages m JOIN threads t ON t.id=m.thread_id WHERE t.account_id=?1 AND "
                "m.public_id=?2");
    q.with(accountId, publicId);
    // An unknown id, or one of another account, gives an empty key.
    return q.next() ? q.text(0) : std::string();
}

} // namespace tarnbox::service
