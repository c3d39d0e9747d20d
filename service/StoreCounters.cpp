// Stored counts: per account, each folder's threads, unread threads and messages and the quota's
// bytes; per label, its live and unread threads and live messages. Triggers keep them in the same transaction as the
// write that changes them, so a listing page reads them instead of counting the folder.
#include "service/StoreCounters.h"

#include "service/Store.h"

#include <string>
#include <vector>

namespace tarnbox::service {

namespace {

// What makes a thread belong to a stored folder, over the row `R` (a thread). The same
// membership as the listing's folder conditions, read from the thread's message tallies.
struct Tally
{
    // Ties the entry to the folder kind tallyOf searches for.
    Folder::Kind kind;
    // Prefix of the folder's account_counts columns: "inbox" gives inbox_threads, inbox_unread and
    // inbox_messages.
    const char* column;
    // A plain chain of ANDs. Callers append further AND terms without parentheses, so an OR in
    // here would have to bring its own.
    const char* member;
};

// A thread counts in every folder whose condition it meets: a starred inbox thread adds to Inbox,
// Starred and All, and a spam thread holding a draft to Spam and Drafts. All, Spam and Trash never
// overlap, and Store::everyThread adds those three up to get all threads. A column newly read by a
// condition must also join the list in triggers(), or changes to it go uncounted. A new entry
// needs columns that ensureCounters does not add to a database it finds already complete.
constexpr Tally kTallies[] = {
    {Folder::Kind::Inbox, "inbox", "R.in_inbox=1 AND R.in_spam=0 AND R.in_trash=0"},
    {Folder::Kind::Starred, "starred", "R.in_spam=0 AND R.in_trash=0 AND R.n_starred>0"},
    {Folder::Kind::Sent, "sent", "R.in_spam=0 AND R.in_trash=0 AND R.n_sent>0"},
    {Folder::Kind::Drafts, "drafts", "R.in_trash=0 AND R.n_draft>0"},
    {Folder::Kind::All, "all_mail", "R.in_spam=0 AND R.in_trash=0"},
    {Folder::Kind::Spam, "spam", "R.in_spam=1 AND R.in_trash=0"},
    {Folder::Kind::Trash, "trash", "R.in_trash=1"},
};

// What a label counts: the same threads as All, so labelled mail in spam or trash stays out of the
// label's numbers.
constexpr const char* kLive = "R.in_spam=0 AND R.in_trash=0";

// The per-thread tallies of its messages' flags, named as the messages table names them.
constexpr std::pair<const char*, const char*> kMessageFlags[] = {
    {"n_unread", "unread"}, {"n_starred", "starred"}, {"n_sent", "is_sent"}, {"n_draft", "is_draft"}};

// Puts a real row name in place of the placeholder: "R.in_trash=1" with "OLD" becomes
// "OLD.in_trash=1". The match is purely textual, so no other name in the expression may end in "R"
// before a dot.
std::string over(std::string expression, const std::string& row)
{
    for (std::size_t at = expression.find("R."); at != std::string::npos; at = expression.find("R.", at)) {
        expression.replace(at, 1, row);
        // Steps over the name just written, so the search goes on at its dot and never rereads the
        // replacement.
        at += row.size();
    }
    return expression;
}

// A thread is unread as soon as one of its messages is, so it adds 1 here however many unread
// messages it has.
std::string unreadOf(const std::string& member)
{
    return member + " AND R.n_unread>0";
}

// "SET"-list terms adding (sign '+') or taking out ('-') the row's share of each counter.
std::string accountShare(const std::string& row, char sign)
{
    std::string set;
    for (const Tally& t : kTallies) {
        const std::string c = t.column;
        // SQLite yields 0 or 1 for the condition, so it is added or subtracted as a number. The
        // parentheses are needed because + and - bind tighter than = and AND.
        set += c + "_threads=" + c + "_threads" + sign + "(" + over(t.member, row) + "), ";
        set += c + "_unread=" + c + "_unread" + sign + "(" + over(unreadOf(t.member), row) + "), ";
    }
    for (const Tally& t : kTallies) {
        const std::string c = t.column;
        // The condition times the message count gives all or nothing: a thread of 4 messages adds
        // 4 to a folder that holds it and 0 to the others.
        set += c + "_messages=" + c + "_messages" + sign + "(" + over(t.member, row) + ")*" + row + ".n_messages, ";
    }
    // Bytes carry no folder condition: threads in spam and trash weigh on the account's total too.
    // This term also ends the list, after the trailing comma the loops leave.
    return set + "stored_bytes=stored_bytes" + sign + row + ".stored_bytes";
}

// One message's share of its thread's row. Taking it out with "OLD" and '-' exactly undoes what
// "NEW" and '+' put in, as long as both test the same flags.
std::string messageShare(const std::string& row, char sign)
{
    std::string set;
    for (const auto& [tally, flag] : kMessageFlags) {
        set += std::string(set.empty() ? "" : ", ") + tally + "=" + tally + sign + "(" + row + "." + flag + "=1)";
    }
    // The leading comma relies on kMessageFlags having at least one entry. Each message counts 1
    // here whatever its flags.
    return set + ", n_messages=n_messages" + sign + "1";
}

// A label's share of one thread (`R` is a threads row), read when the label is put on or taken off.
std::string labelShare(const std::string& threadId, char sign)
{
    // Reads the thread by id, since a thread_labels trigger sees only the link row. With no such
    // thread the subquery is NULL, which COALESCE turns into 0; otherwise the NULL would spread
    // through the sum into the label's counter.
    auto of = [&](const std::string& member) {
        return "COALESCE((SELECT " + over(member, "t") + " FROM threads t WHERE t.id=" + threadId + "), 0)";
    };
    return std::string("live_threads=live_threads") + sign + of(kLive) + ", live_unread=live_unread" + sign +
           of(unreadOf(kLive)) + ", live_messages=live_messages" + sign +
           of("(" + std::string(kLive) + ")*R.n_messages");
}

// Changes cascade through two levels: a message write updates its thread's tallies, and that
// update of threads fires the triggers that adjust account_counts and labels. Marking read the
// only unread message of an inbox thread takes n_unread from 1 to 0, which lowers inbox_unread,
// all_mail_unread and the live_unread of each of its labels by 1.
std::string triggers()
{
    // The thread columns whose change must reach account_counts: those the folder conditions read,
    // the two that are summed, and account_id, since a moved thread leaves one account's counts
    // for another's.
    std::string counted = "account_id, in_inbox, in_spam, in_trash, stored_bytes, n_messages";
    std::string flagsChanged;
    for (const auto& [tally, flag] : kMessageFlags) {
        counted += std::string(", ") + tally;
        // Compares whether each flag equals 1 before and after, the same test messageShare counts
        // by, so an update that rewrites a flag with its old value touches no thread.
        flagsChanged += std::string(flagsChanged.empty() ? "" : " OR ") + "(OLD." + flag + "=1)<>(NEW." + flag + "=1)";
    }
    const std::string toAccount = "UPDATE account_counts SET ";
    const std::string toThread = "UPDATE threads SET ";
    // Updates take out the OLD share and add the NEW one in separate statements, because the
    // account, thread or label may itself have changed. counts_thread_relabel can do it in one, as
    // the labels stay the same and only the thread's state differs. IF NOT EXISTS keeps a trigger
    // already in the database as it is, so an altered body takes effect there only once the old
    // trigger is dropped.
    return "CREATE TRIGGER IF NOT EXISTS counts_account AFTER INSERT ON accounts BEGIN "
           "INSERT OR IGNORE INTO account_counts(account_id) VALUES(NEW.id); END;\n"
           // Threads: their share of their account's counters.
           "CREATE TRIGGER IF NOT EXISTS counts_thread_insert AFTER INSERT ON threads BEGIN " +
           toAccount + accountShare("NEW", '+') + " WHERE account_id=NEW.account_id; END;\n" +
           "CREATE TRIGGER IF NOT EXISTS counts_thread_delete AFTER DELETE ON threads BEGIN " + toAccount +
           accountShare("OLD", '-') + " WHERE account_id=OLD.account_id; END;\n" +
           "CREATE TRIGGER IF NOT EXISTS counts_thread_update AFTER UPDATE OF " + counted + " ON threads BEGIN " +
           toAccount + accountShare("OLD", '-') + " WHERE account_id=OLD.account_id; " + toAccount +
           accountShare("NEW", '+') + " WHERE account_id=NEW.account_id; END;\n" +
           // ... and of their labels' counters. A thread's labels go first when it goes, while
           // the thread can still be read.
           "CREATE TRIGGER IF NOT EXISTS counts_thread_labels BEFORE DELETE ON threads BEGIN "
           "DELETE FROM thread_labels WHERE thread_id=OLD.id; END;\n"
           "CREATE TRIGGER IF NOT EXISTS counts_thread_relabel AFTER UPDATE OF in_spam, in_trash, n_unread, n_messages "
           "ON threads BEGIN UPDATE labels SET live_threads=live_threads-(" +
           over(kLive, "OLD") + ")+(" + over(kLive, "NEW") + "), live_unread=live_unread-(" +
           over(unreadOf(kLive), "OLD") + ")+(" + over(unreadOf(kLive), "NEW") + "), live_messages=live_messages-(" +
           over(kLive, "OLD") + ")*OLD.n_messages+(" + over(kLive, "NEW") +
           ")*NEW.n_messages WHERE id IN (SELECT label_id FROM thread_labels WHERE thread_id=NEW.id); END;\n" +
           "CREATE TRIGGER IF NOT EXISTS counts_label_on AFTER INSERT ON thread_labels BEGIN UPDATE labels SET " +
           labelShare("NEW.thread_id", '+') + " WHERE id=NEW.label_id; END;\n" +
           "CREATE TRIGGER IF NOT EXISTS counts_label_off AFTER DELETE ON thread_labels BEGIN UPDATE labels SET " +
           labelShare("OLD.thread_id", '-') + " WHERE id=OLD.label_id; END;\n" +
           "CREATE TRIGGER IF NOT EXISTS counts_label_move AFTER UPDATE ON thread_labels BEGIN UPDATE labels SET " +
           labelShare("OLD.thread_id", '-') + " WHERE id=OLD.label_id; UPDATE labels SET " +
           labelShare("NEW.thread_id", '+') + " WHERE id=NEW.label_id; END;\n" +
           // Messages: their flags' share of their thread's tallies.
           "CREATE TRIGGER IF NOT EXISTS counts_message_insert AFTER INSERT ON messages BEGIN " + toThread +
           messageShare("NEW", '+') + " WHERE id=NEW.thread_id; END;\n" +
           "CREATE TRIGGER IF NOT EXISTS counts_message_delete AFTER DELETE ON messages BEGIN " + toThread +
           messageShare("OLD", '-') + " WHERE id=OLD.thread_id; END;\n" +
           "CREATE TRIGGER IF NOT EXISTS counts_message_update AFTER UPDATE OF thread_id, unread, starred, is_sent, "
           "is_draft ON messages WHEN OLD.thread_id<>NEW.thread_id OR " +
           flagsChanged + " BEGIN " + toThread + messageShare("OLD", '-') + " WHERE id=OLD.thread_id; " + toThread +
           messageShare("NEW", '+') + " WHERE id=NEW.thread_id; END;\n";
}

// The table name becomes part of the SQL text and must come from the code; the column is bound as
// a value. A table that does not exist gives no rows, hence false.
bool hasColumn(Connection& conn, const char* table, const char* column)
{
    Query q(conn, std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name=?1", Reuse::Once);
    q.with(column);
    return q.next();
}

// Every counter counted afresh from the rows (the triggers must not exist yet).
void fill(Connection& conn)
{
    // The thread tallies come first, because the account and label counts below are computed from
    // them.
    std::string tallies;
    for (const auto& [tally, flag] : kMessageFlags) {
        tallies += std::string(tallies.empty() ? "" : ", ") + tally + "=(SELECT COUNT(*) FROM messages m WHERE " +
                   "m.thread_id=threads.id AND m." + flag + "=1)";
    }
    conn.exec(("UPDATE threads SET " + tallies +
               ", n_messages=(SELECT COUNT(*) FROM messages m WHERE m.thread_id=threads.id)")
                  .c_str());
    // The two lists grow in step and must keep the same order, as INSERT ... SELECT pairs them by
    // position: threads, unread, then messages for each folder.
    std::string columns = "account_id, stored_bytes";
    // SUM over no rows is NULL, which the NOT NULL columns refuse; COALESCE gives an account
    // without threads its zeros.
    std::string sums = "a.id, (SELECT COALESCE(SUM(t.stored_bytes), 0) FROM threads t WHERE t.account_id=a.id)";
    for (const Tally& t : kTallies) {
        columns += std::string(", ") + t.column + "_threads, " + t.column + "_unread";
        for (const std::string& member : {std::string(t.member), unreadOf(t.member)}) {
            sums += ", (SELECT COUNT(*) FROM threads t WHERE t.account_id=a.id AND " + over(member, "t") + ")";
        }
        columns += std::string(", ") + t.column + "_messages";
        sums += ", (SELECT COALESCE(SUM(t.n_messages), 0) FROM threads t WHERE t.account_id=a.id AND " +
                over(t.member, "t") + ")";
    }
    // Emptying the table first avoids a clash on account_id with rows already there. Selecting
    // from accounts gives each account one row, even an empty one, as accountCounter requires.
    conn.exec(
        ("DELETE FROM account_counts; INSERT INTO account_counts(" + columns + ") SELECT " + sums + " FROM accounts a")
            .c_str());
    auto labelled = [](const std::string& member) {
        return "(SELECT COUNT(*) FROM thread_labels tl JOIN threads t ON t.id=tl.thread_id WHERE tl.label_id=labels.id "
               "AND " +
               over(member, "t") + ")";
    };
    // Uses the same conditions as labelShare, so the triggers later add to and subtract from
    // numbers counted by the same rule.
    conn.exec(("UPDATE labels SET live_threads=" + labelled(kLive) + ", live_unread=" + labelled(unreadOf(kLive)) +
               ", live_messages=(SELECT COALESCE(SUM(t.n_messages), 0) FROM thread_labels tl JOIN threads t ON "
               "t.id=tl.thread_id WHERE tl.label_id=labels.id AND " +
               over(kLive, "t") + ")")
                  .c_str());
}

// Gives nullptr for Label, whose counts sit in the labels table, and for Query, which has no
// stored counts.
const Tally* tallyOf(Folder::Kind kind)
{
    for (const Tally& t : kTallies) {
        if (t.kind == kind) {
            return &t;
        }
    }
    return nullptr;
}

} // namespace

// Tells three states apart by the columns present: complete, counted but without message totals,
// and not counted at all. The last two are brought to the same schema, filled from the rows and
// only then given their triggers. A database with the columns is taken as already filled.
void ensureCounters(Connection& conn)
{
    const bool counted = hasColumn(conn, "threads", "n_unread") && hasColumn(conn, "labels", "live_threads");
    if (counted && hasColumn(conn, "threads", "n_messages")) {
        // Puts back any trigger that is absent and leaves the stored numbers alone.
        conn.exec(triggers().c_str());
        return;
    }
    if (counted) {
        // Counters from before the message totals: their triggers go, to be made again with them.
        std::vector<std::string> names;
        {
            // The underscore is escaped because LIKE takes a bare one for any single character.
            Query q(conn, "SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'counts\\_%' ESCAPE '\\'",
                    Reuse::Once);
            while (q.next()) {
                names.push_back(q.text(0));
            }
        }
        // The names are gathered first and the query closed, so that nothing is reading
        // sqlite_master while DROP TRIGGER changes it. Left in place, the old triggers would
        // outlive CREATE TRIGGER IF NOT EXISTS and never keep n_messages.
        for (const std::string& name : names) {
            conn.exec(("DROP TRIGGER " + name).c_str());
        }
    } else {
        // A database from before the counters: count what it already holds, then keep counting.
        for (const auto& [tally, flag] : kMessageFlags) {
            conn.exec((std::string("ALTER TABLE threads ADD COLUMN ") + tally + " INTEGER NOT NULL DEFAULT 0").c_str());
        }
        conn.exec("ALTER TABLE labels ADD COLUMN live_threads INTEGER NOT NULL DEFAULT 0;"
                  "ALTER TABLE labels ADD COLUMN live_unread INTEGER NOT NULL DEFAULT 0;");
        // Made without the _messages columns, which the shared steps below add for both kinds of
        // older database.
        std::string table = "CREATE TABLE IF NOT EXISTS account_counts(account_id INTEGER PRIMARY KEY REFERENCES "
                            "accounts(id) ON DELETE CASCADE, stored_bytes INTEGER NOT NULL DEFAULT 0";
        for (const Tally& t : kTallies) {
            table += std::string(", ") + t.column + "_threads INTEGER NOT NULL DEFAULT 0, " + t.column +
                     "_unread INTEGER NOT NULL DEFAULT 0";
        }
        conn.exec((table + ")").c_str());
    }
    // SQLite's ADD COLUMN fails on a column that exists and has no IF NOT EXISTS form, hence the
    // check. The default of 0 is required for a NOT NULL column added to a table.
    auto add = [&](const char* table, const std::string& column) {
        if (!hasColumn(conn, table, column.c_str())) {
            conn.exec((std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " INTEGER NOT NULL DEFAULT 0")
                          .c_str());
        }
    };
    add("threads", "n_messages");
    add("labels", "live_messages");
    for (const Tally& t : kTallies) {
        add("account_counts", std::string(t.column) + "_messages");
    }
    // Recounts everything, including counters an older database already had, not just the new
    // message totals.
    fill(conn);
    conn.exec(triggers().c_str());
}

// No value means that nothing is stored for this kind, and Store::countMessages then sums over the
// matching threads; 0 is a real answer.
std::optional<std::int64_t> storedMessages(Connection& conn, std::int64_t accountId, const Folder& folder)
{
    if (folder.kind == Folder::Kind::Label) {
        Query q(conn, "SELECT live_messages FROM labels WHERE account_id=?1 AND name=?2");
        q.with(accountId, folder.argument);
        // A label without a row has no threads, so its count is 0 rather than unknown.
        return q.next() ? q.integer(0) : 0;
    }
    const Tally* t = tallyOf(folder.kind);
    if (!t) {
        return std::nullopt;
    }
    return accountCounter(conn, accountId, std::string(t->column) + "_messages");
}

std::optional<std::int64_t> storedCount(Connection& conn, std::int64_t accountId, const Folder& folder, bool unread)
{
    // The suffix fits both tables: "live" + "_unread" names a labels column, "inbox" + "_unread"
    // one of account_counts.
    const char* which = unread ? "_unread" : "_threads";
    if (folder.kind == Folder::Kind::Label) {
        // A label nobody has used has no row and no threads.
        Query q(conn, std::string("SELECT live") + which + " FROM labels WHERE account_id=?1 AND name=?2");
        q.with(accountId, folder.argument);
        return q.next() ? q.integer(0) : 0;
    }
    const Tally* t = tallyOf(folder.kind);
    if (!t) {
        return std::nullopt;
    }
    return accountCounter(conn, accountId, std::string(t->column) + which);
}

// A column name cannot be bound, so it is joined into the SQL and must be a name the code chose,
// never text from a request.
std::int64_t accountCounter(Connection& conn, std::int64_t accountId, const std::string& column)
{
    Query q(conn, "SELECT " + column + " FROM account_counts WHERE account_id=?1");
    q.with(accountId);
    if (!q.next()) {
        // Every account gets its row from fill or the counts_account trigger, so a missing one is
        // reported as an error instead of passing for an empty account.
        throw DbError("the account has no stored counts");
    }
    return q.integer(0);
}

} // namespace tarnbox::service
