// Writing mail: new threads, messages, attachments and labels, each with its public id.
#include "service/Store.h"

#include <cstdio>

namespace tarnbox::service {

namespace {

// One salt per kind of row, so that thread 5, message 5 and attachment 5 get three different
// public ids although their row numbers are equal. Ids already stored do not follow a changed
// salt.
constexpr std::uint64_t kThreadSalt = 0x6a09e667f3bcc908ULL;
constexpr std::uint64_t kMessageSalt = 0xbb67ae8584caa73bULL;
constexpr std::uint64_t kAttachmentSalt = 0x3c6ef372fe94f82bULL;

// Every step can be undone (a shifted xor, or a multiplication by an odd number modulo 2^64), so
// two different inputs never give the same output. Row ids under one salt therefore cannot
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

} // namespace

std::string publicIdFor(std::int64_t rowId, std::uint64_t salt)
{
    // Sixteen hex digits, zero-padded to a fixed width, and the closing NUL.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(mix(static_cast<std::uint64_t>(rowId) ^ salt)));
    return buf;
}

std::int64_t Store::createThread(std::int64_t accountId, const std::string& subject, std::int64_t date, bool inInbox)
{
    Query(c_, "INSERT INTO threads(account_id, subject, last_date, in_inbox) VALUES(?1, ?2, ?3, ?4)")
        .with(accountId, subject, date, inInbox ? 1 : 0)
        .run();
    // The public id is computed from the row id, which exists only once the row is in; hence an
    // insert followed by an update. Read it before anything else inserts on this connection.
    const std::int64_t id = c_.lastInsertId();
    Query(c_, "UPDATE threads SET public_id=?2 WHERE id=?1").with(id, publicIdFor(id, kThreadSalt)).run();
    return id;
}

// The thread row must exist already, as the updates below only change one. The message goes in
// first because both thread updates read it back from the messages table.
std::int64_t Store::addMessage(std::int64_t threadId, const Message& m)
{
    Query(c_, "INSERT INTO messages(thread_id, msg_key, in_reply_to, refers_to, from_name, from_addr, to_line, "
              "cc_line, bcc_line, reply_to, subject, body, is_html, date, unread, starred, is_sent, is_draft) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)")
        .with(threadId, m.messageKey, m.inReplyTo, m.refersTo, m.fromName, m.fromAddress, m.to, m.cc, m.bcc, m.replyTo,
              m.subject, m.body, m.html ? 1 : 0, m.date, m.unread ? 1 : 0, m.starred ? 1 : 0, m.sent ? 1 : 0,
              m.draft ? 1 : 0)
        .run();
    const std::int64_t id = c_.lastInsertId();
    const std::string publicId = publicIdFor(id, kMessageSalt);
    Query(c_, "UPDATE messages SET public_id=?2 WHERE id=?1").with(id, publicId).run();
    // A thread is named by its first message, for the thread's life.
    Query(c_, "UPDATE threads SET public_id=?2 WHERE id=?1 AND NOT EXISTS "
              "(SELECT 1 FROM messages WHERE thread_id=?1 AND id<>?3)")
        .with(threadId, publicId, id)
        .run();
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
    // The bytes are bound as a blob, so NULs inside them are kept and length(data) below counts
    // bytes.
    q.with(messageId, filename, contentType).bindBlob(4, bytes).run();
    const std::int64_t id = c_.lastInsertId();
    Query(c_, "UPDATE attachments SET public_id=?2 WHERE id=?1").with(id, publicIdFor(id, kAttachmentSalt)).run();
    // The thread is found through the message; without a message row the inner SELECT is NULL and
    // no thread is counted up.
    Query(c_, "UPDATE threads SET stored_bytes=stored_bytes+(SELECT length(data) FROM attachments WHERE id=?2) "
              "WHERE id=(SELECT thread_id FROM messages WHERE id=?1)")
        .with(messageId, id)
        .run();
}

// Neither value goes back: with last_date 200 a message dated 150 leaves 200, and toInbox=false
// leaves the inbox and trash flags as they are. Only toInbox=true takes a thread out of the trash.
void Store::touchThread(std::int64_t threadId, std::int64_t date, bool toInbox)
{
    Query(c_, "UPDATE threads SET last_date=MAX(last_date, ?2), in_inbox=MAX(in_inbox, ?3), "
              "in_trash=CASE WHEN ?3 THEN 0 ELSE in_trash END WHERE id=?1")
        .with(threadId, date, toInbox ? 1 : 0)
        .run();
}

void Store::addLabel(std::int64_t accountId, std::int64_t threadId, const std::string& label)
{
    Query(c_, "INSERT OR IGNORE INTO labels(account_id, name) VALUES(?1, ?2)").with(accountId, label).run();
    // The label is looked up by name, since an ignored insert leaves no new row id to use.
    Query(c_, "INSERT OR IGNORE INTO thread_labels(thread_id, label_id) "
              "SELECT ?2, id FROM labels WHERE account_id=?1 AND name=?3")
        .with(accountId, threadId, label)
        .run();
}

// Only the link goes; the label itself stays with the account, even when no thread carries it any
// longer.
void Store::removeLabel(std::int64_t accountId, std::int64_t threadId, const std::string& label)
{
    Query(c_, "DELETE FROM thread_labels WHERE thread_id=?2 AND label_id IN "
              "(SELECT id FROM labels WHERE account_id=?1 AND name=?3)")
        .with(accountId, threadId, label)
        .run();
}

} // namespace tarnbox::service
