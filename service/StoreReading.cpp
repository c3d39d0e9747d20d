// Reading one thread, message or attachment, and finding where a message lives.
#include "service/Store.h"

#include "service/StoreCounters.h"
#include "service/StoreRows.h"

#include <algorithm>

namespace tarnbox::service {

// Reads one thread, message or attachment through the connection c_, and turns public ids into
// thread row ids. loadThread and loadMessage first resolve the id they are given within the
// account, then let messageHeads fetch that thread's messages and attachments. messageHeads
// filters by thread row id alone, so the account check has to happen in the lookup before it. A
// lookup that finds nothing gives nullopt or an empty string.
bool Thread::unread() const
{
    return std::any_of(messages.begin(), messages.end(), [](const Message& m) { return m.unread; });
}

// Worked out from the messages held in memory, as unread() is, so a Thread with no messages loaded
// answers false.
bool Thread::starred() const
{
    return std::any_of(messages.begin(), messages.end(), [](const Message& m) { return m.starred; });
}

// Runs one query for the messages and one for all their attachments, then joins the two by message
// id. Without bodies, each body is cut to its first kSnippetSource (600) characters.
std::vector<Message> Store::messageHeads(std::int64_t threadId, bool withBodies)
{
    std::vector<Message> out;
    {
        // Columns are read by position: 0 to 11 below, then from_name at 12 starts the seven that
        // readSenderAndFlags takes, up to date at 18. A column added before from_name shifts that
        // 12. The id in ORDER BY settles messages with equal dates.
        Query q(c_, "SELECT id, public_id, msg_key, in_reply_to, refers_to, to_line, cc_line, bcc_line, reply_to, "
                    "subject, CASE WHEN ?2 THEN body ELSE substr(body, 1, ?3) END, is_html, from_name, from_addr, "
                    "unread, starred, is_sent, is_draft, date FROM messages WHERE thread_id=?1 ORDER BY date, id");
        q.with(threadId, withBodies ? 1 : 0, static_cast<std::int64_t>(kSnippetSource));
        while (q.next()) {
            Message m;
            m.id = q.integer(0);
            m.publicId = q.text(1);
            m.messageKey = q.text(2);
            m.inReplyTo = q.text(3);
            m.refersTo = q.text(4);
            m.to = q.text(5);
            m.cc = q.text(6);
            m.bcc = q.text(7);
            m.replyTo = q.text(8);
            m.subject = q.text(9);
            m.body = q.text(10);
            m.html = q.integer(11) != 0;
            readSenderAndFlags(q, 12, m);
            out.push_back(std::move(m));
        }
    }
    // Selects length(a.data) rather than the data, so listing attachments doesn't hand their
    // contents to the program. Column 0 is the owning message, and attachmentAt reads the five
    // from column 1.
    Query q(c_, "SELECT a.message_id, a.id, a.public_id, a.filename, a.content_type, length(a.data) FROM attachments a "
                "JOIN messages m ON m.id=a.message_id WHERE m.thread_id=?1 ORDER BY a.id");
    q.with(threadId);
    while (q.next()) {
        const std::int64_t owner = q.integer(0);
        for (Message& m : out) {
            if (m.id == owner) {
                m.attachments.push_back(attachmentAt(q, 1));
            }
        }
    }
    return out;
}

// Accepts a thread's id or the id of a message in it, through threadNamed.
std::optional<Thread> Store::loadThread(std::int64_t accountId, const std::string& publicId, bool withBodies)
{
    // Opened before the id is resolved and held until return, so it spans the row, message and
    // label queries.
    ReadSnapshot snapshot(c_);
    Thread t;
    const auto rowId = threadNamed(accountId, publicId);
    if (!rowId) {
        return std::nullopt;
    }
    {
        Query q(c_, "SELECT id, public_id, subject, last_date, in_inbox, in_spam, in_trash FROM threads WHERE id=?1");
        q.with(*rowId);
        if (!q.next()) {
            return std::nullopt;
        }
        readThreadRow(q, 0, t);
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

// Tries the id as a message's first and as a thread's second, the reverse of threadNamed.
std::optional<Message> Store::loadMessage(std::int64_t accountId, const std::string& publicId)
{
    ReadSnapshot snapshot(c_);
    auto threadId = threadOfMessage(accountId, publicId);
    const bool byThread = !threadId;
    if (byThread) {
        // A thread's id names its first message (in a database from before, a thread of its own).
        threadId = threadRowId(accountId, publicId);
        if (!threadId) {
            return std::nullopt;
        }
    }
    auto messages = messageHeads(*threadId, true);
    // messageHeads sorts by date and then id, so the front is the thread's earliest message.
    if (byThread) {
        return messages.empty() ? std::nullopt : std::optional<Message>(std::move(messages.front()));
    }
    for (Message& m : messages) {
        if (m.publicId == publicId) {
            return std::move(m);
        }
    }
    return std::nullopt;
}

// The second id may name the attachment's own message, its thread, or another message of that
// thread. The subquery doesn't check the account; the outer t.account_id condition does.
std::optional<std::pair<Attachment, std::string>>
Store::loadAttachment(std::int64_t accountId, const std::string& messageId, const std::string& attachmentId)
{
    Query q(c_, "SELECT a.id, a.public_id, a.filename, a.content_type, a.data FROM attachments a "
                "JOIN messages m ON m.id=a.message_id JOIN threads t ON t.id=m.thread_id "
                "WHERE t.account_id=?1 AND a.public_id=?3 AND (m.public_id=?2 OR t.public_id=?2 OR "
                "t.id=(SELECT thread_id FROM messages WHERE public_id=?2))");
    q.with(accountId, messageId, attachmentId);
    if (!q.next()) {
        return std::nullopt;
    }
    std::string data = q.text(4);
    // The size is taken here, before the next line moves data away.
    Attachment a{q.integer(0), q.text(1), q.text(2), q.text(3), static_cast<std::int64_t>(data.size())};
    return std::make_pair(std::move(a), std::move(data));
}

std::int64_t Store::storedBytes(std::int64_t accountId)
{
    return accountCounter(c_, accountId, "stored_bytes");
}

std::optional<std::int64_t> Store::threadRowId(std::int64_t accountId, const std::string& publicId)
{
    Query q(c_, "SELECT id FROM threads WHERE account_id=?1 AND public_id=?2");
    q.with(accountId, publicId);
    return q.next() ? std::optional<std::int64_t>(q.integer(0)) : std::nullopt;
}

// A thread's own id wins; only when none matches is the id looked up as a message's.
std::optional<std::int64_t> Store::threadNamed(std::int64_t accountId, const std::string& id)
{
    const auto thread = threadRowId(accountId, id);
    return thread ? thread : threadOfMessage(accountId, id);
}

// Gives the thread's public id, where threadOfMessage gives its row id.
std::string Store::threadIdOfMessage(std::int64_t accountId, const std::string& messageId)
{
    Query q(c_, "SELECT t.public_id FROM messages m JOIN threads t ON t.id=m.thread_id WHERE t.account_id=?1 AND "
                "m.public_id=?2");
    q.with(accountId, messageId);
    return q.next() ? q.text(0) : std::string();
}

// The index on msg_key isn't unique, so several messages can share a key; the one with the lowest
// row id decides the thread.
std::optional<std::int64_t> Store::threadOfMessageKey(std::int64_t accountId, const std::string& messageKey)
{
    Query q(c_, "SELECT t.id FROM messages m JOIN threads t ON t.id=m.thread_id WHERE t.account_id=?1 AND "
                "m.msg_key=?2 ORDER BY m.id LIMIT 1");
    q.with(accountId, messageKey);
    return q.next() ? std::optional<std::int64_t>(q.integer(0)) : std::nullopt;
}

std::optional<std::int64_t> Store::threadOfMessage(std::int64_t accountId, const std::string& publicId)
{
    Query q(c_, "SELECT t.id FROM messages m JOIN threads t ON t.id=m.thread_id WHERE t.account_id=?1 AND "
                "m.public_id=?2");
    q.with(accountId, publicId);
    return q.next() ? std::optional<std::int64_t>(q.integer(0)) : std::nullopt;
}

// An empty result can mean no such message or a message stored with an empty key.
std::string Store::messageKeyOf(std::int64_t accountId, const std::string& publicId)
{
    Query q(c_, "SELECT m.msg_key FROM messages m JOIN threads t ON t.id=m.thread_id WHERE t.account_id=?1 AND "
                "m.public_id=?2");
    q.with(accountId, publicId);
    return q.next() ? q.text(0) : std::string();
}

} // namespace tarnbox::service
